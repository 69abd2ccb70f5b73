// The real sound output: libcanberra, with the desktop's own beep as the last resort.
#pragma once

#include "platform/sound.h"

struct ca_context;

namespace platform {

/// Beeps with the freedesktop sound theme's "bell" event (the user's alert sound) and plays
/// WAV files by name through the sound server. Without a sound server, beeps fall back to
/// QApplication::beep() and WAV files stay silent.
class CanberraSound final : public AlertSound, public WavPlayer
{
public:
    CanberraSound();
    ~CanberraSound() override;
    CanberraSound(const CanberraSound &) = delete;
    CanberraSound &operator=(const CanberraSound &) = delete;

    void beep() override;
    void play(const QString &path) override;

private:
    ca_context *m_context = nullptr;
    unsigned m_nextBeepId;
};

} // namespace platform
