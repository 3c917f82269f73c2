/*
 * Turns text, numbers and times into the pieces of a CSV row. Free text enters at csvTextField,
 * which settles the formula question first and leaves quoting to csvField. The number functions
 * hold no state, while RecurringNumberTexts and LocalTimeText remember earlier results in their
 * members without locking, so one object must not serve two threads at once.
 */
#include "intake/csvtext.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <bit>
#include <cstdlib>

QString csvField(const QString &field)
{
    const auto special = [](QChar c) {
        return c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\n') ||
               c == QLatin1Char('\r');
    };
    if (std::none_of(field.cbegin(), field.cend(), special))
        return field;
    QString quoted = field;
    // Inner quotes are doubled before the outer pair goes on, or that pair would be doubled too:
    // a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString csvTextField(const QString &field)
{
    if (field.isEmpty())
        return field;
    const QChar first = field.front();
    const bool formula = first == QLatin1Char('=') || first == QLatin1Char('+') ||
                         first == QLatin1Char('-') || first == QLatin1Char('@') ||
                         first == QLatin1Char('\t') || first == QLatin1Char('\r');
    if (!formula)
        return csvField(field);
    const auto operatorChar = [](QChar c) { return QStringLiteral("=+*/^&()\"@!").contains(c); };
    // The digit and the absence of operators must both hold: -42.0 passes unchanged, while -1+2
    // and a lone - get the apostrophe.
    const bool meterLine = first == QLatin1Char('-') && field.size() > 1 && field.at(1).isDigit() &&
                           std::none_of(field.cbegin() + 1, field.cend(), operatorChar);
    return csvField(meterLine ? field : QLatin1Char('\'') + field);
}

QString shortestNumber(double value)
{
    // QString::number always writes the C locale's point.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString decimalNumber(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    // Without a point the zeros are part of the number: 100 at 0 decimals must not shrink to 1.
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    // A value that rounds to nothing keeps no sign.
    if (text == QLatin1String("-0"))
        return QStringLiteral("0");
    return text;
}

QString significantNumber(double value, int digits)
{
    // 'g' drops the trailing zeros itself.
    return QString::number(value, 'g', digits);
}

QString RecurringNumberTexts::text(double value)
{
    // Comparing bits keeps 0.0 and -0.0 apart and lets a NaN match itself.
    const quint64 bits = std::bit_cast<quint64>(value);
    // The high bits of a golden-ratio product spread values a tenth apart.
    Slot &slot = m_slots[(bits * 0x9E3779B97F4A7C15ull) >> (64 - SlotBits)];
    // A free slot has bits 0, the same as the value 0.0, so the null test is what stops 0.0 from
    // matching it.
    if (slot.text.isNull() || slot.bits != bits) {
        slot.bits = bits;
        slot.text = m_format(value, m_precision);
    }
    return slot.text;
}

QString LocalTimeText::text(qint64 msecsSinceEpoch)
{
    QString out;
    out.reserve(29);
    appendTo(out, msecsSinceEpoch);
    return out;
}

void LocalTimeText::appendTo(QString &out, qint64 msecsSinceEpoch)
{
    // Rounds down before 1970 too, so the milliseconds stay within 0 to 999: -1 gives second -1
    // and 999 ms, where plain division would give second 0 and -1 ms.
    const qint64 second = msecsSinceEpoch >= 0 ? msecsSinceEpoch / 1000 : (msecsSinceEpoch - 999) / 1000;
    // Offsets change only at whole seconds, so a cached second keeps its offset.
    if (second != m_second || m_secondText.isEmpty()) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(second);
        m_second = second;
        m_secondText = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        const int offset = local.offsetFromUtc();
        const int minutes = std::abs(offset) / 60;
        m_offsetText = QStringLiteral("%1%2:%3")
                           .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                           .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                           .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    const int millis = int(msecsSinceEpoch - second * 1000);
    out += m_secondText;
    out += QLatin1Char('.');
    out += QLatin1Char(char('0' + millis / 100));
    out += QLatin1Char(char('0' + millis / 10 % 10));
    out += QLatin1Char(char('0' + millis % 10));
    out += m_offsetText;
}
