#pragma once

#include <QString>

/// The lenient number conversion of reading lines. It skips leading blanks
/// (character 32 only), takes an optional "+" or "-", then digits, an optional
/// "." with further digits and an optional exponent ("E" or "e", optional sign,
/// at least one digit). The decimal separator is always ".".
///
/// It stops at the first character that does not fit that form and gives the
/// number read up to there, sign and point included: "12.3x" gives 12.3,
/// "-7 " gives -7, "1e5x" gives 100000; an "E" that no exponent digit follows
/// is left out ("2E" gives 2, "1e+x" gives 1). No digit read gives 0 ("", ".",
/// "-", "x"). A value beyond the double range throws
/// AppError("Floating point overflow"); one too small for it gives 0.
double TextToNumber(QStringView text);
double TextToNumber(const QString &text);
