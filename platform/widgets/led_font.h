#pragma once
// The 5x7 dot font of the matrix displays.
#include <cstdint>

namespace velmaro {

struct LedGlyph {
    uint8_t rows[7];  // top row first; bit 4 is the leftmost dot
};

// The glyph for the character (code point) c. Lower case shows as capitals;
// characters the font lacks show as '?'. The font is ASCII only: a letter
// beyond it is a '?', never the glyph of one of its bytes.
const LedGlyph& ledGlyph(char32_t c);

inline constexpr int kLedGlyphColumns = 5;
inline constexpr int kLedGlyphRows = 7;
inline constexpr int kLedCellColumns = 6;  // a glyph and one dark column

}  // namespace velmaro
