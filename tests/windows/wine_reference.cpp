// The yardstick of wine's own delay from a request to its sound, for the recorded cases under
// wine: the alert sound the test prefix registers, played straight through waveOut as the program
// asks for a beep, on a device opened ahead.
//
//   wine_reference COUNT SPACING
//
// First it answers each of the harness's lines on standard input with its clock ("clock T",
// monotonic seconds), until the input says "go": the harness sets the two clocks side by side
// from those answers. Then it plays the sound COUNT times, SPACING seconds apart, saying just
// before each call when it made it ("reference T"); with a COUNT of 0, it only answers.
#include <windows.h>

#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double now()
{
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return double(counter.QuadPart) / double(frequency.QuadPart);
}

// Answers each line with the clock, until "go".
void answerClock()
{
    char line[64];
    while (std::fgets(line, sizeof line, stdin) && std::strncmp(line, "go", 2) != 0) {
        std::printf("clock %.6f\n", now());
        std::fflush(stdout);
    }
}

std::vector<char> readAll(const wchar_t *path)
{
    std::vector<char> data;
    if (FILE *file = _wfopen(path, L"rb")) {
        char buffer[65536];
        std::size_t length = 0;
        while ((length = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            data.insert(data.end(), buffer, buffer + length);
        std::fclose(file);
    }
    return data;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    const int count = std::atoi(argv[1]);
    const double spacing = std::atof(argv[2]);
    if (count == 0) {
        answerClock();
        return 0;
    }

    wchar_t path[MAX_PATH * 2];
    DWORD size = sizeof path;
    if (RegGetValueW(HKEY_CURRENT_USER, L"AppEvents\\Schemes\\Apps\\.Default\\.Default\\.Current",
                     nullptr, RRF_RT_REG_SZ, nullptr, path, &size)
        != ERROR_SUCCESS) {
        std::fprintf(stderr, "no alert sound is registered\n");
        return 1;
    }
    // A plain PCM file: "fmt " then "data", as the prefix's bell is written.
    const std::vector<char> file = readAll(path);
    WAVEFORMATEX format{};
    const char *samples = nullptr;
    DWORD length = 0;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        DWORD chunk = 0;
        std::memcpy(&chunk, file.data() + at + 4, 4);
        if (std::memcmp(file.data() + at, "fmt ", 4) == 0)
            std::memcpy(&format, file.data() + at + 8, sizeof(PCMWAVEFORMAT));
        else if (std::memcmp(file.data() + at, "data", 4) == 0) {
            samples = file.data() + at + 8;
            length = chunk;
        }
        at += 8 + chunk + (chunk & 1);
    }
    if (!samples) {
        std::fprintf(stderr, "the alert sound is not a PCM WAV file\n");
        return 1;
    }

    const auto voiceCount = std::size_t(count);
    std::vector<HWAVEOUT> voices(voiceCount, nullptr);
    std::vector<WAVEHDR> headers(voiceCount);
    for (int i = 0; i < count; ++i) {
        if (waveOutOpen(&voices[i], WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL)
            != MMSYSERR_NOERROR) {
            std::fprintf(stderr, "no audio device\n");
            return 1;
        }
        headers[i].lpData = const_cast<char *>(samples);
        headers[i].dwBufferLength = length;
        waveOutPrepareHeader(voices[i], &headers[i], sizeof headers[i]);
    }

    answerClock();
    const double start = now();
    for (int i = 0; i < count; ++i) {
        while (now() < start + i * spacing)
            Sleep(1);
        std::printf("reference %.6f\n", now());
        std::fflush(stdout);
        waveOutWrite(voices[i], &headers[i], sizeof headers[i]);
    }
    Sleep(DWORD(1000 * spacing) + 500);
    for (int i = 0; i < count; ++i) {
        waveOutReset(voices[i]);
        waveOutUnprepareHeader(voices[i], &headers[i], sizeof headers[i]);
        waveOutClose(voices[i]);
    }
    return 0;
}
