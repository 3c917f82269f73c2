/*
 * Makes a background load look like a plain call: a local event loop keeps the window alive until
 * the loader reports a table, an error, or the wait is given up. One load counts at a time, so a
 * newer call, made from inside that loop, ends the older one first.
 */
#include "app/correctionwait.h"

#include "common/apperror.h"
#include "measure/correctionloader.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <functional>

namespace
{

/// Ends the wait of the load before, which a newer one replaces.
std::function<void()> g_supersede;

} // namespace

std::optional<CorrectionTable> loadCorrectionWaiting(QWidget *parent, const QString &path)
{
    // The older call is still on the stack below this one. Its loop is told to quit now, but it
    // returns, with no table, only after this call has finished.
    if (g_supersede)
        g_supersede();

    CorrectionLoader loader;
    QEventLoop wait;
    std::optional<CorrectionTable> table;
    std::optional<QString> error;
    QObject::connect(&loader, &CorrectionLoader::loaded, &wait, [&](const CorrectionTable &t) {
        table = t;
        wait.quit();
    });
    QObject::connect(&loader, &CorrectionLoader::failed, &wait, [&](const QString &message) {
        error = message;
        wait.quit();
    });
    const auto giveUp = [&] {
        loader.cancel();
        wait.quit();
    };
    g_supersede = giveUp;

    // Stays null when the load ends within 2000 ms, and becomes null again if the dialog deletes
    // itself on closing.
    QPointer<QProgressDialog> dialog;
    QTimer later;
    later.setSingleShot(true);
    QObject::connect(&later, &QTimer::timeout, &wait, [&] {
        dialog = new QProgressDialog(
            QStringLiteral("Loading the loss table %1\u2026").arg(QFileInfo(path).fileName()),
            QStringLiteral("Cancel"), 0, 0, parent);
        dialog->setObjectName(QStringLiteral("CorrectionProgress"));
        dialog->setWindowTitle(QStringLiteral("CorvaneRF"));
        // The window stays usable meanwhile: readings go on, Connected disconnects.
        dialog->setWindowModality(Qt::NonModal);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setMinimumDuration(0);
        QObject::connect(dialog, &QProgressDialog::canceled, &wait, giveUp);
        dialog->show();
    });
    later.start(CorrectionCancelAfterMs);

    loader.start(path);
    wait.exec();

    later.stop();
    if (dialog) {
        dialog->disconnect(&wait); // closing it says "canceled" too
        dialog->close();
    }
    // giveUp refers to this call's locals, so it must be gone before the throw or the return.
    g_supersede = nullptr;
    if (error)
        throw AppError(*error);
    return table;
}
