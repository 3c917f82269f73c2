/*
 * Builds the form's controls on a plain widget with setupUi() and applyLayoutDetails(), without
 * the program's window, and reads their tooltips. One test asks that the visible named controls
 * have a tooltip at all, the other that chosen ones mention their unit and range.
 */
#include "app/layout.h"

#include <QTest>
#include <QTextDocumentFragment>
#include <QWidget>

/// Every control and readout a user sees says what it is, its unit and its range.
class TestToolTips : public QObject
{
    Q_OBJECT

private slots:
    // The window is never shown; isVisibleTo() tells whether a control would be visible if it
    // were, so hidden controls are still left out.
    void everyVisibleControlHasOne()
    {
        QWidget window;
        Ui::TForm1 ui;
        ui.setupUi(&window);
        applyLayoutDetails(ui, &window);
        int seen = 0;
        for (QWidget *widget : window.findChildren<QWidget *>()) {
            const QString name = widget->objectName();
            // Qt's own parts of a control (a scroll area's viewport and bars), and
            // the canvas, whose tooltip tells the sample under the pointer.
            if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) ||
                name == QLatin1String("PaintBox1") || !widget->isVisibleTo(&window))
                continue;
            ++seen;
            QVERIFY2(!widget->toolTip().isEmpty(), qPrintable(name));
        }
        // Guards against a loop that skipped nearly everything and so passed without checking.
        QVERIFY(seen > 40);
    }

    // The words are pieces of text that must each occur in the tooltip, in any order and with
    // upper and lower case as written. Ranges are repeated here by hand, so a changed limit needs
    // a change here too.
    void saysUnitAndRange_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("level readout") << "Label4" << QStringList{"dBm", "Not the peak", "out of range"};
        QTest::newRow("power readout") << "Label8" << QStringList{"mW", "Not the peak"};
        QTest::newRow("peak readout") << "Label15" << QStringList{"Peak", "mW"};
        QTest::newRow("amplitude readout") << "Label7" << QStringList{"uVpp"};
        QTest::newRow("frequency readout") << "Label9" << QStringList{"MHz", "1 to 8000"};
        QTest::newRow("the field 100") << "Edit1" << QStringList{"\"100\"", "px per dB", "1 to 10000"};
        QTest::newRow("the field 300") << "Edit2" << QStringList{"dashed", "pixels", "-30000 to 30000"};
        QTest::newRow("the field 5") << "Edit12" << QStringList{"\"5\"", "seconds", "1 to 30"};
        QTest::newRow("the attenuator") << "Edit11" << QStringList{"dB", "0 to 100"};
        QTest::newRow("the dashed line between start and stop") << "Label10" << QStringList{"scan start"};
        QTest::newRow("the plot's dashed baselines")
            << "ScrollBox1" << QStringList{"dashed", "-58 dBm", "0 uVpp"};
    }
    void saysUnitAndRange()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, words);
        QWidget window;
        Ui::TForm1 ui;
        ui.setupUi(&window);
        applyLayoutDetails(ui, &window);
        // Looked up by object name, so renaming a control makes its row fail here.
        auto *widget = window.findChild<QWidget *>(name);
        QVERIFY(widget);
        for (const QString &word : words)
            QVERIFY2(widget->toolTip().contains(word),
                     qPrintable(word + QLatin1String(": ") + widget->toolTip()));
    }
};

QTEST_MAIN(TestToolTips)
#include "tst_tooltips.moc"
