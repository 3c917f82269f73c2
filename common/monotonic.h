#pragma once

#include <QtGlobal>

/// Milliseconds on the system's monotonic clock (QElapsedTimer's reference):
/// for ages, deadlines and frames, which must not jump with the wall clock.
qint64 monotonicMs();
