#pragma once

#include <QString>

/// The caption of a scan button, the main window's and the sweep window's
/// alike: "Stop Scan" while a scan runs, "Start Scan" otherwise.
QString scanButtonCaption(bool running);
