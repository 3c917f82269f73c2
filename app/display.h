#pragma once

/// Settles how the window talks to the display; call before the application
/// object exists. A setting the user made in the environment stays as it is.
void prepareDisplay();
