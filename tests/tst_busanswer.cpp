// An answer the program awaits from a D-Bus service at its end has a limit of its own, counted
// by the program, however long the bus holds the call: a private bus daemon, stopped.
#include "platform/linux/desktopbuses.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <limits>

class BusAnswerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void theWaitEndsAtItsOwnDeadline_data();
    void theWaitEndsAtItsOwnDeadline();

private:
    QProcess m_daemon;
    QString m_address;
};

void BusAnswerTest::initTestCase()
{
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
    QVERIFY(m_daemon.waitForStarted());
    QTRY_VERIFY(m_daemon.canReadLine());
    m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
    QVERIFY(!m_address.isEmpty());
}

void BusAnswerTest::cleanupTestCase()
{
    ::kill(pid_t(m_daemon.processId()), SIGCONT);
    m_daemon.terminate();
    m_daemon.waitForFinished();
}

void BusAnswerTest::theWaitEndsAtItsOwnDeadline_data()
{
    QTest::addColumn<bool>("daemonStopped");
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<bool>("answered");
    // The answer is there within milliseconds, and the limit is far off, so that only a wait
    // that misses the answer fails, never a busy machine: a wait that sees no answer ends at its
    // limit, past the bound below, and one that sees it too late is past that bound too.
    QTest::newRow("a bus that answers") << false << 10000 << true;
    // The call itself waits with no timeout: only the program's own limit ends the wait.
    QTest::newRow("a bus that has stopped") << true << 250 << false;
}

void BusAnswerTest::theWaitEndsAtItsOwnDeadline()
{
    QFETCH(bool, daemonStopped);
    QFETCH(int, limitMs);
    QFETCH(bool, answered);
    const QDBusConnection bus
        = QDBusConnection::connectToBus(m_address, QStringLiteral("busanswer"));
    QVERIFY(bus.isConnected());
    if (daemonStopped)
        ::kill(pid_t(m_daemon.processId()), SIGSTOP);
    const auto resume = qScopeGuard([&] { ::kill(pid_t(m_daemon.processId()), SIGCONT); });
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
    QElapsedTimer waited;
    waited.start();
    const QDeadlineTimer deadline{std::chrono::milliseconds(limitMs)};
    const QDBusPendingCall pending = bus.asyncCall(call, std::numeric_limits<int>::max());
    QCOMPARE(platform::waitForAnswer(pending, deadline), answered);
    // Well within what a wait with no limit of its own would take, however busy the machine.
    QVERIFY2(waited.elapsed() < 5000, qPrintable(QString::number(waited.elapsed())));
    if (!answered)
        QVERIFY(waited.elapsed() >= limitMs);
}

QTEST_GUILESS_MAIN(BusAnswerTest)
#include "tst_busanswer.moc"
