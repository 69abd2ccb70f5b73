// The yardstick for the recorded cases: how long the sound server itself takes from a request to
// the sound, measured on the same server, in the same run, as the program it judges. Plays the
// sound theme's bell COUNT times, SPACING seconds apart, straight through libcanberra on a
// context of its own (none of the program's code), and prints the monotonic time of each call:
//
//   sound_reference COUNT SPACING
//
// The request is the one the program makes for a beep, so the delay it shows is the server's
// and libcanberra's, and whatever the program adds shows up as the difference.
#include "support/liveprogram.h"

#include <canberra.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char *argv[])
{
    if (argc < 3)
        return 2;
    const int count = std::atoi(argv[1]);
    const std::chrono::duration<double> spacing(std::atof(argv[2]));

    ca_context *context = nullptr;
    int result = ca_context_create(&context);
    if (result == CA_SUCCESS)
        result = ca_context_set_driver(context, "pulse");
    if (result == CA_SUCCESS)
        result = ca_context_open(context);
    if (result != CA_SUCCESS) {
        std::fprintf(stderr, "sound_reference: %s\n", ca_strerror(result));
        return 1;
    }
    // Connected and idle before the first call, as the program is before a minute's end. Nothing
    // is uploaded to the server's sample cache, as the program uploads nothing: each play streams
    // the bell either way, but with the bell uploaded first PipeWire's server now and then
    // started those streams in 15 ms where the program's beeps took 45, and the yardstick read
    // shorter than anything the program could do.
    std::this_thread::sleep_for(spacing);
    for (int i = 0; i < count && result == CA_SUCCESS; ++i) {
        live::noteTime("reference");
        result = ca_context_play(context, uint32_t(i), CA_PROP_EVENT_ID, "bell-window-system",
                                 nullptr);
        std::this_thread::sleep_for(spacing);
    }
    ca_context_destroy(context);
    if (result != CA_SUCCESS) {
        std::fprintf(stderr, "sound_reference: %s\n", ca_strerror(result));
        return 1;
    }
    return 0;
}
