#pragma once
// What libmpg123 itself makes of an MPEG file, asked directly through its own
// file reader: the reference that the decoder library's PCM, and what the
// chain plays of it, are held to.
//
// Decoded with the settings the player's decoder works with: 16-bit samples
// at one given rate and channel count for the whole file, every frame in full
// (no gapless trimming of the encoder's delay and padding), frames in the
// other channel mode doubled or mixed down and frames at another rate
// resampled by libmpg123, which picks how when only the one format is allowed.
// Header only: the test binaries that use it get libmpg123 through the engine.
#include <mpg123.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmaro::testing {

// The fixtures (tests/data/mpeg) whose frames change on the way. The first
// frame's rate and channel count hold for the whole file.
struct TChangingStream {
    const char* file;
    long rate;
    int channels;
    int32_t frames;
};

inline constexpr TChangingStream kChangingStreams[] = {
    {"l3_44k_mode_change.mp3", 44100, 1, 18},  // mono, stereo, mono frames
    {"l2_44k_mode_change.mp2", 44100, 2, 18},  // stereo, mono, stereo
    {"l3_rate_change.mp3", 44100, 1, 14},      // 44.1 kHz, 8 kHz, 44.1 kHz
    {"l3_44k_damaged.mp3", 44100, 2, 16},      // bad side information; headers saying mono, 48 kHz
};

struct TMpg123Reference {
    std::vector<int16_t> samples;  // interleaved
    std::string error;             // empty when the whole file was decoded
};

inline TMpg123Reference Mpg123Reference(const std::string& path, long rate, int channels) {
    TMpg123Reference ref;
    mpg123_init();
    int err = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (mh == nullptr) {
        ref.error = mpg123_plain_strerror(err);
        return ref;
    }
    mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET | MPG123_AUTO_RESAMPLE, 0.0);
    mpg123_format_none(mh);
    if (mpg123_format(mh, rate, channels, MPG123_ENC_SIGNED_16) != MPG123_OK ||
        mpg123_open(mh, path.c_str()) != MPG123_OK) {
        ref.error = mpg123_strerror(mh);
        mpg123_delete(mh);
        return ref;
    }
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        size_t done = 0;
        const int r = mpg123_read(mh, buffer.data(), buffer.size(), &done);
        const auto* first = reinterpret_cast<const int16_t*>(buffer.data());
        ref.samples.insert(ref.samples.end(), first, first + done / sizeof(int16_t));
        if (r == MPG123_DONE) break;
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
            ref.error = mpg123_strerror(mh);
            break;
        }
    }
    long gotRate = 0;
    int gotChannels = 0, encoding = 0;
    if (ref.error.empty() && (mpg123_getformat(mh, &gotRate, &gotChannels, &encoding) != MPG123_OK ||
                              gotRate != rate || gotChannels != channels)) {
        ref.error = "libmpg123 decoded to another format";
    }
    mpg123_close(mh);
    mpg123_delete(mh);
    return ref;
}

// "" when the 16-bit little-endian PCM holds exactly the reference's samples,
// else where the two part first (or which one ends early) and by how much.
inline std::string FirstSampleDifference(const std::vector<uint8_t>& pcm, const std::vector<int16_t>& reference) {
    const size_t count = pcm.size() / 2;
    for (size_t i = 0; i < count && i < reference.size(); ++i) {
        const auto got = int16_t(uint16_t(pcm[2 * i] | pcm[2 * i + 1] << 8));
        if (got != reference[i]) {
            return "sample " + std::to_string(i) + " of " + std::to_string(reference.size()) + " is " +
                   std::to_string(got) + ", libmpg123 gives " + std::to_string(reference[i]);
        }
    }
    if (pcm.size() % 2 != 0 || count != reference.size()) {
        return std::to_string(pcm.size()) + " bytes, libmpg123 gives " + std::to_string(reference.size()) +
               " samples";
    }
    return "";
}

}  // namespace velmaro::testing
