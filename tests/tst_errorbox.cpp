#include "common/errorbox.h"
#include "common/guard.h"

#include <QTest>

class TestErrorBox : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { ErrorBox::setPresenter({}); }

    void fullStopRule_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ends in a letter") << "Disk full"
                                          << "Disk full.";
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
        guarded([] { throw std::runtime_error("plain"); });
        QCOMPARE(shown, (QStringList{QStringLiteral("Floating point overflow."), QStringLiteral("plain.")}));
        QVERIFY(!after);
    }

    void onlyOneBoxAtATime()
    {
        // An error raised while a box is open (a nested event loop runs in a
        // modal box) must not open a second one.
        QStringList shown;
        ErrorBox::setPresenter([&](const QString &text) {
            shown << text;
            guarded([] { throw AppError(QStringLiteral("second")); });
        });
        guarded([] { throw AppError(QStringLiteral("first")); });
        guarded([] { throw AppError(QStringLiteral("third")); });
        QCOMPARE(shown, (QStringList{QStringLiteral("first."), QStringLiteral("third.")}));
    }
};

QTEST_GUILESS_MAIN(TestErrorBox)
#include "tst_errorbox.moc"
