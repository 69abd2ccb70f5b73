#include "windows.h"

#include "messages.h"

#include "platform/gridtimer.h"
#include "platform/longtimetext.h"
#include "platform/services.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace windows {

Windows::Windows()
    : m_form1(std::make_unique<Form1>())
{
    Form1 *form = m_form1.get();
    connect(form->Timer2, &platform::GridTimer::timeout, this, &Windows::showTimeOfDay);
    keepTheClockOnTheSecond(platform::timeOfDay().currentTime());

    const auto message = [this, form](QPushButton *button, QString (*text)()) {
        connect(button, &QPushButton::clicked, this, [form, text] { showMessage(form, text()); });
    };
    message(form->Command3, &messages::rules);
    message(form->Command9, &messages::help);
    message(form->Command7, &messages::contact);
    message(form->Command8, &messages::credits);
    message(form->Command11, &messages::verify);

    connect(form->Command10, &QPushButton::clicked, this, &Windows::showSoundWindow);
    connect(form->Command4, &QPushButton::clicked, this, &Windows::switchToMiniBar);
    connect(form->Command2, &QPushButton::clicked, form, &QWidget::close);
    connect(form, &Form1::closing, this, &Windows::endProgram);
}

Windows::~Windows()
{
    delete m_form3;
    delete m_form4;
}

Form3 *Windows::form3()
{
    if (!m_form3) {
        auto form = new Form3;
        connect(form->Command1, &QPushButton::clicked, this, &Windows::switchToFull);
        connect(form, &Form3::closing, this, [this, form] { miniBarClosing(form); });
        m_form3 = form;
    }
    return m_form3;
}

Form4 *Windows::form4()
{
    if (!m_form4) {
        auto form = new Form4;
        connect(form, &Form4::closing, this, [this, form] { soundWindowClosing(form); });
        m_form4 = form;
    }
    return m_form4;
}

void Windows::showTimeOfDay()
{
    const QTime now = platform::timeOfDay().currentTime();
    m_form1->Label5->setText(platform::longTimeText(now));
    keepTheClockOnTheSecond(now);
}

// The clock shows the true second only if its periods fall just after the wall clock's seconds
// begin. Timer2's grid starts wherever the program did, and the wall clock may be set or slewed
// meanwhile: when a period falls too far into its second, the next one comes sooner, just after
// the next second begins, and the ones after it a second apart again.
void Windows::keepTheClockOnTheSecond(const QTime &now)
{
    constexpr int kLateMs = 40;   // how far into its second a period may fall
    constexpr int kMarginMs = 10; // how far after the second's start the periods are set
    if (now.msec() > kLateMs)
        m_form1->Timer2->setNextPeriodIn(std::chrono::milliseconds(1000 - now.msec() + kMarginMs));
}

void Windows::showSoundWindow()
{
    Form4 *form = form4();
    // Brought back, not only shown: the user may have minimised it.
    form->setWindowState(form->windowState() & ~Qt::WindowMinimized);
    form->show();
    form->raise();
    form->activateWindow();
}

void Windows::switchToMiniBar()
{
    form3()->show();
    m_form1->hide();
}

void Windows::switchToFull()
{
    m_form1->show();
    form3()->hide();
}

void Windows::miniBarClosing(Form3 *closed)
{
    // While the program ends, the main window is closing too and must not come back.
    if (!platform::eventPump().isQuitting())
        m_form1->show();
    if (m_form3 == closed)
        m_form3 = nullptr;
    closed->deleteLater();
}

void Windows::soundWindowClosing(Form4 *closed)
{
    if (m_form4 == closed)
        m_form4 = nullptr;
    closed->deleteLater();
}

void Windows::endProgram()
{
    platform::eventPump().requestQuit();
    // The game stops with its window: no tick and no clock update comes after this.
    m_form1->Timer1->setEnabled(false);
    m_form1->Timer2->setEnabled(false);
    const auto boxes = m_form1->findChildren<QMessageBox *>();
    for (QMessageBox *box : boxes)
        box->close();
    if (m_form3)
        m_form3->close();
    if (m_form4)
        m_form4->close();
}

} // namespace windows
