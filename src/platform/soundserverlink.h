// The sound thread's side of the sound output: the calls to the sound server, made one at a time
// in the order they were asked for, and what is reported of each.
#pragma once

#include "soundlink.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

/// A sound server as each system reaches it. Its calls are made on the sound thread only, one
/// at a time, and may take as long as the server does.
class SoundServer
{
public:
    struct Sound
    {
        soundlink::Request kind = soundlink::Request::Beep;
        QString path; // a WAV's file
        /// Overlapping beeps each have an id of their own, so that they mix; every WAV has the
        /// same one, so that the next replaces the one still playing.
        unsigned id = 0;
    };
    struct Answer
    {
        soundlink::Meaning meaning = soundlink::Meaning::None;
        QString why; // the server's error, if there was one
    };

    virtual ~SoundServer() = default;
    virtual bool isOpen() const = 0;
    /// Connects; the meaning is None or ConnectionGone.
    virtual Answer open() = 0;
    /// Starts \a sound, on a connection that is open.
    virtual Answer play(const Sound &sound) = 0;
    /// Stops a sound started with \a id.
    virtual void cancel(unsigned id) = 0;
    virtual void close() = 0;
};

/// One request as the window's side hands it to the link.
struct SoundJob
{
    quint64 sequence = 0; // the window's side numbers them in the order they are asked for
    soundlink::Request request = soundlink::Request::Beep;
    QString path;
    Instant until{};
    std::shared_ptr<soundlink::Claim> claim;
};

/// Runs the requests against a server: never starts one whose stand-in moment has come, stops
/// one answered past its place or after the bell stood in for it, and connects again (at most
/// once every few seconds) when the connection turns out to be gone.
class SoundServerLink
{
public:
    using Reported = std::function<void(const soundlink::Report &report, quint64 sequence)>;

    /// \a reported gets each request's report, on the sound thread; a connection's comes with
    /// the sequence 0.
    SoundServerLink(SoundServer &server, const MonotonicClock &clock, Reported reported);

    /// Connects, unless a connection is open or an attempt is not yet due.
    void connect();
    void run(const SoundJob &job);
    void close();

private:
    SoundServer::Answer open();
    void report(const SoundJob &job, soundlink::Outcome outcome, const QString &why = {},
                const QString &lostBecause = {});

    SoundServer &m_server;
    const MonotonicClock &m_clock;
    Reported m_reported;
    std::optional<Instant> m_lastAttempt;
    QString m_lastFailure; // why the last attempt to connect failed
    unsigned m_nextBeepId;
};

} // namespace platform
