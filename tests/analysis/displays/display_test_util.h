#pragma once
// Helpers shared by the display tests: the Qt application, PCM frames built in
// memory, and pictures read back as rows of characters.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/chain/pcm.h"
#include "platform/ui/dib_canvas.h"
#include "tests/support/ui/qt_app.h"

namespace velmaro::displaytest {

inline void App() { velmaro::testing::qtApp(); }

inline WAVEFORMATEX Format(int bits, int channels, uint32_t rate) {
    WAVEFORMATEX f{};
    pcmBuildWaveHeader(&f, bits, channels, rate);
    return f;
}

// One character per pixel: the key of the first colour in keys that matches,
// '.' for any other.
inline std::string Row(const TMMDIBCanvas& cv, int y, const std::vector<std::pair<TColor, char>>& keys) {
    std::string s;
    for (int x = 0; x < cv.Width(); ++x) {
        char ch = '.';
        for (const auto& [c, k] : keys)
            if (cv.Pixel(x, y) == ColorToRGB(c)) {
                ch = k;
                break;
            }
        s += ch;
    }
    return s;
}

inline std::string Column(const TMMDIBCanvas& cv, int x, const std::vector<std::pair<TColor, char>>& keys) {
    std::string s;
    for (int y = 0; y < cv.Height(); ++y) {
        char ch = '.';
        for (const auto& [c, k] : keys)
            if (cv.Pixel(x, y) == ColorToRGB(c)) {
                ch = k;
                break;
            }
        s += ch;
    }
    return s;
}

}  // namespace velmaro::displaytest
