#pragma once

#include <QString>
#include <functional>

/// The standard error box: caption "CorvaneRF", error icon, one OK button.
namespace ErrorBox
{

inline constexpr const char *Caption = "CorvaneRF";

/// The message as the box shows it: a "." is appended when the last
/// character sorts after ".".
QString boxText(const QString &message);

/// Shows the box for a message and returns at once; the box is modal to the
/// user until OK. One box is open at a time: a message that comes meanwhile
/// waits and is shown when the boxes before it have been closed, in order,
/// so no failure goes unsaid. A message already open or waiting is not
/// queued again, so a stream of bad readings cannot stack boxes.
void show(const QString &message);
/// A box is on screen.
bool isOpen();

/// Replaces the box (tests record instead of showing). The presenter
/// receives the final box text. An empty function restores the real box.
using Presenter = std::function<void(const QString &text)>;
void setPresenter(Presenter presenter);

} // namespace ErrorBox
