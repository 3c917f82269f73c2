#pragma once

#include <QString>
#include <QtGlobal>

/// One CSV field: as it is, or in double quotes with its quotes doubled when
/// it holds a comma, a quote or a line break.
QString csvField(const QString &field);

/// A text field a spreadsheet would take as a formula (one that starts with
/// =, +, -, @, a tab or a carriage return) with a ' in front, as OWASP's
/// advice on CSV injection has it, then as csvField. A meter's own line that
/// starts with - and a digit ("-42.0  dBm 200") and holds no formula's
/// operator stays exactly as it is.
QString csvTextField(const QString &field);

/// The shortest text that reads back to the same double, "." as the decimal
/// point whatever the locale.
QString shortestNumber(double value);

/// The value rounded to at most this many decimals, trailing zeros dropped,
/// "." as the point: a sum such as -72.1 + 30 is written "-42.1", not with
/// the double's binary noise.
QString decimalNumber(double value, int decimals);

/// The value to this many significant digits, trailing zeros dropped, "." as
/// the point; very small or large values take an exponent ("6.30957e-08").
QString significantNumber(double value, int digits);

/// The texts of numbers that recur, made once each: a meter reports in steps
/// (tenths of a dB, whole uVpp), so the same few hundred values come all day
/// long. Exactly what format would give, for any value; one that is new takes
/// the place of the one before it in its slot.
class RecurringNumberTexts
{
public:
    using Format = QString (*)(double value, int precision);
    RecurringNumberTexts(Format format, int precision) : m_format(format), m_precision(precision) {}
    QString text(double value);

private:
    static constexpr int SlotBits = 9;
    struct Slot {
        quint64 bits = 0;
        QString text; // null while the slot is free
    };
    Format m_format;
    int m_precision;
    Slot m_slots[1 << SlotBits];
};

/// Local time in ISO 8601 with milliseconds and the UTC offset, e.g.
/// 2024-05-01T14:51:30.123+02:00. Readings come many a second, so the text
/// of the second is worked out once and reused for the readings within it.
class LocalTimeText
{
public:
    QString text(qint64 msecsSinceEpoch);
    /// The same, appended to out: a row is built in one buffer.
    void appendTo(QString &out, qint64 msecsSinceEpoch);

private:
    qint64 m_second = -1;
    QString m_secondText; // date and time to the second
    QString m_offsetText; // +hh:mm or -hh:mm
};
