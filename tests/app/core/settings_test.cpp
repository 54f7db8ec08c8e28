/*
 * Checks how player settings travel between TPlayerSettings and the registry store, from single
 * typed values up to whole runs. WriteSettings stores the fields and the window place, and
 * ReadSettings loads them back, checking each against the devices and screens in
 * TSettingsEnvironment. The "Scheme" marker decides the path: without it the read counts as a
 * first run, which loads default colours and claims file extensions instead of reading the stored
 * fields. Tests that want a normal read must therefore store the marker first. The last test
 * covers ApplyGuarded, which runs steps that may each fail.
 */
#include "app/core/settings.h"

#include <stdexcept>

#include "app/core/registry_values.h"
#include "tests/support/temp_xdg.h"

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

// The environment describes two output devices, so IDs 0 and 1 exist, and two screens side by side
// given as left, top, width and height. The second covers x from 1920 to 3200 and is only 1024
// high.
class Settings : public velmaro::testing::TempStoreTest {
protected:
    void SetUp() override {
        TempStoreTest::SetUp();
        schemes_ = path("schemes");
        fs::create_directories(schemes_);
        env_.OutputDeviceCount = 2;
        env_.WorkAreas = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
        env_.WindowWidth = 400;
        env_.WindowHeight = 120;
    }
    void put(const std::string& name, const TVariant& v) { SaveToRegistry(HKEY_CURRENT_USER, kSettingsKey, name, v); }
    // The default does double duty: it is the value returned when nothing suitable is stored, and
    // its type decides how the stored value is read.
    TVariant get(const std::string& name, const TVariant& def, HKEY root = HKEY_CURRENT_USER,
                 const std::string& key = kSettingsKey) {
        TVariant v;
        ReadFromRegistry(root, key, name, v, def);
        return v;
    }
    std::string classValue(const std::string& ext, const std::string& name) {
        TRegistry reg(HKEY_CLASSES_ROOT);
        if (!reg.OpenKey(ext, false) || !reg.ValueExists(name)) return "<none>";
        return reg.ReadString(name);
    }
    fs::path schemes_;
    TSettingsEnvironment env_;
};

}  // namespace

TEST_F(Settings, EveryVariantTypeIsWrittenAndReadBackByTheTypeOfTheDefault) {
    struct Case {
        const char* name;
        TVariant written;
        TVariant def;
        TVariant expected;
    };
    // What comes back has the store's type, not the one written: small integers and bytes return
    // as 32-bit integers, a single as a double, wide text as UTF-8. Null is stored as the number
    // 0, which is why the default 9 is not returned. The UTF-8 literal is split before "e" because
    // the hex escape would otherwise take that letter as another digit.
    const Case cases[] = {
        {"smallint", TVariant(int16_t(-5)), TVariant(int16_t(0)), TVariant(int32_t(-5))},
        {"integer", TVariant(int32_t(-1)), TVariant(int32_t(0)), TVariant(int32_t(-1))},
        {"byte", TVariant(uint8_t(200)), TVariant(uint8_t(0)), TVariant(int32_t(200))},
        {"null", TVariant::Null(), TVariant(int32_t(9)), TVariant(int32_t(0))},
        {"string", TVariant("Y"), TVariant(""), TVariant("Y")},
        {"wide string", TVariant(u"Gr\u00fc\u00dfe \U0001F3B5"), TVariant(std::u16string()),
         TVariant("Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x8e\xb5")},
        {"boolean", TVariant(true), TVariant(false), TVariant(true)},
        {"single", TVariant(1.5f), TVariant(0.0f), TVariant(1.5)},
        {"double", TVariant(0.1), TVariant(0.0), TVariant(0.1)},
        {"currency", TVariant(TCurrency{123456}), TVariant(TCurrency{}), TVariant(TCurrency{123456})},
        {"date", TVariant(TDateTime{36526.5}), TVariant(TDateTime{}), TVariant(TDateTime{36526.5})},
    };
    // Everything is written before anything is read, so a value that overwrote another one would
    // be noticed.
    for (const auto& c : cases) put(c.name, c.written);
    for (const auto& c : cases) EXPECT_EQ(get(c.name, c.def), c.expected) << c.name;
    // A null default reads the stored number.
    EXPECT_EQ(get("integer", TVariant::Null()), TVariant(int32_t(-1)));
}

TEST_F(Settings, AStoredValueOfAnotherTypeOrAMissingOneLeavesTheDefault) {
    put("text", "12");
    put("number", int32_t(12));
    put("flag", true);
    struct Case {
        const char* name;
        TVariant def;
    };
    // Nothing is converted: the text "12" does not satisfy an integer default, nor the integer 12
    // a floating-point one. A default of a type the store does not take comes back unchanged.
    const Case cases[] = {
        {"text", TVariant(int32_t(3))},  {"number", TVariant("d")},      {"flag", TVariant(int32_t(3))},
        {"number", TVariant(1.0)},       {"number", TVariant(false)},    {"missing", TVariant(int32_t(3))},
        {"number", TVariant()},          {"number", TVariant(int64_t(7))},
    };
    for (const auto& c : cases) EXPECT_EQ(get(c.name, c.def), c.def) << c.name;
    EXPECT_EQ(get("number", TVariant(int32_t(0)), HKEY_CURRENT_USER, "No\\Such\\Key"), TVariant(int32_t(0)));
}

TEST_F(Settings, TypesTheStoreDoesNotTakeWriteNothingAndUnknownRootsMeanTheCurrentUser) {
    put("empty", TVariant());
    put("int64", TVariant(int64_t(1) << 40));
    TRegistry reg;
    // Opening without creating succeeds, so the key is there even though both values were left
    // out.
    ASSERT_TRUE(reg.OpenKey(kSettingsKey, false));
    EXPECT_FALSE(reg.ValueExists("empty"));
    EXPECT_FALSE(reg.ValueExists("int64"));
    SaveToRegistry(0x12345678u, "K", "v", int32_t(4));
    EXPECT_EQ(get("v", int32_t(0), HKEY_CURRENT_USER, "K"), TVariant(int32_t(4)));
    SaveToRegistry(HKEY_CLASSES_ROOT, ".xyz", "", "cls");
    EXPECT_EQ(classValue(".xyz", ""), "cls");
}

TEST_F(Settings, TheFirstRunLoadsTheDefaultColoursAndClaimsTheExtensions) {
    {
        TRegistry cls(HKEY_CLASSES_ROOT);
        ASSERT_TRUE(cls.OpenKey(".mp3", true));
        cls.WriteString("", "OtherPlayer.mp3");
        // The leading backslash starts from the root; without it the name would be taken relative
        // to the ".mp3" key opened just before.
        ASSERT_TRUE(cls.OpenKey("\\.wav", true));
        cls.WriteString("", "Velmaro");
        cls.WriteString("old", "Earlier");
    }
    // The key now exists but holds no marker, so this is still a first run and NumBuffers keeps
    // its 99.
    put("Buffers", int32_t(50));  // not read on a first run
    TPlayerSettings s;
    s.Colors.fill(7);
    s.NumBuffers = 99;
    const auto r = ReadSettings(s, env_, "0123456789abcdef", schemes_);
    EXPECT_TRUE(r.FirstRun);
    EXPECT_EQ(s.Colors, BuiltInColors());
    EXPECT_EQ(s.NumBuffers, 99);
    EXPECT_EQ(get("WH", ""), TVariant("0123456789abcdef"));
    for (const char* ext : kAssociatedExtensions) EXPECT_EQ(classValue(ext, ""), "Velmaro") << ext;
    // The previous owner is kept under "old" when an extension is taken over. One that already
    // belongs to the player must not be saved that way, or the real earlier owner would be lost.
    EXPECT_EQ(classValue(".mp3", "old"), "OtherPlayer.mp3");
    EXPECT_EQ(classValue(".wav", "old"), "Earlier");  // already ours: "old" untouched
    EXPECT_EQ(classValue(".atx", "old"), "");          // had no default: "old" empty
    // The desktop's own associations are never touched: only the store's file.
    EXPECT_TRUE(fs::exists(RegistryFileFor(HKEY_CLASSES_ROOT)));
}

TEST_F(Settings, TheFirstRunTakesAColourFileNamedOnlyByItsExtension) {
    // One line per colour slot, all with the same number, so a table full of 42 can only have come
    // from this file and not from the built-in colours.
    std::string text;
    for (int i = 0; i < kColorCount; ++i) text += "42\r\n";
    writeFile(schemes_ / ".sc", text);
    TPlayerSettings s;
    ReadSettings(s, env_, "", schemes_);
    TColorTable want;
    want.fill(42);
    EXPECT_EQ(s.Colors, want);
}

TEST_F(Settings, WhatOneRunWritesTheNextReads) {
    TPlayerSettings a;
    a.SchemeMark = "Y";
    a.NumBuffers = 64;
    a.BufferSize = 4096;
    a.DeviceID = -1;
    a.CallBackMode = kCBWindow;
    a.FileVolume = 32768;
    a.CDVolume = 0;
    // Every slot gets a different value that fits the 24 bits a read keeps; slot 29, for example,
    // gets 0x1D3A57.
    for (int i = 0; i < kColorCount; ++i) a.Colors[size_t(i)] = 0x010203 * i;
    // Left 1930 lies on the second screen, so the place passes the screen check when it is read
    // back.
    WriteSettings(a, 1930, 500);

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kSettingsKey, false));
    EXPECT_EQ(reg.GetDataType("DeviceID"), rdInteger);
    EXPECT_EQ(reg.ReadInteger("DeviceID"), -1);
    EXPECT_EQ(reg.ReadString("Scheme"), "Y");

    TPlayerSettings b;
    const auto r = ReadSettings(b, env_, "", schemes_);
    EXPECT_FALSE(r.FirstRun);
    EXPECT_TRUE(r.Refused.empty());
    EXPECT_EQ(b.SchemeMark, "Y");
    EXPECT_EQ(b.NumBuffers, 64);
    EXPECT_EQ(b.BufferSize, 4096);
    EXPECT_EQ(b.DeviceID, -1);
    EXPECT_EQ(b.CallBackMode, kCBWindow);
    EXPECT_EQ(b.SavedLeft, 1930);
    EXPECT_EQ(b.SavedTop, 500);
    EXPECT_EQ(b.FileVolume, 32768);
    EXPECT_EQ(b.CDVolume, 0);
    EXPECT_EQ(b.Colors, a.Colors);
}

TEST_F(Settings, RefusedStoredValuesKeepTheCurrentOnesOrTheDefaultDeviceAndTheRestIsStillRead) {
    using F = int32_t TPlayerSettings::*;
    struct Case {
        const char* name;
        TVariant stored;
        F field;
        int32_t kept;  // the field after the read
    };
    const Case cases[] = {
        {"Buffers", TVariant(int32_t(1)), &TPlayerSettings::NumBuffers, 10},
        {"Buffers", TVariant(int32_t(501)), &TPlayerSettings::NumBuffers, 10},
        {"Buffers", TVariant("132"), &TPlayerSettings::NumBuffers, 10},
        {"BufferSize", TVariant(int32_t(16)), &TPlayerSettings::BufferSize, 512},
        {"BufferSize", TVariant(int32_t(1 << 30)), &TPlayerSettings::BufferSize, 512},
        // A device that does not exist falls back to the default one.
        {"DeviceID", TVariant(int32_t(2)), &TPlayerSettings::DeviceID, -1},
        {"DeviceID", TVariant(int32_t(-2)), &TPlayerSettings::DeviceID, -1},
        {"CBMode", TVariant(int32_t(3)), &TPlayerSettings::CallBackMode, kCBCallback},
        {"CBMode", TVariant(int32_t(-1)), &TPlayerSettings::CallBackMode, kCBCallback},
        {"File_Volume", TVariant(int32_t(32769)), &TPlayerSettings::FileVolume, 77},
        {"File_Volume", TVariant(int32_t(-1)), &TPlayerSettings::FileVolume, 77},
        {"CD_Volume", TVariant(int32_t(100000)), &TPlayerSettings::CDVolume, 16384},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewriting the full set of valid settings clears the bad value of the previous case and
        // supplies the marker, so exactly one stored value is wrong in each round.
        WriteSettings(TPlayerSettings{.SchemeMark = "Y"}, 100, 100);
        put(c.name, c.stored);
        put("Col30", int32_t(0x123456));  // read after every refused value
        TPlayerSettings s;
        // These differ from what was just stored, so a field that keeps its value can be told from
        // one that was read. DeviceID starts at 1 to show that a refused device gives -1 and not
        // the current one.
        s.NumBuffers = 10;
        s.BufferSize = 512;
        s.DeviceID = 1;
        s.CallBackMode = kCBCallback;
        s.FileVolume = 77;
        const auto r = ReadSettings(s, env_, "", schemes_);
        // A value of another type is kept out before validation sees it.
        if (c.stored.VarType() == varInteger) {
            EXPECT_EQ(r.Refused, std::vector<std::string>{c.name});
        }
        // The member pointer lets one loop check a different field for each case.
        EXPECT_EQ(s.*c.field, c.kept);
        EXPECT_EQ(s.Colors[29], 0x123456);
        EXPECT_EQ(s.SavedLeft, 100);
    }
}

TEST_F(Settings, AWindowPlaceOffEveryScreenIsDroppedAsAPair) {
    struct Case {
        int32_t left, top;
        bool taken;
    };
    // A window of 400 by 120 must leave enough of itself on a screen. At left -368 there are 32
    // pixels showing and the place is taken; at -380 only 20 remain and it is dropped. Top 1010 at
    // left 2000 leaves 14 of the second screen's 1024 lines, so it is dropped too.
    const Case cases[] = {
        {100, 100, true},      {3000, 900, true},     // on the second screen
        {-368, 10, true},      {1900, -88, true},     // partly off, a corner still shows
        {-380, 10, false},     {3200, 10, false},     {100, 1060, false},
        {2000, 1010, false},   // below the shorter second screen
        {40000, 10, false},    {10, -40000, false},   // outside 16 bits
        {0, 0, true},          // 0 means "no place": bottom-left corner
    };
    for (const auto& c : cases) {
        put("Scheme", "Y");
        put("Left", c.left);
        put("Top", c.top);
        TPlayerSettings s;
        // 5 and 6 stand for the current place. When either stored coordinate fails, both must
        // survive, never a mix of old and new.
        s.SavedLeft = 5;
        s.SavedTop = 6;
        ReadSettings(s, env_, "", schemes_);
        EXPECT_EQ(s.SavedLeft, c.taken ? c.left : 5) << c.left << "," << c.top;
        EXPECT_EQ(s.SavedTop, c.taken ? c.top : 6) << c.left << "," << c.top;
    }
}

TEST_F(Settings, UnknownDevicesAndScreensAcceptAnySensibleValue) {
    // A default environment means the device count and screens are not known, so only IDs below -1
    // are refused. A known count of 0 is different: it leaves just the default device, -1.
    TSettingsEnvironment unknown;
    EXPECT_TRUE(IsValidDeviceID(7, unknown));
    EXPECT_FALSE(IsValidDeviceID(-2, unknown));
    EXPECT_TRUE(IsPlaceOnScreen(30000, 30000, unknown));
    TSettingsEnvironment none;
    none.OutputDeviceCount = 0;
    EXPECT_TRUE(IsValidDeviceID(-1, none));
    EXPECT_FALSE(IsValidDeviceID(0, none));
}

TEST_F(Settings, StoredColoursAreMaskedTo24Bits) {
    // Without the marker the read would be a first run and would skip the stored colours.
    put("Scheme", "Y");
    // Only the low three bytes are kept: 0xFF00000F becomes 0x00000F and 0x7FABCDEF becomes
    // 0xABCDEF.
    put("Col1", int32_t(-16777201));  // 0xFF00000F, a system colour number
    put("Col2", int32_t(0x7FABCDEF));
    TPlayerSettings s;
    ReadSettings(s, env_, "", schemes_);
    EXPECT_EQ(s.Colors[0], 0x00000F);
    EXPECT_EQ(s.Colors[1], 0xABCDEF);
}

TEST_F(Settings, DeletingTheMarkerMakesTheNextReadAFirstRunAgain) {
    WriteSettings(TPlayerSettings{.SchemeMark = "Y", .NumBuffers = 40}, 10, 10);
    TPlayerSettings s;
    EXPECT_FALSE(ReadSettings(s, env_, "", schemes_).FirstRun);
    EXPECT_EQ(s.NumBuffers, 40);
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kSettingsKey, false));
        ASSERT_TRUE(reg.DeleteValue("Scheme"));
        TRegistry cls(HKEY_CLASSES_ROOT);
        // The earlier read was not a first run and claimed no extensions, so this key may be
        // absent; either result is accepted.
        ASSERT_TRUE(cls.DeleteKey("\\.mp3") || true);
    }
    TPlayerSettings fresh;
    fresh.Colors.fill(1);
    EXPECT_TRUE(ReadSettings(fresh, env_, "", schemes_).FirstRun);
    // The stored 40 is ignored on a first run, so the field keeps its initial 132.
    EXPECT_EQ(fresh.NumBuffers, 132);
    EXPECT_EQ(fresh.Colors, BuiltInColors());
    EXPECT_EQ(classValue(".mp3", ""), "Velmaro");
    // A stored marker of the wrong type reads as the current one.
    put("Scheme", int32_t(1));
    TPlayerSettings marked;
    marked.SchemeMark = "Y";
    EXPECT_FALSE(ReadSettings(marked, env_, "", schemes_).FirstRun);
}

TEST(ApplyGuarded, ARefusedStepStopsNoOtherStep) {
    // Steps run in order, and each failure is recorded under its step's name while the rest go on.
    // A standard exception supplies its text; a thrown int has none, so that refusal carries an
    // empty message.
    std::vector<int> ran;
    const auto failed = ApplyGuarded({
        {"NumBuffers", [&] { ran.push_back(1); }},
        {"BufferSize", [&] { throw std::runtime_error("Change to property while device was open"); }},
        {"DeviceID", [&] { ran.push_back(3); }},
        {"CallBackMode", [&] { throw 1; }},
        {"Volume", [&] { ran.push_back(5); }},
    });
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(failed, (std::vector<TRefusal>{{"BufferSize", "Change to property while device was open"},
                                              {"CallBackMode", ""}}));
}
