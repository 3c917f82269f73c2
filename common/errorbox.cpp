#include "common/errorbox.h"

#include <QMessageBox>

namespace
{

ErrorBox::Presenter &presenter()
{
    static ErrorBox::Presenter p;
    return p;
}

bool g_boxOpen = false;

void showModal(const QString &text)
{
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(ErrorBox::Caption), text, QMessageBox::Ok);
    box.exec();
}

} // namespace

QString ErrorBox::boxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void ErrorBox::show(const QString &message)
{
    if (g_boxOpen)
        return;
    g_boxOpen = true;
    const QString text = boxText(message);
    try {
        if (presenter())
            presenter()(text);
        else
            showModal(text);
    } catch (...) {
        // A presenter must never let an error escape into the event loop.
    }
    g_boxOpen = false;
}

void ErrorBox::setPresenter(Presenter p)
{
    presenter() = std::move(p);
}
