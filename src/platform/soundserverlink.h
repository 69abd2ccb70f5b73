// The sound thread's side of the sound output: the calls to the sound server, made one at a time
// in the order they were asked for, and what is reported of each.
#pragma once

#include "soundlink.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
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

/// Runs the requests against a server: drops one that could no longer start in its place or
/// that the bell has stood in for, stops one answered too late, connects again (at most once
/// every few seconds) when the connection turns out to be gone, and learns how long the server
/// usually takes. What the window's thread reads of it (whether a call is under way and since
/// when, the usual time) is atomic.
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
    /// Runs \a call to the server (for a setting of its own) under the same watch as the sounds.
    void call(const std::function<void()> &call);

    /// Since when the current call to the server has been waiting; none while there is none.
    std::optional<Instant> busySince() const;
    /// The calls' usual time, as learned so far.
    soundlink::CallTimes callTimes() const;

private:
    template<typename Call> auto busy(Call call);
    SoundServer::Answer open();
    SoundServer::Answer playOnce(const SoundServer::Sound &sound, Instant until);
    void report(const SoundJob &job, soundlink::Outcome outcome, const QString &why = {},
                const QString &lostBecause = {});

    SoundServer &m_server;
    const MonotonicClock &m_clock;
    Reported m_reported;
    std::optional<Instant> m_lastAttempt;
    QString m_lastFailure; // why the last attempt to connect failed
    unsigned m_nextBeepId;
    // Written by the sound thread, read by the window's: the start of the call under way (its
    // count of nanoseconds plus one, 0 for none), and the calls' times.
    std::atomic<qint64> m_busySince{0};
    mutable std::mutex m_timesMutex;
    soundlink::CallTimes m_times;
};

} // namespace platform
