#include "app/layout.h"

#include "app/weblinks.h"

#include <QColor>
#include <QFont>
#include <QGroupBox>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QTextDocument>

namespace
{

const char *const WindowFontFamily = "Liberation Sans";
constexpr int WindowFontPixels = 11;
constexpr QSize ClientSize(943, 586);

// The classic toolkit's named colours.
const QColor ClRed(0xFF, 0x00, 0x00);
const QColor ClBlue(0x00, 0x00, 0xFF);
const QColor ClGreen(0x00, 0x80, 0x00);

QFont windowFont(int pixels)
{
    QFont font(QString::fromLatin1(WindowFontFamily));
    font.setPixelSize(pixels);
    // Every text here is Latin: laid out glyph by glyph it looks the same,
    // and the readouts and the reading field change every frame.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

void setLook(QWidget *widget, int pixels, const QColor &colour, bool underline = false,
             QPalette::ColorRole role = QPalette::WindowText)
{
    QFont font = windowFont(pixels);
    font.setBold(true);
    font.setUnderline(underline);
    widget->setFont(font);
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

/// A readout keeps its top-left corner and takes the room up to its right
/// neighbour, so a readout text that fits there shows whole whether or not
/// the label is sized to its text after each change.
void reserveWidth(QLabel *label, int rightEdge)
{
    label->setGeometry(label->x(), label->y(), rightEdge - label->x(), label->sizeHint().height());
}

/// The right edge of the room inside a group box, clear of its frame.
int innerRight(const QWidget *group)
{
    return group->width() - 6;
}

/// The classic etched frame: its top line runs through the middle of the
/// caption, so a control at the group's top edge (the "On" boxes) sits on it,
/// and the room below the caption is the group's own.
const char *const GroupFrameStyle =
    "QGroupBox { border: 1px solid #a0a0a0; border-radius: 2px; margin-top: 6px; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
    " left: 6px; padding: 0px 2px; }";

struct SpinnerBinding {
    UpDown *spinner;
    QLineEdit *field;
};

} // namespace

const char *const CanvasToolTip =
    "The trend plot: red is the level as the meter measured it (before the attenuator), blue the "
    "amplitude; the newest reading is at the right.\n"
    "Each dashed line is its trace's baseline: the red one stands for -58 dBm, \"300\" px above the "
    "bottom (the level group's second field); the blue one for 0 uVpp, 30 px above the bottom.\n"
    "Right-click for recording, the sweep view, the bench and corrections";

void applyToolTips(Ui::TForm1 &ui)
{
    // As rich text, so a long tip wraps instead of running across the screen.
    const auto tip = [](std::initializer_list<QWidget *> widgets, const char *text) {
        const QString rich = Qt::convertFromPlainText(QString::fromUtf8(text), Qt::WhiteSpaceNormal);
        for (QWidget *widget : widgets)
            widget->setToolTip(rich);
    };

    tip({ui.GroupBox8}, "The meter this program watches, and its maker");
    tip({ui.Image1}, "The Corvane RF power meter. Click: the page where it can be bought.");
    tip({ui.Label13, ui.Label2}, "The maker's web site. Click: open it in the browser.");

    tip({ui.GroupBox1}, "The link to the meter");
    tip({ui.Button_Open}, "Connect to the meter on the port chosen under COM. While it reads \"Connected\", "
                          "a click disconnects.");
    tip({ui.Button_Settings}, "Choose the meter's port (a serial device, or socket://HOST:PORT and "
                              "rfc2217://HOST:PORT for a meter on the network) and its rate; the meter uses "
                              "230400 bit/s.");
    tip({ui.Button1}, "Clear: empties both traces and the line log. The readouts keep their values.");
    tip({ui.Edit5}, "The newest line from the meter, as it came: a level in dBm and an amplitude in uVpp. "
                    "A line typed here is read as one from the meter.");

    tip({ui.GroupBox2}, "The level: the meter's level plus the attenuator (and the loss table's loss "
                        "when one is loaded)");
    tip({ui.CheckBox2}, "On: draw the red level trace and show the level readouts.");
    tip({ui.Edit1, ui.UpDown1, ui.Label1},
        "Level scale, in hundredths of a pixel per dB (1 to 10000): \"100\" draws the red trace at "
        "1.00 px per dB.");
    tip({ui.Edit2, ui.UpDown2, ui.Label3},
        "Shift: how high the red trace's dashed baseline stands above the plot's bottom, in pixels "
        "(-30000 to 30000; the plot is 580 px high). The dashed red line is -58 dBm at the meter.");
    tip({ui.Edit11, ui.UpDown10},
        "Attenuator, dB (0 to 100): the attenuation between the signal and the meter, added to every "
        "level shown, recorded and on the bench.");
    tip({ui.Label14}, "Attenuator, dB: the field on the left is added to every level shown. Click: the "
                      "maker's attenuator page.");
    tip({ui.Label4}, "Level of the newest reading, in dBm: the meter's level plus the attenuator and the "
                     "loss table's loss. Not the peak (that is the third line). Shows -9999.9 to 99999.9; "
                     "beyond, \"out of range\".");
    tip({ui.Label8}, "Power of the newest reading, in mW (three decimals, so 0.000 below 0.5 uW): the "
                     "level above as a power. Not the peak.");
    tip({ui.Label15}, "Peak: the power of the highest level read since the peak was last reset, in mW, "
                      "with the attenuator in force now. It is reset every few seconds (the field on the "
                      "right).");
    tip({ui.Edit12, ui.UpDown11},
        "Peak hold, in seconds (1 to 30): the peak readout on the left starts again this often; "
        "\"5\" holds each peak for 5 s.");

    tip({ui.GroupBox3}, "The amplitude the meter reports, in microvolts peak-to-peak (uVpp)");
    tip({ui.CheckBox3}, "On: draw the blue amplitude trace and show the amplitude readout.");
    tip({ui.Edit3, ui.UpDown3, ui.Label5},
        "Amplitude scale, in hundredths of a pixel per uVpp (1 to 10000): \"50\" draws the blue trace at "
        "0.50 px per uVpp.");
    tip({ui.Label7}, "Amplitude of the newest reading, in uVpp (microvolts peak-to-peak). Not a peak.");

    tip({ui.GroupBox5}, "The frequency the meter measures at, in MHz");
    tip({ui.Edit6, ui.UpDown5}, "Frequency to measure at, in MHz (1 to 8000). Set sends it to the meter.");
    tip({ui.Button3}, "Set: tells the meter to measure at the frequency in the field on the left.");
    tip({ui.Button4}, "Measure at 5800 MHz.");
    tip({ui.Button5}, "Measure at 2400 MHz.");
    tip({ui.Button6}, "Measure at 430 MHz.");
    tip({ui.Label9}, "The frequency last sent to the meter, in MHz (1 to 8000); \"0\" before any.");

    tip({ui.GroupBox7}, "The scanner: steps the meter's frequency from start to stop");
    tip({ui.Edit7, ui.UpDown6}, "Scan start, in MHz (1 to 8000).");
    tip({ui.Label10}, "From the scan start on the left to the scan stop on the right.");
    tip({ui.Edit8, ui.UpDown7, ui.Label12}, "Scan stop, in MHz (1 to 8000).");
    tip({ui.Edit9, ui.UpDown8, ui.Label11}, "Scan step, in MHz (1 to 8000).");
    tip({ui.Button2}, "Start Scan: sends start, start + step, … up to stop, one frequency every half "
                      "second; a second click stops it.");

    tip({ui.ScrollBox1}, CanvasToolTip);
}

void applyLayoutDetails(Ui::TForm1 &ui, QWidget *window)
{
    // The pictures are compiled into the static library; pull them in.
    Q_INIT_RESOURCE(resources);

    for (const SpinnerBinding &b : {
             SpinnerBinding{ui.UpDown1, ui.Edit1},
             SpinnerBinding{ui.UpDown2, ui.Edit2},
             SpinnerBinding{ui.UpDown10, ui.Edit11},
             SpinnerBinding{ui.UpDown11, ui.Edit12},
             SpinnerBinding{ui.UpDown3, ui.Edit3},
             SpinnerBinding{ui.UpDown5, ui.Edit6},
             SpinnerBinding{ui.UpDown6, ui.Edit7},
             SpinnerBinding{ui.UpDown7, ui.Edit8},
             SpinnerBinding{ui.UpDown8, ui.Edit9},
             SpinnerBinding{ui.UpDown4, ui.Edit4},
             SpinnerBinding{ui.UpDown9, ui.Edit10},
         })
        b.spinner->setAssociate(b.field);

    window->setFont(windowFont(WindowFontPixels));
    for (QGroupBox *group : window->findChildren<QGroupBox *>())
        group->setStyleSheet(QString::fromLatin1(GroupFrameStyle));
    // The "On" boxes cover the frame line they sit on.
    ui.CheckBox2->setAutoFillBackground(true);
    ui.CheckBox3->setAutoFillBackground(true);
    setLook(ui.Button_Open, 11, ClRed, false, QPalette::ButtonText);
    for (QLabel *readout : {ui.Label4, ui.Label8, ui.Label15})
        setLook(readout, 16, ClRed);
    for (QLabel *readout : {ui.Label7, ui.Label9, ui.Label10})
        setLook(readout, 16, ClBlue);
    for (QLabel *link : {static_cast<QLabel *>(ui.Label13), static_cast<QLabel *>(ui.Label2),
                         static_cast<QLabel *>(ui.Label14)})
        setLook(link, 13, ClGreen, true);
    ui.Label14->setCursor(Qt::ArrowCursor);

    ui.Label13->setText(QString::fromLatin1(WebLinks::BlogName));
    ui.Label2->setText(QString::fromLatin1(WebLinks::SiteText));
    for (QLabel *label : {static_cast<QLabel *>(ui.Label13), static_cast<QLabel *>(ui.Label2),
                          static_cast<QLabel *>(ui.Label14), ui.Label3, ui.Label10, ui.Label11, ui.Label12})
        label->adjustSize();

    reserveWidth(ui.Label4, innerRight(ui.GroupBox2));
    reserveWidth(ui.Label8, innerRight(ui.GroupBox2));
    reserveWidth(ui.Label15, ui.Edit12->x() - 2);
    reserveWidth(ui.Label7, innerRight(ui.GroupBox3));
    reserveWidth(ui.Label9, ui.Button5->x() - 2);
    reserveWidth(ui.Label5, innerRight(ui.GroupBox3));
    // The readouts change many times a second under a stream; filling their
    // own background spares the group box behind them a repaint each time.
    for (QLabel *readout : {ui.Label4, ui.Label8, ui.Label15, ui.Label7})
        readout->setAutoFillBackground(true);
    // "Scale: 1.00" is wider than the gap before Edit2: the number goes on a
    // second line, and the two lines end where the attenuator link begins.
    // A fixed size, so sizing the label to its text cannot undo the wrap.
    const int twoLines = 2 * ui.Label1->sizeHint().height();
    ui.Label1->setWordWrap(true);
    ui.Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ui.Label1->move(ui.Label1->x(), ui.Label14->y() - twoLines);
    ui.Label1->setFixedSize(ui.Edit2->x() - ui.Label1->x() - 1, twoLines);

    const QPixmap photo(QStringLiteral(":/images/meter.jpg"));
    ui.Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (!photo.isNull())
        ui.Image1->setPixmap(photo.scaled(ui.Image1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));

    window->setWindowIcon(QIcon(QStringLiteral(":/images/icon.png")));
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint);
    window->setFixedSize(ClientSize);
    applyToolTips(ui);
}
