/*
 * Plays one user action at a time on the real windows and on a reference model, and compares the
 * two after each. A step settles the action's virtual time, schedules and runs it on both sides,
 * reads the windows back into the model's own state type, and reports the fields, clock and sounds
 * that differ. Replaying a list starts from a freshly restarted program, and shrinking relies on
 * such replays to test shorter lists. The random player chooses from the model's state alone, so
 * both sides must stay in agreement for its choices to fit the real windows.
 */
#include "session.h"

#include "signals/sound_engine.h"
#include "windows/windows.h"

#include <QElapsedTimer>
#include <QMessageBox>

namespace model {

namespace {

// Modes are options 1 to 4 and 8, signals are 5 to 7. Other numbers give null, and the callers use
// the result unchecked, so an action of kind Mode or Signal must have its option set; the default
// of 0 won't do.
QRadioButton *modeOption(windows::Form1 &f, int option)
{
    switch (option) {
    case 1:
        return f.Option1;
    case 2:
        return f.Option2;
    case 3:
        return f.Option3;
    case 4:
        return f.Option4;
    case 8:
        return f.Option8;
    case 5:
        return f.Option5;
    case 6:
        return f.Option6;
    case 7:
        return f.Option7;
    }
    return nullptr;
}

// Option numbers don't follow the order of the button names: 1 is Command9 and 2 is Command7.
// Numbers outside 0 to 3 all give Command11, so unlike modeOption there is no null case here.
QPushButton *messageButton(windows::Form1 &f, int option)
{
    switch (option) {
    case 0:
        return f.Command3;
    case 1:
        return f.Command9;
    case 2:
        return f.Command7;
    case 3:
        return f.Command8;
    default:
        return f.Command11;
    }
}

// Looks at the application's active modal widget, whichever window opened it. The result is null
// both when nothing is modal and when the modal widget is not a message box.
QMessageBox *openBox()
{
    return qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

} // namespace

QString describe(const Action &action)
{
    // A recorded time wins over the delay, and 0 counts as recorded since -1 marks an unset one. A
    // time of one and a half seconds reads "at 1.500000 s: ".
    const QString after = action.at >= 0
        ? QStringLiteral("at %1 s: ").arg(double(action.at) / kSecond, 0, 'f', 6)
        : QStringLiteral("after %1 ms: ").arg(double(action.delay) / kMillisecond, 0, 'f', 3);
    switch (action.kind) {
    case Kind::Wait:
        return after + QStringLiteral("nothing");
    case Kind::Start:
        return after + QStringLiteral("click Start NOW");
    case Kind::Stop:
        return after + QStringLiteral("click Stop NOW");
    case Kind::Mode:
        return after + QStringLiteral("click game mode Option%1").arg(action.option);
    case Kind::Signal:
        return after + QStringLiteral("click signal Option%1").arg(action.option);
    case Kind::Type:
        return after + QStringLiteral("type \"%1\" into the custom box").arg(action.text);
    case Kind::Backspace:
        return after + QStringLiteral("press Backspace in the custom box");
    case Kind::Clear:
        return after + QStringLiteral("select all and delete in the custom box");
    case Kind::MiniBar:
        return after + QStringLiteral("click Mini-Bar");
    case Kind::Full:
        return after + QStringLiteral("click Full on the mini-bar");
    case Kind::CloseMiniBar:
        return after + QStringLiteral("close the mini-bar");
    case Kind::ToggleBeep:
        return after + QStringLiteral("click Toggle Beep");
    case Kind::CloseSoundWindow:
        return after + QStringLiteral("close the sound window");
    case Kind::Message:
        return after + QStringLiteral("click message button %1").arg(action.option);
    case Kind::Ok:
        return after + QStringLiteral("click OK on the message");
    }
    return after;
}

QString describe(const QList<Action> &actions)
{
    QString text;
    // Numbering starts at 1, so index 4 returned by replay is the action listed here as 5.
    for (qsizetype i = 0; i < actions.size(); ++i)
        text += QStringLiteral("  %1. %2\n").arg(i + 1).arg(describe(actions[i]));
    return text;
}

Game observe(fake::GameFixture &program)
{
    windows::Form1 &f = program.form1();
    Game g;
    g.minutes = f.Label3->text();
    g.seconds = f.Label4->text();
    g.clock = f.Label5->text();
    // 0 means that no option of the group is checked; the signal below follows the same
    // convention.
    g.mode = 0;
    for (int option : {1, 2, 3, 4, 8}) {
        if (modeOption(f, option)->isChecked())
            g.mode = option;
        // isVisibleTo asks whether the option would show if the main window did, so the answer
        // stays true while that window is hidden behind the mini-bar. Plain isVisible would turn
        // false for every option then.
        g.modeShown[option] = modeOption(f, option)->isVisibleTo(&f);
    }
    g.signal = 0;
    for (int option : {5, 6, 7}) {
        if (modeOption(f, option)->isChecked())
            g.signal = option;
    }
    g.box = f.Text1->text();
    g.boxShown = f.Text1->isVisibleTo(&f);
    g.running = f.Timer1->isEnabled();
    g.mainShown = f.isVisible();
    g.messageOpen = openBox() != nullptr;
    // Without a mini-bar its four fields keep the defaults of Game, and differences compares them
    // all the same, so the model must hold those defaults too whenever it has no mini-bar.
    if (windows::Form3 *mini = program.miniBar()) {
        g.miniExists = true;
        g.miniShown = mini->isVisible();
        g.miniMinutes = mini->Label3->text();
        g.miniSeconds = mini->Label4->text();
    }
    g.soundWindowExists = program.program->windows().existingForm4() != nullptr;
    return g;
}

QString differences(const Game &expected, const Game &actual)
{
    QString report;
    // The three texts go into one arg call, which fills all places in a single pass. Chained calls
    // would treat a "%1" inside a shown text as another place to fill.
    const auto field = [&](const char *name, const QString &e, const QString &a) {
        if (e != a)
            report += QStringLiteral("  %1: expected \"%2\", shown \"%3\"\n")
                          .arg(QLatin1String(name), e, a);
    };
    field("minutes", expected.minutes, actual.minutes);
    field("seconds", expected.seconds, actual.seconds);
    field("clock", expected.clock, actual.clock);
    field("mode", QString::number(expected.mode), QString::number(actual.mode));
    field("signal", QString::number(expected.signal), QString::number(actual.signal));
    // The temporary behind qPrintable lives until the field call ends, which is long enough
    // because field copies the name into the report straight away.
    for (int option : {1, 2, 3, 4, 8})
        field(qPrintable(QStringLiteral("Option%1 shown").arg(option)),
              yesNo(expected.modeShown[option]), yesNo(actual.modeShown[option]));
    field("custom box", expected.box, actual.box);
    field("custom box shown", yesNo(expected.boxShown), yesNo(actual.boxShown));
    field("running", yesNo(expected.running), yesNo(actual.running));
    field("main window shown", yesNo(expected.mainShown), yesNo(actual.mainShown));
    field("message open", yesNo(expected.messageOpen), yesNo(actual.messageOpen));
    field("mini-bar exists", yesNo(expected.miniExists), yesNo(actual.miniExists));
    field("mini-bar shown", yesNo(expected.miniShown), yesNo(actual.miniShown));
    field("mini-bar minutes", expected.miniMinutes, actual.miniMinutes);
    field("mini-bar seconds", expected.miniSeconds, actual.miniSeconds);
    field("sound window exists", yesNo(expected.soundWindowExists),
          yesNo(actual.soundWindowExists));
    return report;
}

// An action whose control can't be reached is dropped silently. These conditions have to match
// those of the model's overload below: if one side acts and the other doesn't, the step reports a
// difference that comes from the test itself.
void apply(fake::GameFixture &program, const Action &action)
{
    windows::Form1 &f = program.form1();
    using fake::GameFixture;
    // Worked out before the switch, so it describes the moment the action comes due, not what the
    // click then brings about.
    const bool mainUsable = f.isVisible() && !openBox();
    switch (action.kind) {
    case Kind::Wait:
        break;
    case Kind::Start:
        if (mainUsable)
            GameFixture::click(f.Command1);
        break;
    case Kind::Stop:
        if (mainUsable)
            GameFixture::click(f.Command5);
        break;
    case Kind::Mode:
    case Kind::Signal:
        if (mainUsable && modeOption(f, action.option)->isVisible())
            GameFixture::click(modeOption(f, action.option));
        break;
    case Kind::Type:
    case Kind::Backspace:
    case Kind::Clear:
        if (mainUsable && f.Text1->isVisible()) {
            // The click gives the box the focus, as a user's would, but may leave the cursor
            // anywhere in the text.
            QTest::mouseClick(f.Text1, Qt::LeftButton);
            if (action.kind == Kind::Clear) {
                QTest::keyClick(f.Text1, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClick(f.Text1, Qt::Key_Delete);
            } else {
                // Moves the cursor to the end, because the model's typing and backspace calls take
                // no cursor position. Without it the result would depend on where the click
                // landed.
                QTest::keyClick(f.Text1, Qt::Key_End);
                if (action.kind == Kind::Backspace)
                    QTest::keyClick(f.Text1, Qt::Key_Backspace);
                else
                    QTest::keyClicks(f.Text1, action.text);
            }
        }
        break;
    case Kind::MiniBar:
        if (mainUsable)
            GameFixture::click(f.Command4);
        break;
    case Kind::Full:
        // The mini-bar's own actions don't ask for the main window to be visible, only for the bar
        // to be shown and no message to be open.
        if (program.miniBar() && program.miniBar()->isVisible() && !openBox())
            GameFixture::click(program.miniBar()->Command1);
        break;
    case Kind::CloseMiniBar:
        if (program.miniBar() && program.miniBar()->isVisible() && !openBox())
            program.miniBar()->close();
        break;
    case Kind::ToggleBeep:
        if (mainUsable)
            GameFixture::click(f.Command10);
        break;
    case Kind::CloseSoundWindow:
        if (auto sound = program.program->windows().existingForm4(); sound && !openBox())
            sound->close();
        break;
    case Kind::Message:
        if (mainUsable)
            GameFixture::click(messageButton(f, action.option));
        break;
    case Kind::Ok:
        // The one action that needs an open message; the others, Wait aside, are held back by it.
        if (QMessageBox *box = openBox())
            GameFixture::click(box->button(QMessageBox::Ok));
        break;
    }
}

void apply(GameModel &model, const Action &action)
{
    const Game &g = model.game();
    const bool mainUsable = g.mainShown && !g.messageOpen;
    switch (action.kind) {
    case Kind::Wait:
        break;
    case Kind::Start:
        if (mainUsable)
            model.clickStart();
        break;
    case Kind::Stop:
        if (mainUsable)
            model.clickStop();
        break;
    case Kind::Mode:
        // The option indexes modeShown directly, so it must be one of the mode numbers that
        // observe fills in.
        if (mainUsable && g.modeShown[action.option])
            model.clickMode(action.option);
        break;
    case Kind::Signal:
        // No visibility check for the option here, unlike for modes: the model takes the signal
        // options to be reachable whenever the main window is.
        if (mainUsable)
            model.clickSignal(action.option);
        break;
    case Kind::Type:
        if (mainUsable && g.boxShown)
            model.typeInBox(action.text);
        break;
    case Kind::Backspace:
        if (mainUsable && g.boxShown)
            model.backspaceInBox();
        break;
    case Kind::Clear:
        if (mainUsable && g.boxShown)
            model.clearBox();
        break;
    case Kind::MiniBar:
        if (mainUsable)
            model.clickMiniBar();
        break;
    case Kind::Full:
        if (g.miniShown && !g.messageOpen)
            model.clickFull();
        break;
    case Kind::CloseMiniBar:
        if (g.miniShown && !g.messageOpen)
            model.closeMiniBar();
        break;
    case Kind::ToggleBeep:
        if (mainUsable)
            model.clickToggleBeep();
        break;
    case Kind::CloseSoundWindow:
        if (g.soundWindowExists && !g.messageOpen)
            model.closeSoundWindow();
        break;
    case Kind::Message:
        if (mainUsable)
            model.clickMessageButton();
        // The button's number isn't passed on, so the model treats all the message buttons alike.
        break;
    case Kind::Ok:
        if (g.messageOpen)
            model.clickOk();
        break;
    }
}

// Two grids are avoided: whole seconds from zero and whole seconds from the model's grid origin.
// With an origin of 1 ns, a time of exactly 3 s moves to 3 s + 1 ns, which lies on the second
// grid, and then to 3 s + 2 ns. Two nudges are the most it can take.
Nanos avoidTimerInstants(Nanos at, const GameModel &model)
{
    while (at % kSecond == 0 || (at - model.gridOrigin()) % kSecond == 0)
        ++at;
    return at;
}

namespace {
// Returns its argument so that the restart can take place inside the constructor's initializer
// list.
fake::GameFixture &restarted(fake::GameFixture &program)
{
    program.tearDown();
    program.setUp();
    return program;
}
} // namespace

// Members are initialized in the order of their declaration, so m_program must stay declared
// before m_model: the program has to be restarted before its current time is read for the model.
SideBySide::SideBySide(fake::GameFixture &program)
    : m_program(restarted(program))
    , m_model(Sound_Engine::DRINK_WAV_PATH, program.platform.currentTime())
{
}

QString SideBySide::step(Action &action)
{
    // Time can't go back, so a recorded time already passed becomes now. With the clock at 7 s, an
    // action recorded at 5 s runs at 7 s, plus any nudge off the timer instants.
    const Nanos wanted
        = action.at >= 0 ? std::max(action.at, m_model.now()) : m_model.now() + action.delay;
    const Nanos at = avoidTimerInstants(wanted, m_model);
    action.at = at;
    // Scheduled before the clock advances, so that the action arrives as an event at its own
    // moment, even if the program is busy handling events then. The callbacks on both sides hold
    // the action by reference, so it must outlive them.
    m_program.platform.at(fake::Instant(at), [this, &action] { apply(m_program, action); });
    m_program.platform.advanceTo(fake::Instant(at));
    m_model.at(at, [this, &action] { apply(m_model, action); });
    m_model.advanceTo(at);

    QString report = differences(m_model.game(), observe(m_program));
    // Both clocks must stop at the same nanosecond, since the next step works out its time from
    // the model's clock alone.
    if (m_program.platform.now().count() != m_model.now())
        report += QStringLiteral("  time: expected %1 ns, program at %2 ns\n")
                      .arg(m_model.now())
                      .arg(m_program.platform.now().count());
    const QList<fake::Sound> &sounds = m_program.platform.sounds();
    const QList<Heard> &expected = m_model.heard();
    // Starts after the sounds already matched up and runs to the end of the longer list, so a
    // missing or extra sound is set against "nothing". With 3 compared before, 5 heard and 4
    // expected, it checks the fourth and fifth, and the fifth has no counterpart.
    for (qsizetype s = m_heard; s < std::max(sounds.size(), expected.size()); ++s) {
        const QString e = s < expected.size()
            ? QStringLiteral("%1 at %2 ns").arg(expected[s].what).arg(expected[s].at)
            : QStringLiteral("nothing");
        const QString a = s < sounds.size()
            ? QStringLiteral("%1 at %2 ns").arg(sounds[s].what).arg(sounds[s].at.count())
            : QStringLiteral("nothing");
        if (e != a) {
            report += QStringLiteral("  sound %1: expected %2, heard %3\n").arg(s + 1).arg(e, a);
            // One missing sound shifts all that follow, so only the first mismatch is told.
            break;
        }
    }
    // Sounds that both sides have aren't compared again, while a surplus one is: with 5 heard and
    // 4 expected this becomes 4, and the next step looks at the fifth sound once more.
    m_heard = std::min(sounds.size(), expected.size());
    return report;
}

qsizetype replay(const QList<Action> &actions, fake::GameFixture &program, QString *report)
{
    SideBySide sides(program);
    for (qsizetype i = 0; i < actions.size(); ++i) {
        // Works on a copy because step writes the time into its action; the caller's list keeps
        // what it had. The report is likewise written only when a disagreement is found.
        Action action = actions[i];
        const QString differ = sides.step(action);
        if (!differ.isEmpty()) {
            if (report)
                *report = differ;
            return i;
        }
    }
    return -1;
}

// The list passed in should already fail and carry recorded times, for dropping an action that has
// only a delay would move all later ones earlier. Any disagreement counts as failing, even one
// unlike the first. The time budget is checked between replays, so the last replay can run past
// it.
QList<Action> shrink(QList<Action> failing, fake::GameFixture &program, double seconds)
{
    QElapsedTimer budget;
    budget.start();
    // Delta debugging: drop ever smaller chunks while the rest still fails.
    for (qsizetype chunk = failing.size() / 2; chunk >= 1 && budget.elapsed() < seconds * 1000;) {
        bool dropped = false;
        for (qsizetype start = 0; start < failing.size() && budget.elapsed() < seconds * 1000;) {
            QList<Action> candidate = failing;
            candidate.remove(start, std::min(chunk, candidate.size() - start));
            const qsizetype failedAt = replay(candidate, program);
            if (failedAt >= 0) {
                // What came after the disagreement isn't needed, so it goes as well. From 8
                // actions with a chunk of 4, a candidate of the last 4 that fails at index 1
                // leaves just 2. start stays put, since the following actions have moved into its
                // place.
                failing = candidate.first(failedAt + 1);
                dropped = true;
            } else {
                start += chunk;
            }
        }
        // The same chunk size gets another pass after any success, because a drop can make others
        // possible. Each drop shortens the list, so the loop ends; a list of fewer than two
        // actions is returned as it is.
        if (!dropped)
            chunk /= 2;
    }
    return failing;
}

Nanos Player::delay(const GameModel &model)
{
    const Game &g = model.game();
    const int roll = below(100);
    // Land inside the next minute end's pattern, where clicks and edits are handled mid-tick.
    if (roll < 25 && g.running) {
        bool ok = false;
        const double seconds = g.seconds.toDouble(&ok);
        if (ok && seconds >= 1 && seconds <= 60) {
            // The label counts down, so "10" puts the minute's end nine seconds after the next
            // tick, and "1" puts it on the next tick. A label that isn't a number from 1 to 60
            // falls through to the short waits below.
            const Nanos minuteEnd = model.nextTick() + (Nanos(seconds) - 1) * kSecond;
            const Nanos into = Nanos(below(4200)) * kMillisecond + below(1000);
            // The minute's end is kept from lying before now, then up to about 4.2 s is added.
            return std::max<Nanos>(0, minuteEnd - model.now()) + into;
        }
    }
    // The remaining rolls give mostly waits under about 1.5 s, some of up to 69 s with a fraction
    // of a millisecond added, and in 5 of 100 cases whole seconds up to 599.
    if (roll < 70)
        return Nanos(below(1500)) * kMillisecond + below(1000000);
    if (roll < 95)
        return Nanos(below(70)) * kSecond + below(1000000);
    return Nanos(below(600)) * kSecond;
}

QString Player::typing()
{
    static const char *const words[] = {"0",  "00",  "1",   "2",   "3",   "5", "9",    "10", "-3",
                                        "-0", "2,5", "2.5", "0.5", "abc", " ", "  4 ", "x",  "1e2"};
    // One draw in six gives 40 characters, about two thirds of them digits, one gives a number
    // from 0 to 99, and the other four pick from the list.
    switch (below(6)) {
    case 0: {
        QString long40;
        for (int i = 0; i < 40; ++i)
            long40 += QChar(below(3) ? '0' + below(10) : 'a' + below(26));
        return long40;
    }
    case 1:
        return QString::number(below(100));
    default:
        return QString::fromLatin1(words[below(int(std::size(words)))]);
    }
}

Action Player::next(const GameModel &model)
{
    const Game &g = model.game();
    Action action;
    // The delay and the kind are both chosen from the state as it is now, but the action runs
    // after the delay, when that state may have changed; this is why apply checks again. Adding or
    // reordering random draws changes every later action of a given seed.
    action.delay = delay(model);
    if (g.messageOpen) {
        action.kind = below(3) ? Kind::Ok : Kind::Wait;
        return action;
    }
    if (!g.mainShown) {
        // Half the rolls wait, three in ten click Full and two in ten close the mini-bar.
        const int roll = below(10);
        action.kind = roll < 5 ? Kind::Wait : roll < 8 ? Kind::Full : Kind::CloseMiniBar;
        return action;
    }
    const int roll = below(100);
    // The limits are cumulative: Start takes 12 rolls in 100, Stop the next 8, typing 18, and the
    // last 20 only wait.
    if (roll < 12) {
        action.kind = Kind::Start;
    } else if (roll < 20) {
        action.kind = Kind::Stop;
    } else if (roll < 32) {
        // Option8 is listed three times, so it comes up in three draws of seven.
        static const int modes[] = {1, 2, 3, 4, 8, 8, 8};
        action.kind = Kind::Mode;
        action.option = modes[below(7)];
    } else if (roll < 40) {
        action.kind = Kind::Signal;
        action.option = 5 + below(3);
    } else if (roll < 58) {
        action.kind = Kind::Type;
        action.text = typing();
    } else if (roll < 63) {
        action.kind = Kind::Backspace;
    } else if (roll < 68) {
        action.kind = Kind::Clear;
    } else if (roll < 72) {
        action.kind = Kind::MiniBar;
    } else if (roll < 75) {
        action.kind = Kind::ToggleBeep;
    } else if (roll < 77) {
        action.kind = Kind::CloseSoundWindow;
    } else if (roll < 80) {
        action.kind = Kind::Message;
        // Gives 0 to 4, where 4 reaches the default case of messageButton.
        action.option = below(5);
    } else {
        action.kind = Kind::Wait;
    }
    return action;
}

} // namespace model
