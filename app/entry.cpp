#include "app/commandline.h"
#include "app/main.h"
#include "app/signalclose.h"

#include <QApplication>

#include <cstdio>

namespace
{

/// Prints what the command line asked for and gives the exit code.
int finish(const CommandLine &options)
{
    std::fputs(options.standardOutput.toLocal8Bit().constData(), stdout);
    std::fputs(options.standardError.toLocal8Bit().constData(), stderr);
    return options.exitCode;
}

} // namespace

int main(int argc, char *argv[])
{
    // The application title; not the display name, which Qt would append to
    // the window's own caption.
    QApplication::setApplicationName(QStringLiteral("CorvaneRF"));
    QApplication::setApplicationVersion(QStringLiteral(CORVANERF_VERSION));
    QApplication::setDesktopFileName(QStringLiteral(CORVANERF_DESKTOP_ID));

    // --help, --version and a wrong option need no display, so they are
    // answered before Qt looks for one, unless Qt's own options are in play.
    QStringList early;
    for (int i = 0; i < argc; ++i)
        early.append(QString::fromLocal8Bit(argv[i]));
    if (const CommandLine options = parseCommandLine(early); !options.run && !options.mayBeQtOption)
        return finish(options);

    QApplication app(argc, argv);
    const CommandLine options = parseCommandLine(QApplication::arguments());
    if (!options.run)
        return finish(options);

    TForm1 Form1;
    SignalClose signalClose(&Form1);
    applyCommandLine(Form1, options);
    Form1.show();
    app.exec();
    return 0;
}
