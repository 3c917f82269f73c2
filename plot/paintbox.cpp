#include "plot/paintbox.h"

PaintBox::PaintBox(QWidget *parent) : QWidget(parent) {}
