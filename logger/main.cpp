/*
 * Runs the logger from the command line until it finishes. When parsing yields no options, the
 * texts it left are printed and its exit code returned, before any logger exists. Otherwise a
 * termination signal stops the logger, and the code it finishes with becomes the exit status.
 */
#include "common/terminationsignals.h"
#include "logger/headlesslogger.h"
#include "logger/loggeroptions.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("CorvaneRF"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVANERF_VERSION));

    const LoggerCommandLine commandLine = parseLoggerCommandLine(QCoreApplication::arguments());
    if (!commandLine.options) {
        std::fputs(commandLine.standardOutput.toLocal8Bit().constData(), stdout);
        std::fputs(commandLine.standardError.toLocal8Bit().constData(), stderr);
        return commandLine.exitCode;
    }

    HeadlessLogger logger(*commandLine.options, [](const QString &line) {
        std::fprintf(stderr, "corvanerf-logger: %s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    });
    TerminationSignals termination;
    // Both connections are made before start(), which may already report a failure.
    QObject::connect(&termination, &TerminationSignals::arrived, &logger, &HeadlessLogger::stop);
    QObject::connect(&logger, &HeadlessLogger::finished, &app, &QCoreApplication::exit);
    logger.start();
    return app.exec();
}
