#pragma once
// Colours as the form library stores them: $00BBGGRR, red in the low byte.
// Values with the top bit set name a system colour by its index (clBtnFace...);
// they resolve to the classic desktop scheme so pictures do not depend on the
// desktop theme.
#include <cmath>
#include <cstdint>

namespace velmaro {

using TColor = int32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;

// Unlit LED segments, each a dark shade of its lit colour: the CD player's
// level meters (yellow, olive, red) and the power switch's lamp (lime).
inline constexpr TColor clUnlitYellow = 0x003030;
inline constexpr TColor clUnlitOlive = 0x002020;
inline constexpr TColor clUnlitRed = 0x000030;
inline constexpr TColor clUnlitLime = 0x003000;

// The skinned windows' face: the maker's plate and the captions beside the
// display panel (POWER, VOLUME).
inline constexpr TColor clFaceCaption = 0xA69C96;

inline constexpr TColor clSystemColor = static_cast<TColor>(0x80000000u);
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clBtnShadow = clSystemColor | 16;
inline constexpr TColor clBtnText = clSystemColor | 18;
inline constexpr TColor clBtnHighlight = clSystemColor | 20;
inline constexpr TColor clInfoText = clSystemColor | 23;
inline constexpr TColor clInfoBk = clSystemColor | 24;

// The plain $00BBGGRR value of c (system colours resolved).
TColor ColorToRGB(TColor c);

// The 32-bit pixel (0xFFRRGGBB, the QImage::Format_RGB32 layout) of c.
inline uint32_t ColorToPixel(TColor c) {
    const uint32_t v = static_cast<uint32_t>(ColorToRGB(c));
    return 0xFF000000u | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
}

// The $00BBGGRR value of a 32-bit pixel.
inline TColor PixelToColor(uint32_t p) {
    return static_cast<TColor>(((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu));
}

// The form library rounds halves to the even neighbour (2.5 -> 2, 3.5 -> 4);
// several pixel positions depend on it.
inline long long RoundHalfEven(double v) {
    double r = std::floor(v);
    const double diff = v - r;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
    return static_cast<long long>(r);
}

}  // namespace velmaro
