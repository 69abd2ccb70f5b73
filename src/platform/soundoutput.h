// The real sound output on every system: a sound server reached on a thread of its own, with
// the desktop's bell and an urgency hint standing in for what the server does not play in time.
#pragma once

#include "monotonicclock.h"
#include "sound.h"
#include "soundlink.h"
#include "soundrequests.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace platform {

class SoundServer;
class SoundLinkHost;
struct SoundOutputShared;

/// Beeps with the user's alert sound and plays WAV files through a sound server.
///
/// Every call to the server is made on a thread of its own, so a slow, stalled or restarting
/// server never holds the windows: beep() and play() only hand the request over and return.
/// Each sound is waited for as long as it still belongs to its place: a server that answers
/// within that is heard, a little late, and nothing is said. When no answer has come shortly
/// before the place ends, the desktop's bell stands in for a beep, and the windows ask for the
/// players' attention with their urgency hint, since the bell usually goes through the same
/// server; the server's own beep is then stopped or never started. When the connection is lost,
/// a later request connects to whichever server answers then, at most once every few seconds.
/// Losing the server (gone, or not answering in time for a sound) and finding it again are each
/// said once on standard error, and so is a server that cannot play the bell.
///
/// It lives as long as the program: its destruction is the program's end.
class SoundOutput final : public QObject, public AlertSound, public WavPlayer
{
public:
    /// \a server is called on the sound thread only, from now to the end.
    SoundOutput(std::unique_ptr<SoundServer> server, MonotonicClock &clock);
    /// Waits for the sound thread until half a second after beginEnding(). A call that a
    /// stalled server still holds then ends the process at once, with status 0 (or failure
    /// while an exception is on its way).
    ~SoundOutput() override;

    /// Connects to the sound server, so that the first beep starts as promptly as the others.
    /// A beep asked for before connects first.
    void reachServer();
    void beep(Instant until) override;
    void play(const QString &path, Instant until) override;
    /// Runs \a call on the sound thread, in order with the sounds (a setting of the server's).
    void onSoundThread(std::function<void()> call);
    /// The program is ending: nothing more is heard, and the sound thread starts closing, so
    /// that its wait overlaps whatever else the end waits for.
    void beginEnding();

private:
    friend class SoundLinkHost;

    void send(soundlink::Request request, const QString &path, Instant until);
    void act(const soundlink::Action &action, soundlink::Request request);

    MonotonicClock &m_clock;
    // The thread is declared first so that it outlives what runs on it.
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<SoundLinkHost> m_host;
    std::shared_ptr<SoundOutputShared> m_shared;
    SoundRequests m_requests;
    std::optional<Instant> m_endBy;
};

} // namespace platform
