// The three windows, their lifetimes and the commands that switch between them.
#pragma once

#include "form1.h"
#include "form3.h"
#include "form4.h"

#include <QObject>
#include <QPointer>
#include <QTime>

#include <memory>

namespace windows {

/// Owns the one instance of each window. The main window lives as long as the program; the
/// mini-bar and the sound window come into being hidden when first referred to and are destroyed
/// when closed, so the next reference makes a fresh one in its initial state.
class Windows : public QObject
{
    Q_OBJECT

public:
    Windows();
    ~Windows() override;

    Form1 *form1() const { return m_form1.get(); }
    /// The mini-bar, created hidden if it doesn't exist.
    Form3 *form3();
    /// The sound window, created hidden if it doesn't exist.
    Form4 *form4();
    /// The windows as they are, without creating them: null when closed or never made.
    Form3 *existingForm3() const { return m_form3; }
    Form4 *existingForm4() const { return m_form4; }

private:
    void showTimeOfDay();
    void keepTheClockOnTheSecond(const QTime &now);
    void showSoundWindow();
    void switchToMiniBar();
    void switchToFull();
    void miniBarClosing(Form3 *closed);
    void soundWindowClosing(Form4 *closed);
    void endProgram();

    std::unique_ptr<Form1> m_form1;
    QPointer<Form3> m_form3;
    QPointer<Form4> m_form4;
};

} // namespace windows
