// Linux has no drive letters: the drink WAV lives in the user's home folder.
#include "platform/drinkwavpath.h"

#include <QDir>

namespace platform {

QString drinkWavPath()
{
    return QDir::home().filePath(QStringLiteral("drink.wav"));
}

} // namespace platform
