// The program's icon.
#pragma once

#include <QIcon>

namespace windows {

/// The beer mug with a stopwatch, in the sizes a window manager draws. Every picture is decoded
/// here: build it once, for the application, which lends it to every window.
QIcon programIcon();

} // namespace windows
