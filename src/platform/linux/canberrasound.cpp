// libcanberra behind the alert sound and the WAV player.
#include "canberrasound.h"

#include "identity.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <canberra.h>

#include <cstdio>

namespace platform {

namespace {

// The WAV player owns one id so that a new file replaces the one still playing; every beep gets
// an id of its own so that overlapping beeps mix instead of cutting each other off.
constexpr unsigned kWavId = 1;
constexpr unsigned kFirstBeepId = 2;

bool looksLikeWav(const QString &path)
{
    // Only regular files: opening a FIFO or a device would block the countdown.
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(12);
    return header.size() == 12 && header.startsWith("RIFF") && header.mid(8, 4) == "WAVE";
}

} // namespace

CanberraSound::CanberraSound()
    : m_nextBeepId(kFirstBeepId)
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
        std::fprintf(stderr, "brimtide: no sound server (%s); beeping with the desktop's bell\n",
                     ca_strerror(result));
        if (m_context)
            ca_context_destroy(m_context);
        m_context = nullptr;
        return;
    }
    // Upload the bell now so the first beep of a game starts as promptly as the others.
    ca_context_cache(m_context, CA_PROP_EVENT_ID, "bell", nullptr);
}

CanberraSound::~CanberraSound()
{
    if (m_context)
        ca_context_destroy(m_context);
}

void CanberraSound::beep()
{
    if (m_context) {
        const unsigned id = m_nextBeepId;
        m_nextBeepId = m_nextBeepId == ~0u ? kFirstBeepId : m_nextBeepId + 1;
        if (ca_context_play(m_context, id, CA_PROP_EVENT_ID, "bell", CA_PROP_EVENT_DESCRIPTION,
                            "Drink", nullptr)
            == CA_SUCCESS)
            return;
    }
    QApplication::beep();
}

void CanberraSound::play(const QString &path)
{
    if (!m_context || !looksLikeWav(path))
        return;
    ca_context_cancel(m_context, kWavId);
    ca_context_play(m_context, kWavId, CA_PROP_MEDIA_FILENAME, QFile::encodeName(path).constData(),
                    nullptr);
}

} // namespace platform
