// The taskbar request of X11 desktops: _NET_WM_STATE_SKIP_TASKBAR in the window's _NET_WM_STATE,
// set before the window is mapped, where the window manager reads it (Qt keeps the states it
// finds there when it adds its own).
#include "platform/taskbar.h"

#include "x11.h"

#include <QWidget>

#include <vector>

namespace platform {

void keepOffTaskbar(QWidget *window)
{
    xcb_connection_t *connection = x11::connection();
    if (!connection || !window->isWindow())
        return;
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t state = x11::atom(connection, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = x11::atom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE)
        return;
    const x11::Reply<xcb_get_property_reply_t> current(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, false, id, state, XCB_ATOM_ATOM, 0, 1024),
            nullptr),
        &std::free);
    std::vector<xcb_atom_t> states;
    if (current && current->format == 32) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(current.get()));
        states.assign(atoms, atoms + xcb_get_property_value_length(current.get()) / 4);
    }
    for (xcb_atom_t present : states) {
        if (present == skipTaskbar)
            return;
    }
    states.push_back(skipTaskbar);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        uint32_t(states.size()), states.data());
    xcb_flush(connection);
}

} // namespace platform
