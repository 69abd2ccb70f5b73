// Getting the desktop's fonts ready. Each system's folder defines it: on Linux, linux/fonts.cpp.
#pragma once

#include <thread>

namespace platform {

/// Starts reading the desktop's font configuration on a thread of its own, which is joined when
/// the returned object goes. Called before the application object is made.
std::jthread prepareFonts();

} // namespace platform
