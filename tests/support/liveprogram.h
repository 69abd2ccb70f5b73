// Driving the real program from inside its own process, for the scenario binaries that run it
// through its start-up function: find its windows and controls by name and click them as a user
// would. A window or control that isn't there ends the scenario with status 3.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <utility>

#include <unistd.h>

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

/// The monotonic clock in seconds, which the watching script reads with the same clock.
inline double now()
{
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    return double(at.tv_sec) + double(at.tv_nsec) / 1e9;
}

/// Prints \a what followed by \a seconds on the monotonic clock (now()).
inline void noteAt(const char *what, double seconds)
{
    std::printf("%s %.6f\n", what, seconds);
    std::fflush(stdout);
}

/// Prints \a what followed by the monotonic clock in seconds.
inline void noteTime(const char *what)
{
    noteAt(what, now());
}

/// Prints "cpu S": the processor time the whole process has used so far, in seconds, every
/// thread's.
inline void noteCpu()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    std::printf("cpu %.6f\n", double(used.tv_sec) + double(used.tv_nsec) / 1e9);
    std::fflush(stdout);
}

/// A step of a scenario, taken \a atMs after play() is called. Called before the program's event
/// loop runs, as the scenarios do, that time includes the program's start-up.
struct TimedStep
{
    int atMs;
    std::function<void()> take;
};

/// Takes each step at its time, in the program's own event loop.
inline void play(QList<TimedStep> steps)
{
    for (auto &step : steps)
        QTimer::singleShot(step.atMs, qApp, std::move(step.take));
}

/// Takes the steps one after another, \a gapMs apart, the first \a gapMs after this call.
inline void playEvery(int gapMs, QList<std::function<void()>> steps)
{
    QList<TimedStep> timed;
    for (qsizetype i = 0; i < steps.size(); ++i)
        timed.append({int(i + 1) * gapMs, std::move(steps[i])});
    play(std::move(timed));
}

/// Hands each line the watching script writes on standard input to \a line, without its end of
/// line, as the event loop reads it; \a ended is called once the input is closed.
inline void followInput(std::function<void(const QByteArray &)> line, std::function<void()> ended)
{
    auto input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
    QObject::connect(input, &QSocketNotifier::activated, qApp,
                     [input, line = std::move(line), ended = std::move(ended),
                      pending = QByteArray()]() mutable {
                         char buffer[256];
                         const ssize_t length = read(STDIN_FILENO, buffer, sizeof buffer);
                         if (length <= 0) {
                             input->setEnabled(false);
                             ended();
                             return;
                         }
                         pending.append(buffer, length);
                         for (qsizetype end = pending.indexOf('\n'); end >= 0;
                              end = pending.indexOf('\n')) {
                             const QByteArray text = pending.left(end);
                             pending.remove(0, end + 1);
                             line(text);
                         }
                     });
}

} // namespace live
