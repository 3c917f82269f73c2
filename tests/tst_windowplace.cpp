/*
 * Checks placeOnScreen against a table of saved positions and one window larger than its screen. A
 * row gives a position, the screens present and the point expected back: the position itself while
 * part of the title bar lies on a screen, otherwise the centre of the primary screen's area below
 * the panel. QTest calls place_data first, then runs place once per row, which fetches the columns
 * by name.
 */
#include "app/windowplace.h"

#include <QTest>

#include <limits>

/// A place read from the position file, against the screens it must land on.
class TestWindowPlace : public QObject
{
    Q_OBJECT

private slots:
    void place_data()
    {
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<QPoint>("placed");

        // Frames of 943 x 616 with a title bar of 30; the primary screen is
        // 1920 x 1080 with a 40-pixel panel at its top.
        const QRect primary(0, 0, 1920, 1080);
        const QRect right(1920, 0, 1280, 1024);
        const QList<QRect> one{primary};
        const QList<QRect> two{primary, right};
        // Integer division drops the half: 977 / 2 gives 488 and 40 + 424 / 2 gives 252, so the
        // fallback point is (488, 252).
        const QPoint centred((1920 - 943) / 2, 40 + (1040 - 616) / 2);

        QTest::newRow("designed place") << QPoint(163, 262) << one << QPoint(163, 262);
        QTest::newRow("on the second screen") << QPoint(2500, 300) << two << QPoint(2500, 300);
        QTest::newRow("far right, a title bar's corner still on screen")
            << QPoint(1919, 1079) << one << QPoint(1919, 1079);
        // The frame covers 943 columns, so from -942 its last one is column 0; from -943 it ends
        // at -1.
        QTest::newRow("far left, the rightmost pixel on screen")
            << QPoint(-942, 10) << one << QPoint(-942, 10);
        QTest::newRow("one pixel further left") << QPoint(-943, 10) << one << centred;
        QTest::newRow("title bar just above the top") << QPoint(100, -30) << one << centred;
        QTest::newRow("title bar's last row on screen") << QPoint(100, -29) << one << QPoint(100, -29);
        QTest::newRow("below the bottom") << QPoint(100, 1080) << one << centred;
        QTest::newRow("99999") << QPoint(99999, 99999) << one << centred;
        QTest::newRow("-9999") << QPoint(-9999, -9999) << one << centred;
        QTest::newRow("wrapped X11 value") << QPoint(-31073, -31073) << one << centred;
        // The second screen spans columns 1920 to 3199 and rows 0 to 1023, so this position and
        // the next each start one pixel outside it.
        QTest::newRow("right of the second screen") << QPoint(3200, 0) << two << centred;
        QTest::newRow("below the shorter second screen") << QPoint(2000, 1024) << two << centred;
        // Adding the frame's width to this x in plain int would overflow.
        QTest::newRow("end of the int range does not wrap")
            << QPoint(std::numeric_limits<int>::max(), std::numeric_limits<int>::max()) << one << centred;
        QTest::newRow("start of the int range")
            << QPoint(std::numeric_limits<int>::min(), std::numeric_limits<int>::min()) << one << centred;
        QTest::newRow("no screens at all") << QPoint(163, 262) << QList<QRect>() << centred;
    }
    void place()
    {
        QFETCH(QPoint, position);
        QFETCH(QList<QRect>, screens);
        QTEST(placeOnScreen(position, QSize(943, 616), 30, screens, QRect(0, 40, 1920, 1040)), "placed");
    }

    void tallWindowKeepsItsTitleBarOnScreen()
    {
        const QRect small(0, 0, 800, 600);
        const QPoint placed = placeOnScreen(QPoint(5000, 5000), QSize(943, 616), 30, {small}, small);
        // -143 / 2 truncates to -71, so both sides hang over. Centring the height too would give
        // -8 and cut into the title bar, hence 0.
        QCOMPARE(placed, QPoint((800 - 943) / 2, 0));
    }
};

QTEST_GUILESS_MAIN(TestWindowPlace)
#include "tst_windowplace.moc"
