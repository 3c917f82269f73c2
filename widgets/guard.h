#pragma once

#include "common/apperror.h"
#include "widgets/errorbox.h"

#include <exception>
#include <new>

/// Runs one event handler: any error it raises ends the handler and is shown
/// in the standard error box. Nothing escapes into Qt's event loop.
template <class Handler> void guarded(Handler &&handler) noexcept
{
    try {
        handler();
    } catch (const AppError &e) {
        ErrorBox::show(e.message());
    } catch (const std::bad_alloc &) {
        ErrorBox::show(QStringLiteral("Out of memory"));
    } catch (const std::exception &e) {
        ErrorBox::show(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ErrorBox::show(QStringLiteral("Unknown error"));
    }
}
