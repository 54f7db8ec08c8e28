/*
 * Checks how the program finds its asset, data and music folders, splits path strings and brings a
 * path to its plain form. The folder tests build small trees below a temporary root and point
 * environment variables at them, so the user's own home plays no part. The separator and path-part
 * tests work on text alone, while the plain-form test needs real folders and a link, because there
 * the result depends on what exists on disk.
 */
#include "app/core/paths.h"

#include <cstdlib>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_xdg.h"

using namespace velmaro;
namespace fs = std::filesystem;

class Paths : public velmaro::testing::TempStoreTest {};

TEST_F(Paths, AssetsAreFoundBesideTheBinaryFirstThenInTheShareFolder) {
    fs::create_directories(path("prefix/bin"));
    fs::create_directories(path("prefix/share/velmaro"));
    EXPECT_EQ(AssetFolderFor(path("prefix/bin")), path("prefix/share/velmaro"));
    fs::create_directories(path("prefix/bin/assets"));
    // Both candidates exist by now, so this checks the order and not just the lookup: the folder
    // beside the binary wins.
    EXPECT_EQ(AssetFolderFor(path("prefix/bin")), path("prefix/bin/assets"));
    // With neither candidate on disk the result is an empty path, not a guess at where the assets
    // might be.
    EXPECT_TRUE(AssetFolderFor(path("nowhere/bin")).empty());
}

TEST_F(Paths, TheOverrideNamesTheAssetFolder) {
    fs::create_directories(path("a"));
    writeFile(path("a/skin0.bmp"), "x");
    ::setenv("VELMARO_ASSET_DIR", path("a").c_str(), 1);
    EXPECT_EQ(FindAsset("skin0.bmp"), path("a/skin0.bmp"));
    EXPECT_TRUE(FindAsset("missing.bmp").empty());
    ::unsetenv("VELMARO_ASSET_DIR");
}

TEST_F(Paths, WrittenFilesGoToTheDataFolder) {
    velmaro::testing::TScopedEnv data("XDG_DATA_HOME", path("data").string());
    EXPECT_EQ(UserDataFolder(), path("data/Velmaro"));
    // Nothing in this test makes the folder, so asking for it must be enough for it to exist.
    EXPECT_TRUE(fs::is_directory(path("data/Velmaro")));
}

TEST(PathSeparators, BackslashesReadAsSlashes) {
    EXPECT_EQ(ToNativeSeparators("music\\a b\\c.mp3"), "music/a b/c.mp3");
    EXPECT_EQ(ToNativeSeparators("/already/native"), "/already/native");
}

// A path's parts split at the last "/" only: on this system a "\\" belongs
// to the name.
TEST(PathParts, SplitAtTheLastSlashAndCompareExtensionsInAnyCase) {
    // The folder keeps its trailing slash, so folder plus base gives back the given path:
    // "/music/" + "a.m3u".
    const struct {
        const char* path;
        const char* base;
        const char* folder;
        bool m3u;
    } cases[] = {
        {"/music/a.m3u", "a.m3u", "/music/", true},
        {"/music/A.M3U", "A.M3U", "/music/", true},
        {"a.m3u", "a.m3u", "", true},
        {"/music/", "", "/music/", false},
        {"/music/.m3u", ".m3u", "/music/", false},  // a hidden file without a name before it
        {"/lists.m3u/a.lst", "a.lst", "/lists.m3u/", false},
        {"/music/x\\y.m3u", "x\\y.m3u", "/music/", true},
        {"c:\\music\\a.m3u", "c:\\music\\a.m3u", "", true},
        {"", "", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BaseName(c.path), c.base) << c.path;
        EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
        EXPECT_EQ(HasExtension(c.path, ".m3u"), c.m3u) << c.path;
    }
    // Case is ignored on both sides, in the path and in the extension asked for.
    EXPECT_TRUE(HasExtension("/music/a.Lst", ".LST"));
    EXPECT_FALSE(HasExtension("/music/a.lst", ".m3u"));
}

TEST_F(Paths, TheMusicFolderComesFromTheEnvironmentThenUserDirsElseHome) {
    fs::create_directories(path("home/Musik"));
    fs::create_directories(path("config"));
    fs::create_directories(path("elsewhere"));
    velmaro::testing::TScopedEnv home("HOME", path("home").string());
    velmaro::testing::TScopedEnv config("XDG_CONFIG_HOME", path("config").string());
    velmaro::testing::TScopedEnv music("XDG_MUSIC_DIR", "");
    EXPECT_EQ(MusicFolder(), path("home"));  // no user-dirs.dirs
    // $HOME is expanded, the closing slash dropped and the other lines skipped, so "$HOME/Musik/"
    // gives home/Musik. The file is read again on each call, as the next steps rewrite it and
    // expect a new answer.
    writeFile(path("config/user-dirs.dirs"), "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                             "XDG_MUSIC_DIR=\"$HOME/Musik/\"\n");
    EXPECT_EQ(MusicFolder(), path("home/Musik"));
    // A folder that is named but doesn't exist counts for nothing, and the home folder is used
    // instead.
    writeFile(path("config/user-dirs.dirs"), "XDG_MUSIC_DIR=\"$HOME/Missing\"\n");
    EXPECT_EQ(MusicFolder(), path("home"));
    velmaro::testing::TScopedEnv set("XDG_MUSIC_DIR", path("elsewhere").string());
    EXPECT_EQ(MusicFolder(), path("elsewhere"));
}

// The plain form drops what names nothing; a ".." is folded only where the
// level before it is a real folder, as after a link it leads elsewhere.
TEST_F(Paths, APathsPlainFormFoldsOnlyWhatNamesTheSameFile) {
    fs::create_directories(path("m/real"));
    fs::create_directories(path("elsewhere/deep"));
    // The system follows the link before it applies "..", so m/link/.. is "elsewhere" and not m.
    // Folding it as text would name another file.
    fs::create_directory_symlink(path("elsewhere/deep"), path("m/link"));
    const std::string m = path("m").string();
    const struct {
        std::string given, plain;
    } cases[] = {
        {m + "/./a.mp3", m + "/a.mp3"},
        {m + "//a.mp3", m + "/a.mp3"},
        {m + "/real/../a.mp3", m + "/a.mp3"},
        {m + "/./real/./../real/b.mp3", m + "/real/b.mp3"},
        {m + "/link/../a.mp3", m + "/link/../a.mp3"},        // that is elsewhere/a.mp3
        {m + "/missing/../a.mp3", m + "/missing/../a.mp3"},  // names no file at all
        {m + "/Caf\xe9/./\xff.mp3", m + "/Caf\xe9/\xff.mp3"},
        {m + "/a.mp3", m + "/a.mp3"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PlainPath(c.given), c.plain) << c.given;
}
