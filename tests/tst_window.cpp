/*
 * Tests the main window as a user meets it: place and look of its controls, the number fields with
 * their spinners, the tab order, and the labels that open web pages. Most tests build a fresh
 * TForm1 through openWindow(), with settings files in one scratch folder that initTestCase() sets
 * up first; two need just the layout and build it on a plain widget. Error boxes are collected in
 * m_boxes and cleanup() fails a test that caused one. Web addresses go to a UrlRecorder in place
 * of the browser.
 */
#include "app/layout.h"
#include "app/main.h"
#include "app/weblinks.h"
#include "widgets/clicklabel.h"
#include "widgets/errorbox.h"
#include "widgets/updown.h"

#include <QDesktopServices>
#include <QFontInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace
{

// Points at the test object's own folder and owns nothing. It is null until initTestCase() has
// run, so openWindow() must not be called earlier.
QTemporaryDir *settingsDir = nullptr;

/// The window as the program builds it, with its settings files in a
/// scratch folder.
std::unique_ptr<TForm1> openWindow(bool show = true)
{
    auto window = std::make_unique<TForm1>(FormFiles{settingsDir->filePath(QStringLiteral("link.ini")),
                                                     settingsDir->filePath(QStringLiteral("monitor.ini"))});
    // A window that does not appear in time gives null, which is why callers check the result
    // first. With false the window is built but never shown, for the spinner that has to keep its
    // stored value.
    if (show) {
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
    }
    return window;
}

// Joins the digits with the separator of the system's locale, so the tests hold whichever one is
// set: "1" and "000" give "1,000" where it is a comma.
QString grouped(const QString &high, const QString &low)
{
    return high + QLocale::system().groupSeparator() + low;
}

// The two arrows are told apart by their arrow type, not by name or order; null if the spinner has
// no such button.
QToolButton *arrowButton(UpDown *spinner, Qt::ArrowType arrow)
{
    for (QToolButton *button : spinner->findChildren<QToolButton *>())
        if (button->arrowType() == arrow)
            return button;
    return nullptr;
}

/// Records the addresses handed to the desktop instead of opening a browser.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Has to be a slot, because QDesktopServices calls it by its name "open".
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace

// The tests share only the scratch folder and the list of error texts; each opens its own window,
// so no test depends on what another did to a control.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void controls_data();
    void controls();
    void scrollBoxHoldsCanvas();
    void spinnerFields_data();
    void spinnerFields();
    void bindingChangesNoField();
    void tabOrder();
    void spinning_data();
    void spinning();
    void heldArrowRepeats();
    void fieldAccepts_data();
    void fieldAccepts();
    void positionReadBack_data();
    void positionReadBack();
    void setPositionWritesField();
    void windowFrame();
    void looks_data();
    void looks();
    void readoutsFit_data();
    void readoutsFit();
    void picture();
    void labelsReportClicks_data();
    void labelsReportClicks();
    void webPages_data();
    void webPages();

private:
    // Lives as long as the test object, and its folder is deleted with it.
    QTemporaryDir m_dir;
    QStringList m_boxes;
};

// The folder is checked before its address is handed out, since each later window puts its
// settings files there.
void TestWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    settingsDir = &m_dir;
    // Error texts go into the list instead of a box, so no test has to close one.
    ErrorBox::setPresenter([this](const QString &text) { m_boxes.append(text); });
}

void TestWindow::init()
{
    m_boxes.clear();
}

// Comparing with an empty list prints the unexpected texts when it fails. This runs after every
// row, so the failure lands on the row that caused it.
void TestWindow::cleanup()
{
    QCOMPARE(m_boxes, QStringList());
}

// One row for each control, in groups that follow the parent boxes. Positions count from the
// parent's corner, so moving a group box changes its own row and none of its children's.
void TestWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QRect>("place"); // an empty size: the label sizes itself

    // The control's object name also serves as the name of the row.
    auto row = [](const char *name, const char *kind, const char *parent, bool shown, QRect place) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind)
                            << QString::fromLatin1(parent) << shown << place;
    };
    // A size of 0 by 0 marks a label whose width depends on its text and font; controls() then
    // checks only its corner.
    auto label = [](int x, int y) { return QRect(x, y, 0, 0); };

    row("GroupBox8", "QGroupBox", "Form1", true, QRect(7, 3, 169, 172));
    row("Image1", "ClickLabel", "GroupBox8", true, QRect(15, 13, 138, 124));
    row("Label13", "ClickLabel", "GroupBox8", true, label(14, 137));
    row("Label2", "ClickLabel", "GroupBox8", true, label(42, 152));
    // Hidden controls are still expected to exist at their places.
    row("Button8", "QPushButton", "GroupBox8", false, QRect(14, 104, 1, 1));
    row("Button7", "QPushButton", "GroupBox8", false, QRect(14, 104, 1, 1));

    row("GroupBox1", "QGroupBox", "Form1", true, QRect(7, 173, 169, 66));
    row("Button_Open", "QPushButton", "GroupBox1", true, QRect(6, 15, 89, 21));
    row("Button_Settings", "QPushButton", "GroupBox1", true, QRect(94, 15, 33, 21));
    row("Button1", "QPushButton", "GroupBox1", true, QRect(131, 15, 31, 20));
    row("Edit5", "QLineEdit", "GroupBox1", true, QRect(6, 39, 153, 21));
    row("Bt_Load", "QPushButton", "GroupBox1", false, QRect(14, 104, 1, 1));
    row("Bt_Store", "QPushButton", "GroupBox1", false, QRect(14, 104, 1, 1));

    row("GroupBox2", "QGroupBox", "Form1", true, QRect(8, 239, 169, 131));
    row("CheckBox2", "QCheckBox", "GroupBox2", true, QRect(124, 0, 40, 16));
    row("Edit1", "QLineEdit", "GroupBox2", true, QRect(8, 15, 33, 21));
    row("UpDown1", "UpDown", "GroupBox2", true, QRect(41, 15, 15, 21));
    row("Label1", "QLabel", "GroupBox2", true, label(58, 14));
    row("Edit2", "QLineEdit", "GroupBox2", true, QRect(92, 15, 33, 21));
    row("UpDown2", "UpDown", "GroupBox2", true, QRect(125, 15, 15, 21));
    row("Label3", "QLabel", "GroupBox2", true, label(142, 20));
    row("Edit11", "QLineEdit", "GroupBox2", true, QRect(8, 39, 33, 21));
    row("UpDown10", "UpDown", "GroupBox2", true, QRect(41, 39, 16, 21));
    row("Label14", "ClickLabel", "GroupBox2", true, label(62, 40));
    row("Label4", "QLabel", "GroupBox2", true, label(8, 61));
    row("Label8", "QLabel", "GroupBox2", true, label(8, 84));
    row("Label15", "QLabel", "GroupBox2", true, label(8, 107));
    row("Edit12", "QLineEdit", "GroupBox2", true, QRect(129, 106, 18, 21));
    row("UpDown11", "UpDown", "GroupBox2", true, QRect(146, 106, 16, 21));

    row("GroupBox3", "QGroupBox", "Form1", true, QRect(8, 371, 169, 63));
    row("CheckBox3", "QCheckBox", "GroupBox3", true, QRect(124, 0, 38, 16));
    row("Edit3", "QLineEdit", "GroupBox3", true, QRect(8, 18, 33, 21));
    row("UpDown3", "UpDown", "GroupBox3", true, QRect(41, 18, 15, 21));
    row("Label5", "QLabel", "GroupBox3", true, label(58, 22));
    row("Label7", "QLabel", "GroupBox3", true, label(9, 41));

    row("GroupBox5", "QGroupBox", "Form1", true, QRect(8, 433, 169, 78));
    row("Edit6", "QLineEdit", "GroupBox5", true, QRect(8, 20, 33, 21));
    row("UpDown5", "UpDown", "GroupBox5", true, QRect(41, 20, 17, 21));
    row("Button3", "QPushButton", "GroupBox5", true, QRect(63, 19, 41, 20));
    row("Button4", "QPushButton", "GroupBox5", true, QRect(119, 9, 41, 20));
    row("Button5", "QPushButton", "GroupBox5", true, QRect(119, 30, 41, 20));
    row("Button6", "QPushButton", "GroupBox5", true, QRect(119, 51, 41, 20));
    row("Label9", "QLabel", "GroupBox5", true, label(11, 48));

    row("GroupBox7", "QGroupBox", "Form1", true, QRect(8, 512, 169, 67));
    row("Edit7", "QLineEdit", "GroupBox7", true, QRect(8, 16, 33, 21));
    row("UpDown6", "UpDown", "GroupBox7", true, QRect(41, 16, 17, 21));
    row("Label10", "QLabel", "GroupBox7", true, label(62, 16));
    row("Edit8", "QLineEdit", "GroupBox7", true, QRect(88, 16, 33, 21));
    row("UpDown7", "UpDown", "GroupBox7", true, QRect(121, 16, 17, 21));
    row("Label12", "QLabel", "GroupBox7", true, label(138, 22));
    row("Button2", "QPushButton", "GroupBox7", true, QRect(9, 38, 64, 24));
    row("Edit9", "QLineEdit", "GroupBox7", true, QRect(88, 40, 33, 21));
    row("UpDown8", "UpDown", "GroupBox7", true, QRect(121, 40, 16, 21));
    row("Label11", "QLabel", "GroupBox7", true, label(138, 44));

    row("ScrollBox1", "QScrollArea", "Form1", true, QRect(182, 6, 756, 575));
    row("Edit4", "QLineEdit", "Form1", false, QRect(40, 282, 33, 21));
    row("UpDown4", "UpDown", "Form1", false, QRect(73, 282, 16, 21));

    // The box itself is hidden, and so its children are expected to be hidden as well.
    row("GroupBox6", "QGroupBox", "Form1", false, QRect(472, 206, 169, 48));
    row("Edit10", "QLineEdit", "GroupBox6", false, QRect(8, 20, 33, 21));
    row("UpDown9", "UpDown", "GroupBox6", false, QRect(41, 20, 15, 21));
    row("CheckBox1", "QCheckBox", "GroupBox6", false, QRect(61, 22, 102, 17));
    row("CheckBox4", "QCheckBox", "Form1", false, QRect(280, 488, 97, 17));
    row("GroupBox4", "QGroupBox", "Form1", false, QRect(528, 449, 169, 88));
    row("Edit_Data", "QLineEdit", "GroupBox4", false, QRect(4, 20, 157, 21));
    row("Button_Send", "QPushButton", "GroupBox4", false, QRect(4, 49, 53, 21));
    row("NewLine_CB", "QCheckBox", "GroupBox4", false, QRect(67, 51, 63, 17));
}

// Checks one control per row in a shown window, because isVisible() is false for everything in a
// window that is not on screen.
void TestWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(bool, shown);
    QFETCH(QRect, place);

    const auto window = openWindow();
    QVERIFY(window);
    auto *control = window->findChild<QWidget *>(name);
    QVERIFY2(control, qPrintable(name));
    // inherits() also accepts derived classes, so a QLabel row would pass for a ClickLabel, but
    // not the other way round.
    QVERIFY2(control->inherits(kind.toLatin1().constData()), control->metaObject()->className());
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QCOMPARE(control->isVisible(), shown);
    // Only the position is fixed for self-sizing labels; their size must merely not be empty,
    // which would make them invisible.
    if (place.isEmpty()) {
        QCOMPARE(control->pos(), place.topLeft());
        QVERIFY(!control->size().isEmpty());
    } else {
        QCOMPARE(control->geometry(), place);
    }

    // A hidden control that took focus could receive keys the user cannot see going there.
    if (!shown)
        QCOMPARE(control->focusPolicy(), Qt::NoFocus);
}

// The canvas is far wider than the scroll area. It must not be resized to fit, or its 30000 pixels
// would shrink to the visible part and there would be nothing to scroll.
void TestWindow::scrollBoxHoldsCanvas()
{
    const auto window = openWindow();
    QVERIFY(window);
    QVERIFY(window->ScrollBox1->widget() == window->PaintBox1);
    QVERIFY(!window->ScrollBox1->widgetResizable());
    QCOMPARE(window->PaintBox1->geometry(), QRect(0, 0, 30000, 580));
    QVERIFY(window->findChild<QWidget *>(QStringLiteral("Memo1")) == nullptr);
}

// Gives each spinner its field, its limits, the starting text and whether it writes a thousands
// separator. The frequency and the scan's start and stop go without one; the other fields use it.
void TestWindow::spinnerFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("spinner");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("thousands");

    QTest::newRow("level scale") << "Edit1"
                                 << "UpDown1" << 1 << 10000 << "100" << true;
    QTest::newRow("level shift") << "Edit2"
                                 << "UpDown2" << -30000 << 30000 << "300" << true;
    QTest::newRow("attenuator") << "Edit11"
                                << "UpDown10" << 0 << 100 << "30" << true;
    QTest::newRow("peak reset") << "Edit12"
                                << "UpDown11" << 1 << 30 << "5" << true;
    QTest::newRow("amplitude scale") << "Edit3"
                                     << "UpDown3" << 1 << 10000 << "50" << true;
    QTest::newRow("frequency") << "Edit6"
                               << "UpDown5" << 1 << 8000 << "433" << false;
    QTest::newRow("scan start") << "Edit7"
                                << "UpDown6" << 1 << 8000 << "400" << false;
    QTest::newRow("scan stop") << "Edit8"
                               << "UpDown7" << 1 << 8000 << "6000" << false;
    QTest::newRow("scan step") << "Edit9"
                               << "UpDown8" << 1 << 8000 << "200" << true;
    QTest::newRow("amplitude shift") << "Edit4"
                                     << "UpDown4" << -30000 << 30000 << "30" << true;
    QTest::newRow("time step") << "Edit10"
                               << "UpDown9" << 1 << 10000 << "2" << true;
}

// Checks that a fresh window already has field and spinner in step: the same number as text and as
// position.
void TestWindow::spinnerFields()
{
    QFETCH(QString, field);
    QFETCH(QString, spinner);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(QString, text);
    QFETCH(bool, thousands);

    const auto window = openWindow();
    QVERIFY(window);
    auto *edit = window->findChild<QLineEdit *>(field);
    auto *updown = window->findChild<UpDown *>(spinner);
    QVERIFY(edit && updown);
    // The spinner reads and writes this very field, so pairing it with a neighbour would let its
    // arrows change the wrong number.
    QVERIFY(updown->associate() == edit);
    QCOMPARE(updown->minimum(), minimum);
    QCOMPARE(updown->maximum(), maximum);
    QCOMPARE(updown->thousands(), thousands);
    QCOMPARE(edit->text(), text);
    QCOMPARE(updown->position(), text.toInt());
    QCOMPARE(edit->height(), 21);
    // Without focus for the spinner, Tab goes from field to field and Up and Down are sent to the
    // field.
    QCOMPARE(updown->focusPolicy(), Qt::NoFocus);
}

// Joining spinners to fields must not rewrite the texts, since a textChanged at that moment would
// look like an edit. The spies therefore have to be in place before applyLayoutDetails() runs.
void TestWindow::bindingChangesNoField()
{
    QWidget window;
    Ui::TForm1 ui;
    ui.setupUi(&window);
    // Held through pointers because a QSignalSpy cannot be copied into a list.
    QList<std::shared_ptr<QSignalSpy>> spies;
    for (QLineEdit *field : window.findChildren<QLineEdit *>())
        spies.append(std::make_shared<QSignalSpy>(field, &QLineEdit::textChanged));
    // Eleven fields with a spinner, plus Edit5 and Edit_Data. A new field must be counted here,
    // and the check also shows that the loop found them.
    QCOMPARE(spies.size(), 13);

    applyLayoutDetails(ui, &window);
    for (const auto &spy : spies)
        QCOMPARE(spy->count(), 0);
}

// Starts at Button_Open and presses Tab once for each of the 20 names, so the list of visited
// controls has 21 entries and must close the circle at Button_Open.
void TestWindow::tabOrder()
{
    const QStringList order{"Button_Open", "Button_Settings", "Button1", "Edit5",   "Edit1",
                            "Edit2",       "CheckBox2",       "Edit11",  "Edit12",  "Edit3",
                            "CheckBox3",   "Edit6",           "Button3", "Button4", "Button5",
                            "Button6",     "Edit7",           "Edit8",   "Button2", "Edit9"};
    const auto window = openWindow();
    QVERIFY(window);
    window->activateWindow();
    // Focus can be followed only in the active window, so this wait must come before setFocus().
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    window->Button_Open->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(window->Button_Open->hasFocus());

    QStringList visited{window->Button_Open->objectName()};
    for (int i = 0; i < order.size(); ++i) {
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused);
        // The key goes to whatever has the focus now, as it would for a user, so one wrong stop
        // shifts the rest of the list.
        QTest::keyClick(focused, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget());
        visited.append(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(visited, order + QStringList{"Button_Open"});
}

// "moved" tells whether the step may change the field at all; at a limit it may not. "from" is the
// position before the step, and "typed", if given, replaces the text without the spinner being
// told.
void TestWindow::spinning_data()
{
    QTest::addColumn<QString>("spinner");
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("typed"); // typed over the field before the step; empty: nothing typed
    QTest::addColumn<bool>("byKey");
    QTest::addColumn<int>("delta");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("moved");

    QTest::newRow("Edit1 999 up gets a separator")
        << "UpDown1" << 999 << "" << false << 1 << grouped("1", "000") << true;
    QTest::newRow("Edit1 999 up by key")
        << "UpDown1" << 999 << "" << true << 1 << grouped("1", "000") << true;
    QTest::newRow("Edit8 999 up never does") << "UpDown7" << 999 << "" << false << 1 << "1000" << true;
    QTest::newRow("Edit6 999 up never does") << "UpDown5" << 999 << "" << true << 1 << "1000" << true;
    // -999 - 1 gives -1000, so the separator must go between the digits and leave the sign in
    // front.
    QTest::newRow("Edit2 -999 down") << "UpDown2" << -999 << "" << false << -1 << "-" + grouped("1", "000")
                                     << true;
    QTest::newRow("Edit2 down through zero") << "UpDown2" << 0 << "" << true << -1 << "-1" << true;
    QTest::newRow("Edit1 at upper bound")
        << "UpDown1" << 10000 << "" << false << 1 << grouped("10", "000") << false;
    QTest::newRow("Edit8 at upper bound by key") << "UpDown7" << 8000 << "" << true << 1 << "8000" << false;
    QTest::newRow("Edit12 at upper bound") << "UpDown11" << 30 << "" << false << 1 << "30" << false;
    QTest::newRow("Edit11 at lower bound") << "UpDown10" << 0 << "" << false << -1 << "0" << false;
    // The step starts from what stands in the field: 250 + 1 gives 251, not 401 from the stored
    // 400.
    QTest::newRow("typed value is the base") << "UpDown6" << 400 << "250" << false << 1 << "251" << true;
    QTest::newRow("typed separators are read")
        << "UpDown1" << 100 << grouped("2", "500") << true << -1 << grouped("2", "499") << true;
    // 9000 lies above the limit of 8000, so the step starts from the last valid number instead:
    // 433 + 1 gives 434.
    QTest::newRow("typed value beyond bounds is ignored")
        << "UpDown5" << 433 << "9000" << false << 1 << "434" << true;
}

void TestWindow::spinning()
{
    QFETCH(QString, spinner);
    QFETCH(int, from);
    QFETCH(QString, typed);
    QFETCH(bool, byKey);
    QFETCH(int, delta);
    QFETCH(QString, text);
    QFETCH(bool, moved);

    const auto window = openWindow();
    QVERIFY(window);
    auto *updown = window->findChild<UpDown *>(spinner);
    QVERIFY(updown);
    QLineEdit *field = updown->associate();
    updown->setPosition(from);
    if (!typed.isEmpty()) {
        // Selected first, so that the typed text replaces the old number and is not added to it.
        field->selectAll();
        QTest::keyClicks(field, typed);
        QCOMPARE(field->text(), typed);
    }
    // Created after the typing, so it counts only the changes made by the step.
    QSignalSpy changed(field, &QLineEdit::textChanged);

    // Both ways must give the same result: the key is sent to the field, the click to the
    // spinner's small arrow button.
    if (byKey)
        QTest::keyClick(field, delta > 0 ? Qt::Key_Up : Qt::Key_Down);
    else
        QTest::mouseClick(arrowButton(updown, delta > 0 ? Qt::UpArrow : Qt::DownArrow), Qt::LeftButton);

    QCOMPARE(field->text(), text);
    // Exactly one change for a step that moves, so listeners do not react twice, and none at a
    // limit.
    QCOMPARE(changed.count(), moved ? 1 : 0);
    if (!moved)
        QCOMPARE(updown->position(), from);
}

// Holds the arrow down from 25 until the button's own repeats have brought the field to its limit
// of 30.
void TestWindow::heldArrowRepeats()
{
    const auto window = openWindow();
    QVERIFY(window);
    window->UpDown11->setPosition(25);
    QToolButton *up = arrowButton(window->UpDown11, Qt::UpArrow);
    QVERIFY(up);
    // A repeating button sends clicked() for each repeat, which lets the test count them while the
    // mouse stays down.
    QSignalSpy repeats(up, &QToolButton::clicked);
    QTest::mousePress(up, Qt::LeftButton);
    QTRY_COMPARE(window->Edit12->text(), QStringLiteral("30"));
    // Repeats that come at the top leave the field there.
    const qsizetype atTheTop = repeats.count();
    // Waits for at least three more repeats at the limit; a check made at once would not show that
    // they leave the field alone.
    QTRY_VERIFY(repeats.count() >= atTheTop + 3);
    QTest::mouseRelease(up, Qt::LeftButton);
    QCOMPARE(window->Edit12->text(), QStringLiteral("30"));
    QCOMPARE(window->UpDown11->position(), 30);
}

// "typed" is sent key by key and "text" is what must be left. A refused character is dropped
// without stopping the ones after it, so "2a0x0" ends as "200".
void TestWindow::fieldAccepts_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");

    QTest::newRow("command marks refused") << "Edit6"
                                           << "$433#"
                                           << "433";
    QTest::newRow("letters refused") << "Edit9"
                                     << "2a0x0"
                                     << "200";
    QTest::newRow("minus refused where no negative") << "Edit1"
                                                     << "-5"
                                                     << "5";
    QTest::newRow("minus taken where negative") << "Edit2"
                                                << "-5"
                                                << "-5";
    // The sign is taken only as the first character, so "5-5" becomes "55" even in a field that
    // allows negative numbers.
    QTest::newRow("minus only in front") << "Edit2"
                                         << "5-5"
                                         << "55";
    QTest::newRow("separator where written") << "Edit1" << grouped("1", "000") << grouped("1", "000");
    // The frequency's spinner never writes a separator, so the field does not take one from the
    // keyboard either.
    QTest::newRow("separator refused in frequency") << "Edit6" << grouped("1", "000") << "1000";
    QTest::newRow("blank refused") << "Edit7"
                                   << "4 0"
                                   << "40";
}

void TestWindow::fieldAccepts()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, text);

    const auto window = openWindow();
    QVERIFY(window);
    auto *edit = window->findChild<QLineEdit *>(field);
    QVERIFY(edit);
    edit->selectAll();
    QTest::keyClicks(edit, typed);
    QCOMPARE(edit->text(), text);
}

// What position() must return for a text put into the field. The rows that keep the last number
// expect the starting value, for example 433 in Edit6.
void TestWindow::positionReadBack_data()
{
    QTest::addColumn<QString>("spinner");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");

    QTest::newRow("typed number taken") << "UpDown1" << true << "250" << 250;
    QTest::newRow("with separator") << "UpDown1" << true << grouped("1", "234") << 1234;
    QTest::newRow("negative") << "UpDown2" << true << "-42" << -42;
    QTest::newRow("beyond upper bound keeps last") << "UpDown5" << true << "9000" << 433;
    QTest::newRow("below lower bound keeps last") << "UpDown5" << true << "0" << 433;
    QTest::newRow("empty keeps last") << "UpDown6" << true << "" << 400;
    QTest::newRow("lone minus keeps last") << "UpDown2" << true << "-" << 300;
    // Only a visible spinner reads its field: the hidden UpDown4 stays at 30 though the field says
    // 77, and UpDown1 in a window never shown stays at 100.
    QTest::newRow("hidden spinner keeps stored") << "UpDown4" << true << "77" << 30;
    QTest::newRow("never shown keeps stored") << "UpDown1" << false << "250" << 100;
}

void TestWindow::positionReadBack()
{
    QFETCH(QString, spinner);
    QFETCH(bool, shown);
    QFETCH(QString, text);
    QFETCH(int, position);

    const auto window = openWindow(shown);
    QVERIFY(window);
    auto *updown = window->findChild<UpDown *>(spinner);
    QVERIFY(updown);
    // Put in directly, not typed, so the whole text arrives at once whatever the keyboard rules
    // are.
    updown->associate()->setText(text);
    QCOMPARE(updown->position(), position);
    QCOMPARE(updown->associate()->text(), text); // reading never rewrites the field
}

// The reverse direction: the program sets the number and the field follows. The order matters,
// since each count builds on the step before.
void TestWindow::setPositionWritesField()
{
    const auto window = openWindow();
    QVERIFY(window);
    QSignalSpy changed(window->Edit7, &QLineEdit::textChanged);

    // 400 is already there, so writing it again must not send textChanged.
    window->UpDown6->setPosition(400);
    QCOMPARE(changed.count(), 0);

    window->UpDown6->setPosition(401);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(window->Edit7->text(), QStringLiteral("401"));

    // A number set by the program is brought back to the limit, so 9000 becomes 8000. One typed by
    // the user is ignored instead, as the rows of positionReadBack() show.
    window->UpDown6->setPosition(9000);
    QCOMPARE(window->Edit7->text(), QStringLiteral("8000"));
    QCOMPARE(window->UpDown6->position(), 8000);
}

// The window has one fixed size, as the layout inside it is made of fixed positions. Minimum and
// maximum are therefore equal and there is no maximize button.
void TestWindow::windowFrame()
{
    const auto window = openWindow();
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QStringLiteral("RF Corvane OLED 0-8000MHz"));
    QCOMPARE(window->size(), QSize(943, 586));
    QCOMPARE(window->minimumSize(), QSize(943, 586));
    QCOMPARE(window->maximumSize(), QSize(943, 586));
    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);

    const QIcon icon = window->windowIcon();
    QVERIFY(!icon.isNull());
    const QImage image = icon.pixmap(32, 32).toImage();
    QCOMPARE(image.size(), QSize(32, 32));
    // One corner pixel with a known colour shows that the icon was really decoded and not just
    // present.
    QCOMPARE(QColor(image.pixel(0, 31)), QColor(Qt::black));

    // The fixed size must hold even when maximizing is asked for directly.
    window->showMaximized();
    QCOMPARE(window->size(), QSize(943, 586));
}

// An invalid colour, written QColor(), means that the control has none of its own and that its
// colour is not compared.
void TestWindow::looks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("underline");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<Qt::CursorShape>("cursor");

    const QColor red(0xFF, 0, 0), blue(0, 0, 0xFF), green(0, 0x80, 0);
    QTest::newRow("window font") << "Edit5" << 11 << false << false << QColor() << Qt::IBeamCursor;
    QTest::newRow("connect button") << "Button_Open" << 11 << true << false << red << Qt::ArrowCursor;
    QTest::newRow("level readout") << "Label4" << 16 << true << false << red << Qt::ArrowCursor;
    QTest::newRow("power readout") << "Label8" << 16 << true << false << red << Qt::ArrowCursor;
    QTest::newRow("peak readout") << "Label15" << 16 << true << false << red << Qt::ArrowCursor;
    QTest::newRow("amplitude readout") << "Label7" << 16 << true << false << blue << Qt::ArrowCursor;
    QTest::newRow("frequency readout") << "Label9" << 16 << true << false << blue << Qt::ArrowCursor;
    QTest::newRow("scan dashes") << "Label10" << 16 << true << false << blue << Qt::ArrowCursor;
    QTest::newRow("blog link") << "Label13" << 13 << true << true << green << Qt::PointingHandCursor;
    QTest::newRow("site link") << "Label2" << 13 << true << true << green << Qt::PointingHandCursor;
    // Looks like the two links above but keeps the arrow cursor, so the green underlined style and
    // the pointing hand do not always go together.
    QTest::newRow("attenuator link") << "Label14" << 13 << true << true << green << Qt::ArrowCursor;
    QTest::newRow("picture") << "Image1" << 11 << false << false << QColor() << Qt::PointingHandCursor;
}

void TestWindow::looks()
{
    QFETCH(QString, name);
    QFETCH(int, pixels);
    QFETCH(bool, bold);
    QFETCH(bool, underline);
    QFETCH(QColor, colour);
    QFETCH(Qt::CursorShape, cursor);

    const auto window = openWindow();
    QVERIFY(window);
    auto *control = window->findChild<QWidget *>(name);
    QVERIFY(control);
    // QFontInfo describes the font actually in use, not the one asked for, so a machine that
    // substitutes another family fails here. The text measurements in readoutsFit() depend on the
    // font as well.
    const QFontInfo font(control->font());
    QCOMPARE(font.family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(font.pixelSize(), pixels);
    QCOMPARE(font.bold(), bold);
    QCOMPARE(font.underline(), underline);
    if (colour.isValid()) {
        // Buttons paint their text with a palette role of their own; asking a button for
        // WindowText would check a colour that is not its text's.
        const auto role = qobject_cast<QPushButton *>(control) ? QPalette::ButtonText : QPalette::WindowText;
        QCOMPARE(control->palette().color(role), colour);
    }
    QCOMPARE(control->cursor().shape(), cursor);
}

// The texts are long readings chosen to strain each label. An empty one keeps the text that the
// layout gives it.
void TestWindow::readoutsFit_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    QTest::newRow("level") << "Label4"
                           << "-115.3 dBm";
    QTest::newRow("power") << "Label8"
                           << "1000.000 mW";
    QTest::newRow("peak power") << "Label15"
                                << "1000.000 mW";
    QTest::newRow("amplitude") << "Label7"
                               << "156.0 uVpp";
    QTest::newRow("frequency") << "Label9"
                               << "6200 MHz";
    QTest::newRow("level scale") << "Label1"
                                 << "Scale: 100.00";
    QTest::newRow("amplitude scale") << "Label5"
                                     << "Scale: 100.00";
    QTest::newRow("blog name") << "Label13"
                               << "";
    QTest::newRow("site address") << "Label2"
                                  << "";
    QTest::newRow("attenuator link") << "Label14"
                                     << "";
    QTest::newRow("shift") << "Label3"
                           << "";
    QTest::newRow("scan dashes") << "Label10"
                                 << "";
    QTest::newRow("scan stop unit") << "Label12"
                                    << "";
    QTest::newRow("scan step unit") << "Label11"
                                    << "";
}

/// A label shows its whole text inside its box, its box lies inside the
/// group's frame and covers no other control: as set, and again once sized
/// to its text.
void TestWindow::readoutsFit()
{
    QFETCH(QString, name);
    QFETCH(QString, text);

    // Built from the layout alone, so no program code can overwrite the text that was set.
    QWidget window;
    Ui::TForm1 ui;
    ui.setupUi(&window);
    applyLayoutDetails(ui, &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *label = window.findChild<QLabel *>(name);
    QVERIFY(label);
    if (!text.isEmpty())
        label->setText(text);

    // The first round checks the label at the size it has after the text was set, the second at
    // the size it would choose for itself.
    for (const bool sizedToText : {false, true}) {
        if (sizedToText)
            label->adjustSize();
        // A wrapping label may take more lines, so its height at the present width counts; its
        // size hint is made for another width.
        if (label->wordWrap())
            QVERIFY(label->heightForWidth(label->width()) <= label->height());
        else
            QVERIFY(label->sizeHint().width() <= label->width() &&
                    label->sizeHint().height() <= label->height());

        const QWidget *group = label->parentWidget();
        // Leaves one pixel free at the left, right and bottom for the frame. In a box 169 wide, a
        // label may use columns 1 to 167.
        QVERIFY(QRect(1, 0, group->width() - 2, group->height() - 1).contains(label->geometry()));
        // Hidden neighbours may overlap. Rectangles that only touch do not intersect: Image1 ends
        // at row 136 and Label13 starts at row 137.
        for (const QWidget *other : group->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (other != label && other->isVisible())
                QVERIFY2(!other->geometry().intersects(label->geometry()), qPrintable(other->objectName()));
    }
}

// Compares single pixels of what is really drawn, so a picture that was centred, stretched or
// missing is noticed.
void TestWindow::picture()
{
    const auto window = openWindow();
    QVERIFY(window);
    const QPixmap photo = window->Image1->pixmap();
    QCOMPARE(photo.size(), QSize(130, 124));
    QCOMPARE(window->Image1->alignment(), Qt::AlignLeft | Qt::AlignTop);

    // Drawn from the box's top-left corner: the photograph's board is green,
    // and the strip right of the scaled picture shows only the background.
    const QImage shown = window->Image1->grab().toImage();
    const QColor board = shown.pixelColor(117, 65);
    // Green must lead red and blue by more than 30, a margin that allows for small differences
    // from scaling.
    QVERIFY2(board.green() > board.red() + 30 && board.green() > board.blue() + 30, qPrintable(board.name()));
    const QColor background = window->palette().color(QPalette::Window);
    // The picture is 130 wide in a label of 138, so the second column from the right, 136, lies in
    // the free strip.
    for (int y = 0; y < shown.height(); y += 10)
        QCOMPARE(shown.pixelColor(shown.width() - 2, y), background);
}

// Ties each label to the page it must open; the two text links under the picture share one.
void TestWindow::labelsReportClicks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("page");
    QTest::newRow("picture") << "Image1" << WebLinks::MeterShop;
    QTest::newRow("blog name") << "Label13" << WebLinks::MakerSite;
    QTest::newRow("site address") << "Label2" << WebLinks::MakerSite;
    QTest::newRow("attenuator link") << "Label14" << WebLinks::AttenuatorShop;
}

// Checks the signal and its effect together: a left click gives one clicked() and opens one page,
// while a right click or a release outside the label gives nothing.
void TestWindow::labelsReportClicks()
{
    QFETCH(QString, name);
    QFETCH(QString, page);
    const auto window = openWindow();
    QVERIFY(window);
    auto *label = window->findChild<ClickLabel *>(name);
    QVERIFY(label);
    QSignalSpy clicked(label, &ClickLabel::clicked);
    UrlRecorder browser;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    // The handler points at the local recorder, so it must be removed even when a check returns
    // early. The guard is declared after the recorder and is therefore destroyed before it.
    const auto forgetBrowser =
        qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });

    QTest::mouseClick(label, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    // The whole list is compared, so a page opened twice fails too.
    QCOMPARE(browser.opened, QList<QUrl>{QUrl(page)});
    QTest::mouseClick(label, Qt::RightButton);
    QCOMPARE(clicked.count(), 1);
    // Pressed over the label but released elsewhere: no click.
    QTest::mousePress(label, Qt::LeftButton);
    // The point is relative to the label, so -5, -5 lies outside its top-left corner.
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(-5, -5));
    QCOMPARE(clicked.count(), 1);
}

void TestWindow::webPages_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("maker's site") << QString::fromLatin1(WebLinks::MakerSite);
    QTest::newRow("meter shop") << QString::fromLatin1(WebLinks::MeterShop);
    QTest::newRow("attenuator shop") << QString::fromLatin1(WebLinks::AttenuatorShop);
}

// Checks the form of each address first and then passes it to openWebPage(), which must hand on
// the same address unchanged.
void TestWindow::webPages()
{
    QFETCH(QString, address);
    const QUrl url(address);
    QVERIFY(url.isValid());
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    // The host must be the domain itself or end in a dot and the domain; a longer name that merely
    // ends in the same letters does not pass.
    QVERIFY(url.host() == QLatin1String("example.org") || url.host().endsWith(QLatin1String(".example.org")));
    QVERIFY(address.size() <= 255);

    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    openWebPage(address.toLatin1().constData());
    // Removed before the comparison, because a failing check returns at once and would leave the
    // handler pointing at a destroyed recorder.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(recorder.opened, QList<QUrl>{url});
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
