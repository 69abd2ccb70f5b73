#include "sound_engine.h"

#include "platform/drinkwavpath.h"
#include "platform/services.h"

#include <chrono>

namespace Sound_Engine {

namespace {

// The WAV calls the drink at a minute's end, as the first beep of "Beep 5 Times" does, and
// belongs to that moment for as long: up to where that pattern's second beep would sound.
constexpr std::chrono::milliseconds kBelongsFor{300};

} // namespace

const QString DRINK_WAV_PATH = platform::drinkWavPath();

void PlaySound(const QString &file)
{
    platform::wavPlayer().play(file, platform::monotonicClock().now() + kBelongsFor);
}

} // namespace Sound_Engine
