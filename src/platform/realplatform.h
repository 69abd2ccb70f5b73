// The platform services of the system the program was built for.
#pragma once

#include <memory>

namespace platform {

/// The real services, installed for as long as this object lives.
class RealPlatform
{
public:
    virtual ~RealPlatform() = default;

    /// Reaches the desktop's services that take time: the sound server and the desktop's sound
    /// theme. Until then a beep connects on its own.
    virtual void reachDesktop() = 0;
};

/// Builds this system's sound, clocks, event pump and idle inhibition and installs them. Each
/// system's folder defines it: on Linux, linux/linuxplatform.cpp.
std::unique_ptr<RealPlatform> installRealPlatform();

} // namespace platform
