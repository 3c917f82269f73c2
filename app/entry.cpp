#include "app/main.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The application title; not the display name, which Qt would append to
    // the window's own caption.
    QApplication::setApplicationName(QStringLiteral("CorvaneRF"));
    TForm1 Form1;
    Form1.show();
    app.exec();
    return 0;
}
