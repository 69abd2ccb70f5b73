// fontconfig's configuration, read ahead.
#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>

namespace platform {

std::jthread prepareFonts()
{
    // fontconfig reads its configuration and its cache of every installed font the first time
    // it is asked: 10 ms on a bare machine, more on a desktop with many fonts. The main window
    // cannot be laid out before that, since its controls grow to fit their captions. Read here,
    // it overlaps the application's connection to the display instead of following it.
    return std::jthread([] { FcInit(); });
}

} // namespace platform
