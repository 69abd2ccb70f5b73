// Reading the sound theme's name from XSettings or from org.freedesktop.portal.Settings, and
// following it as the desktop changes it.
#include "desktopsoundtheme.h"

#include "desktopbuses.h"
#include "x11.h"
#include "xsettings.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QLoggingCategory>

#include <array>
#include <limits>

namespace platform {

namespace {

Q_LOGGING_CATEGORY(lcSoundTheme, "brimtide.soundtheme", QtWarningMsg)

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

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

// Nothing waits for the portal's answer, so it is awaited for as long as it takes (D-Bus's "no
// timeout"): a portal that starts on demand may take seconds, and its answer is as good then.
constexpr int kNoTimeout = std::numeric_limits<int>::max();

// Version 1 of the interface answers Read with the value in a variant inside a variant; ReadOne
// of version 2 has one variant. Both unwrap to the string.
QString unwrapped(QVariant value)
{
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value.userType() == QMetaType::QString ? value.toString() : QString();
}

// The sound theme that the XSettings manager's window publishes; empty when it publishes none.
QString xsettingsSoundTheme(xcb_connection_t *connection, xcb_window_t owner, xcb_atom_t settings)
{
    const x11::Reply<xcb_get_property_reply_t> property(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, false, owner, settings, settings, 0, 1 << 16),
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
    if (watchXSettings()) {
        const QString published = m_owner == XCB_WINDOW_NONE
            ? QString()
            : xsettingsSoundTheme(m_x11, m_owner, m_settings);
        if (!published.isEmpty()) {
            // Queued, like the portal's answer: whoever listens is connected by then.
            QMetaObject::invokeMethod(
                this, [this, published] { named(published); }, Qt::QueuedConnection);
            return;
        }
    }
    m_buses.use(QDBusConnection::SessionBus, this,
                [this](const std::optional<QDBusConnection> &bus) {
                    if (bus)
                        askPortal(*bus);
                });
}

void DesktopSoundTheme::named(const QString &theme)
{
    if (theme.isEmpty() || theme == m_theme)
        return;
    m_theme = theme;
    qCDebug(lcSoundTheme, "sound theme %s", qUtf8Printable(theme));
    Q_EMIT found(theme);
}

void DesktopSoundTheme::askPortal(const QDBusConnection &bus)
{
    // Heard from any connection, and taken only from the portal's, which settingChanged() tells
    // by its unique name: naming the portal's service here would have Qt ask the bus who owns it,
    // and wait for the answer on this thread.
    QDBusConnection(bus).connect(QString(), kPortalPath, kSettingsInterface,
                                 QStringLiteral("SettingChanged"), this,
                                 SLOT(settingChanged(QDBusMessage)));
    // The portal's owner as it starts, restarts or goes; a portal that was not there when asked
    // is asked again once it starts. Watched before the owner is asked for, so that no change
    // falls between the bus's answer and the watch.
    auto portal
        = new QDBusServiceWatcher(kPortal, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(portal, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this, bus](const QString &, const QString &, const QString &owner) {
                m_portalOwner = owner;
                if (!owner.isEmpty() && m_portalMissing)
                    ask(bus, ++m_lookup, 0, true);
            });
    const QDBusMessage getOwner
        = QDBusMessage::createMethodCall(
              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"))
        << kPortal;
    auto owner = new QDBusPendingCallWatcher(bus.asyncCall(getOwner), this);
    connect(owner, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *answer) {
                answer->deleteLater();
                // The bus answers in order: a change of owner heard before this answer is in it
                // already, and one heard after it is newer. With no owner the bus answers with an
                // error.
                const QDBusPendingReply<QString> reply = *answer;
                m_portalOwner = reply.isError() ? QString() : reply.value();
            });
    ask(bus, ++m_lookup, 0, true);
}

void DesktopSoundTheme::ask(const QDBusConnection &bus, quint64 lookup, int setting, bool readOne)
{
    m_portalMissing = false;
    if (setting >= int(kSettings.size()))
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath, kSettingsInterface,
                                                       readOne ? QStringLiteral("ReadOne")
                                                               : QStringLiteral("Read"));
    call << QString::fromLatin1(kSettings[setting].nameSpace)
         << QString::fromLatin1(kSettings[setting].key);
    auto watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kNoTimeout), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, bus, lookup, setting, readOne](QDBusPendingCallWatcher *answer) {
                answer->deleteLater();
                // A change heard since, or a later lookup, says more than this answer.
                if (lookup != m_lookup)
                    return;
                const QDBusPendingReply<QDBusVariant> reply = *answer;
                if (reply.isError()) {
                    // An older portal without ReadOne: ask the same with Read. No portal, or one
                    // that went away without answering: ask again when one starts. Any other
                    // error means this desktop keeps no such setting: try the next one.
                    const QDBusError::ErrorType error = reply.error().type();
                    if (readOne && error == QDBusError::UnknownMethod)
                        ask(bus, lookup, setting, false);
                    else if (error == QDBusError::ServiceUnknown || error == QDBusError::NoReply)
                        m_portalMissing = true;
                    else
                        ask(bus, lookup, setting + 1, readOne);
                    return;
                }
                const QString theme = unwrapped(reply.argumentAt(0));
                if (theme.isEmpty())
                    ask(bus, lookup, setting + 1, readOne);
                else
                    named(theme);
            });
}

void DesktopSoundTheme::settingChanged(const QDBusMessage &change)
{
    // Any program on the bus can send the signal: only the portal's own counts, and none before
    // its owner is known.
    if (m_portalOwner.isEmpty() || change.service() != m_portalOwner)
        return;
    const QList<QVariant> arguments = change.arguments();
    if (arguments.size() != 3)
        return;
    for (const Setting &setting : kSettings) {
        if (arguments[0].toString() == QLatin1String(setting.nameSpace)
            && arguments[1].toString() == QLatin1String(setting.key)) {
            ++m_lookup; // the answers to questions asked before are older news
            named(unwrapped(arguments[2]));
            return;
        }
    }
}

bool DesktopSoundTheme::watchXSettings()
{
    m_x11 = x11::connection();
    if (!m_x11)
        return false;
    // The settings of the first screen, the one the manager's selection _XSETTINGS_S0 names.
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_x11)).data->root;
    m_selection = x11::atom(m_x11, "_XSETTINGS_S0");
    m_settings = x11::atom(m_x11, "_XSETTINGS_SETTINGS");
    m_manager = x11::atom(m_x11, "MANAGER");
    if (m_selection == XCB_ATOM_NONE || m_settings == XCB_ATOM_NONE || m_manager == XCB_ATOM_NONE)
        return false;
    // A manager that takes the selection over says so to the root window's StructureNotify
    // listeners.
    QCoreApplication::instance()->installNativeEventFilter(this);
    watch(m_root, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    const x11::Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(m_x11, xcb_get_selection_owner(m_x11, m_selection), nullptr),
        &std::free);
    m_owner = owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
    // Its settings change with a PropertyNotify on its window, and it ends with the window.
    if (m_owner != XCB_WINDOW_NONE)
        watch(m_owner, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    return true;
}

void DesktopSoundTheme::watch(xcb_window_t window, uint32_t events)
{
    // Adds to the events this connection already hears from the window: Qt listens there too.
    const x11::Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(m_x11, xcb_get_window_attributes(m_x11, window), nullptr),
        &std::free);
    if (!attributes) // gone already
        return;
    const uint32_t mask = attributes->your_event_mask | events;
    // Checked, so that a window gone meanwhile is no error for Qt to print.
    std::free(xcb_request_check(
        m_x11, xcb_change_window_attributes_checked(m_x11, window, XCB_CW_EVENT_MASK, &mask)));
}

void DesktopSoundTheme::followXSettings()
{
    m_rereading = false;
    const xcb_window_t previous = m_owner;
    const x11::Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(m_x11, xcb_get_selection_owner(m_x11, m_selection), nullptr),
        &std::free);
    m_owner = owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
    if (m_owner == XCB_WINDOW_NONE) // none for now: the last theme stays until another announces
        return;
    if (m_owner != previous)
        watch(m_owner, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    named(xsettingsSoundTheme(m_x11, m_owner, m_settings));
}

bool DesktopSoundTheme::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    bool changed = false;
    switch (event->response_type & ~0x80) {
    case XCB_CLIENT_MESSAGE: {
        const auto *announced = reinterpret_cast<const xcb_client_message_event_t *>(event);
        changed = announced->window == m_root && announced->type == m_manager
            && announced->format == 32 && announced->data.data32[1] == m_selection;
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto *property = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        changed = property->window == m_owner && property->atom == m_settings;
        break;
    }
    case XCB_DESTROY_NOTIFY:
        changed = reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window == m_owner;
        // A manager started next may be given the same window id: it is watched anew.
        if (changed)
            m_owner = XCB_WINDOW_NONE;
        break;
    }
    // Read once the event has been handled, and once for a burst of them.
    if (changed && !m_rereading) {
        m_rereading = true;
        QMetaObject::invokeMethod(this, &DesktopSoundTheme::followXSettings, Qt::QueuedConnection);
    }
    return false; // Qt hears them too
}

} // namespace platform
