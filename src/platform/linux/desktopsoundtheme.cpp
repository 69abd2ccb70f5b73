// Reading the sound theme's name from XSettings or from org.freedesktop.portal.Settings.
#include "desktopsoundtheme.h"

#include "x11.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QtEndian>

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

// The string setting \a name in XSettings data: a byte order, a serial and a count, then each
// setting as type, name, serial and value, every part padded to four bytes.
QString xsettingsString(const QByteArray &data, const QByteArray &name)
{
    if (data.size() < 12)
        return {};
    const bool bigEndian = data[0] != 0;
    const auto card = [&](qsizetype at, int bytes) -> quint32 {
        if (at + bytes > data.size())
            return 0;
        const auto *p = reinterpret_cast<const uchar *>(data.constData() + at);
        if (bytes == 2)
            return bigEndian ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p);
        return bigEndian ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
    };
    const auto padded = [](qsizetype length) { return (length + 3) & ~qsizetype(3); };
    const quint32 count = card(8, 4);
    qsizetype at = 12;
    for (quint32 i = 0; i < count && at + 4 <= data.size(); ++i) {
        const int type = uchar(data[at]);
        const qsizetype nameLength = card(at + 2, 2);
        const QByteArray settingName = data.mid(at + 4, nameLength);
        at += 4 + padded(nameLength) + 4; // the name, then the serial of its last change
        switch (type) {
        case 0:
            at += 4;
            break; // an integer
        case 2:
            at += 8;
            break; // a colour
        case 1: {  // a string
            const qsizetype length = card(at, 4);
            if (settingName == name)
                return QString::fromUtf8(data.mid(at + 4, length));
            at += 4 + padded(length);
            break;
        }
        default:
            return {};
        }
    }
    return {};
}

// The sound theme an X11 desktop publishes in its XSettings; empty elsewhere.
QString xsettingsSoundTheme()
{
    const auto *x11
        = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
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
    if (!property)
        return {};
    const QByteArray data(static_cast<const char *>(xcb_get_property_value(property.get())),
                          xcb_get_property_value_length(property.get()));
    return xsettingsString(data, QByteArrayLiteral("Net/SoundThemeName"));
}

} // namespace

void DesktopSoundTheme::lookUp()
{
    const QString published = xsettingsSoundTheme();
    if (!published.isEmpty()) {
        // Queued, like the portal's answer: whoever listens is connected by then.
        QMetaObject::invokeMethod(
            this, [this, published] { Q_EMIT found(published); }, Qt::QueuedConnection);
        return;
    }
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
