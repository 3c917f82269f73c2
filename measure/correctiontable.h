#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <atomic>

/// Loss by frequency between the meter and the device measured: cables,
/// attenuators, couplers. A positive loss is added to the meter's level, as
/// the attenuator is.
///
/// Read from a CSV file (frequency in MHz, loss in dB; optional header, "#"
/// comments, "," ";" or tab between the two) or from a Touchstone 1.x .s2p
/// file, whose loss is -20 log10 |S21|.
class CorrectionTable
{
public:
    static constexpr qsizetype MaxPoints = 100000;
    static constexpr qint64 MaxFileBytes = 10 * 1024 * 1024;
    /// A loss beyond this many dB is no cable's; it is refused as a bad number.
    static constexpr double MaxLossDb = 1000;
    /// A message quotes at most this much of a field, then "…".
    static constexpr int MaxQuotedCharacters = 40;

    struct Point {
        double mhz = 0;
        double lossDb = 0;
        bool operator==(const Point &) const = default;
    };
    struct Loss {
        double db = 0;
        /// Beyond the table's first or last frequency: its end value is used.
        bool outside = false;
    };

    /// Reads a table from a regular file; a name ending in ".s2p" is
    /// Touchstone, anything else CSV. Throws AppError naming the file, the
    /// line and what is wrong, or what the file is when it is no table (a
    /// FIFO, a device, UTF-16 text, a four-port Touchstone file); nothing is
    /// half-loaded. Setting cancelled ends the reading with an AppError.
    static CorrectionTable load(const QString &path, const std::atomic_bool *cancelled = nullptr);
    /// The same for text in memory; path only names it in errors.
    static CorrectionTable fromCsv(QByteArrayView text, const QString &path,
                                   const std::atomic_bool *cancelled = nullptr);
    static CorrectionTable fromTouchstone(QByteArrayView text, const QString &path,
                                          const std::atomic_bool *cancelled = nullptr);

    /// Linear between points, the nearest end value outside them.
    Loss lossAt(double mhz) const;

    const QList<Point> &points() const { return m_points; }
    const QString &path() const { return m_path; }
    /// The file's name without its folder, as the bench shows it.
    QString fileName() const;

    /// A field as a message quotes it: in double quotes, at most
    /// MaxQuotedCharacters of it, and whatever would not show (a byte-order
    /// mark, a control character) as its code, "<U+FEFF>".
    static QString quotedField(QByteArrayView field);

private:
    QList<Point> m_points;
    QString m_path;
};
