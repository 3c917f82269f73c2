#pragma once

#include <QObject>
#include <functional>

class QWidget;

/// Lets files be dropped on a window to open them as recordings: a drag that
/// carries local files is taken, and each file dropped goes to open.
class RecordingDrop : public QObject
{
    Q_OBJECT
public:
    using Open = std::function<void(const QString &path)>;
    /// Watches target, which it belongs to.
    RecordingDrop(QWidget *target, Open open);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Open m_open;
};
