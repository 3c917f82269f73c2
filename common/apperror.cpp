/*
 * The UTF-8 copy is made once, so what() returns a pointer valid as long as the exception.
 */
#include "common/apperror.h"

AppError::AppError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

AppError floatingPointOverflow()
{
    return AppError(QStringLiteral("Floating point overflow"));
}
