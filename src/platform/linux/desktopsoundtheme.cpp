// Reading the sound theme's name from XSettings or from org.freedesktop.portal.Settings.
#include "desktopsoundtheme.h"

#include "desktopbuses.h"
#include "x11.h"
#include "xsettings.h"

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

// The sound theme an X11 desktop publishes in its XSettings; empty elsewhere.
QString xsettingsSoundTheme()
{
    xcb_connection_t *connection = x11::connection();
    if (!connection)
        return {};
    const xcb_atom_t selection = x11::atom(connection, "_XSETTINGS_S0");
    const xcb_atom_t settings = x11::atom(connection, "_XSETTINGS_SETTINGS");
    const x11::Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection),
                                      nullptr),
        &std::free);
    if (!owner || owner->owner == XCB_WINDOW_NONE || settings == XCB_ATOM_NONE)
        return {};
    const x11::Reply<xcb_get_property_reply_t> property(
        xcb_get_property_reply(
            connection,
            xcb_get_property(connection, false, owner->owner, settings, settings, 0, 1 << 16),
            nullptr),
        &std::free);
    if (!property || property->format != 8) // the settings are bytes
        return {};
    const QByteArrayView data(static_cast<const char *>(xcb_get_property_value(property.get())),
                              xcb_get_property_value_length(property.get()));
    return xsettingsString(data, "Net/SoundThemeName").value_or(QString());
}

} // namespace

DesktopSoundTheme::DesktopSoundTheme(DesktopBuses &buses)
    : m_buses(buses)
{
}

void DesktopSoundTheme::lookUp()
{
    const QString published = xsettingsSoundTheme();
    if (!published.isEmpty()) {
        // Queued, like the portal's answer: whoever listens is connected by then.
        QMetaObject::invokeMethod(
            this, [this, published] { Q_EMIT found(published); }, Qt::QueuedConnection);
        return;
    }
    m_buses.use(QDBusConnection::SessionBus, this,
                [this](const std::optional<QDBusConnection> &bus) {
                    if (bus)
                        ask(*bus, 0, true);
                });
}

void DesktopSoundTheme::ask(const QDBusConnection &bus, int setting, bool readOne)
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
    auto watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, bus, setting, readOne](QDBusPendingCallWatcher *answer) {
                answer->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *answer;
                if (reply.isError()) {
                    // An older portal without ReadOne: ask the same with Read. Any other error
                    // means this desktop keeps no such setting: try the next one.
                    if (readOne && reply.error().type() == QDBusError::UnknownMethod)
                        ask(bus, setting, false);
                    else if (reply.error().type() != QDBusError::ServiceUnknown
                             && reply.error().type() != QDBusError::NoReply)
                        ask(bus, setting + 1, readOne);
                    return;
                }
                const QString theme = unwrapped(reply.argumentAt(0));
                if (theme.isEmpty())
                    ask(bus, setting + 1, readOne);
                else
                    Q_EMIT found(theme);
            });
}

} // namespace platform
