#include "widgets/errorbox.h"

#include "common/monotonic.h"

#include <QApplication>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace
{

ErrorBox::Presenter &presenter()
{
    static ErrorBox::Presenter p;
    return p;
}

std::function<qint64()> &injectedClock()
{
    static std::function<qint64()> c;
    return c;
}

qint64 now()
{
    return injectedClock() ? injectedClock()() : monotonicMs();
}

/// A box to show: the message it is for, and its text (with a count or not).
struct Box {
    QString message;
    QString text;
};

/// Repeats of one message since its box was shown.
struct Repeats {
    /// Its box's OK or its last repeat, whichever came last; none while its box is open or waiting.
    qint64 lastMs = 0;
    qint64 count = 0;
    qint64 countingSinceMs = 0;
};

bool g_boxOpen = false;
Box g_open;
QList<Box> g_waiting;
QHash<QString, Repeats> g_repeats;

void showNext();

bool openOrWaiting(const QString &message)
{
    if (g_boxOpen && g_open.message == message)
        return true;
    return std::any_of(g_waiting.cbegin(), g_waiting.cend(),
                       [&](const Box &box) { return box.message == message; });
}

/// The timer that shows the counts runs only while there are some.
void scheduleTicks()
{
    static QPointer<QTimer> timer;
    // Any application will do: a program without widgets has boxes too (its presenter's).
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    if (!timer) {
        timer = new QTimer(application);
        timer->setInterval(1000);
        QObject::connect(timer, &QTimer::timeout, &ErrorBox::tick);
    }
    if (!g_repeats.isEmpty() && !timer->isActive())
        timer->start();
    else if (g_repeats.isEmpty())
        timer->stop();
}

void closed(const QString &message)
{
    g_boxOpen = false;
    Repeats &repeats = g_repeats[message];
    repeats.lastMs = now();
    showNext();
}

/// Shows the box and returns at once: the handler that raised the error ends
/// here, and the events behind it (further readings among them) are handled
/// in their order while the box waits for the user. It is still modal.
void showWithoutWaiting(const Box &shown)
{
    auto *box = new QMessageBox(QMessageBox::Critical, QString::fromLatin1(ErrorBox::Caption), shown.text,
                                QMessageBox::Ok);
    box->setObjectName(QStringLiteral("ErrorBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    // A box left open must not keep the program running once its window has
    // closed (a SIGTERM closes the window behind an open box).
    box->setAttribute(Qt::WA_QuitOnClose, false);
    QObject::connect(box, &QDialog::finished, [message = shown.message] { closed(message); });
    // Messages still waiting when the program ends have nobody to read them;
    // they go before the box closes, so none opens on the way out.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, box, [] {
        g_waiting.clear();
        g_repeats.clear();
    });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, box, &QWidget::close);
    box->show();
}

/// Opens the box for the oldest waiting message. The test presenter returns
/// when its box is done, so the next one follows at once.
void showNext()
{
    while (!g_boxOpen && !g_waiting.isEmpty()) {
        g_open = g_waiting.takeFirst();
        g_boxOpen = true;
        if (!presenter()) {
            showWithoutWaiting(g_open);
            break;
        }
        try {
            presenter()(g_open.text);
        } catch (...) {
            // A presenter must never let an error escape into the event loop.
        }
        g_boxOpen = false;
        g_repeats[g_open.message].lastMs = now();
    }
    scheduleTicks();
}

} // namespace

QString ErrorBox::boxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString ErrorBox::countedText(const QString &boxText, qint64 more)
{
    return more == 1 ? boxText + QStringLiteral(" (and 1 more time)")
                     : boxText + QStringLiteral(" (and %1 more times)").arg(more);
}

bool ErrorBox::isOpen()
{
    return g_boxOpen;
}

void ErrorBox::show(const QString &message)
{
    const QString text = boxText(message);
    const qint64 at = now();
    const auto known = g_repeats.find(text);
    if (openOrWaiting(text) || (known != g_repeats.end() && at - known->lastMs < RepeatQuietMs)) {
        Repeats &repeats = g_repeats[text];
        if (repeats.count++ == 0)
            repeats.countingSinceMs = at;
        if (!openOrWaiting(text))
            repeats.lastMs = at;
        tick();
        return;
    }
    g_repeats.remove(text);
    g_waiting.append({text, text});
    showNext();
}

void ErrorBox::tick()
{
    const qint64 at = now();
    for (auto it = g_repeats.begin(); it != g_repeats.end();) {
        if (openOrWaiting(it.key())) {
            ++it;
            continue;
        }
        const bool ended = at - it->lastMs >= RepeatQuietMs;
        if (it->count > 0 && (ended || at - it->countingSinceMs >= FloodReportMs)) {
            g_waiting.append({it.key(), countedText(it.key(), it->count)});
            it->count = 0;
            ++it;
        } else if (ended && it->count == 0) {
            it = g_repeats.erase(it);
        } else {
            ++it;
        }
    }
    showNext();
}

void ErrorBox::setPresenter(Presenter p)
{
    presenter() = std::move(p);
    g_repeats.clear();
    scheduleTicks();
}

void ErrorBox::setClock(std::function<qint64()> c)
{
    injectedClock() = std::move(c);
    g_repeats.clear();
}
