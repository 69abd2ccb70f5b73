// Small helpers for the few requests the program makes of an X11 desktop itself.
#pragma once

#include <QGuiApplication>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace platform::x11 {

/// A reply of the X server, freed with it.
template<typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

/// The connection to the X server the windows are on; null on any other display (Wayland,
/// offscreen).
inline xcb_connection_t *connection()
{
    const auto *x11
        = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

inline xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, false, uint16_t(qstrlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace platform::x11
