// The real sound output: libcanberra on a thread of its own, with the desktop's bell and an
// urgency hint when no sound server answers.
#pragma once

#include "platform/sound.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

class QThread;

namespace platform {

class SoundServerLink;
struct SoundLinkState;

/// Beeps with the sound theme's "bell" event (the user's alert sound) and plays WAV files by name
/// through the sound server.
///
/// Every call to the server is made on a thread of its own, so a slow, stalled or restarting
/// server never holds the windows: beep() and play() only hand the request over and return.
/// When the connection is lost, the first request after a server answers again reconnects and
/// plays through it; attempts are at most one every few seconds. While no server answers, beeps
/// fall back to the desktop's bell, and every signal also asks for the players' attention with
/// the windows' urgency hint, since the bell usually goes through the same server. Losing the
/// server and finding it again are each said once on standard error.
class CanberraSound final : public QObject, public AlertSound, public WavPlayer
{
public:
    CanberraSound();
    ~CanberraSound() override;

    /// Connects to the sound server and uploads the bell to it, so that the first beep starts as
    /// promptly as the others. A beep asked for before connects first.
    void reachServer();
    void beep() override;
    void play(const QString &path) override;
    /// Beeps from the sound theme called \a theme from now on (the freedesktop theme until then).
    void setTheme(const QString &theme);

    /// What became of one request, as the link reports it back.
    enum class Outcome {
        Heard,    // it reached a server
        NotHeard, // no server answered
        Nothing,  // a missing or unplayable file: there was nothing to play
        TooLate,  // the link was held up so long that the sound no longer belonged to its moment
        CutOff,   // the server answered, but so late that the sound was stopped again
    };
    enum class Request { Connect, Beep, Wav };
    /// What the link reports of one request.
    struct Report
    {
        Request request;
        Outcome outcome;
        bool fellBack;       // the bell and the urgency hint stood in when it was made
        QString why;         // the server's error, when it was not heard
        QString lostBecause; // why the connection the link had turned out to be gone, if it was
    };
    /// Takes a report of the link, on this object's thread.
    void take(const Report &report);

private:
    void send(Request request, const QString &path);
    bool serverAnswers();
    void setServerAnswers(bool answers, const QString &why);
    void standIn(Request request);

    QThread *m_thread;
    SoundServerLink *m_link;
    std::shared_ptr<SoundLinkState> m_state;
    bool m_answers = true;
    bool m_everAnswered = false;
};

} // namespace platform
