#include "app/core/paths.h"

#include <cstdlib>

#include "temp_store.h"

using namespace velmaro;
namespace fs = std::filesystem;

class Paths : public velmaro::testing::TempStoreTest {};

TEST_F(Paths, AssetsAreFoundBesideTheBinaryFirstThenInTheShareFolder) {
    fs::create_directories(path("prefix/bin"));
    fs::create_directories(path("prefix/share/velmaro"));
    EXPECT_EQ(AssetFolderFor(path("prefix/bin")), path("prefix/share/velmaro"));
    fs::create_directories(path("prefix/bin/assets"));
    EXPECT_EQ(AssetFolderFor(path("prefix/bin")), path("prefix/bin/assets"));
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
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", path("data").c_str(), 1);
    EXPECT_EQ(UserDataFolder(), path("data/Velmaro"));
    EXPECT_TRUE(fs::is_directory(path("data/Velmaro")));
    if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

TEST(PathSeparators, BackslashesReadAsSlashes) {
    EXPECT_EQ(ToNativeSeparators("music\\a b\\c.mp3"), "music/a b/c.mp3");
    EXPECT_EQ(ToNativeSeparators("/already/native"), "/already/native");
}
