#pragma once
// The 30-colour table of the skinned windows, its scheme files and the roles
// each slot plays in the two power states.
//
// A colour is a 24-bit value with red in the low byte, then green, then blue.
// Slot k of the table (Col1 .. Col30) is index k - 1.
//
// Scheme files live in the user's data folder as <name>.sc: 30 lines, one
// signed decimal colour a line, CR LF. A scheme name is a file name there,
// never a path.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro {

using TColor = int32_t;
inline constexpr int kColorCount = 30;
using TColorTable = std::array<TColor, kColorCount>;

inline constexpr TColor kColorMask = 0xFFFFFF;
inline constexpr char kStandardSchemeName[] = "Standard";
inline constexpr char kSchemeExtension[] = ".sc";

// The table used when no scheme file can be read.
const TColorTable& BuiltInColors();

// Reads a scheme's text. Each value: blanks and line ends skipped, up to 32
// non-blank characters taken as a decimal integer or "$" and hexadecimal
// digits, either with a sign, the rest of the line skipped. Slots after the
// end of the text (or a 0x1A byte) read as 0; text after 30 values is
// ignored. Values are masked to 24 bits. nullopt when a value is not an
// integer or lies outside 32 bits: the caller then uses the built-in table.
std::optional<TColorTable> ParseColorScheme(std::string_view text);
std::string FormatColorScheme(const TColorTable& table);

// A name that makes a file name in the scheme folder: no "/", "\", NUL or
// "..". The empty name is allowed (it reads ".sc", normally absent).
bool IsValidSchemeName(std::string_view name);
// folder / (name + ".sc"); empty for a refused name.
std::filesystem::path SchemeFilePath(const std::filesystem::path& folder, std::string_view name);

// The table for a scheme: its file when it can be opened and read, else the
// built-in table (also for a refused name).
TColorTable LoadColors(const std::filesystem::path& folder, std::string_view name);
// False for a refused name or a failed write (the old file then stays).
bool SaveColorScheme(const std::filesystem::path& folder, std::string_view name, const TColorTable& table);
bool DeleteColorScheme(const std::filesystem::path& folder, std::string_view name);
// The names of the scheme files in folder, sorted.
std::vector<std::string> ListColorSchemes(const std::filesystem::path& folder);

// 0xRRGGBB, for drawing.
inline uint32_t ColorToHexRGB(TColor c) {
    const uint32_t v = uint32_t(c);
    return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
}

// The colours of the main window's elements in one power state. The compact
// panel takes the same fields for its LED panels, clocks, panel bevel,
// background and captions.
struct TMainWindowColors {
    TColor TrackBar;                  // slot 14 when the bar is enabled, else 15, in both states
    TColor LedInactive, LedActive;    // LED panels, bit-rate and rate LEDs
    TColor MatrixLow, MatrixHigh;     // the scrolling matrices' palette
    TColor LevelInactive[3];          // the meters' unlit zones
    TColor LevelBar[3];               // the meters' lit zones (the same in both states)
    TColor ModeInactive, ModeActive;  // the stereo-mode LED
    TColor LayerUnlit, LayerLit;
    TColor PlayUnlit, PlayLit;
    TColor StopUnlit, StopLit;
    TColor PauseUnlit, PauseLit;
    TColor GradientEnd, GradientStart;  // the glass strip
    TColor Background;                  // also the matrices' inner bevel and the meters' border space
    TColor CaptionFont;
    TColor Scale[3];  // the level scale's three zones
    TColor PanelBevel;
    TColor ClockHigh, ClockLow;
};
TMainWindowColors MainWindowColors(const TColorTable& table, bool powerOn, bool trackBarEnabled);

// A state label's colour from its lit state (its Tag).
inline TColor LabelColor(TColor unlit, TColor lit, int tag) { return tag == 1 ? lit : unlit; }

// The preferences grid: a row's caption and its slots for "Unactive-OFF",
// "Unactive-ON" and "Active".
struct TColorGridRow {
    const char* caption;
    int offSlot, onSlot, activeSlot;
};
extern const std::array<TColorGridRow, 10> kColorGrid;

}  // namespace velmaro
