#include "app/layout.h"

#include "app/weblinks.h"

#include <QColor>
#include <QFont>
#include <QGroupBox>
#include <QIcon>
#include <QPalette>
#include <QPixmap>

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
}
