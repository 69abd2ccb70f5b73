/*
 * Fixes the drink file's path during static initialisation and passes each play request to the
 * installed WAV player.
 */
#include "sound_engine.h"

#include "platform/drinkwavpath.h"
#include "platform/services.h"

namespace Sound_Engine {

const QString DRINK_WAV_PATH = platform::drinkWavPath();

void PlaySound(const QString &file)
{
    platform::wavPlayer().play(file);
}

} // namespace Sound_Engine
