// The mini-bar: a tiny window with copies of the two counters while the main window is hidden.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace windows {

/// The mini-bar. Its two value labels are copies that the countdown writes
/// (game::Countdown::Tick on every tick, game::Countdown::Stop for the seconds, in
/// clock/countdown.cpp); nothing on this side reads them.
class Form3 : public QWidget
{
    Q_OBJECT

public:
    explicit Form3(QWidget *parent = nullptr);

    QLabel *Label1;        // "Min:"
    QLabel *Label3;        // copy of the minutes left
    QLabel *Label2;        // "Sec:"
    QLabel *Label4;        // copy of the seconds left
    QPushButton *Command1; // "Full": back to the main window

Q_SIGNALS:
    /// The user closed the mini-bar, or the program is ending.
    void closing();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
};

} // namespace windows
