// The sound output: requests handed to the sound thread, the bell standing in on the window's.
#include "soundoutput.h"

#include "qtclocks.h"
#include "soundserverlink.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace platform {

using namespace soundlink;

namespace {

// How long the program's end waits for a link held up by a stalled server.
constexpr std::chrono::milliseconds kExitWait{500};

} // namespace

/// What the window's thread and the sound thread share: where the link reports, and whether the
/// program is ending.
struct SoundOutputShared
{
    std::atomic<bool> ending{false}; // nothing more is to be heard
    std::mutex mutex;                // guards owner
    SoundOutput *owner = nullptr;    // null once the sound output is gone
};

/// The server and the link, on the sound thread, which alone calls them.
class SoundLinkHost final : public QObject
{
public:
    SoundLinkHost(std::unique_ptr<SoundServer> server, const MonotonicClock &clock,
                  std::shared_ptr<SoundOutputShared> shared)
        : m_server(std::move(server))
        , m_shared(std::move(shared))
        , m_link(*m_server, clock, [this](const Report &report, quint64 sequence) {
            // Handed to the sound output on its own thread, if it is still there.
            const std::lock_guard lock(m_shared->mutex);
            if (SoundOutput *owner = m_shared->owner) {
                QMetaObject::invokeMethod(
                    owner, [owner, report, sequence] { owner->m_requests.take(report, sequence); },
                    Qt::QueuedConnection);
            }
        })
    {
    }
    ~SoundLinkHost() override { m_link.close(); }

    bool ending() const { return m_shared->ending; }
    SoundServerLink &link() { return m_link; }

private:
    std::unique_ptr<SoundServer> m_server;
    std::shared_ptr<SoundOutputShared> m_shared;
    SoundServerLink m_link;
};

SoundOutput::SoundOutput(std::unique_ptr<SoundServer> server, MonotonicClock &clock)
    : m_clock(clock)
    , m_thread(std::make_unique<QThread>())
    , m_shared(std::make_shared<SoundOutputShared>())
    , m_requests(clock, [this](Request request, const Action &action) { act(action, request); })
{
    m_shared->owner = this;
    m_host = std::make_unique<SoundLinkHost>(std::move(server), clock, m_shared);
    m_thread->setObjectName(QStringLiteral("sound"));
    m_host->moveToThread(m_thread.get());
    m_thread->start();
}

void SoundOutput::beginEnding()
{
    if (m_endBy)
        return;
    m_endBy = m_clock.now() + kExitWait;
    m_shared->ending = true;
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->owner = nullptr;
    }
    m_requests.clear();
    // Closed on its own thread, after the requests still queued, which now play nothing.
    QMetaObject::invokeMethod(m_host.get(), [host = m_host.get()] {
        host->link().close();
        QThread::currentThread()->quit();
    });
}

SoundOutput::~SoundOutput()
{
    beginEnding();
    const int left = millisecondsUntil(*m_endBy, m_clock.now());
    if (m_thread->wait(QDeadlineTimer(left)))
        return;
    // A stalled server still holds the link in a call. Destroying the link under it would
    // crash, and the rest of the teardown would run Qt's under a thread that wakes whenever the
    // server answers: the program ends here, with everything it wrote flushed, as it would have.
    (void)m_host.release();
    (void)m_thread.release();
    std::fflush(nullptr);
    std::_Exit(std::uncaught_exceptions() ? EXIT_FAILURE : EXIT_SUCCESS);
}

void SoundOutput::reachServer()
{
    QMetaObject::invokeMethod(m_host.get(), [host = m_host.get()] {
        if (!host->ending())
            host->link().connect();
    });
}

void SoundOutput::beep(Instant until)
{
    send(Request::Beep, {}, until);
}

void SoundOutput::play(const QString &path, Instant until)
{
    send(Request::Wav, path, until);
}

void SoundOutput::onSoundThread(std::function<void()> call)
{
    QMetaObject::invokeMethod(m_host.get(), [host = m_host.get(), call = std::move(call)] {
        if (!host->ending())
            call();
    });
}

void SoundOutput::send(Request request, const QString &path, Instant until)
{
    if (m_endBy)
        return;
    const SoundJob job = m_requests.send(request, path, until);
    QMetaObject::invokeMethod(m_host.get(), [host = m_host.get(), job] {
        if (!host->ending())
            host->link().run(job);
    });
}

void SoundOutput::act(const Action &action, Request request)
{
    for (const QString &line : action.lines)
        std::fprintf(stderr, "%s\n", qPrintable(line));
    if (!action.standIn)
        return;
    if (request == Request::Beep)
        QApplication::beep();
    // The bell usually goes through the same silent server: the windows ask for attention too.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window->isVisible())
            QApplication::alert(window);
    }
}

} // namespace platform
