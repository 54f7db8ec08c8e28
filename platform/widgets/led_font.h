#pragma once
// The 5x7 dot font of the matrix displays.
#include <cstdint>

namespace velmaro {

struct LedGlyph {
    uint8_t rows[7];  // top row first; bit 4 is the leftmost dot
};

// The glyph for c. Lower case shows as capitals; characters the font lacks
// show as '?'.
const LedGlyph& ledGlyph(char c);

inline constexpr int kLedGlyphColumns = 5;
inline constexpr int kLedGlyphRows = 7;
inline constexpr int kLedCellColumns = 6;  // a glyph and one dark column

}  // namespace velmaro
