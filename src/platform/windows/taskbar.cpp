// Windows shows no taskbar button for a window that another window owns, unless it asks for one
// (WS_EX_APPWINDOW): the main window is given an owner of its own, a window that is never shown,
// as the original program's forms had. It stays an ordinary window that Alt+Tab reaches.
#include "platform/taskbar.h"

#include <QWidget>

#include <windows.h>

namespace platform {

namespace {

HWND hiddenOwner()
{
    // Lives as long as the process: the windows it owns would go with it.
    static const HWND owner = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                              nullptr, GetModuleHandleW(nullptr), nullptr);
    return owner;
}

} // namespace

void keepOffTaskbar(QWidget *window)
{
    if (!window->isWindow())
        return;
    const auto handle = reinterpret_cast<HWND>(window->winId());
    const LONG_PTR style = GetWindowLongPtrW(handle, GWL_EXSTYLE);
    // A tool window (the mini-bar) has no taskbar button by its kind.
    if (style & WS_EX_TOOLWINDOW)
        return;
    if (style & WS_EX_APPWINDOW)
        SetWindowLongPtrW(handle, GWL_EXSTYLE, style & ~LONG_PTR(WS_EX_APPWINDOW));
    if (const HWND owner = hiddenOwner())
        SetWindowLongPtrW(handle, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
}

} // namespace platform
