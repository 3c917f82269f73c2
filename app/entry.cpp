#include "app/main.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("CorvaneRF"));
    QApplication::setApplicationDisplayName(QStringLiteral("CorvaneRF"));
    TForm1 Form1;
    Form1.show();
    return app.exec() == 0 ? 0 : 0;
}
