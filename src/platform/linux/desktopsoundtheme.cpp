// Reading the sound theme's name from org.freedesktop.portal.Settings.
#include "desktopsoundtheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <array>

namespace platform {

namespace {

struct Setting
{
    const char *nameSpace;
    const char *key;
};

// Where each desktop keeps its sound theme, as its portal serves it.
constexpr std::array kSettings = {
    Setting{"org.gnome.desktop.sound", "theme-name"},
    Setting{"org.kde.kdeglobals.Sounds", "Theme"},
};

// A portal that starts on demand has this long to answer each question.
constexpr int kAnswerTimeoutMs = 5000;

// Version 1 of the interface answers Read with the value in a variant inside a variant; ReadOne
// of version 2 has one variant. Both unwrap to the string.
QString unwrapped(QVariant value)
{
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value.userType() == QMetaType::QString ? value.toString() : QString();
}

} // namespace

void DesktopSoundTheme::lookUp()
{
    if (QDBusConnection::sessionBus().isConnected())
        ask(0, true);
}

void DesktopSoundTheme::ask(int setting, bool readOne)
{
    if (setting >= int(kSettings.size()))
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"),
        readOne ? QStringLiteral("ReadOne") : QStringLiteral("Read"));
    call << QString::fromLatin1(kSettings[setting].nameSpace)
         << QString::fromLatin1(kSettings[setting].key);
    auto watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call, kAnswerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, setting, readOne](QDBusPendingCallWatcher *answer) {
                answer->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *answer;
                if (reply.isError()) {
                    // An older portal without ReadOne: ask the same with Read. Any other error
                    // means this desktop keeps no such setting: try the next one.
                    if (readOne && reply.error().type() == QDBusError::UnknownMethod)
                        ask(setting, false);
                    else if (reply.error().type() != QDBusError::ServiceUnknown
                             && reply.error().type() != QDBusError::NoReply)
                        ask(setting + 1, readOne);
                    return;
                }
                const QString theme = unwrapped(reply.argumentAt(0));
                if (theme.isEmpty())
                    ask(setting + 1, readOne);
                else
                    Q_EMIT found(theme);
            });
}

} // namespace platform
