#pragma once

#include <QByteArray>
#include <QString>

struct Reading;
class LocalTimeText;

/// One reading as the broker gets it: time (ISO 8601 with its offset),
/// frequency_mhz, level_dbm, power_mw, amplitude_uvpp, correction_db and
/// line, with the numbers the CSV recorder writes; a field the CSV leaves
/// empty is null.
QByteArray readingJson(const Reading &reading, LocalTimeText &time);
/// The same, appended to out: a batch is built in one buffer.
void appendReadingJson(QByteArray &out, const Reading &reading, LocalTimeText &time);

/// The text as a JSON string, quotes included.
QByteArray jsonString(const QString &text);
/// The same, appended to out.
void appendJsonString(QByteArray &out, const QString &text);
