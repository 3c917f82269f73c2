/*
 * Checks how ErrorBox words, queues, counts and closes its messages, and how guarded() turns a
 * thrown exception into one. ErrorBox is driven through static calls, so its state is shared by
 * the whole program and outlives a single test. The text and counting tests put in a presenter
 * that records each text instead of opening a window, and a clock they step by hand, so a minute
 * of errors needs no waiting. The last two tests leave the presenter unset and work on real
 * QMessageBox windows.
 */
#include "widgets/errorbox.h"
#include "widgets/guard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

class TestErrorBox : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this after each test and each data row. The clocks and presenters set below
    // capture locals of the test by reference, so they must be dropped before another test can
    // call them.
    void cleanup()
    {
        ErrorBox::setClock({});
        ErrorBox::setPresenter({});
    }

    // Only the last character decides: a letter, digit or slash gets a full stop, while a closing
    // bracket, a full stop, a blank or an empty text is left as it is.
    void fullStopRule_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ends in a letter") << "Disk full"
                                          << "Disk full.";
        // The bracket is left open on purpose, so that the text ends in the digit 2 and differs
        // from the next row only in its last character.
        QTest::newRow("ends in a digit") << "Unable to open com port (Error: 2"
                                         << "Unable to open com port (Error: 2.";
        QTest::newRow("ends in a bracket") << "Unable to open com port (Error: 2)"
                                           << "Unable to open com port (Error: 2)";
        QTest::newRow("already a full stop") << "Done."
                                             << "Done.";
        QTest::newRow("ends in a blank") << "x "
                                         << "x ";
        QTest::newRow("ends in a slash") << "a/"
                                         << "a/.";
        QTest::newRow("empty") << ""
                               << "";
    }
    void fullStopRule()
    {
        QFETCH(QString, message);
        QTEST(ErrorBox::boxText(message), "shown");
    }

    void guardShowsErrorAndSkipsRest()
    {
        QStringList shown;
        ErrorBox::setPresenter([&](const QString &text) { shown << text; });
        bool after = false;
        guarded([&] {
            throw AppError(QStringLiteral("Floating point overflow"));
            after = true;
        });
        // An exception that is no AppError is shown too, by its what() text and with the same full
        // stop.
        guarded([] { throw std::runtime_error("plain"); });
        QCOMPARE(shown, (QStringList{QStringLiteral("Floating point overflow."), QStringLiteral("plain.")}));
        QVERIFY(!after);
    }

    void messagesWaitTheirTurnAndRepeatsCollapse()
    {
        // Raised while a box is open: shown after it, in order; a message
        // already open or waiting is not queued again.
        QStringList shown;
        // The box counts as open for as long as the presenter runs, so the messages raised inside
        // it arrive while "first." is showing. The texts come with their full stop already added,
        // hence the comparison with "first." and the early return that keeps later boxes from
        // raising more.
        ErrorBox::setPresenter([&](const QString &text) {
            shown << text;
            if (text != QStringLiteral("first."))
                return;
            for (const char *message : {"second", "first", "second", "third", "second"})
                guarded([message] { throw AppError(QString::fromLatin1(message)); });
        });
        guarded([] { throw AppError(QStringLiteral("first")); });
        QCOMPARE(shown, (QStringList{QStringLiteral("first."), QStringLiteral("second."),
                                     QStringLiteral("third.")}));
        QVERIFY(!ErrorBox::isOpen());
    }

    void repeatsAreCounted_data()
    {
        // A flood of one line a ms from 0 on, each box closed at once.
        QTest::addColumn<qint64>("floodMs");
        QTest::addColumn<QStringList>("boxes");

        // The counts add up to the lines sent: 1 for the first box, 30001 for the lines at 1 to
        // 30001 ms and 29998 for those at 30002 to 59999 ms, 60000 in all.
        QTest::newRow("a 60 s flood at 1000 a second")
            << qint64(60000)
            << QStringList{"Floating point overflow.", "Floating point overflow. (and 30001 more times)",
                           "Floating point overflow. (and 29998 more times)"};
        QTest::newRow("three in a row")
            << qint64(3)
            << QStringList{"Floating point overflow.", "Floating point overflow. (and 2 more times)"};
        QTest::newRow("one alone") << qint64(1) << QStringList{"Floating point overflow."};
    }
    void repeatsAreCounted()
    {
        QFETCH(qint64, floodMs);
        qint64 clock = 0;
        ErrorBox::setClock([&] { return clock; });
        QStringList shown;
        QList<qint64> shownAt;
        ErrorBox::setPresenter([&](const QString &text) {
            shown << text;
            shownAt << clock;
        });
        // The loop variable is the clock ErrorBox reads. The 20 s past the flood bring no more
        // errors, only ticks, so the last count has to come out of tick().
        for (clock = 0; clock < floodMs + 20000; ++clock) {
            if (clock < floodMs)
                ErrorBox::show(QStringLiteral("Floating point overflow"));
            if (clock % 1000 == 0)
                ErrorBox::tick();
        }
        QTEST(shown, "boxes");
        // With a single error the one box comes at 0 ms, and 0 > 1 - 1 would fail; the check holds
        // only where a box with a count follows.
        if (shown.size() > 1)
            QVERIFY(shownAt.last() > floodMs - 1); // once the flood is over
        // Afterwards the same error is shown at once again.
        ErrorBox::show(QStringLiteral("Floating point overflow"));
        // The new box carries no count, so the earlier repeats have been told and are not added to
        // it.
        QCOMPARE(shown.last(), QStringLiteral("Floating point overflow."));
        QCOMPARE(shownAt.last(), clock);
    }

    void windowStaysUsableThroughAFlood()
    {
        qint64 clock = 0;
        ErrorBox::setClock([&] { return clock; });
        QWidget window;
        auto *button = new QPushButton(QStringLiteral("Connected"), &window);
        int clicks = 0;
        connect(button, &QPushButton::clicked, [&] { ++clicks; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Gives null when no modal widget is active or when it is not a message box.
        const auto openBox = [] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); };
        QStringList boxes;
        // Each step raises the error, then ticks, then lets the user act. The box of 0 ms is
        // closed at 500 and the one holding the line of 30001 ms at 30500, so the clicks at 10000
        // and 45000 fall between boxes. The 10 s after the flood leave time for the last count to
        // appear and be closed.
        for (clock = 0; clock < 70000; ++clock) {
            if (clock < 60000)
                ErrorBox::show(QStringLiteral("Floating point overflow"));
            if (clock % 1000 == 0)
                ErrorBox::tick();
            if (QMessageBox *box = openBox(); box && clock % 1000 == 500) {
                // The user reads it and presses OK half a second later.
                boxes << box->text();
                box->button(QMessageBox::Ok)->click();
            }
            if (clock == 10000 || clock == 45000) {
                QVERIFY(!openBox());
                QTest::mouseClick(button, Qt::LeftButton);
            }
        }
        QCOMPARE(clicks, 2);
        // The same counts as with boxes closed at once: errors raised during the half second a box
        // stays open are counted as well.
        QCOMPARE(boxes,
                 (QStringList{"Floating point overflow.", "Floating point overflow. (and 30001 more times)",
                              "Floating point overflow. (and 29998 more times)"}));
        QTRY_VERIFY(!ErrorBox::isOpen());
    }

    void realBoxReturnsAtOnceAndStaysSingle()
    {
        // Closed boxes may still be among the top-level widgets, so only visible ones count.
        const auto openBoxes = [] {
            QList<QMessageBox *> boxes;
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                    boxes << box;
            }
            return boxes;
        };
        // The handler goes on past the box: no loop runs inside show().
        bool returned = false;
        guarded([&] {
            ErrorBox::show(QStringLiteral("ReadFile function failed (Error: 5)"));
            returned = true;
        });
        QVERIFY(returned);
        QCOMPARE(openBoxes().size(), 1);
        QMessageBox *box = openBoxes().first();
        QCOMPARE(box->windowTitle(), QStringLiteral("CorvaneRF"));
        QCOMPARE(box->text(), QStringLiteral("ReadFile function failed (Error: 5)"));
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QVERIFY(box->isModal());
        QVERIFY(!box->testAttribute(Qt::WA_QuitOnClose)); // the window's close still ends the program
        QVERIFY(ErrorBox::isOpen());

        // A failure while the box is open waits for it; repeats of the open
        // one and of a waiting one are not queued again.
        for (const char *message :
             {"Recording stopped", "ReadFile function failed (Error: 5)", "Recording stopped"})
            ErrorBox::show(QString::fromLatin1(message));
        QCOMPARE(openBoxes().size(), 1);

        box->button(QMessageBox::Ok)->click();
        // The count is 1 before the click as well, so the next line compares pointers to tell that
        // the waiting box has taken the place of the first. The old pointer is only compared from
        // here on, as its box may be gone.
        QTRY_COMPARE(openBoxes().size(), 1);
        QVERIFY(openBoxes().first() != box);
        QCOMPARE(openBoxes().first()->text(), QStringLiteral("Recording stopped."));
        QVERIFY(ErrorBox::isOpen());
        openBoxes().first()->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!ErrorBox::isOpen());
        // Nothing is left after the second box, which shows that the three messages raised above
        // added just one to the queue.
        QVERIFY(openBoxes().isEmpty());
        ErrorBox::show(QStringLiteral("third"));
        // Checked without waiting: with no box open, show() has its box up by the time it returns.
        QCOMPARE(openBoxes().size(), 1);
        QCOMPARE(openBoxes().first()->text(), QStringLiteral("third."));
        openBoxes().first()->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!ErrorBox::isOpen());
    }
};

// Makes a main() with a QApplication, which the real widgets need. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestErrorBox)
#include "tst_errorbox.moc"
