// The sound server through libcanberra: the sound theme's alert sound and WAV files by name.
#pragma once

#include "platform/soundserverlink.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace platform {

/// What one of libcanberra's errors on a play call says. \a fileReadable says whether a WAV's
/// file can be read to its end, which tells a failure to read it from a server that went away:
/// libcanberra reports both as an I/O or system error.
soundlink::Meaning meaning(int error, soundlink::Request request, bool fileReadable = true);

/// The calls the link makes outside the program for libcanberra: its own, and the reading of the
/// WAV files it is given. The real ones, or a test's.
class CanberraCalls
{
public:
    virtual ~CanberraCalls() = default;
    /// Makes a context for the sound server with the program's name and \a theme (none: the
    /// desktop's default), and connects it.
    virtual int open(const QByteArray &theme) = 0;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;
    virtual int changeTheme(const QByteArray &theme) = 0;
    /// Plays the event sound \a event, from \a theme instead of the context's when it is given.
    virtual int playEvent(unsigned id, const char *event, const char *theme) = 0;
    virtual int playFile(unsigned id, const QByteArray &file) = 0;
    virtual int cancel(unsigned id) = 0;
    /// Whether the file at \a path is a RIFF WAVE file, judged by its first bytes; only regular
    /// files are opened, since a FIFO or a device would block.
    virtual bool looksLikeWav(const QString &path) = 0;
    /// Whether the file at \a path reads to its end.
    virtual bool readsWhole(const QString &path) = 0;
};

/// libcanberra itself, through its PulseAudio driver only, and the files as they are.
std::unique_ptr<CanberraCalls> realCanberra();

/// The sound server as libcanberra reaches it.
///
/// A beep is the "bell-window-system" event of the user's sound theme: GNOME's settings put the
/// alert the user chose under that name, and libcanberra finds every other theme's "bell" for it
/// by dropping the name's suffixes. A bell the theme cannot give (none, one no decoder takes, one
/// that cannot be read, or one the theme disables) is taken from the freedesktop theme, which
/// every theme inherits: the players chose beeps. Only a RIFF WAVE file is played as a WAV.
class CanberraServer final : public SoundServer
{
public:
    explicit CanberraServer(std::unique_ptr<CanberraCalls> calls = realCanberra());

    bool isOpen() const override;
    Answer open() override;
    Answer play(const Sound &sound) override;
    void cancel(unsigned id) override;
    void close() override;
    /// The beeps come from the sound theme called \a theme from now on (the desktop's default
    /// until then).
    void setTheme(const QByteArray &theme);

private:
    Answer answer(int error, soundlink::Request request, const QString &path = {});

    std::unique_ptr<CanberraCalls> m_calls;
    QByteArray m_theme;
};

} // namespace platform
