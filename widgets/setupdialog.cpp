/*
 * Shows a port's name and line settings for editing and carries the result back to the TComPort.
 * ShowSetupDialog runs the dialog and, after OK, hands choice() to applySetupChoice; until then
 * the port is not changed. The port list comes from reportedPorts through portEntries, unless the
 * caller passes its own to the constructor. m_current keeps the settings from the time of opening,
 * and choice() starts from that copy, so a setting without a field here keeps its value.
 */
#include "widgets/setupdialog.h"

#include "link/comport.h"
#include "link/networkport.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSerialPortInfo>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace
{

// The items must stand in the order of their enum, since selected() turns the index straight into
// the value. A current text that is not among them leaves the box without a selection.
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

/// The editable "Port" list. Its popup shows each port's description and
/// manufacturer beside its name; the field holds the name only.
QComboBox *addPortList(QFormLayout *form, const QList<PortEntry> &ports, const QString &current)
{
    auto *box = new QComboBox;
    box->setObjectName(QStringLiteral("ComboPort"));
    box->setEditable(true);
    // A typed name is taken from the field and not added to the list.
    box->setInsertPolicy(QComboBox::NoInsert);
    // The by-id names are long; the field scrolls rather than widen the dialog.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(28);

    // Name, description, manufacturer. The combo box shows column 0, so the field gets the name
    // alone.
    auto *model = new QStandardItemModel(0, 3, box);
    for (const PortEntry &port : ports) {
        QList<QStandardItem *> row{new QStandardItem(port.name), new QStandardItem(port.description),
                                   new QStandardItem(port.manufacturer)};
        QStringList about{port.description, port.manufacturer};
        // Without the empty parts no stray comma is left: "USB Serial" with no manufacturer stays
        // "USB Serial".
        about.removeAll(QString());
        row.first()->setToolTip(about.join(QStringLiteral(", ")));
        model->appendRow(row);
    }
    box->setModel(model);
    auto *view = new QTreeView;
    view->setHeaderHidden(true);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setAllColumnsShowFocus(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->header()->setStretchLastSection(false);
    view->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    box->setView(view);
    // Comes after setView, which gives the view its model; before that there are no columns to
    // measure. Columns of 300 pixels in a frame of 1 give 300 + 2 + 24 = 326.
    view->setMinimumWidth(view->header()->length() + view->frameWidth() * 2 + 24);

    const auto at =
        std::find_if(ports.begin(), ports.end(), [&](const PortEntry &e) { return e.name == current; });
    box->setCurrentIndex(at == ports.end() ? -1 : int(at - ports.begin()));
    // After setCurrentIndex, which replaces the field's text and clears it for -1. A port missing
    // from the list is still shown by name.
    box->setEditText(current);
    form->addRow(QStringLiteral("Port"), box);
    return box;
}

/// The "Baud rate" list as a serial terminal shows it: rates in bit/s, in
/// order, 230400 among them. 230400 is the "Custom" rate of link.ini (the
/// rate after the dialog's custom rate rule), so a port at the custom rate
/// opens on "230400", and choosing it keeps link.ini's BaudRate=Custom.
QComboBox *addRateList(QFormLayout *form, TBaudRate current)
{
    auto *box = new QComboBox;
    box->setObjectName(QStringLiteral("ComboBaudRate"));
    const QStringList &texts = LinkTexts::baudRates();
    QList<std::pair<int, TBaudRate>> rates;
    // The position in the texts is the enum value. The custom rate is skipped here and added below
    // with its number.
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (TBaudRate(i) != TBaudRate::brCustom)
            rates.append({texts[i].toInt(), TBaudRate(i)});
    }
    rates.append({DialogCustomBaudRate, TBaudRate::brCustom});
    std::sort(rates.begin(), rates.end());
    for (const auto &[bits, rate] : rates) {
        // Sorting has separated the list order from the enum, so each item carries its rate as
        // data, and choice() reads that instead of the index.
        box->addItem(QString::number(bits), int(rate));
        if (rate == current)
            box->setCurrentIndex(box->count() - 1);
    }
    form->addRow(QStringLiteral("Baud rate"), box);
    return box;
}

// For the boxes filled by addList. The rate box is sorted and must not be read this way.
template <class Enum> Enum selected(const QComboBox *box)
{
    return static_cast<Enum>(box->currentIndex());
}

} // namespace

QList<ReportedPort> reportedPorts()
{
    QList<ReportedPort> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos)
        ports.append({info.portName(), info.systemLocation(), info.description(), info.manufacturer()});
    return ports;
}

// Merges three sources into one sorted list: the reported ports, the links in byIdFolder, and the
// current port if neither has it. A link gets the description of the reported port it leads to, so
// one device can appear under two names.
QList<PortEntry> portEntries(const QList<ReportedPort> &reported, const QString &byIdFolder,
                             const QString &current)
{
    QList<PortEntry> entries;
    for (const ReportedPort &port : reported)
        entries.append({port.name, port.description, port.manufacturer});

    // QDir::System is needed because the links lead to device nodes, which Files alone leaves out.
    // A folder that does not exist gives an empty list.
    const QFileInfoList links =
        QDir(byIdFolder).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo &link : links) {
        PortEntry entry{link.absoluteFilePath(), {}, {}};
        const QString target = link.canonicalFilePath();
        for (const ReportedPort &port : reported) {
            // Both sides are resolved to real paths before comparing. A dangling link resolves to
            // an empty string, which would otherwise match a port whose own location does not
            // resolve.
            if (!target.isEmpty() && QFileInfo(port.systemLocation).canonicalFilePath() == target) {
                entry.description = port.description;
                entry.manufacturer = port.manufacturer;
            }
        }
        entries.append(entry);
    }

    const auto isCurrent = [&current](const PortEntry &e) { return e.name == current; };
    // A port that is unplugged now stays in the list, so opening the dialog does not lose it.
    if (!current.isEmpty() && std::none_of(entries.begin(), entries.end(), isCurrent))
        entries.append({current, {}, {}});
    // Stable, so names that differ only in case keep the order they were added in.
    std::stable_sort(entries.begin(), entries.end(), [](const PortEntry &a, const PortEntry &b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return entries;
}

SetupDialog::SetupDialog(const TComPort &port, QWidget *parent)
    : SetupDialog(port, portEntries(reportedPorts(), SerialByIdFolder, port.Port()), parent)
{
}

SetupDialog::SetupDialog(const TComPort &port, const QList<PortEntry> &ports, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), m_current(port.Settings())
{
    setWindowTitle(QStringLiteral("Setup"));

    auto *group = new QGroupBox(QStringLiteral(" Settings "));
    group->setObjectName(QStringLiteral("GroupSettings"));
    auto *form = new QFormLayout(group);
    m_port = addPortList(form, ports, port.Port());
    m_baudRate = addRateList(form, port.BaudRate());
    m_dataBits = addList(form, QStringLiteral("Data bits"), QStringLiteral("ComboDataBits"),
                         LinkTexts::dataBits(), LinkTexts::toText(port.DataBits()));
    m_stopBits = addList(form, QStringLiteral("Stop bits"), QStringLiteral("ComboStopBits"),
                         LinkTexts::stopBits(), LinkTexts::toText(port.StopBits()));
    m_parity = addList(form, QStringLiteral("Parity"), QStringLiteral("ComboParity"), LinkTexts::parities(),
                       LinkTexts::toText(port.Parity()));
    m_flowControl = addList(form, QStringLiteral("Flow control"), QStringLiteral("ComboFlowControl"),
                            LinkTexts::flowControls(), LinkTexts::toText(port.FlowControl().FlowControl()));

    // A raw TCP stream carries the data only; the far line keeps whatever
    // settings its server gives it.
    m_rawNote =
        new QLabel(QStringLiteral("A socket:// port sends the data only: the rate and line settings do "
                                  "not apply to it."));
    m_rawNote->setObjectName(QStringLiteral("LabelRawNetwork"));
    m_rawNote->setWordWrap(true);
    form->addRow(m_rawNote);
    // Hidden for a name that is no network port and for the other network kinds. The name is
    // trimmed as in choice(), so both judge the same text.
    const auto showRawNote = [this](const QString &name) {
        const std::optional<NetworkPort> address = networkPort(name.trimmed());
        m_rawNote->setVisible(address && address->kind == NetworkPort::Kind::Raw);
    };
    connect(m_port, &QComboBox::editTextChanged, this, showRawNote);
    // The signal reports later edits only; the name set before the connection needs this call.
    showRawNote(port.Port());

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
    // The dialog follows its size hint, so it grows and shrinks as the note appears and goes.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The boxes were created without a parent and joined this window through the layouts above;
    // setTabOrder needs both widgets in one window.
    setTabOrder(m_port, m_baudRate);
    setTabOrder(m_baudRate, m_dataBits);
    setTabOrder(m_dataBits, m_stopBits);
    setTabOrder(m_stopBits, m_parity);
    setTabOrder(m_parity, m_flowControl);
    setTabOrder(m_flowControl, ok);
    setTabOrder(ok, cancel);
}

LineSettings SetupDialog::choice() const
{
    LineSettings c = m_current;
    c.port = m_port->currentText().trimmed();
    // An emptied field means the port stays as it was.
    if (c.port.isEmpty())
        c.port = m_current.port;
    c.baudRate = static_cast<TBaudRate>(m_baudRate->currentData().toInt());
    c.dataBits = selected<TDataBits>(m_dataBits);
    c.stopBits = selected<TStopBits>(m_stopBits);
    c.parity = selected<TParityBits>(m_parity);
    c.flowControl.SetFlowControl(selected<TFlowControl>(m_flowControl));
    return c;
}

void SetupDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Centred at each show, when the size is known. On a 1920x1080 area the centre is (959, 539);
    // a 400x300 dialog has its own at (199, 149) and moves to (760, 390).
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void applySetupChoice(TComPort &port, const LineSettings &choice)
{
    port.setSettings(choice);
}

// Changes the name in a copy of the settings, so the others go back as they were. The rate rule
// comes last, because it reads the rate from the port.
void chooseSetupPort(TComPort &port, const QString &name)
{
    LineSettings settings = port.Settings();
    settings.port = name;
    port.setSettings(settings);
    applyCustomRateRule(port);
}

// Sets the number behind brCustom to the one the rate list shows for it. A port at another rate is
// left alone.
void applyCustomRateRule(TComPort &port)
{
    if (port.BaudRate() == TBaudRate::brCustom)
        port.setCustomBaudRate(DialogCustomBaudRate);
}

// Blocks until the dialog closes. False means it was cancelled or closed and the port is
// untouched; true means the choice has been handed to the port.
bool ShowSetupDialog(TComPort &port, QWidget *parent)
{
    SetupDialog dialog(port, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    applySetupChoice(port, dialog.choice());
    return true;
}
