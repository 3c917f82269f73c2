#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

/// The standard error box: caption "CorvaneRF", error icon, one OK button.
namespace ErrorBox
{

inline constexpr const char *Caption = "CorvaneRF";
/// The same error again within this long of its box's OK (or of its last
/// repeat) is counted instead of shown: a flood of bad readings must leave
/// the window usable between the boxes.
inline constexpr qint64 RepeatQuietMs = 5000;
/// While a flood goes on, its count is shown this often.
inline constexpr qint64 FloodReportMs = 30000;

/// The message as the box shows it: a "." is appended when the last
/// character sorts after ".".
QString boxText(const QString &message);
/// "Floating point overflow. (and 532 more times)".
QString countedText(const QString &boxText, qint64 more);

/// Shows the box for a message and returns at once; the box is modal to the
/// user until OK. One box is open at a time: a message that comes meanwhile
/// waits and is shown when the boxes before it have been closed, in order,
/// so no failure goes unsaid. A message already open or waiting, or repeated
/// within RepeatQuietMs of its box's OK, is counted instead; one box with the
/// count follows when the repeats stop for RepeatQuietMs, and every
/// FloodReportMs while they go on.
void show(const QString &message);
/// A box is on screen.
bool isOpen();
/// Shows the counts that are due; a timer runs it every second while any
/// repeat is counted (tests that drive the clock call it themselves).
void tick();

/// Replaces the box (tests record instead of showing). The presenter
/// receives the final box text and returns when the box would be closed.
/// An empty function restores the real box. Either way, the counts start
/// afresh.
using Presenter = std::function<void(const QString &text)>;
void setPresenter(Presenter presenter);
/// Replaces the monotonic clock (milliseconds); an empty function restores it.
void setClock(std::function<qint64()> clock);

} // namespace ErrorBox
