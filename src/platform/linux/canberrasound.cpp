// libcanberra behind the alert sound and the WAV player, on a thread of its own.
#include "canberrasound.h"

#include "identity.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QWidget>

#include <canberra.h>

#include <cstdio>
#include <mutex>

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The WAV player owns one id so that a new file replaces the one still playing; every beep gets
// an id of its own so that overlapping beeps mix instead of cutting each other off.
constexpr unsigned kWavId = 1;
constexpr unsigned kFirstBeepId = 2;

// A lost server is looked for again at most this often, however many beeps ask for it.
constexpr auto kReconnectInterval = 3s;
// A link busy for longer than this on one call is taken for a server that does not answer.
constexpr auto kStalled = 100ms;
// A sound that would start this late no longer belongs to its place in a pattern: drop it.
constexpr auto kTooLate = 150ms;
// How long the program's end waits for a link held up by a stalled server.
constexpr auto kExitWait = 500ms;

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

// Errors that come from the sound or its file, not from the connection to the server.
bool isAboutTheSound(int error)
{
    switch (error) {
    case CA_ERROR_NOTFOUND:
    case CA_ERROR_CORRUPT:
    case CA_ERROR_NOTSUPPORTED:
    case CA_ERROR_ACCESS:
    case CA_ERROR_TOOBIG:
    case CA_ERROR_INVALID:
    case CA_ERROR_CANCELED:
        return true;
    default:
        return false;
    }
}

qint64 sinceEpoch(SteadyClock::time_point at)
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
    using Outcome = CanberraSound::Outcome;
    using Request = CanberraSound::Request;

    explicit SoundServerLink(std::shared_ptr<SoundLinkState> state)
        : m_state(std::move(state))
    {
    }
    ~SoundServerLink() override { close(); }

    void connectToServer()
    {
        const int result = busy([this] { return open(); });
        report(Request::Connect, result == CA_SUCCESS ? Outcome::Heard : Outcome::NotHeard, true,
               result, CA_SUCCESS);
    }

    void beep(SteadyClock::time_point requested, bool fellBack)
    {
        const unsigned id = m_nextBeepId;
        m_nextBeepId = m_nextBeepId == ~0u ? kFirstBeepId : m_nextBeepId + 1;
        run(Request::Beep, requested, fellBack, id, [this, id] {
            return ca_context_play(m_context, id, CA_PROP_EVENT_ID, "bell",
                                   CA_PROP_EVENT_DESCRIPTION, "Drink", nullptr);
        });
    }

    void play(const QString &path, SteadyClock::time_point requested, bool fellBack)
    {
        if (!looksLikeWav(path)) {
            report(Request::Wav, Outcome::Nothing, fellBack, CA_SUCCESS, CA_SUCCESS);
            return;
        }
        const QByteArray file = QFile::encodeName(path);
        run(Request::Wav, requested, fellBack, kWavId, [this, file] {
            ca_context_cancel(m_context, kWavId);
            return ca_context_play(m_context, kWavId, CA_PROP_MEDIA_FILENAME, file.constData(),
                                   nullptr);
        });
    }

    void setTheme(const QByteArray &theme)
    {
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
    // (if an attempt is due) and plays once more through the new one.
    template<typename Play>
    void run(Request request, SteadyClock::time_point requested, bool fellBack, unsigned id,
             Play play)
    {
        if (m_state->ending)
            return;
        if (SteadyClock::now() - requested > kTooLate) {
            report(request, Outcome::TooLate, fellBack, CA_SUCCESS, CA_SUCCESS);
            return;
        }
        int result = CA_ERROR_STATE;
        int lost = CA_SUCCESS; // why the connection we had turned out to be gone
        if (m_context) {
            result = busy(play);
            if (result != CA_SUCCESS && !isAboutTheSound(result)) {
                lost = result;
                close();
            }
        }
        if (!m_context && SteadyClock::now() - m_lastAttempt >= kReconnectInterval) {
            result = busy([this] { return open(); });
            if (result == CA_SUCCESS)
                result = busy(play);
        }
        if (result == CA_SUCCESS && SteadyClock::now() - requested > kTooLate) {
            // The server was held up while the call waited: the sound would come out of place.
            ca_context_cancel(m_context, id);
            report(request, Outcome::CutOff, fellBack, CA_SUCCESS, lost);
            return;
        }
        const Outcome outcome = result == CA_SUCCESS ? Outcome::Heard
            : isAboutTheSound(result) && m_context   ? Outcome::Nothing
                                                     : Outcome::NotHeard;
        report(request, outcome, fellBack, result, lost);
    }

    int open()
    {
        m_lastAttempt = SteadyClock::now();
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
        if (!m_theme.isEmpty())
            ca_context_change_props(m_context, CA_PROP_CANBERRA_XDG_THEME_NAME, m_theme.constData(),
                                    nullptr);
        // Upload the bell now so the first beep of a game starts as promptly as the others.
        return ca_context_cache(m_context, CA_PROP_EVENT_ID, "bell", nullptr);
    }

    // Runs one call to the server with the window's thread able to see how long it takes.
    template<typename Call> int busy(Call call)
    {
        m_state->busySince = sinceEpoch(SteadyClock::now());
        const int result = call();
        m_state->busySince = 0;
        return result;
    }

    // Hands the outcome of one request to the sound output, on its own thread. \a result is
    // the last call's, \a lost why the connection the link had turned out to be gone.
    void report(Request request, Outcome outcome, bool fellBack, int result, int lost)
    {
        const auto text = [](int error) {
            return error == CA_SUCCESS ? QString() : QString::fromUtf8(ca_strerror(error));
        };
        const CanberraSound::Report report{request, outcome, fellBack, text(result), text(lost)};
        const std::lock_guard lock(m_state->mutex);
        if (CanberraSound *owner = m_state->owner) {
            QMetaObject::invokeMethod(
                owner, [owner, report] { owner->take(report); }, Qt::QueuedConnection);
        }
    }

    std::shared_ptr<SoundLinkState> m_state;
    ca_context *m_context = nullptr;
    QByteArray m_theme;
    unsigned m_nextBeepId = kFirstBeepId;
    SteadyClock::time_point m_lastAttempt{};
};

CanberraSound::CanberraSound()
    : m_thread(new QThread)
    , m_state(std::make_shared<SoundLinkState>())
{
    m_state->owner = this;
    m_link = new SoundServerLink(m_state);
    m_thread->setObjectName(QStringLiteral("sound"));
    m_link->moveToThread(m_thread);
    m_thread->start();
}

CanberraSound::~CanberraSound()
{
    m_state->ending = true;
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->owner = nullptr;
    }
    // Closed on its own thread, after the requests still queued, which now play nothing.
    QMetaObject::invokeMethod(m_link, [link = m_link] {
        link->close();
        QThread::currentThread()->quit();
    });
    if (m_thread->wait(QDeadlineTimer(kExitWait))) {
        delete m_link;
        delete m_thread;
    }
    // Otherwise a stalled server holds the link in a call; the program is ending, and the thread
    // and the link are left to go with it rather than be destroyed under the call.
}

void CanberraSound::reachServer()
{
    QMetaObject::invokeMethod(m_link, [link = m_link] { link->connectToServer(); });
}

void CanberraSound::beep()
{
    send(Request::Beep, {});
}

void CanberraSound::play(const QString &path)
{
    send(Request::Wav, path);
}

void CanberraSound::setTheme(const QString &theme)
{
    QMetaObject::invokeMethod(m_link,
                              [link = m_link, theme = theme.toUtf8()] { link->setTheme(theme); });
}

void CanberraSound::send(Request request, const QString &path)
{
    const bool fellBack = !serverAnswers();
    if (fellBack)
        standIn(request);
    const auto now = SteadyClock::now();
    if (request == Request::Beep)
        QMetaObject::invokeMethod(m_link,
                                  [link = m_link, now, fellBack] { link->beep(now, fellBack); });
    else
        QMetaObject::invokeMethod(
            m_link, [link = m_link, path, now, fellBack] { link->play(path, now, fellBack); });
}

bool CanberraSound::serverAnswers()
{
    const qint64 busySince = m_state->busySince;
    if (busySince
        && sinceEpoch(SteadyClock::now()) - busySince > std::chrono::nanoseconds(kStalled).count())
        setServerAnswers(false, QStringLiteral("it does not answer"));
    return m_answers;
}

void CanberraSound::take(const Report &report)
{
    // A connection found gone is a loss, even when a new one at once carried the sound.
    if (!report.lostBecause.isEmpty())
        setServerAnswers(false, report.lostBecause);
    if (report.outcome == Outcome::Heard || report.outcome == Outcome::CutOff) {
        setServerAnswers(true, {});
    } else if (report.outcome == Outcome::NotHeard) {
        setServerAnswers(false, report.why);
        if (!report.fellBack && report.request != Request::Connect)
            standIn(report.request);
    }
}

void CanberraSound::setServerAnswers(bool answers, const QString &why)
{
    if (answers == m_answers) {
        m_everAnswered |= answers;
        return;
    }
    m_answers = answers;
    if (answers)
        std::fprintf(stderr, "brimtide: the sound server answers again; beeps play through it\n");
    else if (m_everAnswered)
        std::fprintf(stderr,
                     "brimtide: lost the sound server (%s); beeping with the desktop's bell until "
                     "it answers again\n",
                     qPrintable(why));
    else
        std::fprintf(stderr, "brimtide: no sound server (%s); beeping with the desktop's bell\n",
                     qPrintable(why));
    m_everAnswered |= answers;
}

void CanberraSound::standIn(Request request)
{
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
