#pragma once
// Builds RIFF images byte by byte for the wave-file tests, so every odd file
// is a few lines of a table rather than a committed binary.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace velmaro::testing {

using Bytes = std::vector<uint8_t>;

class RiffBuilder {
public:
    RiffBuilder& id(const char* four) {
        bytes_.insert(bytes_.end(), four, four + 4);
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
    RiffBuilder& pcm(uint16_t channels, uint32_t rate, uint16_t bits) {
        const uint16_t align = uint16_t(channels * bits / 8);
        return fmt(1, channels, rate, align * rate, align, bits, 0);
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

}  // namespace velmaro::testing
