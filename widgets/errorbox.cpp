#include "widgets/errorbox.h"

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
QString g_openText;
QStringList g_waiting;

void showNext();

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
    QObject::connect(box, &QDialog::finished, [] {
        g_boxOpen = false;
        showNext();
    });
    // Messages still waiting when the program ends have nobody to read them;
    // they go before the box closes, so none opens on the way out.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, box, [] { g_waiting.clear(); });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, box, &QWidget::close);
    box->show();
}

/// Opens the box for the oldest waiting message. The test presenter returns
/// when its box is done, so the next one follows at once.
void showNext()
{
    while (!g_boxOpen && !g_waiting.isEmpty()) {
        g_openText = g_waiting.takeFirst();
        g_boxOpen = true;
        if (!presenter()) {
            showWithoutWaiting(g_openText);
            return;
        }
        try {
            presenter()(g_openText);
        } catch (...) {
            // A presenter must never let an error escape into the event loop.
        }
        g_boxOpen = false;
    }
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
    const QString text = boxText(message);
    if ((g_boxOpen && text == g_openText) || g_waiting.contains(text))
        return;
    g_waiting.append(text);
    showNext();
}

void ErrorBox::setPresenter(Presenter p)
{
    presenter() = std::move(p);
}
