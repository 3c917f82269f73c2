#pragma once

#include <QWidget>

/// The trend plot's drawing surface.
class PaintBox : public QWidget
{
    Q_OBJECT
public:
    explicit PaintBox(QWidget *parent = nullptr);
};
