#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstdint>
#include <optional>

/// Picks frequency commands ("$" digits "+00.0#") out of the received byte stream. Commands may arrive
/// split across reads or back to back; anything else on the line is skipped.
class CommandReader
{
public:
    /// The complete commands in bytes, in order, each exactly as received.
    QList<QByteArray> feed(QByteArrayView bytes);

    /// The frequency in MHz of a well-formed command.
    static std::optional<std::int64_t> frequencyOf(QByteArrayView command);

private:
    QByteArray m_partial;
};
