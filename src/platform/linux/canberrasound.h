// The real sound output: libcanberra on a thread of its own, with the desktop's bell and an
// urgency hint when no sound server answers.
#pragma once

#include "platform/sound.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

class QThread;

namespace platform {

class SoundServerLink;
struct SoundLinkState;
namespace soundlink {
class Status;
struct Action;
struct Report;
enum class Request;
} // namespace soundlink

/// Beeps with the sound theme's "bell" event (the user's alert sound) and plays WAV files by name
/// through the sound server.
///
/// Every call to the server is made on a thread of its own, so a slow, stalled or restarting
/// server never holds the windows: beep() and play() only hand the request over and return.
/// When the connection is lost, the first request after a server answers again reconnects and
/// plays through it; attempts are at most one every few seconds. While no server answers, beeps
/// fall back to the desktop's bell, and every signal also asks for the players' attention with
/// the windows' urgency hint, since the bell usually goes through the same server. Losing the
/// server and finding it again are each said once on standard error, and so is a server that
/// cannot play the bell.
///
/// It lives as long as the program: its destruction is the program's end.
class CanberraSound final : public QObject, public AlertSound, public WavPlayer
{
public:
    CanberraSound();
    /// Waits for the sound thread until half a second after beginEnding(). A call that a
    /// stalled server still holds then ends the process at once, with status 0 (or failure
    /// while an exception is on its way).
    ~CanberraSound() override;

    /// Connects to the sound server, so that the first beep starts as promptly as the others.
    /// A beep asked for before connects first.
    void reachServer();
    void beep(Instant until) override;
    void play(const QString &path, Instant until) override;
    /// Beeps from the sound theme called \a theme from now on (the freedesktop theme until then).
    void setTheme(const QString &theme);
    /// The program is ending: nothing more is heard, and the sound thread starts closing, so
    /// that its wait overlaps whatever else the end waits for.
    void beginEnding();

private:
    friend class SoundServerLink;

    void take(const soundlink::Report &report, quint64 sequence);
    void send(soundlink::Request request, const QString &path);
    void act(const soundlink::Action &action, soundlink::Request request);
    /// When the link's current call began; none while it is idle.
    std::optional<std::chrono::steady_clock::time_point> busySince() const;

    // The thread is declared first so that it outlives the link that runs on it.
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<SoundServerLink> m_link;
    std::shared_ptr<SoundLinkState> m_state;
    std::unique_ptr<soundlink::Status> m_status;
    std::optional<std::chrono::steady_clock::time_point> m_endBy;
    // Requests are numbered as they are sent; the link reports them in the same order.
    quint64 m_sent = 0;
    quint64 m_reported = 0;
    quint64 m_stoodInFor = 0; // the last request the bell stood in for while it was held
};

} // namespace platform
