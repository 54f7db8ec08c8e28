/*
 * Checks how a table of thirty colours is read from and written to text, stored under a name in a
 * folder, and turned into main window colours. The file tests run the same parser and formatter
 * through save, list, load and delete. One bad value leaves the parser with no table, and loading
 * turns that, like a missing file or a refused name, into the built-in table. The power test uses
 * a table whose slots hold their own numbers, so a wrong colour names the slot it came from.
 */
#include "app/core/color_scheme.h"

#include "tests/support/temp_xdg.h"

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

std::string lines(std::initializer_list<const char*> values, const char* end = "\r\n") {
    std::string s;
    for (const char* v : values) s += std::string(v) + end;
    return s;
}

// Pairs with sequence(): thirtyLines(100) writes 100 to 129, which must parse to sequence(100).
std::string thirtyLines(int first, const char* end = "\r\n") {
    std::string s;
    for (int i = 0; i < kColorCount; ++i) s += std::to_string(first + i) + end;
    return s;
}

TColorTable sequence(int first) {
    TColorTable t{};
    for (int i = 0; i < kColorCount; ++i) t[size_t(i)] = first + i;
    return t;
}

// Slots past the given values stay 0, which is black and is also what the parser gives for lines a
// short file lacks. The list must not be longer than the table, as the index is not checked.
TColorTable prefix(std::initializer_list<TColor> v) {
    TColorTable t{};
    size_t i = 0;
    for (TColor c : v) t[i++] = c;
    return t;
}

}  // namespace

TEST(SchemeText, ReadsTheValuesAsTheFormatSays) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<TColorTable> table;  // nullopt: the built-in table is used
    };
    // Values must fit 32 bits first and are then cut to 24: 16777216 is 0x1000000 and becomes 0,
    // while -1 and -$1 become 0xFFFFFF. Hexadecimal may use all 32 bits, so $FFFFFFFF passes where
    // decimal 2147483648 does not. In the 32-character case the 31 zeros and the "1" fill the
    // limit, the "2" is dropped, and the 9 still comes from the next line.
    const Case cases[] = {
        {"thirty CR LF lines", thirtyLines(100), sequence(100)},
        {"thirty LF lines", thirtyLines(100, "\n"), sequence(100)},
        {"blank lines between values", lines({"1", "", "  ", "2", "\t3"}), prefix({1, 2, 3})},
        {"text after a value", lines({"255 and more", "7"}), prefix({255, 7})},
        {"values on one line: the rest goes", lines({"1 2 3", "4"}), prefix({1, 4})},
        {"short file: the rest black", lines({"5", "6"}), prefix({5, 6})},
        {"empty file: all black", "", TColorTable{}},
        {"hexadecimal", lines({"$FF", "$ff00", "-$1", "+$10"}), prefix({255, 0xFF00, 0xFFFFFF, 16})},
        {"signs", lines({"+12", "-1"}), prefix({12, 0xFFFFFF})},
        {"masked to 24 bits", lines({"16777216", "2147483647", "$FFFFFFFF"}), prefix({0, 0xFFFFFF, 0xFFFFFF})},
        {"lowest 32-bit value", lines({"-2147483648"}), prefix({0})},
        {"0x1A ends the text", "1\r\n2\x1a\r\n3\r\n", prefix({1, 2})},
        {"beyond thirty ignored", thirtyLines(1).append("junk\r\n"), sequence(1)},
        {"32 characters at most", std::string(31, '0').append("12\r\n9\r\n"), prefix({1, 9})},
        {"non-numeric", lines({"1", "red"}), std::nullopt},
        {"digits then letters", lines({"12abc"}), std::nullopt},
        {"sign alone", lines({"-"}), std::nullopt},
        {"dollar alone", lines({"$"}), std::nullopt},
        {"hex digits without dollar", lines({"FF"}), std::nullopt},
        {"C hex form", lines({"0xFF"}), std::nullopt},
        {"above 32 bits", lines({"2147483648"}), std::nullopt},
        {"below 32 bits", lines({"-2147483649"}), std::nullopt},
        {"hex above 32 bits", lines({"$100000000"}), std::nullopt},
        {"decimal point", lines({"1.5"}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseColorScheme(c.text), c.table) << c.what;
}

TEST(SchemeText, WritesThirtySignedDecimalLines) {
    TColorTable t = sequence(0);
    // The writer keeps the sign and does not mask. Reading this line back would give 0xFFFFFF, not
    // -1.
    t[0] = -1;
    const std::string text = FormatColorScheme(t);
    EXPECT_EQ(text.substr(0, 8), "-1\r\n1\r\n2");
    // One line feed for each colour means that the last line is ended too.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kColorCount);
}

TEST(SchemeName, IsAFileNameInTheSchemeFolderNeverAPath) {
    struct Case {
        const char* name;
        bool valid;
    };
    // The empty name is valid, and two dots are refused even inside a word, as in "x..y".
    const Case cases[] = {
        {"Night", true},     {"", true},        {"my scheme 2", true}, {"Standard", true},
        {"../x", false},     {"..", false},     {"a/b", false},        {"/etc/passwd", false},
        {"a\\b", false},     {"x..y", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidSchemeName(c.name), c.valid) << c.name;
    EXPECT_EQ(SchemeFilePath("/data", "Night"), fs::path("/data/Night.sc"));
    EXPECT_EQ(SchemeFilePath("/data", ""), fs::path("/data/.sc"));
    // A refused name gives an empty path, so a caller can test for it before touching the disk.
    EXPECT_TRUE(SchemeFilePath("/data", "../x").empty());
    // The explicit length matters: as a plain C string this name would end at the zero byte and be
    // the valid "a".
    EXPECT_FALSE(IsValidSchemeName(std::string_view("a\0b", 3)));
}

class SchemeFiles : public velmaro::testing::TempStoreTest {};

TEST_F(SchemeFiles, LoadColorsFallsBackToTheBuiltInTable) {
    fs::create_directories(path("schemes"));
    writeFile(path("schemes/bad.sc"), "1\r\nnope\r\n");
    // A well-formed scheme whose first colour is 1, unlike the built-in 8421376. If the name check
    // let "../outside" through, the table would differ and the test would fail.
    writeFile(path("outside.sc"), thirtyLines(1));
    const fs::path dir = path("schemes");
    EXPECT_EQ(LoadColors(dir, "missing"), BuiltInColors());
    EXPECT_EQ(LoadColors(dir, ""), BuiltInColors());
    EXPECT_EQ(LoadColors(dir, "Standard"), BuiltInColors());
    EXPECT_EQ(LoadColors(dir, "bad"), BuiltInColors());
    EXPECT_EQ(LoadColors(dir, "../outside"), BuiltInColors());  // exists, but is a path
    // The name is valid and the path exists, but it is a folder, so there is nothing to parse.
    fs::create_directory(path("schemes/folder.sc"));
    EXPECT_EQ(LoadColors(dir, "folder"), BuiltInColors());
}

TEST_F(SchemeFiles, SaveListLoadAndDeleteAScheme) {
    const fs::path dir = path("schemes");
    fs::create_directories(dir);
    // The values 1000 to 1029 fit in 24 bits, so masking leaves them alone and the loaded table
    // can be compared for equality.
    TColorTable t = sequence(1000);
    ASSERT_TRUE(SaveColorScheme(dir, "Night", t));
    ASSERT_TRUE(SaveColorScheme(dir, "Day", BuiltInColors()));
    writeFile(dir / "notes.txt", "x");
    EXPECT_EQ(readFile(dir / "Night.sc"), FormatColorScheme(t));
    // Night was saved first, yet Day leads: the list is sorted, drops the extension and leaves out
    // notes.txt.
    EXPECT_EQ(ListColorSchemes(dir), (std::vector<std::string>{"Day", "Night"}));
    EXPECT_EQ(LoadColors(dir, "Night"), t);
    EXPECT_FALSE(SaveColorScheme(dir, "../Evil", t));
    // This is where "../Evil" would have landed, one level above the scheme folder.
    EXPECT_FALSE(fs::exists(path("Evil.sc")));
    // The path would lead back to the real Night.sc, so the refusal comes from the name and not
    // from a missing file. The next line shows that the file survived.
    EXPECT_FALSE(DeleteColorScheme(dir, "../schemes/Night"));
    EXPECT_TRUE(DeleteColorScheme(dir, "Night"));
    EXPECT_FALSE(DeleteColorScheme(dir, "Night"));
    EXPECT_EQ(ListColorSchemes(dir), (std::vector<std::string>{"Day"}));
}

TEST(SchemeColors, BuiltInTableMatchesTheNamedColours) {
    const auto& t = BuiltInColors();
    // 8421376 is 0x808000: blue 0x80, green 0x80, red 0.
    EXPECT_EQ(t[0], 8421376);    // teal
    EXPECT_EQ(t[7], 65280);      // lime
    EXPECT_EQ(t[14], 0);         // black
    EXPECT_EQ(t[15], 8421504);   // gray
    EXPECT_EQ(t[23], 32768);     // green
    EXPECT_EQ(t[29], 8421376);   // teal
    EXPECT_EQ(ColorToHexRGB(255), 0xFF0000u);        // red is the low byte
    EXPECT_EQ(ColorToHexRGB(16776960), 0x00FFFFu);   // aqua
}

TEST(SchemeColors, PowerStateChangesOnlyTheColoursThatDependOnIt) {
    const TColorTable t = sequence(1);  // slot k holds k
    const auto on = MainWindowColors(t, true, true), off = MainWindowColors(t, false, true);
    struct Case {
        const char* what;
        TColor onValue, offValue, wantOn, wantOff;
    };
    // The wanted numbers are slot numbers. The third inactive level, for example, takes slot 5
    // with power on and 27 with power off, while lit parts such as "level bar 2" keep their slot.
    const Case cases[] = {
        {"LED inactive", on.LedInactive, off.LedInactive, 13, 21},
        {"LED active", on.LedActive, off.LedActive, 14, 14},
        {"matrix low", on.MatrixLow, off.MatrixLow, 13, 21},
        {"level inactive 1", on.LevelInactive[0], off.LevelInactive[0], 1, 25},
        {"level inactive 3", on.LevelInactive[2], off.LevelInactive[2], 5, 27},
        {"level bar 2", on.LevelBar[1], off.LevelBar[1], 4, 4},
        {"mode inactive", on.ModeInactive, off.ModeInactive, 11, 22},
        {"play unlit", on.PlayUnlit, off.PlayUnlit, 7, 24},
        {"play lit", on.PlayLit, off.PlayLit, 8, 8},
        {"stop unlit", on.StopUnlit, off.StopUnlit, 11, 22},
        {"pause unlit", on.PauseUnlit, off.PauseUnlit, 9, 23},
        {"gradient end", on.GradientEnd, off.GradientEnd, 17, 15},
        {"gradient start", on.GradientStart, off.GradientStart, 18, 16},
        {"background", on.Background, off.Background, 17, 15},
        {"captions", on.CaptionFont, off.CaptionFont, 14, 21},
        {"scale 2", on.Scale[1], off.Scale[1], 4, 26},
        {"panel bevel", on.PanelBevel, off.PanelBevel, 20, 30},
        {"clock high", on.ClockHigh, off.ClockHigh, 14, 21},
        {"clock low", on.ClockLow, off.ClockLow, 13, 15},
        {"track bar", on.TrackBar, off.TrackBar, 14, 14},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.onValue, c.wantOn) << c.what;
        EXPECT_EQ(c.offValue, c.wantOff) << c.what;
    }
    // With the power still on, the third argument alone moves the track bar from slot 14 to 15.
    EXPECT_EQ(MainWindowColors(t, true, false).TrackBar, 15);
    EXPECT_EQ(LabelColor(on.PlayUnlit, on.PlayLit, 1), 8);
    EXPECT_EQ(LabelColor(on.PlayUnlit, on.PlayLit, 0), 7);
}

TEST(SchemeColors, TheGridNamesEverySlotOnce) {
    // One element more than there are slots lets the 1-based slot number be the index; element 0
    // is not checked.
    std::vector<int> seen(kColorCount + 1, 0);
    for (const auto& row : kColorGrid)
        for (int s : {row.offSlot, row.onSlot, row.activeSlot}) ++seen[size_t(s)];
    // A slot listed twice would count 2 and a forgotten one 0, so both mistakes show.
    for (int s = 1; s <= kColorCount; ++s) EXPECT_EQ(seen[size_t(s)], 1) << s;
}
