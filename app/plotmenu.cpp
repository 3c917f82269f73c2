#include "app/plotmenu.h"

#include <QMenu>
#include <QWidget>

QMenu *buildMenu(const QList<QAction *> &actions, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addActions(actions);
    return menu;
}

void attachContextMenu(QWidget *widget, std::function<QList<QAction *>()> actions)
{
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(widget, &QWidget::customContextMenuRequested, widget,
                     [widget, actions = std::move(actions)](const QPoint &pos) {
                         // Shown without waiting, like the error box: readings go on meanwhile.
                         buildMenu(actions(), widget)->popup(widget->mapToGlobal(pos));
                     });
}
