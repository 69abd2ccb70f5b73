// The drink WAV's place on Windows: the root of drive C:, whatever the program's own folder.
#include "platform/drinkwavpath.h"

namespace platform {

QString drinkWavPath()
{
    return QStringLiteral("C:\\drink.wav");
}

} // namespace platform
