/*
 * Takes drags and drops that carry local files on the watched widget and hands each dropped path
 * to the open callback, in drop order.
 */
#include "views/recordingdrop.h"

#include "widgets/guard.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace
{

QStringList localFiles(const QMimeData *data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls()) {
        // Web addresses are skipped, so a mixed drop of one file and one link gives one path.
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    return paths;
}

} // namespace

RecordingDrop::RecordingDrop(QWidget *target, Open open) : QObject(target), m_open(std::move(open))
{
    // Without this Qt sends the widget no drag or drop events for the filter to see.
    target->setAcceptDrops(true);
    target->installEventFilter(this);
}

bool RecordingDrop::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both types.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!localFiles(drag->mimeData()).isEmpty()) {
            drag->acceptProposedAction();
            return true;
        }
    } else if (event->type() == QEvent::Drop) {
        auto *drop = static_cast<QDropEvent *>(event);
        const QStringList paths = localFiles(drop->mimeData());
        if (!paths.isEmpty()) {
            drop->acceptProposedAction();
            for (const QString &path : paths)
                guarded([this, &path] { m_open(path); });
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
