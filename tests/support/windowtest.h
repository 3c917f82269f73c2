#pragma once

#include "support/pty.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class TForm1;

/// A test of the whole window: its two settings files in a folder of the
/// test's own, the error box recording instead of showing, and a meter
/// played on a pty. A test class derives from it and calls startWindowTest()
/// from its init() and endWindowTest() from its cleanup().
class WindowTest : public QObject
{
public:
    WindowTest();
    ~WindowTest() override;

protected:
    void startWindowTest();
    /// Closes the window and the meter; the error boxes seen stay in m_errors.
    void endWindowTest();
    QString filePath(const QString &name) const;
    /// A new window on the folder's files, shown.
    TForm1 &openForm();
    /// Connects the window to a new pty; false unless the connect's command,
    /// the frequency field's, reached the meter.
    bool connectMeter();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<PtyPair> m_pty;
    QStringList m_errors;
};
