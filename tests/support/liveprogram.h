// Driving the real program from inside its own process, for the scenario binaries that run it
// through its start-up function: find its windows and controls by name and click them as a user
// would. A window or control that isn't there ends the scenario with status 3.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace live {

/// The shown window called \a name (a closed one may linger hidden until it is deleted).
inline QWidget *window(const char *name)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String(name) && w->isVisible())
            return w;
    }
    std::fprintf(stderr, "no window %s\n", name);
    std::exit(3);
}

template<typename T> T *control(const char *windowName, const char *name)
{
    T *found = window(windowName)->findChild<T *>(QLatin1String(name));
    if (!found) {
        std::fprintf(stderr, "no control %s.%s\n", windowName, name);
        std::exit(3);
    }
    return found;
}

inline void click(const char *windowName, const char *button)
{
    QTest::mouseClick(control<QAbstractButton>(windowName, button), Qt::LeftButton);
}

/// Closes the window as its close box does.
inline void closeWindow(const char *name)
{
    window(name)->close();
}

/// Prints \a what on a line of its own, at once, for the script watching from outside.
inline void note(const char *what)
{
    std::printf("%s\n", what);
    std::fflush(stdout);
}

/// Prints \a what followed by the monotonic clock in seconds, which the watching script reads
/// with the same clock.
inline void noteTime(const char *what)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("%s %.6f\n", what, double(now.tv_sec) + double(now.tv_nsec) / 1e9);
    std::fflush(stdout);
}

} // namespace live
