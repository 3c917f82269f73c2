#pragma once

#include <QList>
#include <functional>

class QAction;
class QMenu;
class QWidget;

/// A menu of the actions, in their order, that deletes itself once closed.
QMenu *buildMenu(const QList<QAction *> &actions, QWidget *parent);

/// Pops up the menu of the actions wherever a widget asks for its context
/// menu: the right button, or the menu key while it has the focus. The list
/// is asked for at each request, so actions may come and go.
void attachContextMenu(QWidget *widget, std::function<QList<QAction *>()> actions);
