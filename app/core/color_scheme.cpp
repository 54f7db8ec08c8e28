/*
 * Turns a table of thirty colours into text and back, keeps such tables as files in a folder, and
 * hands out the slots that a main window draws with. Loading goes from a name through
 * SchemeFilePath to the file's bytes, then through ParseColorScheme; a refused name, an unreadable
 * file or a bad value ends in the built-in table. Saving runs the other way, through
 * FormatColorScheme and an atomic write. An empty path is the shared sign of a refused name, so
 * the load, save and delete functions test for it before they touch the disk. Nothing here keeps
 * state apart from constant tables.
 */
#include "app/core/color_scheme.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/core/atomic_file.h"
#include "app/core/playlist_file.h"

namespace velmaro {
namespace fs = std::filesystem;

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. Red sits in the low byte: slot 6 holds 255, pure red, and slot 2 holds 16776960
// (0xFFFF00), blue plus green.
const TColorTable& BuiltInColors() {
    static const TColorTable table = {
        8421376, 16776960, 32896, 65535,   128,     255,     32768, 65280, 32896, 65535,    // 1..10
        128,     255,      8421376, 16776960, 0,    8421504, 0,     8421504, 8421376, 16776960,  // 11..20
        8421376, 128,      32896, 32768,   8421376, 32896,   128,   0,     0,     8421376,  // 21..30
    };
    return table;
}

namespace {

// The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and count
// as blanks. Control characters, NUL included, do count as blanks.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The integer rules of a scheme value: optional sign, then decimal digits or
// "$" and hexadecimal digits; hexadecimal covers the 32-bit pattern.
std::optional<int32_t> parseValue(std::string_view t) {
    size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    bool hex = false;
    if (i < t.size() && t[i] == '$') {
        hex = true;
        ++i;
    }
    // Refuses an empty token as well as a lone sign or a lone "$".
    if (i >= t.size()) return std::nullopt;
    uint64_t v = 0;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        v = v * (hex ? 16 : 10) + uint64_t(d);
        // Checked after every digit, so v is at most 0xFFFFFFFF before the next multiplication and
        // the 64-bit sum cannot wrap, however long the token is.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    if (hex) {
        const int32_t s = int32_t(uint32_t(v));
        // Negation is done in unsigned arithmetic because negating the lowest int32_t would
        // overflow. "$FFFFFFFF" gives -1, and "-$FFFFFFFF" gives 1.
        return neg ? int32_t(0u - uint32_t(s)) : s;
    }
    if (neg) {
        // The negative range reaches one further than the positive one: "-2147483648" passes while
        // "2147483648" is refused below.
        if (v > 2147483648ull) return std::nullopt;
        return int32_t(-int64_t(v));
    }
    if (v > 2147483647ull) return std::nullopt;
    return int32_t(v);
}

}  // namespace

std::optional<TColorTable> ParseColorScheme(std::string_view text) {
    if (size_t eof = text.find('\x1a'); eof != std::string_view::npos) text = text.substr(0, eof);
    TColorTable table{};
    size_t pos = 0;
    for (int slot = 0; slot < kColorCount; ++slot) {
        while (pos < text.size() && isBlank(text[pos])) ++pos;
        // An empty text therefore succeeds with thirty zeros; it does not count as a failure.
        if (pos >= text.size()) break;  // this and the remaining slots stay 0
        const size_t start = pos;
        while (pos < text.size() && pos - start < 32 && !isBlank(text[pos])) ++pos;
        auto v = parseValue(text.substr(start, pos - start));
        if (!v) return std::nullopt;
        // The mask also makes negative values usable: -1 becomes 0xFFFFFF, which is white.
        table[size_t(slot)] = *v & kColorMask;
        // The rest of the line goes; LF alone ends a line as CR LF does.
        while (pos < text.size() && text[pos] != '\r' && text[pos] != '\n') ++pos;
    }
    return table;
}

std::string FormatColorScheme(const TColorTable& table) {
    std::string out;
    for (TColor c : table) out += std::to_string(c) + "\r\n";
    return out;
}

bool IsValidSchemeName(std::string_view name) {
    return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

fs::path SchemeFilePath(const fs::path& folder, std::string_view name) {
    // An empty folder is refused too, since joining it would give a relative path that resolves
    // against the current directory.
    if (!IsValidSchemeName(name) || folder.empty()) return {};
    return folder / (std::string(name) + kSchemeExtension);
}

TColorTable LoadColors(const fs::path& folder, std::string_view name) {
    const fs::path file = SchemeFilePath(folder, name);
    if (file.empty() || !IsRegularFile(file.string())) return BuiltInColors();
    std::ifstream in(file, std::ios::binary);
    if (!in) return BuiltInColors();
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return BuiltInColors();
    // One bad value discards the whole file, so colours from the file and built-in colours are
    // never mixed in one table.
    return ParseColorScheme(text.str()).value_or(BuiltInColors());
}

bool SaveColorScheme(const fs::path& folder, std::string_view name, const TColorTable& table) {
    const fs::path file = SchemeFilePath(folder, name);
    return !file.empty() && WriteFileAtomically(file, FormatColorScheme(table));
}

bool DeleteColorScheme(const fs::path& folder, std::string_view name) {
    const fs::path file = SchemeFilePath(folder, name);
    std::error_code ec;
    // symlink_status looks at the entry itself, so a symbolic link with a scheme's name is left
    // alone and the result is false. Errors from either call also come back as false, not as
    // exceptions.
    return !file.empty() && fs::is_regular_file(fs::symlink_status(file, ec)) && fs::remove(file, ec);
}

std::vector<std::string> ListColorSchemes(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing or unreadable folder sets ec at once and gives an empty list. An error from the
    // file type test in the body does not end the walk, because increment sets ec anew before the
    // condition is read.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        // A file named just ".sc" has no extension by the rules of std::filesystem, so the scheme
        // with the empty name is not listed.
        if (p.extension() == kSchemeExtension && it->is_regular_file(ec)) names.push_back(p.stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TMainWindowColors MainWindowColors(const TColorTable& t, bool on, bool trackBarEnabled) {
    // Takes the 1-based slot numbers used throughout this function; there is no range check, so a
    // slot must be 1 to 30.
    auto c = [&t](int slot) { return t[size_t(slot - 1)]; };
    TMainWindowColors m{};
    m.TrackBar = c(trackBarEnabled ? 14 : 15);
    m.LedInactive = c(on ? 13 : 21);
    m.LedActive = c(14);
    m.MatrixLow = c(on ? 13 : 21);
    m.MatrixHigh = c(14);
    for (int z = 0; z < 3; ++z) {
        // Zones use slot pairs while on and single slots while off. For z = 1 the unlit zone is
        // slot 3 on and 26 off, the bar is slot 4 in both states, and the scale is slot 4 on and
        // 26 off.
        m.LevelInactive[z] = c(on ? 1 + 2 * z : 25 + z);
        m.LevelBar[z] = c(2 + 2 * z);
        m.Scale[z] = c(on ? 2 + 2 * z : 25 + z);
    }
    m.ModeInactive = c(on ? 11 : 22);
    m.ModeActive = c(12);
    m.LayerUnlit = c(on ? 13 : 21);
    m.LayerLit = c(14);
    m.PlayUnlit = c(on ? 7 : 24);
    m.PlayLit = c(8);
    m.StopUnlit = c(on ? 11 : 22);
    m.StopLit = c(12);
    m.PauseUnlit = c(on ? 9 : 23);
    m.PauseLit = c(10);
    m.GradientEnd = c(on ? 17 : 15);
    m.GradientStart = c(on ? 18 : 16);
    m.Background = c(on ? 17 : 15);
    m.CaptionFont = c(on ? 14 : 21);
    m.PanelBevel = c(on ? 20 : 30);
    m.ClockHigh = c(on ? 14 : 21);
    m.ClockLow = c(on ? 13 : 15);
    return m;
}

// The numbers after each caption are the off, on and active slots. Across the ten rows each slot
// from 1 to 30 occurs exactly once, so a change to one number needs a matching change elsewhere to
// keep every colour editable.
const std::array<TColorGridRow, 10> kColorGrid = {{
    {"LEDs, Matrix", 21, 13, 14},
    {"Stop Label", 22, 11, 12},
    {"Pause Label", 23, 9, 10},
    {"Play Label", 24, 7, 8},
    {"Scale1", 25, 1, 2},
    {"Scale2", 26, 3, 4},
    {"Scale3", 27, 5, 6},
    {"Border", 30, 19, 20},
    {"Glass Gradient", 16, 28, 18},
    {"Glass", 15, 29, 17},
}};

}  // namespace velmaro
