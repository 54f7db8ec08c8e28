/*
 * Checks how text of unknown encoding is made displayable: ShownText replaces bad bytes,
 * ShownLength counts the characters shown, and EightBitToUtf8 converts instead of replacing.
 */
#include "platform/core/utf8_text.h"

#include <gtest/gtest.h>

using namespace velmaro;

TEST(ShownText, ShowsUtf8CharactersWholeAndEachOtherByteAsOneQuestionMark) {
    struct Case {
        const char* bytes;
        const char* shown;
        size_t length;  // characters
    };
    // A literal is split where the next letter is a hex digit, since "\xfeb" would be read as one
    // escape.
    const Case cases[] = {
        {"song.mp3", "song.mp3", 8},
        {"Café.mp3", "Café.mp3", 8},
        {"Ünïcödé", "Ünïcödé", 7},
        {"Пісня", "Пісня", 5},
        {"東京", "東京", 2},
        {"🎵", "🎵", 1},  // an emoji outside the 16-bit plane
        {"Caf\xe9.mp3", "Caf?.mp3", 8},  // Latin-1
        {"a\xff\xfe" "b", "a??b", 4},
        {"\xe6\x9d" "x", "??x", 3},  // a character cut short
        {"x\xc3", "x?", 2},  // cut at the end
        {"\xc0\xaf", "??", 2},  // overlong "/"
        {"\xed\xa0\x80", "???", 3},  // a surrogate
        {"\xf4\x90\x80\x80", "????", 4},  // beyond Unicode
        {"\x9c" "abc", "?abc", 4},  // a stray continuation byte
        {"", "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShownText(c.bytes), c.shown) << c.shown;
        EXPECT_EQ(ShownLength(c.bytes), c.length) << c.shown;
        // Each bad byte turns into a question mark, so a text is valid UTF-8 exactly when it is
        // shown unchanged.
        EXPECT_EQ(IsUtf8(c.bytes), std::string(c.bytes) == c.shown) << c.shown;
    }
}

TEST(EightBitToUtf8, ReadsUtf8AsItIsAndAnythingElseAsLatin1) {
    EXPECT_EQ(EightBitToUtf8("Café"), "Café");
    EXPECT_EQ(EightBitToUtf8("Caf\xe9"), "Café");
    // The byte 0xDC alone is no UTF-8 character, so the whole text is read as Latin-1.
    EXPECT_EQ(EightBitToUtf8("\xdc" "ber"), "Über");
    EXPECT_EQ(EightBitToUtf8("plain"), "plain");
}
