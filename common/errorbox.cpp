#include "common/errorbox.h"

#include <QApplication>
#include <QMessageBox>

namespace
{

ErrorBox::Presenter &presenter()
{
    static ErrorBox::Presenter p;
    return p;
}

bool g_boxOpen = false;

/// Shows the box and returns at once: the handler that raised the error ends
/// here, and the events behind it (further readings among them) are handled
/// in their order while the box waits for the user. It is still modal.
void showWithoutWaiting(const QString &text)
{
    auto *box =
        new QMessageBox(QMessageBox::Critical, QString::fromLatin1(ErrorBox::Caption), text, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("ErrorBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    // A box left open must not keep the program running once its window has
    // closed (a SIGTERM closes the window behind an open box).
    box->setAttribute(Qt::WA_QuitOnClose, false);
    QObject::connect(box, &QDialog::finished, [] { g_boxOpen = false; });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, box, &QWidget::close);
    box->show();
}

} // namespace

QString ErrorBox::boxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

bool ErrorBox::isOpen()
{
    return g_boxOpen;
}

void ErrorBox::show(const QString &message)
{
    if (g_boxOpen)
        return;
    const QString text = boxText(message);
    if (!presenter()) {
        g_boxOpen = true;
        showWithoutWaiting(text);
        return;
    }
    g_boxOpen = true;
    try {
        presenter()(text);
    } catch (...) {
        // A presenter must never let an error escape into the event loop.
    }
    g_boxOpen = false;
}

void ErrorBox::setPresenter(Presenter p)
{
    presenter() = std::move(p);
}
