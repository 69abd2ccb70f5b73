// The countdown of a game (namespace game): Start, Tick, Stop and the custom minutes box, all on
// the main window's controls.
#pragma once

#include <QObject>

namespace windows {
class Form1;
class Windows;
} // namespace windows

namespace game {

/// The countdown's reactions. It keeps no state of its own: every step reads the controls of
/// the main window afresh, because a beep pattern handles clicks and edits while it plays.
class Countdown : public QObject
{
    Q_OBJECT

public:
    explicit Countdown(windows::Windows &windows, QObject *parent = nullptr);

    void Start();
    void Tick();
    void Stop();
    void CustomMinutesChanged();
    /// "Minutes of Stupidity" was selected or left: selecting it shows the custom minutes box.
    void CustomOptionChosen();

private:
    windows::Form1 &form() const;
    bool secondsAreZero() const;
    bool minutesAreZero() const;

    windows::Windows &m_windows;
};

} // namespace game
