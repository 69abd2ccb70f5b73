// The whole program on fake platform services, driven as a user would drive it.
#pragma once

#include "fakeplatform.h"

#include "app/program.h"
#include "platform/gridtimer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <memory>

namespace fake {

/// Keeps the offscreen platform's notes that it cannot raise windows out of the test output.
inline void quietOffscreenNotes()
{
    static const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            if (!message.startsWith(QLatin1String("This plugin does not support")))
                previous(type, context, message);
        });
}

class GameFixture
{
public:
    /// Installs the fakes and starts a fresh program with its main window shown, the wall clock
    /// reading \a dayStart.
    void setUp(QTime dayStart = QTime(12, 0))
    {
        quietOffscreenNotes();
        platform.reset();
        platform.setTimeOfDay(dayStart);
        platform.install();
        program = std::make_unique<app::Program>();
        program->start();
    }
    /// Removes the program and the fakes. A message box still open means the test met one it did
    /// not expect: it is closed, and the test fails.
    void tearDown()
    {
        QMessageBox *box = openMessageBox();
        if (box)
            box->close();
        program.reset();
        platform.uninstall();
        QVERIFY2(!box, "a test met a message box it did not expect");
    }

    /// The message box the user would have to answer now, if any.
    static QMessageBox *openMessageBox()
    {
        return qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    }

    windows::Form1 &form1() { return *program->windows().form1(); }
    windows::Form3 *miniBar() { return program->windows().existingForm3(); }

    static void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    /// Replaces the text of \a box by typing: select all, delete, then the keys of \a text.
    static void retype(QLineEdit *box, const QString &text)
    {
        box->setFocus();
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, text);
    }

    /// Lets \a seconds pass in virtual time.
    void wait(double seconds)
    {
        platform.advance(std::chrono::round<Instant>(std::chrono::duration<double>(seconds)));
    }
    /// Virtual time in seconds since the program started.
    double seconds() const { return std::chrono::duration<double>(platform.now()).count(); }

    bool running() { return form1().Timer1->isEnabled(); }
    QString minutes() { return form1().Label3->text(); }
    QString secondsLeft() { return form1().Label4->text(); }

    /// Start times, in milliseconds since the program started, of the beeps heard since sound
    /// number \a first.
    QList<qint64> beepTimes(qsizetype first = 0) const
    {
        QList<qint64> times;
        for (const Sound &sound : platform.soundsSince(first)) {
            if (sound.what == QLatin1String("beep"))
                times.append(
                    std::chrono::duration_cast<std::chrono::milliseconds>(sound.at).count());
        }
        return times;
    }

    /// The beep times of a pattern of \a count beeps \a gapMs apart, starting at \a startMs.
    static QList<qint64> pattern(qint64 startMs, int count, qint64 gapMs)
    {
        QList<qint64> times;
        for (int i = 0; i < count; ++i)
            times.append(startMs + i * gapMs);
        return times;
    }

    FakePlatform platform;
    std::unique_ptr<app::Program> program;
};

} // namespace fake
