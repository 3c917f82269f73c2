#pragma once

#include "plan/planresults.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

/// The markers of a measured response: its maximum, the points 3 dB below
/// it on either side (found by linear interpolation between steps) and the
/// bandwidth between them.
struct ResponseMarkers {
    static constexpr double DropDb = 3;

    ResponsePoint maximum;
    /// None when the response does not fall 3 dB below its maximum on that side.
    std::optional<double> lowerMhz;
    std::optional<double> upperMhz;
    std::optional<double> bandwidthMhz() const;
};

/// The markers of points sorted by frequency; none without points.
std::optional<ResponseMarkers> responseMarkers(const QList<ResponsePoint> &points);

/// A response as a correction table: the loss at each frequency is the
/// response's fall, so the correction loader adds back what the inserted part
/// takes away.
namespace LossTable
{
/// "frequency_mhz,loss_db" rows. Throws AppError when a frequency repeats.
QByteArray csv(const QList<ResponsePoint> &points);
/// Touchstone 1 in MHz with S21 (and S12) in dB, S11 and S22 unmeasured.
QByteArray touchstone(const QList<ResponsePoint> &points);
/// Chooses by the name: ".s2p" is Touchstone, anything else CSV.
QByteArray forPath(const QString &path, const QList<ResponsePoint> &points);
} // namespace LossTable
