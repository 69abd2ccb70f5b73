// libcanberra behind the alert sound and the WAV player, on a thread of its own.
#include "canberrasound.h"

#include "soundlink.h"

#include "identity.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <canberra.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <type_traits>

namespace platform {

using namespace soundlink;

namespace {

// The WAV player owns one id so that a new file replaces the one still playing; every beep gets
// an id of its own so that overlapping beeps mix instead of cutting each other off.
constexpr unsigned kWavId = 1;
constexpr unsigned kFirstBeepId = 2;

// How long the program's end waits for a link held up by a stalled server.
constexpr std::chrono::milliseconds kExitWait{500};

// The theme every desktop has, which every other inherits from.
constexpr char kFallbackTheme[] = "freedesktop";

bool looksLikeWav(const QString &path)
{
    // Only regular files: opening a FIFO or a device would block.
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(12);
    return header.size() == 12 && header.startsWith("RIFF") && header.mid(8, 4) == "WAVE";
}

qint64 sinceEpoch(soundlink::Instant at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

} // namespace

/// What the window's thread and the link share: whether the link is in the middle of a call to
/// the server and since when, and where it reports.
struct SoundLinkState
{
    std::atomic<qint64> busySince{0}; // steady clock, in ns; 0 while the link is idle
    std::atomic<bool> ending{false};  // the program is ending: nothing more is to be heard
    std::mutex mutex;                 // guards owner
    CanberraSound *owner = nullptr;   // null once the sound output is gone
};

/// The connection to the sound server. It lives on the sound thread, which alone calls
/// libcanberra.
class SoundServerLink final : public QObject
{
public:
    explicit SoundServerLink(std::shared_ptr<SoundLinkState> state)
        : m_state(std::move(state))
    {
    }
    ~SoundServerLink() override { close(); }

    void connectToServer(soundlink::Instant requested)
    {
        if (m_state->ending)
            return;
        // A beep asked for first has connected already: a second context would be left behind
        // with its own thread.
        if (m_context) {
            report(Request::Connect, Outcome::Heard, requested);
            return;
        }
        // One that tried and failed keeps the interval between attempts.
        if (!reconnectDue(m_lastAttempt, Clock::now()))
            return;
        const int result = busy([this] { return open(); });
        report(Request::Connect, result == CA_SUCCESS ? Outcome::Heard : Outcome::NotHeard,
               requested, true, text(result));
    }

    void beep(soundlink::Instant requested, bool fellBack, quint64 sequence)
    {
        m_sequence = sequence;
        const unsigned id = m_nextBeepId;
        m_nextBeepId = m_nextBeepId == ~0u ? kFirstBeepId : m_nextBeepId + 1;
        run(Request::Beep, requested, fellBack, id, {}, [this, id](const char *theme) {
            if (theme)
                return ca_context_play(m_context, id, CA_PROP_EVENT_ID, "bell",
                                       CA_PROP_EVENT_DESCRIPTION, "Drink",
                                       CA_PROP_CANBERRA_XDG_THEME_NAME, theme, nullptr);
            return ca_context_play(m_context, id, CA_PROP_EVENT_ID, "bell",
                                   CA_PROP_EVENT_DESCRIPTION, "Drink", nullptr);
        });
    }

    void play(const QString &path, soundlink::Instant requested, bool fellBack, quint64 sequence)
    {
        m_sequence = sequence;
        const QByteArray file = QFile::encodeName(path);
        run(Request::Wav, requested, fellBack, kWavId, path, [this, file](const char *) {
            ca_context_cancel(m_context, kWavId);
            return ca_context_play(m_context, kWavId, CA_PROP_MEDIA_FILENAME, file.constData(),
                                   nullptr);
        });
    }

    void setTheme(const QByteArray &theme)
    {
        if (m_state->ending)
            return;
        m_theme = theme;
        if (m_context)
            busy([this] { return applyTheme(); });
    }

    void close()
    {
        if (m_context)
            ca_context_destroy(m_context);
        m_context = nullptr;
    }

private:
    // Plays through the server, and when the connection turns out to be gone, connects again
    // (if an attempt is due) and plays once more through the new one. play(theme) names a theme
    // to take the sound from instead of the user's, or none.
    template<typename Play>
    void run(Request request, soundlink::Instant requested, bool fellBack, unsigned id,
             const QString &path, Play play)
    {
        if (m_state->ending)
            return;
        if (tooLate(requested, Clock::now())) {
            report(request, Outcome::TooLate, requested, fellBack);
            return;
        }
        // The file is looked at under the stall watch: a home folder on a hung network share
        // holds the link as a stalled server does, and the beeps behind it fall back meanwhile.
        const auto readable
            = [this, &path] { return busy([&path] { return looksLikeWav(path); }); };
        if (request == Request::Wav && !readable()) {
            report(request, Outcome::Nothing, requested, fellBack);
            return;
        }
        const auto meaningOf = [&](int error) {
            const bool readFailed = error == CA_ERROR_IO || error == CA_ERROR_SYSTEM;
            return meaning(error, request, request != Request::Wav || !readFailed || readable());
        };
        int result = CA_ERROR_STATE;
        Meaning what = Meaning::ConnectionGone;
        const auto playOnce = [&] {
            const soundlink::Instant asked = Clock::now();
            result = busy([&] { return play(nullptr); });
            what = meaningOf(result);
            // A theme whose bell cannot be played, or whose file cannot even be read (which
            // libcanberra reports as it reports a lost server, but at once, not after a wait
            // for a server that hangs): the bell every theme inherits, before the desktop's bell
            // stands in.
            const bool unreadable = (result == CA_ERROR_IO || result == CA_ERROR_SYSTEM)
                && !stalled(asked, Clock::now());
            const bool themesFault = what == Meaning::Unplayable || unreadable;
            if (request == Request::Beep && themesFault && !m_theme.isEmpty()
                && m_theme != kFallbackTheme) {
                result = busy([&] { return play(kFallbackTheme); });
                what = meaningOf(result);
            }
        };
        int lost = CA_SUCCESS; // why the connection we had turned out to be gone
        if (m_context) {
            playOnce();
            if (what == Meaning::ConnectionGone) {
                lost = result;
                close();
            }
        }
        if (!m_context && reconnectDue(m_lastAttempt, Clock::now())) {
            result = busy([this] { return open(); });
            if (result == CA_SUCCESS) {
                playOnce();
                if (what == Meaning::ConnectionGone)
                    close();
            }
        }
        if (what == Meaning::None && tooLate(requested, Clock::now())) {
            // The server was held up while the call waited: the sound would come out of place.
            busy([this, id] { return ca_context_cancel(m_context, id); });
            report(request, Outcome::CutOff, requested, fellBack, {}, text(lost));
            return;
        }
        const Outcome outcome = what == Meaning::None ? Outcome::Heard
            : what == Meaning::ConnectionGone         ? Outcome::NotHeard
            : request == Request::Beep                ? Outcome::NotPlayed
                                                      : Outcome::Nothing;
        report(request, outcome, requested, fellBack, text(result), text(lost));
    }

    int open()
    {
        m_lastAttempt = Clock::now();
        int result = ca_context_create(&m_context);
        if (result == CA_SUCCESS) {
            // Only the sound server: the raw ALSA driver would grab the device and print its own
            // complaints when there is none.
            ca_context_set_driver(m_context, "pulse");
            ca_context_change_props(m_context, CA_PROP_APPLICATION_NAME, identity::name,
                                    CA_PROP_APPLICATION_ID, identity::appId, nullptr);
            result = ca_context_open(m_context);
        }
        if (result != CA_SUCCESS) {
            close();
            return result;
        }
        applyTheme();
        return CA_SUCCESS;
    }

    int applyTheme()
    {
        if (m_theme.isEmpty())
            return CA_SUCCESS;
        return ca_context_change_props(m_context, CA_PROP_CANBERRA_XDG_THEME_NAME,
                                       m_theme.constData(), nullptr);
    }

    // Runs one call to the server, or to the disk, with the window's thread able to see how
    // long it takes.
    template<typename Call> std::invoke_result_t<Call> busy(Call call)
    {
        m_state->busySince = sinceEpoch(Clock::now());
        const auto result = call();
        m_state->busySince = 0;
        return result;
    }

    static QString text(int error)
    {
        return error == CA_SUCCESS ? QString() : QString::fromUtf8(ca_strerror(error));
    }

    // Hands the report of one request to the sound output, on its own thread: what became of
    // it, libcanberra's error, and why the connection the link had turned out to be gone.
    void report(Request request, Outcome outcome, soundlink::Instant requested,
                bool fellBack = false, const QString &why = {}, const QString &lostBecause = {})
    {
        const Report report{request, outcome, requested, fellBack, why, lostBecause};
        const quint64 sequence = request == Request::Connect ? 0 : m_sequence;
        const std::lock_guard lock(m_state->mutex);
        if (CanberraSound *owner = m_state->owner) {
            QMetaObject::invokeMethod(
                owner, [owner, report, sequence] { owner->take(report, sequence); },
                Qt::QueuedConnection);
        }
    }

    std::shared_ptr<SoundLinkState> m_state;
    ca_context *m_context = nullptr;
    QByteArray m_theme;
    unsigned m_nextBeepId = kFirstBeepId;
    quint64 m_sequence = 0; // the request being run, as the sound output numbered it
    std::optional<soundlink::Instant> m_lastAttempt;
};

CanberraSound::CanberraSound()
    : m_thread(std::make_unique<QThread>())
    , m_state(std::make_shared<SoundLinkState>())
    , m_status(std::make_unique<Status>())
{
    m_state->owner = this;
    m_link = std::make_unique<SoundServerLink>(m_state);
    m_thread->setObjectName(QStringLiteral("sound"));
    m_link->moveToThread(m_thread.get());
    m_thread->start();
}

void CanberraSound::beginEnding()
{
    if (m_endBy)
        return;
    m_endBy = Clock::now() + kExitWait;
    m_state->ending = true;
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->owner = nullptr;
    }
    // Closed on its own thread, after the requests still queued, which now play nothing.
    QMetaObject::invokeMethod(m_link.get(), [link = m_link.get()] {
        link->close();
        QThread::currentThread()->quit();
    });
}

CanberraSound::~CanberraSound()
{
    beginEnding();
    if (m_thread->wait(QDeadlineTimer(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(*m_endBy - Clock::now(), Clock::duration::zero())))))
        return;
    // A stalled server still holds the link in a call. Destroying the link under it would
    // crash, and the rest of the teardown would run Qt's under a thread that wakes whenever the
    // server answers: the program ends here, with everything it wrote flushed, as it would have.
    (void)m_link.release();
    (void)m_thread.release();
    std::fflush(nullptr);
    std::_Exit(std::uncaught_exceptions() ? EXIT_FAILURE : EXIT_SUCCESS);
}

void CanberraSound::reachServer()
{
    QMetaObject::invokeMethod(
        m_link.get(), [link = m_link.get(), now = Clock::now()] { link->connectToServer(now); });
}

void CanberraSound::beep(platform::Instant)
{
    send(Request::Beep, {});
}

void CanberraSound::play(const QString &path, platform::Instant)
{
    send(Request::Wav, path);
}

void CanberraSound::setTheme(const QString &theme)
{
    QMetaObject::invokeMethod(
        m_link.get(), [link = m_link.get(), theme = theme.toUtf8()] { link->setTheme(theme); });
}

std::optional<soundlink::Instant> CanberraSound::busySince() const
{
    const qint64 since = m_state->busySince;
    return since ? std::optional(soundlink::Instant(std::chrono::nanoseconds(since)))
                 : std::nullopt;
}

void CanberraSound::send(Request request, const QString &path)
{
    const soundlink::Instant now = Clock::now();
    const Action action = m_status->request(busySince(), now);
    act(action, request);
    const bool fellBack = action.standIn;
    const quint64 sequence = ++m_sent;
    SoundServerLink *link = m_link.get();
    if (request == Request::Beep)
        QMetaObject::invokeMethod(
            link, [link, now, fellBack, sequence] { link->beep(now, fellBack, sequence); });
    else
        QMetaObject::invokeMethod(link, [link, path, now, fellBack, sequence] {
            link->play(path, now, fellBack, sequence);
        });
    if (fellBack)
        return;
    // The link may be held by this very request: a server that hangs just as it is asked. The
    // bell then stands in just past the stall watch's limit, not when the report comes, long
    // after the sound's moment.
    QTimer::singleShot(kStalled + std::chrono::milliseconds(10), this, [this, request, sequence] {
        if (m_reported >= sequence)
            return;
        const Action late = m_status->request(busySince(), Clock::now());
        if (!late.standIn)
            return;
        act(late, request);
        m_stoodInFor = sequence;
    });
}

void CanberraSound::take(const Report &report, quint64 sequence)
{
    Report taken = report;
    if (sequence) {
        m_reported = sequence;
        // The bell has rung for it already.
        taken.fellBack = taken.fellBack || sequence == m_stoodInFor;
    }
    act(m_status->report(taken, Clock::now()), report.request);
}

void CanberraSound::act(const Action &action, Request request)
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
