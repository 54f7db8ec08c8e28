// The recent-files list in the settings store: newest first, exact paths,
// nine at most, written as one batch.
#include "app/core/recent_files.h"

#include <gtest/gtest.h>

#include "app/core/settings.h"
#include "tests/support/temp_xdg.h"

using namespace velmaro;

namespace {

// Each test works on the real registry-backed store inside a temporary settings location, going
// through the same read, change and write steps.
class RecentFiles : public velmaro::testing::TempStoreTest {
protected:
    TRecentList stored() { return store.Read().value_or(TRecentList{}); }
    // PutOnTop reports whether the list changed, and an unchanged list is not written. The ASSERT
    // leaves only this helper, so a failed write does not stop the calling test.
    void load(const std::string& path) {
        TRecentList list = store.Read().value_or(TRecentList{});
        if (PutOnTop(list, path)) {
            ASSERT_TRUE(store.Write(list));
        }
    }
    TRegistryRecentStore store;
};

}  // namespace

TEST_F(RecentFiles, NoSettingsKeyReadsAsNoList) { EXPECT_FALSE(store.Read().has_value()); }

// The steps build on each other, and only the head of the list is compared. The last path has 311
// characters, enough to show any shortening.
TEST_F(RecentFiles, LoadsPutPathsOnTopExactlyAndWhole) {
    const std::string longPath = "/music/" + std::string(300, 'l') + ".mp3";
    struct Step {
        const char* what;
        std::string path;
        std::vector<std::string> top;  // the list's head afterwards
    } steps[] = {
        {"new", "/music/a.mp3", {"/music/a.mp3"}},
        {"second", "/music/b.mp3", {"/music/b.mp3", "/music/a.mp3"}},
        {"duplicate stays where it is", "/music/a.mp3", {"/music/b.mp3", "/music/a.mp3"}},
        {"case variant is another file", "/music/A.mp3", {"/music/A.mp3", "/music/b.mp3", "/music/a.mp3"}},
        {"ampersand kept", "/music/Tom & Jerry.mp3", {"/music/Tom & Jerry.mp3", "/music/A.mp3"}},
        {"long path kept whole", longPath, {longPath, "/music/Tom & Jerry.mp3"}},
    };
    for (const Step& s : steps) {
        load(s.path);
        const TRecentList l = stored();
        for (size_t i = 0; i < s.top.size(); ++i) EXPECT_EQ(l[i], s.top[i]) << s.what << " #" << i;
    }
}

// After ten loads slot i holds file 10 - i, so slot 8 holds file 2 and file 1 is gone.
TEST_F(RecentFiles, ATenthNewFileDropsTheOldest) {
    for (int i = 1; i <= 10; ++i) load("/music/" + std::to_string(i) + ".mp3");
    const TRecentList l = stored();
    EXPECT_EQ(l[0], "/music/10.mp3");
    EXPECT_EQ(l[8], "/music/2.mp3");
    // Stored as "MRUD1" .. "MRUD9" under the settings key.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kSettingsKey, false));
    EXPECT_EQ(reg.ReadString("MRUD1"), "/music/10.mp3");
    EXPECT_EQ(reg.ReadString("MRUD9"), "/music/2.mp3");
    EXPECT_FALSE(reg.ValueExists("MRUD10"));
}

// The unusable entry keeps its slot as an empty string; later entries do not move up.
TEST_F(RecentFiles, AValueOfAnotherTypeCountsAsEmpty) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kSettingsKey, true));
    reg.WriteInteger("MRUD1", 5);
    reg.WriteString("MRUD2", "/music/x.mp3");
    const TRecentList l = stored();
    EXPECT_EQ(l[0], "");
    EXPECT_EQ(l[1], "/music/x.mp3");
}

// The path goes in unchanged, with its own ampersand not doubled.
TEST(RecentCaption, NumbersTheItem) { EXPECT_EQ(RecentCaption(3, "/m/a&b.mp3"), "&3 /m/a&b.mp3"); }
