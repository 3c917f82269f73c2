#include "mqtt/readingjson.h"

#include "intake/csvrecorder.h"
#include "intake/csvtext.h"
#include "intake/reading.h"

namespace
{

/// The CSV's number text is JSON's too; its empty field is null.
void appendNumber(QByteArray &out, const char *name, const QString &number)
{
    out += ",\"";
    out += name;
    out += "\":";
    out += number.isEmpty() ? QByteArrayLiteral("null") : number.toLatin1();
}

} // namespace

QByteArray jsonString(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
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
    return out;
}

QByteArray readingJson(const Reading &reading, LocalTimeText &time)
{
    const CsvRecorder::Numbers n = CsvRecorder::numbers(reading);
    QByteArray out;
    out.reserve(200);
    out += "{\"time\":";
    out += jsonString(time.text(reading.line.wallMs));
    appendNumber(out, "frequency_mhz", n.frequencyMhz);
    appendNumber(out, "level_dbm", n.levelDbm);
    appendNumber(out, "power_mw", n.powerMw);
    appendNumber(out, "amplitude_uvpp", n.amplitudeUvpp);
    appendNumber(out, "correction_db", n.correctionDb);
    out += ",\"line\":";
    out += jsonString(reading.line.text);
    out += '}';
    return out;
}
