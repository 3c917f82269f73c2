#pragma once

#include <QList>

class QAbstractScrollArea;
class QAction;
class QMenu;
class QWidget;

/// The plot's context menu: the actions given, opened by the right button or
/// the menu key on the scroll box or on its canvas. The scroll box owns it.
QMenu *installPlotMenu(QAbstractScrollArea *scrollBox, QWidget *canvas, const QList<QAction *> &actions);
