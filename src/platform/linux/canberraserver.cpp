// libcanberra behind the sound link.
#include "canberraserver.h"

#include "identity.h"

#include <QFile>
#include <QFileInfo>

#include <canberra.h>

namespace platform {

using namespace soundlink;

namespace {

// GNOME's settings keep the alert the user chose under this name; every other theme's "bell"
// answers to it too, since libcanberra drops a name's suffixes one by one when it looks it up.
constexpr char kBellEvent[] = "bell-window-system";
// The theme every desktop has, which every other inherits from.
constexpr char kFallbackTheme[] = "freedesktop";

bool readFailed(int error)
{
    return error == CA_ERROR_IO || error == CA_ERROR_SYSTEM;
}

QString text(int error)
{
    return error == CA_SUCCESS ? QString() : QString::fromUtf8(ca_strerror(error));
}

// Only regular files are opened: a FIFO or a device would block.
bool openRegular(QFile &file)
{
    return QFileInfo(file.fileName()).isFile() && file.open(QIODevice::ReadOnly);
}

class RealCanberra final : public CanberraCalls
{
public:
    ~RealCanberra() override { close(); }

    int open(const QByteArray &theme) override
    {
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
        if (!theme.isEmpty())
            changeTheme(theme);
        return CA_SUCCESS;
    }

    bool isOpen() const override { return m_context; }

    void close() override
    {
        if (m_context)
            ca_context_destroy(m_context);
        m_context = nullptr;
    }

    int changeTheme(const QByteArray &theme) override
    {
        return ca_context_change_props(m_context, CA_PROP_CANBERRA_XDG_THEME_NAME,
                                       theme.constData(), nullptr);
    }

    int playEvent(unsigned id, const char *event, const char *theme) override
    {
        if (theme)
            return ca_context_play(m_context, id, CA_PROP_EVENT_ID, event,
                                   CA_PROP_EVENT_DESCRIPTION, "Drink",
                                   CA_PROP_CANBERRA_XDG_THEME_NAME, theme, nullptr);
        return ca_context_play(m_context, id, CA_PROP_EVENT_ID, event, CA_PROP_EVENT_DESCRIPTION,
                               "Drink", nullptr);
    }

    int playFile(unsigned id, const QByteArray &file) override
    {
        return ca_context_play(m_context, id, CA_PROP_MEDIA_FILENAME, file.constData(), nullptr);
    }

    int cancel(unsigned id) override { return ca_context_cancel(m_context, id); }

    bool looksLikeWav(const QString &path) override
    {
        QFile file(path);
        if (!openRegular(file))
            return false;
        const QByteArray header = file.read(12);
        return header.size() == 12 && header.startsWith("RIFF") && header.mid(8, 4) == "WAVE";
    }

    bool readsWhole(const QString &path) override
    {
        QFile file(path);
        if (!openRegular(file))
            return false;
        char chunk[16384];
        qint64 read = 0;
        while ((read = file.read(chunk, sizeof chunk)) > 0) {
            // to the end, or the first error
        }
        return read == 0;
    }

private:
    ca_context *m_context = nullptr;
};

} // namespace

Meaning meaning(int error, Request request, bool fileReadable)
{
    switch (error) {
    case CA_SUCCESS:
        return Meaning::None;
    // The sound's own faults: a theme without the bell or one that disables it, a file
    // libcanberra cannot decode or may not read, no sink on the server to play it on, or
    // libcanberra's own failure over this one sound. The connection stays.
    case CA_ERROR_NOTFOUND:
    case CA_ERROR_CORRUPT:
    case CA_ERROR_NOTSUPPORTED:
    case CA_ERROR_ACCESS:
    case CA_ERROR_TOOBIG:
    case CA_ERROR_INVALID:
    case CA_ERROR_CANCELED:
    case CA_ERROR_DISABLED:
    case CA_ERROR_INTERNAL:
    case CA_ERROR_OOM:
        return Meaning::Unplayable;
    // Reading the local file and talking to the server fail alike: the file tells which.
    case CA_ERROR_SYSTEM:
    case CA_ERROR_IO:
        return request == Request::Wav && !fileReadable ? Meaning::Unplayable
                                                        : Meaning::ConnectionGone;
    default:
        return Meaning::ConnectionGone;
    }
}

std::unique_ptr<CanberraCalls> realCanberra()
{
    return std::make_unique<RealCanberra>();
}

CanberraServer::CanberraServer(std::unique_ptr<CanberraCalls> calls)
    : m_calls(std::move(calls))
{
}

bool CanberraServer::isOpen() const
{
    return m_calls->isOpen();
}

SoundServer::Answer CanberraServer::open()
{
    const int result = m_calls->open(m_theme);
    return {result == CA_SUCCESS ? Meaning::None : Meaning::ConnectionGone, text(result)};
}

SoundServer::Answer CanberraServer::play(const Sound &sound)
{
    if (sound.kind == Request::Wav) {
        if (!m_calls->looksLikeWav(sound.path))
            return {Meaning::Nothing, {}};
        m_calls->cancel(sound.id);
        const int result = m_calls->playFile(sound.id, QFile::encodeName(sound.path));
        return answer(result, Request::Wav, sound.path);
    }
    int result = m_calls->playEvent(sound.id, kBellEvent, nullptr);
    // A theme whose bell cannot be played, or whose file cannot even be read (which libcanberra
    // reports as it reports a lost server): the bell every theme inherits. On a connection that
    // is really gone, that fails at once as well.
    const bool themesFault
        = meaning(result, Request::Beep) == Meaning::Unplayable || readFailed(result);
    if (themesFault && !m_theme.isEmpty() && m_theme != kFallbackTheme)
        result = m_calls->playEvent(sound.id, kBellEvent, kFallbackTheme);
    return answer(result, Request::Beep);
}

SoundServer::Answer CanberraServer::answer(int error, Request request, const QString &path)
{
    // A WAV that cannot be read to its end is the file's fault, wherever the read failed.
    const bool fileReadable
        = request != Request::Wav || !readFailed(error) || m_calls->readsWhole(path);
    return {meaning(error, request, fileReadable), text(error)};
}

void CanberraServer::cancel(unsigned id)
{
    m_calls->cancel(id);
}

void CanberraServer::close()
{
    m_calls->close();
}

void CanberraServer::setTheme(const QByteArray &theme)
{
    m_theme = theme;
    if (m_calls->isOpen())
        m_calls->changeTheme(theme);
}

} // namespace platform
