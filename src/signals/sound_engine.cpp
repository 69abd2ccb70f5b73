#include "sound_engine.h"

#include "platform/services.h"

#include <QDir>

namespace Sound_Engine {

#ifdef Q_OS_WIN
const QString DRINK_WAV_PATH = QStringLiteral("C:\\drink.wav");
#else
const QString DRINK_WAV_PATH = QDir::home().filePath(QStringLiteral("drink.wav"));
#endif

void PlaySound(const QString &file)
{
    platform::wavPlayer().play(file);
}

} // namespace Sound_Engine
