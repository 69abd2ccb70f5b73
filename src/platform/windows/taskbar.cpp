// Windows shows no taskbar button for a window that another window owns, unless it asks for one
// (WS_EX_APPWINDOW): the main window is owned by a window of the program's that is never shown.
// It stays an ordinary window that Alt+Tab reaches. The owner is given through Qt (the window's
// transient parent), since Qt sets each window's owner anew as it shows it.
#include "platform/taskbar.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <windows.h>

namespace platform {

namespace {

QWindow *hiddenOwner()
{
    // Lives as long as the application: the windows it owns would go with it.
    static QWindow *const owner = [] {
        auto window = new QWindow();
        QObject::connect(qApp, &QObject::destroyed, [window] { delete window; });
        window->create();
        return window;
    }();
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
    window->windowHandle()->setTransientParent(hiddenOwner());
}

} // namespace platform
