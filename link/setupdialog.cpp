/*
 * Lets the user pick a port and its line settings in a modal dialog and writes the picks to a
 * TComPort. The constructor fills six lists from the port's current values, choice() turns the
 * selected rows back into typed settings, and applySetupChoice writes them in one update. The
 * dialog itself changes nothing on the port, so Cancel has nothing to undo. The rule for a custom
 * rate is a separate step that ShowSetupDialog leaves to its caller.
 */
#include "link/setupdialog.h"

#include "link/comport.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QScreen>
#include <QSerialPortInfo>
#include <QVBoxLayout>

namespace
{

// Adds one labelled list and selects the row whose text equals current. A text that is not in the
// list gives index -1, so the box opens with nothing selected. The box starts without a parent;
// adding it to the form's layout gives it one, which then deletes it.
QComboBox *addList(QFormLayout *form, const QString &label, const QString &name, const QStringList &items,
                   const QString &current)
{
    auto *box = new QComboBox;
    box->setObjectName(name);
    box->addItems(items);
    box->setCurrentIndex(items.indexOf(current));
    form->addRow(label, box);
    return box;
}

// The row number itself becomes the enum value, so each list must keep its texts in the order of
// the enumerators: row 0 is the enumerator with value 0. Sorting or filtering such a list would
// silently change the setting chosen.
template <class Enum> Enum selected(const QComboBox *box)
{
    return static_cast<Enum>(box->currentIndex());
}

} // namespace

QStringList SetupDialog::availablePortNames()
{
    QStringList names;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        names.append(info.portName());
    // Sorting is harmless for this list, because choice() reads the port by its text and not by
    // its row.
    names.sort(Qt::CaseInsensitive);
    return names;
}

SetupDialog::SetupDialog(const TComPort &port, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), m_currentPort(port.Port())
{
    setWindowTitle(QStringLiteral("Setup"));

    auto *group = new QGroupBox(QStringLiteral(" Settings "));
    group->setObjectName(QStringLiteral("GroupSettings"));
    auto *form = new QFormLayout(group);
    m_port =
        addList(form, QStringLiteral("Port"), QStringLiteral("ComboPort"), availablePortNames(), port.Port());
    m_baudRate = addList(form, QStringLiteral("Baud rate"), QStringLiteral("ComboBaudRate"),
                         LinkTexts::baudRates(), LinkTexts::toText(port.BaudRate()));
    m_dataBits = addList(form, QStringLiteral("Data bits"), QStringLiteral("ComboDataBits"),
                         LinkTexts::dataBits(), LinkTexts::toText(port.DataBits()));
    m_stopBits = addList(form, QStringLiteral("Stop bits"), QStringLiteral("ComboStopBits"),
                         LinkTexts::stopBits(), LinkTexts::toText(port.StopBits()));
    m_parity = addList(form, QStringLiteral("Parity"), QStringLiteral("ComboParity"), LinkTexts::parities(),
                       LinkTexts::toText(port.Parity()));
    m_flowControl = addList(form, QStringLiteral("Flow control"), QStringLiteral("ComboFlowControl"),
                            LinkTexts::flowControls(), LinkTexts::toText(port.FlowControl().FlowControl()));

    auto *buttons = new QDialogButtonBox;
    QPushButton *ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok->setObjectName(QStringLiteral("ButtonOK"));
    cancel->setObjectName(QStringLiteral("ButtonCancel"));
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(buttons);
    // Ties the window to the layout's preferred size, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Done after the layouts have placed every widget in this window, since setTabOrder needs both
    // widgets in the same one.
    setTabOrder(m_port, m_baudRate);
    setTabOrder(m_baudRate, m_dataBits);
    setTabOrder(m_dataBits, m_stopBits);
    setTabOrder(m_stopBits, m_parity);
    setTabOrder(m_parity, m_flowControl);
    setTabOrder(m_flowControl, ok);
    setTabOrder(ok, cancel);
}

SetupChoice SetupDialog::choice() const
{
    SetupChoice c;
    // Without this fallback, pressing OK while the current port is unplugged would replace its
    // name with an empty one.
    c.port = m_port->currentIndex() >= 0 ? m_port->currentText() : m_currentPort;
    c.baudRate = selected<TBaudRate>(m_baudRate);
    c.dataBits = selected<TDataBits>(m_dataBits);
    c.stopBits = selected<TStopBits>(m_stopBits);
    c.parity = selected<TParityBits>(m_parity);
    c.flowControl = selected<TFlowControl>(m_flowControl);
    return c;
}

void SetupDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Half the dialog's size is taken off the middle of the usable screen area: with 1920 x 1040
    // at the origin and a 300 x 400 dialog, (959, 519) - (149, 199) puts the corner at (810, 320).
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void applySetupChoice(TComPort &port, const SetupChoice &choice)
{
    port.BeginUpdate();
    try {
        port.setBaudRate(choice.baudRate);
        port.setDataBits(choice.dataBits);
        port.setStopBits(choice.stopBits);
        port.setParity(choice.parity);
        // Changes a copy of the present flow settings and hands it back, so the details that the
        // choice does not touch keep their values.
        TComFlowControl flow = port.FlowControl();
        flow.SetFlowControl(choice.flowControl);
        port.setFlowControl(flow);
        // Last, so a reopen under the new name starts with every new setting.
        port.setPort(choice.port);
    } catch (...) {
        // The update must be closed on this path too, or the port would stay inside it; settings
        // assigned before the exception are not rolled back.
        port.EndUpdate();
        throw;
    }
    port.EndUpdate();
}

void applyCustomRateRule(TComPort &port)
{
    if (port.BaudRate() == TBaudRate::brCustom)
        port.setCustomBaudRate(DialogCustomBaudRate);
}

bool ShowSetupDialog(TComPort &port, QWidget *parent)
{
    SetupDialog dialog(port, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    applySetupChoice(port, dialog.choice());
    return true;
}
