#include "countdown.h"

#include "platform/gridtimer.h"
#include "platform/numbertext.h"
#include "platform/services.h"
#include "signals/signals.h"
#include "signals/sound_engine.h"
#include "windows/windows.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace game {

namespace {

const QString kZero = QStringLiteral("0");
const QString kFullMinute = QStringLiteral("60");

// Takes one off a counter. A text that is no number (the custom box accepts anything) is left as
// it is: the game goes on signalling every minute until Stop or a number in the box.
void countDown(QLabel *counter)
{
    if (const auto value = platform::toNumber(counter->text()))
        counter->setText(platform::toText(*value - 1));
}

// After a beep pattern: whether the program ended while it played, so the rest of this tick
// must not touch the windows any more.
bool programEnded()
{
    return platform::eventPump().isQuitting();
}

} // namespace

Countdown::Countdown(windows::Windows &windows, QObject *parent)
    : QObject(parent)
    , m_windows(windows)
{
    windows::Form1 &f = form();
    connect(f.Command1, &QPushButton::clicked, this, &Countdown::Start);
    connect(f.Command5, &QPushButton::clicked, this, &Countdown::Stop);
    connect(f.Timer1, &platform::GridTimer::timeout, this, &Countdown::Tick);
    connect(f.Text1, &QLineEdit::textChanged, this, &Countdown::CustomMinutesChanged);
    // Chosen by a click, by the keyboard or by a screen reader's toggle, which clicks nothing:
    // every way of choosing the custom game shows its box.
    connect(f.Option8, &QRadioButton::toggled, this, &Countdown::CustomOptionChosen);
}

windows::Form1 &Countdown::form() const
{
    return *m_windows.form1();
}

// Zero is the text "0" and nothing else: "00", "0.0" and " 0" keep a game running.
bool Countdown::secondsAreZero() const
{
    return form().Label4->text() == kZero;
}

bool Countdown::minutesAreZero() const
{
    return form().Label3->text() == kZero;
}

void Countdown::Start()
{
    windows::Form1 &f = form();
    const std::pair<QRadioButton *, const char *> fixedModes[]
        = {{f.Option1, "60"}, {f.Option2, "30"}, {f.Option3, "15"}, {f.Option4, "90"}};
    for (const auto &[option, minutes] : fixedModes) {
        if (option->isChecked())
            f.Label3->setText(QString::fromLatin1(minutes));
    }
    for (QRadioButton *option : {f.Option1, f.Option2, f.Option3, f.Option4, f.Option8}) {
        if (!option->isChecked())
            option->setVisible(false);
    }
    f.Text1->setVisible(f.Option8->isChecked());
    f.Timer1->setEnabled(true);
}

void Countdown::Tick()
{
    windows::Form1 &f = form();
    countDown(f.Label4);

    // The minute's signal. Each test reads the options again: the user may change the signal
    // while a pattern plays.
    if (secondsAreZero() && f.Option6->isChecked()) {
        Signals::BeepTenTimes();
        if (programEnded())
            return;
    }
    if (secondsAreZero() && f.Option5->isChecked()) {
        Signals::BeepFiveTimes();
        if (programEnded())
            return;
    }
    if (secondsAreZero() && f.Option7->isChecked())
        Sound_Engine::PlaySound(Sound_Engine::DRINK_WAV_PATH);

    if (secondsAreZero())
        countDown(f.Label3);

    // The end test runs on every tick, so minutes that already read "0" end the game now.
    if (minutesAreZero())
        f.Timer1->setEnabled(false);
    for (int alarm = 0; alarm < 2; ++alarm) {
        if (minutesAreZero()) {
            Signals::BeepTenTimes();
            if (programEnded())
                return;
        }
    }

    if (secondsAreZero())
        f.Label4->setText(kFullMinute);

    windows::Form3 *miniBar = m_windows.form3();
    miniBar->Label3->setText(f.Label3->text());
    miniBar->Label4->setText(f.Label4->text());
}

void Countdown::Stop()
{
    windows::Form1 &f = form();
    f.Timer1->setEnabled(false);
    for (QRadioButton *option : {f.Option1, f.Option2, f.Option3, f.Option4, f.Option8})
        option->setVisible(true);
    f.Text1->setVisible(true);
    f.Label4->setText(kFullMinute);
    m_windows.form3()->Label4->setText(kFullMinute);
}

void Countdown::CustomMinutesChanged()
{
    windows::Form1 &f = form();
    f.Label3->setText(f.Text1->text());
}

void Countdown::CustomOptionChosen()
{
    windows::Form1 &f = form();
    if (f.Option8->isChecked())
        f.Text1->setVisible(true);
}

} // namespace game
