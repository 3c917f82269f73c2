#pragma once

#include "ui_main.h"

#include <QWidget>

/// The main window. Its controls (members of Ui::TForm1) keep the names of the
/// window's control tables; the handlers keep theirs and stay thin.
class TForm1 : public QWidget, public Ui::TForm1
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
};
