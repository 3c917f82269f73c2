#pragma once

#include <QByteArray>

/// Peak-to-peak voltage, in microvolts, of a sine wave of the given power into 50 ohms.
double amplitudeMicrovoltsPp(double levelDbm);

/// The four-character amplitude field, followed by "uVpp" where the field holds thousandths: the program
/// reads the field as microvolts peak-to-peak and divides it by 1000 when the line holds "uVpp".
///   below 10 uVpp:        thousandths of a microvolt, then "uVpp"  ("6325uVpp" is 6.325 uVpp)
///   10 to 9999 uVpp:      whole microvolts, right-aligned          (" 200" is 200 uVpp)
///   10000 uVpp and above: two digits and a power of ten            ("63E3" is 63000 uVpp)
QByteArray amplitudeField(double microvoltsPp);

/// One reading line without its line ending: a blank, the level with one decimal, two blanks, "dBm", then
/// the amplitude field for that level.
QByteArray readingLine(double levelDbm);
