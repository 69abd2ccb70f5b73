/*
 * Builds the main window at positions given in twips, then fits the layout and keeps its scale.
 * The constructor connects no button or timer: widgets and timers are public members for other
 * code to use, and the window itself reports only that it is closing. Order matters in the
 * constructor: a frame exists before its options, every widget is placed before the layout is
 * fitted, and the tab order comes once all its widgets exist.
 */
#include "form1.h"

#include "controls.h"
#include "twips.h"

#include "identity.h"
#include "platform/gridtimer.h"
#include "platform/longtimetext.h"
#include "platform/taskbar.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace windows {

namespace {

// Time-of-day texts as wide as the clock can get in the user's locale.
QStringList widestClockTexts()
{
    // Which text is widest depends on the locale. With a 24-hour clock, 20:58:58 has the two-digit
    // hour. With a 12-hour clock, 20 turns into 8 with the evening marker, 8 takes the morning
    // marker, and midnight is usually written with the two-digit hour 12.
    return {platform::longTimeText(QTime(20, 58, 58)), platform::longTimeText(QTime(8, 58, 58)),
            platform::longTimeText(QTime(0, 0, 0))};
}

} // namespace

Form1::Form1(QWidget *parent)
    // A fixed border: a title bar with the icon's menu and a close box only, and a size the user
    // can't change. An ordinary window, not a dialog: window managers of the GNOME line honour
    // the request to keep a dialog off the taskbar only when it belongs to another window.
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("  ") + QString::fromUtf8(identity::productName));

    TwipLayout layout(this);
    // A twip is 1/1440 inch, so at 96 dots per inch this is 266 by 242 pixels.
    layout.setClientSize(3990, 3630, TwipLayout::Border::Fixed);

    Frame1 = new QGroupBox(QStringLiteral("Game Options"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    layout.place(Frame1, 0, 0, 2175, 2415);
    // The frame is the parent for two reasons: positions count from its corner, and radio buttons
    // exclude each other only among siblings. That keeps the choice of game in Frame1 independent
    // of the choice of signal in Frame2.
    Option3 = makeOption(QStringLiteral("Option3"), QStringLiteral("The Tolvi Fifteen"), Frame1);
    layout.place(Option3, 120, 240, 1455, 375);
    Option2 = makeOption(QStringLiteral("Option2"), QStringLiteral("30 Minutes of Vintor"), Frame1);
    layout.place(Option2, 120, 600, 1695, 375);
    Option1 = makeOption(QStringLiteral("Option1"), QStringLiteral("Brimtide"), Frame1);
    layout.place(Option1, 120, 960, 1455, 375);
    Option4 = makeOption(QStringLiteral("Option4"), QStringLiteral("90 Minutes of Hell"), Frame1);
    layout.place(Option4, 120, 1320, 1575, 375);
    Option8 = makeOption(QStringLiteral("Option8"), QStringLiteral("Minutes of Stupidity"), Frame1);
    layout.place(Option8, 120, 1680, 1935, 375);
    Text1 = new QLineEdit(Frame1);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setAccessibleName(QStringLiteral("Custom minutes"));
    Text1->setAccessibleDescription(QStringLiteral("Length of a game of Minutes of Stupidity"));
    // Hidden explicitly, so showing the window doesn't bring it up; it needs its own call to
    // become visible.
    Text1->setVisible(false);
    layout.place(Text1, 480, 2040, 1575, 285);
    // Checked before outside code can connect to the option, so no outside slot sees this change.
    Option1->setChecked(true);

    Frame2 = new QGroupBox(QStringLiteral("Activation Options"), this);
    Frame2->setObjectName(QStringLiteral("Frame2"));
    layout.place(Frame2, 2280, 0, 1695, 1575);
    Option5 = makeOption(QStringLiteral("Option5"), QStringLiteral("Beep 5 Times"), Frame2);
    layout.place(Option5, 120, 360, 1455, 255);
    Option6 = makeOption(QStringLiteral("Option6"), QStringLiteral("Beep 10 Times"), Frame2);
    layout.place(Option6, 120, 720, 1455, 255);
    Option7 = makeOption(QStringLiteral("Option7"), QStringLiteral("Drink WAV"), Frame2);
    layout.place(Option7, 120, 1080, 1335, 255);
    Option5->setChecked(true);

    Label1 = makeLabel(QStringLiteral("Label1"), QStringLiteral("Minutes Left:"), this);
    layout.place(Label1, 2280, 1800, 1215, 255);
    // Both counters start with the text "60" from makeCounterLabel(). For the minutes, this
    // matches the preselected Option1.
    Label3 = makeCounterLabel(QStringLiteral("Label3"), this);
    layout.place(Label3, 3360, 1800, 615, 255);
    Label2 = makeLabel(QStringLiteral("Label2"), QStringLiteral("Seconds Left:"), this);
    layout.place(Label2, 2280, 2160, 1095, 255);
    Label4 = makeCounterLabel(QStringLiteral("Label4"), this);
    layout.place(Label4, 3360, 2160, 615, 255);
    layout.repaintAlone(Label4);
    Label5 = makeLabel(QStringLiteral("Label5"), QStringLiteral("TIME"), this);
    Label5->setAlignment(Qt::AlignCenter);
    Label5->setAccessibleDescription(QStringLiteral("Time of day"));
    // Both labels of a pair must exist by now, since describeCounter() uses them at once.
    describeCounter(Label1, Label3, QStringLiteral("Minutes left"));
    describeCounter(Label2, Label4, QStringLiteral("Seconds left"));
    // The caption is still the placeholder "TIME", which says nothing about the room a real time
    // needs, so the widest clock texts are passed along.
    layout.place(Label5, 3000, 3360, 975, 255, widestClockTexts());
    layout.repaintAlone(Label5);

    Command1 = makeButton(QStringLiteral("Command1"), QStringLiteral("Start NOW"), this);
    // The button rows start 360 twips apart but the buttons are 375 high, so neighbours overlap by
    // 15: this one ends at 2520 + 375 = 2895, and the next row starts at 2880. The columns overlap
    // by 15 in the same way. Keep this in mind when moving a button.
    layout.place(Command1, 0, 2520, 975, 375);
    Command3 = makeButton(QStringLiteral("Command3"), QStringLiteral("Rules"), this);
    layout.place(Command3, 960, 2520, 975, 375);
    Command7 = makeButton(QStringLiteral("Command7"), QStringLiteral("E-Mail Me"), this);
    layout.place(Command7, 1920, 2520, 1095, 375);
    Command9 = makeButton(QStringLiteral("Command9"), QStringLiteral("HELP"), this);
    layout.place(Command9, 3000, 2520, 975, 375);
    Command5 = makeButton(QStringLiteral("Command5"), QStringLiteral("Stop NOW"), this);
    layout.place(Command5, 0, 2880, 975, 375);
    Command8 = makeButton(QStringLiteral("Command8"), QStringLiteral("Credits"), this);
    layout.place(Command8, 1920, 2880, 1095, 375);
    Command2 = makeButton(QStringLiteral("Command2"), QStringLiteral("EXIT"), this);
    layout.place(Command2, 3000, 2880, 975, 375);
    Command4 = makeButton(QStringLiteral("Command4"), QStringLiteral("Mini-Bar"), this);
    layout.place(Command4, 0, 3240, 855, 375);
    Command10 = makeButton(QStringLiteral("Command10"), QStringLiteral("Toggle Beep"), this);
    layout.place(Command10, 840, 3240, 1095, 375);
    Command11 = makeButton(QStringLiteral("Command11"), QStringLiteral("Verify Me"), this);
    layout.place(Command11, 1920, 3240, 1095, 375);

    // Comes after the last place() call, so that the fit covers every widget. The scale is copied
    // into a member because the layout object ends with the constructor.
    layout.fit();
    m_layoutScale = layout.scale();

    // This order follows neither the screen nor the creation order: Option8 and Text1 come after
    // Command5, and Option7 comes after Command2. A control added to the window needs its own
    // place here. While Text1 is hidden, Tab skips it.
    const QList<QWidget *> tabOrder
        = {Option1,  Option2,  Option3,  Option4,   Command1, Command3, Option5,
           Option6,  Command5, Option8,  Text1,     Command7, Command8, Command9,
           Command2, Option7,  Command4, Command10, Command11};
    // Each call puts the second widget right after the first, so the pairs must be linked from
    // front to back. The 19 widgets take 18 calls, hence the start at 1.
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // Not enabled here, unlike Timer2 below, because this timer's enabled flag is the record of
    // whether a game is running. Both timers are children of the window and are deleted with it.
    Timer1 = new platform::GridTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);

    Timer2 = new platform::GridTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(1000);
    Timer2->setEnabled(true);
}

// The main window has no taskbar button, yet stays an ordinary window that the window manager's
// switching reaches. The request is made before each showing: a window manager forgets it when
// the window is hidden behind the mini-bar.
void Form1::showEvent(QShowEvent *event)
{
    platform::keepOffTaskbar(this);
    QWidget::showEvent(event);
}

// The signal goes out from inside the close, after the base class has handled the event. Directly
// connected slots therefore run before Qt hides the window.
void Form1::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    Q_EMIT closing();
}

} // namespace windows
