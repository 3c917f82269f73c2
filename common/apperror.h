#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

/// The one exception type of the program. Its message is the text shown in
/// the standard error box; every handler guard catches it.
class AppError : public std::exception
{
public:
    explicit AppError(QString message);

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

/// A number, read or computed, beyond the range of a double.
AppError floatingPointOverflow();

/// Raised by the serial port object; the message already carries " (Error: N)"
/// where the operating system gave a cause.
class EComPort : public AppError
{
public:
    using AppError::AppError;
};
