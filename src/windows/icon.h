// The program's icon.
#pragma once

#include <QIcon>

namespace windows {

/// The beer mug with a stopwatch, in every size the desktop asks for.
QIcon programIcon();

} // namespace windows
