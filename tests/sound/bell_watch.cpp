// Watches the X server named by DISPLAY for its bell, as a desktop's bell sound does: every
// XKB bell notification, whoever rang it, is printed with the monotonic time it came, in
// seconds ("bell T"). "ready T" comes once the watch is in place.
#include <xcb/xcb.h>
// The XKB header names a field after a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

int main()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "bell_watch: cannot reach the X server\n");
        return 1;
    }
    const std::unique_ptr<xcb_xkb_use_extension_reply_t, decltype(&std::free)> use(
        xcb_xkb_use_extension_reply(
            connection,
            xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
            nullptr),
        &std::free);
    const xcb_query_extension_reply_t *xkb = xcb_get_extension_data(connection, &xcb_xkb_id);
    if (!use || !use->supported || !xkb || !xkb->present) {
        std::fprintf(stderr, "bell_watch: the X server has no XKB\n");
        return 1;
    }
    const auto bell = uint16_t(XCB_XKB_EVENT_TYPE_BELL_NOTIFY);
    const xcb_void_cookie_t selected = xcb_xkb_select_events_checked(
        connection, XCB_XKB_ID_USE_CORE_KBD, bell, 0, bell, 0, 0, nullptr);
    if (xcb_generic_error_t *error = xcb_request_check(connection, selected)) {
        std::fprintf(stderr, "bell_watch: cannot watch the bell (error %d)\n", error->error_code);
        std::free(error);
        return 1;
    }
    std::printf("ready %.6f\n", monotonicSeconds());
    std::fflush(stdout);
    while (xcb_generic_event_t *event = xcb_wait_for_event(connection)) {
        // XKB's events all come as the extension's one event, told apart by their xkbType.
        const auto *xkbEvent = reinterpret_cast<const xcb_xkb_bell_notify_event_t *>(event);
        if ((event->response_type & 0x7f) == xkb->first_event
            && xkbEvent->xkbType == XCB_XKB_BELL_NOTIFY) {
            std::printf("bell %.6f\n", monotonicSeconds());
            std::fflush(stdout);
        }
        std::free(event);
    }
    xcb_disconnect(connection);
    return 0;
}
