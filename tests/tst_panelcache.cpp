#include "widgets/panelcache.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QStyleHints>
#include <QTest>
#include <QWidget>

/// A field with the cached panel looks exactly as one the style draws anew,
/// in every state its panel depends on, also after a change of state.
class TestPanelCache : public QObject
{
    Q_OBJECT

private slots:
    void looksAsTheStyleDrawsIt()
    {
        // A cursor that does not blink looks the same in both fields' pictures.
        QGuiApplication::styleHints()->setCursorFlashTime(0);
        QWidget window;
        auto *layout = new QHBoxLayout(&window);
        // Holds the focus while neither field should.
        auto *elsewhere = new QLineEdit(&window);
        layout->addWidget(elsewhere);
        auto *cached = new QLineEdit(QStringLiteral(" -31.5  dBm 250uVpp"), &window);
        auto *plain = new QLineEdit(cached->text(), &window);
        PanelCache::install(cached);
        layout->addWidget(cached);
        layout->addWidget(plain);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        elsewhere->setFocus();
        QTRY_VERIFY(elsewhere->hasFocus());
        QVERIFY(cached->style() != plain->style());

        const auto picture = [](QLineEdit *field) {
            return field->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        };
        const auto same = [&] { return picture(cached) == picture(plain); };
        const auto both = [&](const auto &change) {
            change(cached);
            change(plain);
        };
        QVERIFY(same());
        // Each change of what the panel depends on; the picture of the
        // state before must not stand in for it.
        both([](QLineEdit *e) { e->setText(QStringLiteral(" -12.5  dBm 800uVpp")); });
        QVERIFY(same());
        // Only one field holds the focus at a time: each is taken with it in turn.
        const QImage unfocused = picture(cached);
        cached->setFocus();
        QTRY_VERIFY(cached->hasFocus());
        const QImage focused = picture(cached);
        QVERIFY(focused != unfocused); // the style shows the focus on the panel
        plain->setFocus();
        QTRY_VERIFY(plain->hasFocus());
        QCOMPARE(focused, picture(plain));
        QCOMPARE(picture(cached), unfocused);
        both([](QLineEdit *e) { e->setEnabled(false); });
        QVERIFY(same());
        both([](QLineEdit *e) { e->setEnabled(true); });
        both([](QLineEdit *e) { e->setReadOnly(true); });
        QVERIFY(same());
        both([](QLineEdit *e) { e->setFixedSize(120, 30); });
        QVERIFY(same());
        both([](QLineEdit *e) { e->setFrame(false); });
        QVERIFY(same());
    }
};

QTEST_MAIN(TestPanelCache)
#include "tst_panelcache.moc"
