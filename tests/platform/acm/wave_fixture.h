/*
 * Loads small WAVE and raw 16-bit files into byte or sample vectors and builds PCM format headers
 * for the codec tests. A file name is turned into a path under the test data directory, the file
 * is read whole, and its chunks are then copied out. A file that cannot be opened reads as empty,
 * so a test sees empty data rather than an error.
 */
#pragma once
// Reads the few WAVE fixtures of tests/data/acm: the "fmt " chunk (with its
// extra bytes) and the data chunk. Enough for files sox and ffmpeg write; not
// a RIFF reader.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/core/wave_format.h"

namespace velmaro::testing {

struct WaveFixture {
    std::vector<uint8_t> format;  // the fmt chunk, padded to at least 18 bytes
    std::vector<uint8_t> data;
    const WAVEFORMATEX* wf() const { return reinterpret_cast<const WAVEFORMATEX*>(format.data()); }
};

inline std::string FixturePath(const std::string& name) { return std::string(VELMARO_TEST_DATA) + "/acm/" + name; }

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline WaveFixture ReadWaveFixture(const std::string& name) {
    const std::vector<uint8_t> d = ReadFileBytes(FixturePath(name));
    WaveFixture w;
    // Starts after the 12-byte RIFF/WAVE header; a chunk needs its 8 header bytes to be looked at.
    for (size_t p = 12; p + 8 <= d.size();) {
        uint32_t size;
        std::memcpy(&size, &d[p + 4], 4);
        // A size running past the end of the file is cut to the bytes there are.
        const size_t body = p + 8, end = std::min(d.size(), body + size);
        if (std::memcmp(&d[p], "fmt ", 4) == 0) w.format.assign(d.begin() + body, d.begin() + end);
        if (std::memcmp(&d[p], "data", 4) == 0) w.data.assign(d.begin() + body, d.begin() + end);
        // Chunks start on even offsets: with p = 12 and size 5 the body is at 20 and the next
        // chunk at 26.
        p = body + size + (size & 1);
    }
    // A 16-byte PCM chunk lacks cbSize; the zeros added make it 0 and keep wf() within the vector.
    if (w.format.size() < sizeof(WAVEFORMATEX)) w.format.resize(sizeof(WAVEFORMATEX), 0);
    return w;
}

inline std::vector<int16_t> ReadS16(const std::string& name) {
    const std::vector<uint8_t> b = ReadFileBytes(FixturePath(name));
    // An odd last byte is dropped.
    std::vector<int16_t> s(b.size() / 2);
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

inline std::vector<int16_t> AsS16(const uint8_t* p, size_t bytes) {
    std::vector<int16_t> s(bytes / 2);
    std::memcpy(s.data(), p, s.size() * 2);
    return s;
}

inline WAVEFORMATEX Pcm(uint16_t bits, uint16_t channels, uint32_t rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    // For 16-bit stereo 16 * 2 / 8 = 4 bytes, so 44100 Hz gives 176400 bytes a second.
    f.nBlockAlign = uint16_t(bits * channels / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    return f;
}

}  // namespace velmaro::testing
