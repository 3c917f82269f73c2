/*
 * Writes readings as JSON text straight into a byte array. appendReadingJson() adds one object to
 * the caller's buffer, which lets a batch grow in place, and readingJson() wraps it for a single
 * reading; strings go through appendJsonString() for escaping.
 */
#include "mqtt/readingjson.h"

#include "intake/csvrecorder.h"
#include "intake/csvtext.h"
#include "intake/reading.h"

#include <algorithm>

namespace
{

/// The CSV's number text is JSON's too; its empty field is null.
void appendNumber(QByteArray &out, const char *name, const QString &number)
{
    // The leading comma means another member has to be written before this one;
    // appendReadingJson() begins with the time.
    out += ",\"";
    out += name;
    out += "\":";
    if (number.isEmpty()) {
        out += "null";
        return;
    }
    // A number's text is ASCII: no conversion buffer of its own.
    for (const QChar c : number)
        out += char(c.unicode());
}

bool needsEscape(char c)
{
    // Where char is signed, the UTF-8 bytes of an accented letter are negative and would pass as
    // control characters without the cast: 0xC3 is -61, but 195 as uchar.
    return c == '"' || c == '\\' || uchar(c) < 0x20;
}

} // namespace

QByteArray jsonString(const QString &text)
{
    QByteArray out;
    appendJsonString(out, text);
    return out;
}

void appendJsonString(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    if (std::none_of(utf8.cbegin(), utf8.cend(), needsEscape)) {
        out += utf8;
        out += '"';
        return;
    }
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (uchar(c) < 0x20)
                out += QByteArrayLiteral("\\u00") + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
            else
                out += c;
        }
    }
    out += '"';
}

void appendReadingJson(QByteArray &out, const Reading &reading, LocalTimeText &time)
{
    const CsvRecorder::Numbers n = CsvRecorder::numbers(reading);
    out += "{\"time\":";
    appendJsonString(out, time.text(reading.line.wallMs));
    appendNumber(out, "frequency_mhz", n.frequencyMhz);
    appendNumber(out, "level_dbm", n.levelDbm);
    appendNumber(out, "power_mw", n.powerMw);
    appendNumber(out, "amplitude_uvpp", n.amplitudeUvpp);
    appendNumber(out, "correction_db", n.correctionDb);
    out += ",\"line\":";
    appendJsonString(out, reading.line.text);
    out += '}';
}

QByteArray readingJson(const Reading &reading, LocalTimeText &time)
{
    QByteArray out;
    out.reserve(200);
    appendReadingJson(out, reading, time);
    return out;
}
