#include "app/plotmenu.h"

#include <QAbstractScrollArea>
#include <QMenu>

QMenu *installPlotMenu(QAbstractScrollArea *scrollBox, QWidget *canvas, const QList<QAction *> &actions)
{
    auto *menu = new QMenu(scrollBox);
    menu->setObjectName(QStringLiteral("PlotMenu"));
    menu->addActions(actions);
    // Qt turns both the right button and the menu key into this request.
    for (QWidget *widget : {static_cast<QWidget *>(scrollBox), canvas}) {
        widget->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(widget, &QWidget::customContextMenuRequested, menu,
                         [menu, widget](const QPoint &pos) { menu->popup(widget->mapToGlobal(pos)); });
    }
    return menu;
}
