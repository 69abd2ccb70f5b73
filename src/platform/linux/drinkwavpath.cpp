// Linux has no drive letters: the drink WAV lives in the user's home folder.
#include "platform/drinkwavpath.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

namespace platform {

namespace {

/// The user's home folder: HOME, or where the user database puts it when HOME is not set (Qt
/// would give the root folder then).
QString homeFolder()
{
    if (!qEnvironmentVariableIsEmpty("HOME"))
        return QDir::homePath();
    if (const passwd *user = getpwuid(getuid()); user && user->pw_dir && *user->pw_dir)
        return QFile::decodeName(user->pw_dir);
    return QDir::homePath();
}

} // namespace

QString drinkWavPath()
{
    return QDir(homeFolder()).filePath(QStringLiteral("drink.wav"));
}

} // namespace platform
