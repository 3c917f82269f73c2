#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

class QLineEdit;
class QToolButton;

/// An up/down spinner bound to a text field, as on the classic Windows form:
/// two stacked arrow buttons that step a 16-bit position by 1 (repeating while
/// held, never wrapping) and write it into the field as decimal text.
class UpDown : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(int maximum READ maximum WRITE setMaximum)
    Q_PROPERTY(int position READ position WRITE setPosition)
    Q_PROPERTY(bool thousands READ thousands WRITE setThousands)

public:
    explicit UpDown(QWidget *parent = nullptr);

    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    bool thousands() const { return m_thousands; }

    /// Bounds are kept within the signed 16-bit range; the position is not
    /// moved by a change of bounds, only by the next step or setPosition.
    void setMinimum(int value);
    void setMaximum(int value);
    void setThousands(bool on);

    /// Binds the field: it then accepts only what a whole number of this
    /// spinner can hold, and its Up/Down keys step the spinner. The field's
    /// text is left as it is, so binding raises no change of the field.
    void setAssociate(QLineEdit *field);
    QLineEdit *associate() const { return m_field; }

    /// Clamps to the bounds, stores, and writes the text into the field (the
    /// field reports a change only when its text differs).
    void setPosition(int value);

    /// On screen, a valid whole number within bounds typed into the field
    /// becomes the position first; otherwise (and while never shown or hidden)
    /// the stored position.
    int position() const;

    /// The text the spinner writes for a value: decimal, with the system's
    /// thousands separator between groups of three digits when enabled.
    QString textFor(int value) const;

    /// Moves by delta from position(), stopping at the bounds.
    void step(int delta);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int clamped(int value) const;
    void updateValidator();

    int m_minimum = 0;
    int m_maximum = 100;
    mutable int m_position = 0;
    bool m_thousands = true;
    QPointer<QLineEdit> m_field;
    QToolButton *m_up;
    QToolButton *m_down;
};
