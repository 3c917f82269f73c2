#pragma once

#include <QString>

/// The number format of the readouts and scale labels: "-" for a negative
/// value (also when it rounds to zero: -0.04 gives "-0.0"), the integer digits,
/// "." and exactly `decimals` digits (0 to 18; none and no point for 0),
/// padded with blanks on the left to at least `width`. Always "." whatever the
/// locale.
///
/// Rounding works on the exact decimal value of the double: first to nearest
/// at 18 significant digits (17 decimal places below 10), ties away from zero,
/// then half up at `decimals` on those digits, so 2.25 gives "2.3" and 0.0295
/// (stored as 0.029499999999999998...) gives "0.030" with three decimals.
///
/// From 2^120 on the magnitude is written in exponent form instead: a blank or
/// "-", max(2, width - 1) significant digits with a point after the first,
/// "E", the sign and four exponent digits; 2e48 at width 3 gives " 2.0E+0048".
/// NaN and infinities give "NAN", "INF" and "-INF".
QString FormatFixed(double value, int width, int decimals);
/// The same followed by `unit`, built as one string.
QString FormatFixed(double value, int width, int decimals, QLatin1String unit);

/// What a bounded readout shows for a value it has no room for.
inline constexpr const char *OutOfRangeText = "out of range";

/// FormatFixed for a field of bounded width: the number and its unit when the
/// number takes at most maxCharacters, else "out of range" (also for NaN and
/// infinities). A readout never grows with the value, so no reading, however
/// absurd (-1e308 dBm), becomes a line of 300 digits.
QString FormatFixedWithin(double value, int decimals, int maxCharacters, QLatin1String unit);
