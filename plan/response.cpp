/*
 * Finds the peak and 3 dB points of a measured response and writes the response out as a loss
 * table. Both parts rely on points sorted by rising frequency; the writers check this first and
 * throw before producing any text.
 */
#include "plan/response.h"

#include "common/apperror.h"
#include "intake/csvtext.h"

namespace
{

/// Where the straight line from a to b crosses level.
double crossing(const ResponsePoint &a, const ResponsePoint &b, double level)
{
    if (b.db == a.db)
        return a.mhz;
    // From 5600 MHz at -6 dB to 5620 MHz at -1 dB, the level -4 is crossed at 5600 + 2 * 20 / 5 =
    // 5608 MHz.
    return a.mhz + (level - a.db) * (b.mhz - a.mhz) / (b.db - a.db);
}

void checkIncreasing(const QList<ResponsePoint> &points)
{
    if (points.isEmpty())
        throw AppError(QStringLiteral("Cannot save a loss table: there is no response to save"));
    for (qsizetype i = 1; i < points.size(); ++i) {
        if (points[i].mhz <= points[i - 1].mhz)
            throw AppError(QStringLiteral("Cannot save a loss table: %1 MHz is measured more than once")
                               .arg(shortestNumber(points[i].mhz)));
    }
}

} // namespace

std::optional<double> ResponseMarkers::bandwidthMhz() const
{
    if (!lowerMhz || !upperMhz)
        return std::nullopt;
    return *upperMhz - *lowerMhz;
}

std::optional<ResponseMarkers> responseMarkers(const QList<ResponsePoint> &points)
{
    if (points.isEmpty())
        return std::nullopt;
    qsizetype top = 0;
    for (qsizetype i = 1; i < points.size(); ++i) {
        // Strictly greater, so of equal maxima the one at the lowest frequency is taken.
        if (points[i].db > points[top].db)
            top = i;
    }
    ResponseMarkers markers;
    markers.maximum = points[top];
    const double level = markers.maximum.db - ResponseMarkers::DropDb;
    // Walks outward from the maximum and stops at the first crossing, so dips further out don't
    // widen the band. A point exactly on the level is itself the crossing.
    for (qsizetype i = top; i > 0; --i) {
        if (points[i - 1].db <= level) {
            markers.lowerMhz = crossing(points[i - 1], points[i], level);
            break;
        }
    }
    for (qsizetype i = top; i + 1 < points.size(); ++i) {
        if (points[i + 1].db <= level) {
            markers.upperMhz = crossing(points[i], points[i + 1], level);
            break;
        }
    }
    return markers;
}

QByteArray LossTable::csv(const QList<ResponsePoint> &points)
{
    checkIncreasing(points);
    QByteArray text = "frequency_mhz,loss_db\n";
    // The sign turns: a response of -1.5 dB is written as a loss of 1.500.
    for (const ResponsePoint &point : points)
        text += (shortestNumber(point.mhz) + QLatin1Char(',') + decimalNumber(-point.db, 3)).toUtf8() + '\n';
    return text;
}

QByteArray LossTable::touchstone(const QList<ResponsePoint> &points)
{
    checkIncreasing(points);
    QByteArray text = "! Measured response: S21 and S12 in dB; S11 and S22 were not measured\n"
                      "# MHz S DB R 50\n";
    for (const ResponsePoint &point : points) {
        const QString s21 = decimalNumber(point.db, 3);
        // Touchstone orders a two-port row S11, S21, S12, S22, each as level and angle. The one
        // measured value fills both S21 and S12, with angles of 0.
        text += QStringLiteral("%1 -99 0 %2 0 %2 0 -99 0\n").arg(shortestNumber(point.mhz), s21).toUtf8();
    }
    return text;
}

QByteArray LossTable::forPath(const QString &path, const QList<ResponsePoint> &points)
{
    if (path.endsWith(QLatin1String(".s2p"), Qt::CaseInsensitive))
        return touchstone(points);
    return csv(points);
}
