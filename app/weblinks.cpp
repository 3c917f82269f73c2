#include "app/weblinks.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

void openWebPage(const char *address)
{
    // A missing or failing browser is not the window's business.
    (void)QDesktopServices::openUrl(QUrl(QString::fromLatin1(address)));
}
