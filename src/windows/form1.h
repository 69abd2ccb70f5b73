// The main window: game options, signal options, the counters, the clock and the commands.
#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace platform {
class GridTimer;
}

namespace windows {

/// The main window. The game has no storage of its own: the minutes and seconds left are the
/// texts of Label3 and Label4, the mode, the signal and whether the game runs are the selected
/// options and Timer1's enabled flag.
class Form1 : public QWidget
{
    Q_OBJECT

public:
    explicit Form1(QWidget *parent = nullptr);

    QGroupBox *Frame1;     // game modes
    QRadioButton *Option3; // "The Tolvi Fifteen", 15 minutes
    QRadioButton *Option2; // "30 Minutes of Vintor"
    QRadioButton *Option1; // "Brimtide", 60 minutes, the preselected mode
    QRadioButton *Option4; // "90 Minutes of Hell"
    QRadioButton *Option8; // "Minutes of Stupidity": the custom length typed into Text1
    QLineEdit *Text1;      // the custom minutes box

    QGroupBox *Frame2;     // signals
    QRadioButton *Option5; // "Beep 5 Times", the preselected signal
    QRadioButton *Option6; // "Beep 10 Times"
    QRadioButton *Option7; // "Drink WAV"

    QLabel *Label1; // "Minutes Left:"
    QLabel *Label3; // minutes left: the game's only record of them
    QLabel *Label2; // "Seconds Left:"
    QLabel *Label4; // seconds left in the current minute
    QLabel *Label5; // the clock display

    QPushButton *Command1;  // "Start NOW"
    QPushButton *Command3;  // "Rules"
    QPushButton *Command7;  // "E-Mail Me"
    QPushButton *Command9;  // "HELP"
    QPushButton *Command5;  // "Stop NOW"
    QPushButton *Command8;  // "Credits"
    QPushButton *Command2;  // "EXIT"
    QPushButton *Command4;  // "Mini-Bar"
    QPushButton *Command10; // "Toggle Beep"
    QPushButton *Command11; // "Verify Me"

    platform::GridTimer *Timer1; // the countdown: one tick a second while a game runs
    platform::GridTimer *Timer2; // the clock display, from start-up

    /// How much the geometry was enlarged to fit the desktop's font.
    double layoutScale() const { return m_layoutScale; }

Q_SIGNALS:
    /// The window is closing: by "EXIT" or by its close box.
    void closing();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    double m_layoutScale = 1.0;
};

} // namespace windows
