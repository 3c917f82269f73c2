#pragma once

#include "ui_main.h"

class QWidget;

/// What the form file cannot say: binds each spinner to its field, sets the
/// fonts, colours and cursors, sizes the labels, shows the photograph, and
/// makes the window fixed-size with its icon and no maximise button. Call it
/// right after setupUi and before connecting any handler; it changes no
/// field's text, so no change event runs.
void applyLayoutDetails(Ui::TForm1 &ui, QWidget *window);

/// What every visible control and readout is, its unit and its range, as
/// tooltips; applyLayoutDetails calls it. The texts only: no caption, name
/// or pixel changes.
void applyToolTips(Ui::TForm1 &ui);

/// The canvas's tooltip away from the traces: what the traces and the two
/// dashed lines are, and where the rest of the program is.
extern const char *const CanvasToolTip;
