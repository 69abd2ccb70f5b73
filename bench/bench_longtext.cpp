// How long a countdown tick takes when the custom minutes box holds the longest text it accepts,
// against a tick with an ordinary count. Runs the real windows and countdown in virtual time, so
// only the work of the tick itself is timed.
#include "support/gamefixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <cstdio>

namespace {

struct TickTimes
{
    double ordinary;  // median over the ticks inside a minute, in microseconds
    double minuteEnd; // median over the ticks that end a minute
};

// Ticks with \a text as the minutes and "Drink WAV" as the signal, whose fake player returns at
// once, so that a minute end costs only its own work: converting the minutes and copying them.
TickTimes tickMicroseconds(const QString &text, int minutes)
{
    fake::GameFixture game;
    game.setUp();
    auto &f = game.form1();
    fake::GameFixture::click(f.Option7);
    fake::GameFixture::click(f.Option8);
    f.Text1->setText(text);
    fake::GameFixture::click(f.Command1);
    QList<double> ordinary;
    QList<double> minuteEnds;
    QElapsedTimer timer;
    for (int tick = 1; tick <= minutes * 60; ++tick) {
        timer.start();
        game.wait(1);
        (tick % 60 == 0 ? minuteEnds : ordinary).append(double(timer.nsecsElapsed()) / 1000);
    }
    game.tearDown();
    std::sort(ordinary.begin(), ordinary.end());
    std::sort(minuteEnds.begin(), minuteEnds.end());
    return {ordinary[ordinary.size() / 2], minuteEnds[minuteEnds.size() / 2]};
}

void report(const char *what, const TickTimes &times)
{
    std::printf("  %-32s %9.1f us %12.1f us\n", what, times.ordinary, times.minuteEnd);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int longest = QLineEdit().maxLength();
    std::printf("median time of one countdown tick, real work in virtual time:\n");
    std::printf("  %-32s %12s %15s\n", "minutes", "ordinary", "minute end");
    report("\"60\"", tickMicroseconds(QStringLiteral("60"), 20));
    const QByteArray letters = QByteArray::number(longest) + " letters (the longest)";
    report(letters.constData(), tickMicroseconds(QString(longest, QLatin1Char('x')), 20));
    const QByteArray digits = QByteArray::number(longest) + " digits";
    report(digits.constData(), tickMicroseconds(QString(longest, QLatin1Char('7')), 20));
    return 0;
}
