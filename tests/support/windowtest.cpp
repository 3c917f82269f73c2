/*
 * Gives a window test its folder, its recorded error boxes, its form and its pty.
 * startWindowTest() must come first, since the form's file paths need m_dir, and openForm() must
 * precede connectMeter().
 */
#include "support/windowtest.h"

#include "app/main.h"
#include "link/comport.h"
#include "widgets/errorbox.h"

WindowTest::WindowTest() = default;
WindowTest::~WindowTest() = default;

void WindowTest::startWindowTest()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_errors.clear();
    ErrorBox::setPresenter([this](const QString &text) { m_errors << text; });
}

// The presenter is reset last, so errors raised while the window closes are still recorded.
void WindowTest::endWindowTest()
{
    m_form.reset();
    m_pty.reset();
    ErrorBox::setPresenter({});
}

QString WindowTest::filePath(const QString &name) const
{
    return m_dir->filePath(name);
}

TForm1 &WindowTest::openForm()
{
    m_form = std::make_unique<TForm1>(
        FormFiles{filePath(QStringLiteral("link.ini")), filePath(QStringLiteral("monitor.ini"))});
    m_form->show();
    return *m_form;
}

bool WindowTest::connectMeter()
{
    m_pty = std::make_unique<PtyPair>();
    if (!m_pty->isOpen()) {
        qWarning("%s", qPrintable(m_pty->error()));
        return false;
    }
    m_form->ComPort->setPort(m_pty->slavePath());
    m_form->Button_Open->click();
    // The 11 bytes are the command for 433 MHz, so the frequency field must still hold that.
    return m_form->ComPort->Connected() && m_pty->receive(11) == "$0433+00.0#";
}
