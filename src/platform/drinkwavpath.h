// Where the "Drink WAV" signal finds its file. Each system's folder defines it: on Linux,
// linux/drinkwavpath.cpp.
#pragma once

#include <QString>

namespace platform {

/// The absolute path of the drink WAV file on this system, whatever the program's own folder.
QString drinkWavPath();

} // namespace platform
