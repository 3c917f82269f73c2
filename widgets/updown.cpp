/*
 * Turns arrow clicks and Up/Down keys into steps of a bounded number and keeps that number in step
 * with the text of an associated field. Both inputs end in step(), which starts from position(),
 * clamps, and writes back through setPosition(). While the spinner is visible the field's text
 * takes precedence: position() parses it and stores it if it lies within the bounds. The validator
 * reads the spinner's minimum and thousands setting at each check, so later changes to them take
 * effect without binding the field again.
 */
#include "widgets/updown.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>
#include <QValidator>

#include <limits>
#include <optional>

namespace
{

constexpr int PositionLow = std::numeric_limits<qint16>::min();
constexpr int PositionHigh = std::numeric_limits<qint16>::max();

QString groupSeparator()
{
    return QLocale::system().groupSeparator();
}

/// A whole number as a spinner reads it back: an optional "-", then digits,
/// with thousands separators anywhere among them.
std::optional<int> parseWhole(const QString &text)
{
    QString plain = text;
    const QString separator = groupSeparator();
    if (!separator.isEmpty())
        plain.remove(separator);
    const bool negative = plain.startsWith(QLatin1Char('-'));
    const QStringView digits = QStringView(plain).mid(negative ? 1 : 0);
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        // Checked after each digit, so value never grows far enough to overflow. The limit is
        // 32768 rather than 32767 because the sign is applied last: "-32768" must still parse.
        if (value > PositionHigh + 1)
            return std::nullopt; // beyond any bound a spinner can have
    }
    return int(negative ? -value : value);
}

/// Lets into a spinner field only what a whole number of its spinner can
/// hold, so no other character (the command marks "$" and "#" among them)
/// can be typed or pasted.
class SpinnerFieldValidator : public QValidator
{
public:
    explicit SpinnerFieldValidator(UpDown *spinner) : QValidator(spinner), m_spinner(spinner) {}

    State validate(QString &input, int &) const override
    {
        const QString separator = groupSeparator();
        const bool separatorAllowed = m_spinner->thousands() && !separator.isEmpty();
        qsizetype i = 0;
        // A minus sign counts only in first place and only when the minimum is negative; elsewhere
        // it falls through to Invalid.
        if (m_spinner->minimum() < 0 && input.startsWith(QLatin1Char('-')))
            i = 1;
        bool anyDigit = false;
        while (i < input.size()) {
            const QChar c = input.at(i);
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
                anyDigit = true;
                ++i;
            } else if (separatorAllowed && QStringView(input).mid(i).startsWith(separator)) {
                i += separator.size();
            } else {
                return Invalid;
            }
        }
        // The range is not tested here: with bounds 0 to 100, "250" is Acceptable, and position()
        // then passes over it. Empty text or a lone "-" is Intermediate, so the user can go on
        // typing.
        return anyDigit ? Acceptable : Intermediate;
    }

private:
    const UpDown *m_spinner;
};

QToolButton *makeArrowButton(Qt::ArrowType arrow, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setArrowType(arrow);
    button->setAutoRepeat(true);
    // Clicking an arrow leaves the keyboard focus in the text field.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

UpDown::UpDown(QWidget *parent)
    : QWidget(parent), m_up(makeArrowButton(Qt::UpArrow, this)), m_down(makeArrowButton(Qt::DownArrow, this))
{
    setFocusPolicy(Qt::NoFocus);
    connect(m_up, &QToolButton::clicked, this, [this] { step(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { step(-1); });
}

void UpDown::setMinimum(int value)
{
    m_minimum = qBound(PositionLow, value, PositionHigh);
}

void UpDown::setMaximum(int value)
{
    m_maximum = qBound(PositionLow, value, PositionHigh);
}

void UpDown::setThousands(bool on)
{
    m_thousands = on;
}

void UpDown::setAssociate(QLineEdit *field)
{
    // The previous field is released first, or its Up/Down keys would go on stepping this spinner.
    // Passing null just unbinds.
    if (m_field) {
        m_field->removeEventFilter(this);
        m_field->setValidator(nullptr);
    }
    m_field = field;
    if (!m_field)
        return;
    m_field->setValidator(new SpinnerFieldValidator(this));
    m_field->installEventFilter(this);
}

int UpDown::clamped(int value) const
{
    if (value < m_minimum)
        value = m_minimum;
    // Tested last, so the maximum wins if the bounds are crossed.
    if (value > m_maximum)
        value = m_maximum;
    return value;
}

void UpDown::setPosition(int value)
{
    // Stored before the text is written, so a slot run by the field's change signal already finds
    // the new value.
    m_position = clamped(value);
    if (m_field)
        m_field->setText(textFor(m_position));
}

int UpDown::position() const
{
    if (m_field && isVisible()) {
        const std::optional<int> typed = parseWhole(m_field->text());
        if (typed && *typed >= m_minimum && *typed <= m_maximum)
            m_position = *typed;
    }
    return m_position;
}

QString UpDown::textFor(int value) const
{
    // Widened before qAbs because the lowest int has no positive counterpart.
    QString digits = QString::number(qAbs(qint64(value)));
    if (m_thousands) {
        const QString separator = groupSeparator();
        // Works from the right so that insertions don't shift the places still to come: -12345
        // gives "12345", a separator goes in at 2, then the sign is put in front, "-12,345" with a
        // comma.
        for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
            digits.insert(at, separator);
    }
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

void UpDown::step(int delta)
{
    const int from = position();
    // If the maximum was lowered to 10 while the position was 50, a step either way lands on 10.
    const int to = clamped(from + delta);
    if (to != from)
        setPosition(to);
}

bool UpDown::eventFilter(QObject *watched, QEvent *event)
{
    // The type first: while the field is being destroyed it is no longer a
    // QLineEdit, and reading the guarded pointer would cast it to one.
    if (event->type() == QEvent::KeyPress && watched == m_field && isEnabled()) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            step(key == Qt::Key_Up ? 1 : -1);
            // Consumes the key, so the field doesn't handle it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UpDown::resizeEvent(QResizeEvent *event)
{
    const int upper = height() / 2;
    m_up->setGeometry(0, 0, width(), upper);
    // The lower button takes the odd pixel: a height of 21 splits into 10 and 11.
    m_down->setGeometry(0, upper, width(), height() - upper);
    QWidget::resizeEvent(event);
}
