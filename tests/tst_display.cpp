/*
 * Runs prepareDisplay() against three starting states of QT_XCB_NO_MITSHM and checks the state it
 * leaves: unset and "1" both end as "1", while "0" ends as unset.
 */
#include "app/display.h"

#include <QtTest>
#include <optional>

class TestDisplay : public QObject
{
    Q_OBJECT

private slots:
    void sharedMemoryOffUnlessTheUserSaysOtherwise_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("before");
        QTest::addColumn<std::optional<QByteArray>>("after");
        QTest::newRow("unset: off") << std::optional<QByteArray>() << std::optional<QByteArray>("1");
        QTest::newRow("off stays off") << std::optional<QByteArray>("1") << std::optional<QByteArray>("1");
        QTest::newRow("0: back on") << std::optional<QByteArray>("0") << std::optional<QByteArray>();
    }

    void sharedMemoryOffUnlessTheUserSaysOtherwise()
    {
        QFETCH(std::optional<QByteArray>, before);
        QFETCH(std::optional<QByteArray>, after);
        const char *const name = "QT_XCB_NO_MITSHM";
        if (before)
            qputenv(name, *before);
        else
            qunsetenv(name);
        prepareDisplay();
        // Presence is checked apart from the value, since qgetenv() returns an empty array for an
        // unset variable and for an empty one alike.
        QCOMPARE(qEnvironmentVariableIsSet(name), after.has_value());
        if (after)
            QCOMPARE(qgetenv(name), *after);
    }
};

QTEST_GUILESS_MAIN(TestDisplay)
#include "tst_display.moc"
