#include "app/main.h"

TForm1::TForm1(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("RF Corvane OLED 0-8000MHz"));
}
