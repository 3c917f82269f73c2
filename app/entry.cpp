#include "app/main.h"
#include "common/guard.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The application title; not the display name, which Qt would append to
    // the window's own caption.
    QApplication::setApplicationName(QStringLiteral("CorvaneRF"));

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption connectOption(QStringLiteral("connect"),
                                           QStringLiteral("Connect to the meter once the window is shown."));
    const QCommandLineOption recordOption(
        QStringLiteral("record"), QStringLiteral("Record every reading to <file> (CSV) from the start."),
        QStringLiteral("file"));
    parser.addOptions({connectOption, recordOption});
    parser.process(app);

    TForm1 Form1;
    Form1.show();
    // Recording starts before the port opens, so the first reading is in it.
    if (parser.isSet(recordOption))
        guarded([&] { Form1.startRecording(parser.value(recordOption)); });
    if (parser.isSet(connectOption))
        guarded([&] { Form1.Button_Open->click(); });
    app.exec();
    return 0;
}
