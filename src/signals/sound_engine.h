// Playing the drink WAV file.
#pragma once

#include <QString>

namespace Sound_Engine {

/// Where the "Drink WAV" signal looks for its file; on Linux, drink.wav in the user's home
/// folder.
extern const QString DRINK_WAV_PATH;

/// Starts playing the WAV file at \a file and returns at once. A missing or unplayable file plays
/// nothing, and no error is reported.
void PlaySound(const QString &file);

} // namespace Sound_Engine
