#pragma once

#include "measure/correctiontable.h"

#include <optional>

class QString;
class QWidget;

/// A load still running after this long can be cancelled.
inline constexpr int CorrectionCancelAfterMs = 2000;

/// Loads a loss table off the window's thread and waits for it while the
/// window goes on (readings, recording, the buttons). After
/// CorrectionCancelAfterMs a small dialog offers Cancel. Throws AppError when
/// the table cannot be loaded; none when the user cancelled or a newer load
/// took this one's place.
std::optional<CorrectionTable> loadCorrectionWaiting(QWidget *parent, const QString &path);
