// Decoding a 60 s, 192 kbit/s stereo MP3 through the MPEG file source's
// BufferLoad (2048-byte buffers, as the program's output device pulls them),
// beside the same file decoded by libmpg123 directly into buffers of the same
// size. Both report "xRealTime": seconds of audio decoded per second.
// The source's overhead is the ratio of the two.
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/sources/mpeg_file.h"

namespace {

constexpr double kSeconds = 60.0;
constexpr uint32_t kBufferBytes = 2048;

// Made once per run with sox and lame; empty when they are missing.
const std::string& BenchFile() {
    static const std::string path = [] {
        const auto dir = std::filesystem::temp_directory_path() / ("velmaro-mpeg-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const std::string file = (dir / "tone60s192k.mp3").string();
        const std::string cmd = "sox -n -r 44100 -c 2 -b 16 -t wav - synth 60 sine 440 sine 660 gain -6 2>/dev/null | "
                                "lame --quiet -b 192 --noreplaygain - '" + file + "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(file)) return std::string();
        std::atexit([] { std::filesystem::remove_all(std::filesystem::path(BenchFile()).parent_path()); });
        return file;
    }();
    return path;
}

void BM_MpegDecode(benchmark::State& state) {
    if (BenchFile().empty()) {
        state.SkipWithError("sox or lame missing");
        return;
    }
    velmaro::TMMMPEGFile src;
    src.SetFileName(BenchFile());
    src.Open();
    std::vector<uint8_t> block(sizeof(velmaro::TMMWaveHeader) + kBufferBytes);
    auto* h = reinterpret_cast<velmaro::TMMWaveHeader*>(block.data());
    *h = velmaro::TMMWaveHeader{};
    h->lpData = reinterpret_cast<char*>(block.data() + sizeof(velmaro::TMMWaveHeader));
    int64_t bytes = 0;
    for (auto _ : state) {
        src.Start();  // seeks the frame remembered at Open: the start
        bool more = true;
        while (more) {
            more = false;
            h->dwBufferLength = kBufferBytes;
            h->dwBytesRecorded = 0;
            src.BufferLoad(h, more);
            bytes += h->dwBytesRecorded;
        }
        src.Stop();
    }
    src.Close();
    state.SetBytesProcessed(bytes);
    state.counters["xRealTime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MpegDecode)->Unit(benchmark::kMillisecond);

void BM_Mpg123Direct(benchmark::State& state) {
    if (BenchFile().empty()) {
        state.SkipWithError("sox or lame missing");
        return;
    }
    mpg123_init();
    int err = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(mh);
    mpg123_format(mh, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    std::vector<unsigned char> buf(kBufferBytes);
    int64_t bytes = 0;
    for (auto _ : state) {
        if (mpg123_open(mh, BenchFile().c_str()) != MPG123_OK) {
            state.SkipWithError("mpg123_open failed");
            break;
        }
        for (;;) {
            size_t done = 0;
            const int r = mpg123_read(mh, buf.data(), buf.size(), &done);
            bytes += int64_t(done);
            if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
        }
        mpg123_close(mh);
    }
    mpg123_delete(mh);
    state.SetBytesProcessed(bytes);
    state.counters["xRealTime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mpg123Direct)->Unit(benchmark::kMillisecond);

}  // namespace
