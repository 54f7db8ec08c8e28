#pragma once
// Builds RIFF images byte by byte for the tests that make wave files, so every
// odd file is a few lines of a table rather than a committed binary; and reads
// the WAVE fixtures of tests/data/acm back.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "platform/core/wave_format.h"

namespace velmaro::testing {

using Bytes = std::vector<uint8_t>;

class RiffBuilder {
public:
    RiffBuilder& id(const char* four) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(four[i]));
        return *this;
    }
    RiffBuilder& u16(uint16_t v) {
        bytes_.push_back(uint8_t(v));
        bytes_.push_back(uint8_t(v >> 8));
        return *this;
    }
    RiffBuilder& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    RiffBuilder& raw(const Bytes& b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    RiffBuilder& raw(std::initializer_list<uint8_t> b) {
        bytes_.insert(bytes_.end(), b);
        return *this;
    }
    RiffBuilder& text(const char* s) {  // with its zero byte
        bytes_.insert(bytes_.end(), s, s + std::strlen(s) + 1);
        return *this;
    }
    RiffBuilder& fill(size_t n, uint8_t v) {
        bytes_.insert(bytes_.end(), n, v);
        return *this;
    }
    // "RIFF" <size> "WAVE": the size is fixed up by riffSize() unless given.
    RiffBuilder& riff(const char* form = "WAVE") { return id("RIFF").u32(0).id(form); }
    // A chunk with the given size field and body, and a pad byte when asked.
    RiffBuilder& chunk(const char* four, uint32_t sizeField, const Bytes& body, bool pad = true) {
        id(four).u32(sizeField).raw(body);
        if (pad && (body.size() & 1)) bytes_.push_back(0);
        return *this;
    }
    RiffBuilder& chunk(const char* four, const Bytes& body, bool pad = true) {
        return chunk(four, uint32_t(body.size()), body, pad);
    }
    RiffBuilder& fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avg, uint16_t align, uint16_t bits,
                     int cbSize = -1, const Bytes& extra = {}) {
        RiffBuilder f;
        f.u16(tag).u16(channels).u32(rate).u32(avg).u16(align).u16(bits);
        if (cbSize >= 0) f.u16(uint16_t(cbSize)).raw(extra);
        return chunk("fmt ", f.bytes());
    }
    // cbSize -1 leaves the "fmt " chunk at its plain 16 bytes.
    RiffBuilder& pcm(uint16_t channels, uint32_t rate, uint16_t bits, int cbSize = 0) {
        const uint16_t align = uint16_t(channels * bits / 8);
        return fmt(1, channels, rate, align * rate, align, bits, cbSize);
    }
    // Sets the RIFF size to the bytes after it (or to the given value).
    RiffBuilder& riffSize(int64_t value = -1) {
        const uint32_t v = value < 0 ? uint32_t(bytes_.size() - 8) : uint32_t(value);
        for (int i = 0; i < 4; ++i) bytes_[4 + i] = uint8_t(v >> (8 * i));
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

private:
    Bytes bytes_;
};

// A whole PCM WAVE file of the given sample bytes, as most writers make it:
// a 16-byte "fmt " chunk and the data chunk.
inline Bytes PcmWave(uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& data) {
    return RiffBuilder().riff().pcm(channels, rate, bits, -1).chunk("data", data).riffSize().bytes();
}

// Little-endian 16-bit samples as the bytes of a data chunk.
inline Bytes S16Bytes(const std::vector<int16_t>& samples) {
    Bytes b(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        b[2 * i] = uint8_t(uint16_t(samples[i]));
        b[2 * i + 1] = uint8_t(uint16_t(samples[i]) >> 8);
    }
    return b;
}

inline Bytes ramp(size_t n, uint8_t start = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(start + i);
    return b;
}

inline Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

inline void writeFile(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The "fmt " chunk (with its extra bytes) and the data chunk of a WAVE
// fixture. Enough for files sox and ffmpeg write; not a RIFF reader.
struct WaveFixture {
    std::vector<uint8_t> format;  // the fmt chunk, padded to at least 18 bytes
    std::vector<uint8_t> data;
    const WAVEFORMATEX* wf() const { return reinterpret_cast<const WAVEFORMATEX*>(format.data()); }
};

inline std::string FixturePath(const std::string& name) { return VELMARO_TEST_DATA "/acm/" + name; }

inline WaveFixture ReadWaveFixture(const std::string& name) {
    const std::vector<uint8_t> d = readFile(FixturePath(name));
    WaveFixture w;
    for (size_t p = 12; p + 8 <= d.size();) {
        uint32_t size;
        std::memcpy(&size, &d[p + 4], 4);
        const size_t body = p + 8, end = std::min(d.size(), body + size);
        if (std::memcmp(&d[p], "fmt ", 4) == 0) w.format.assign(d.begin() + body, d.begin() + end);
        if (std::memcmp(&d[p], "data", 4) == 0) w.data.assign(d.begin() + body, d.begin() + end);
        p = body + size + (size & 1);
    }
    if (w.format.size() < sizeof(WAVEFORMATEX)) w.format.resize(sizeof(WAVEFORMATEX), 0);
    return w;
}

inline std::vector<int16_t> ReadS16(const std::string& name) {
    const std::vector<uint8_t> b = readFile(FixturePath(name));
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
    f.nBlockAlign = uint16_t(bits * channels / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    return f;
}

}  // namespace velmaro::testing
