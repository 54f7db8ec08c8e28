#include "engine/sources/mpeg_probe.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/core/message_box.h"
#include "tests/support/riff_builder.h"
#include "tests/support/temp_folder.h"

namespace velmaro {
namespace {

using testing::Bytes;
using testing::RiffBuilder;
using testing::writeFile;

// A decoder library that accepts names it was told about and logs each call.
struct ProbeLibrary {
    bool present = true;
    std::map<std::string, int32_t> bitRates;  // names the library accepts
    std::vector<std::string> calls;
    // Init raises it and Done lowers it; TearDown expects zero, so a probe has to release its
    // decoder on refused files too.
    int handles = 0;
};
ProbeLibrary* lib = nullptr;
// Set even for a refused name and not reset between tests, so GetEmpty and GetFileInfo give a
// meaningful answer only after SetFileName.
std::string current;

int32_t Version() { return 20; }
MPEG_HANDLE Init(int32_t* code, MpegNotifyProc, void*) {
    lib->calls.push_back("Init");
    ++lib->handles;
    *code = 0;
    return 7;
}
void Done(MPEG_HANDLE* h) {
    lib->calls.push_back("Done");
    --lib->handles;
    *h = 0;
}
int32_t SetFileName(MPEG_HANDLE, const char* name) {
    lib->calls.push_back(std::string("SetFileName ") + name);
    current = name;
    return lib->bitRates.count(current) ? 0 : -5;
}
int32_t GetEmpty(MPEG_HANDLE) { return lib->bitRates.count(current) ? 0 : 1; }
int32_t OpenFile(MPEG_HANDLE) {
    lib->calls.push_back("OpenFile");
    return 0;
}
int32_t CloseFile(MPEG_HANDLE) { return 0; }
bool scanned = false;
int32_t GetFileInfo(MPEG_HANDLE, MpegFileInfo* info) {
    lib->calls.push_back("GetFileInfo");
    auto* t = reinterpret_cast<TMpegFileInfo*>(info);
    *t = TMpegFileInfo{};
    // The subscript adds an unknown name with rate 0, which would make it accepted from then on,
    // so only names already in the map should get this far.
    t->BitRate = scanned ? 128 : lib->bitRates[current];
    t->Layer = 3;
    return 0;
}
int32_t ScanFile(MPEG_HANDLE, int32_t, int32_t, int32_t) {
    lib->calls.push_back("ScanFile");
    scanned = true;
    return 0;
}
int32_t Unused() { return 0; }

class MpegProbe : public testing::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        UnloadMpegDLL();
        lib = &library;
        scanned = false;
        TMpegLibraryLoader loader;
        loader.Open = [](const std::string&) -> void* { return lib->present ? lib : nullptr; };
        loader.Symbol = [](void*, const char* name) -> void* {
            static const std::map<std::string, void*> symbols = {
                {"mpeg_Version", (void*)&Version},   {"mpeg_Init", (void*)&Init},
                {"mpeg_Done", (void*)&Done},         {"mpeg_SetFileName", (void*)&SetFileName},
                {"mpeg_GetEmpty", (void*)&GetEmpty}, {"mpeg_OpenFile", (void*)&OpenFile},
                {"mpeg_CloseFile", (void*)&CloseFile}, {"mpeg_GetFileInfo", (void*)&GetFileInfo},
                {"mpeg_ScanFile", (void*)&ScanFile},
            };
            auto it = symbols.find(name);
            return it == symbols.end() ? (void*)&Unused : it->second;  // bound, never called
        };
        loader.Close = [](void*) {};
        SetMpegLibraryLoader(loader);
        SetMessageBoxHandler([this](const std::string& text, TMsgDlgType, unsigned) {
            boxes.push_back(text);
            return mrOk;
        });
    }
    void TearDown() override {
        UnloadMpegDLL();
        SetMpegLibraryLoader({});
        SetMessageBoxHandler({});
        EXPECT_EQ(library.handles, 0);
        lib = nullptr;
        TempFolderTest::TearDown();
    }
    // Tag 1 gets consistent PCM figures: 2 channels of 16 bits make 4 bytes, times 44100 gives
    // 176400 bytes a second. Other tags get 16000 bytes a second, which is 128 kbit/s.
    std::string wave(const char* leaf, uint16_t tag) {
        writeFile(path(leaf), RiffBuilder().riff().fmt(tag, 2, 44100, tag == 1 ? 176400 : 16000, tag == 1 ? 4 : 1,
                                                           tag == 1 ? 16 : 0, 0).chunk("data", Bytes(64, 0xFF))
                                  .riffSize().bytes());
        return path(leaf);
    }
    ProbeLibrary library;
    std::vector<std::string> boxes;
};

TEST_F(MpegProbe, WaveFilesAnswerFromTheirFormatTag) {
    const std::string pcm = wave("pcm.wav", 1);
    TMpegFileInfo info{};
    EXPECT_FALSE(IsMpegFile(pcm));
    EXPECT_FALSE(GetMpegFileInfo(pcm, info));
    EXPECT_TRUE(library.calls.empty());  // never asked

    const std::string layer3 = wave("mp3.wav", 0x55);
    library.bitRates[layer3] = 64;
    EXPECT_TRUE(IsMpegFile(layer3));
    EXPECT_TRUE(library.calls.empty());
    ASSERT_TRUE(GetMpegFileInfo(layer3, info));  // decoded by the library from the same name
    EXPECT_EQ(int32_t{info.BitRate}, 64);
    EXPECT_EQ(library.calls.front(), "Init");
    EXPECT_EQ(library.calls[1], "SetFileName " + layer3);
}

TEST_F(MpegProbe, OtherFilesAreAskedOfTheLibrary) {
    writeFile(path("a.mp3"), Bytes(100, 0xFF));
    writeFile(path("b.mp3"), Bytes(100, 0x00));
    library.bitRates[path("a.mp3")] = 192;
    EXPECT_TRUE(IsMpegFile(path("a.mp3")));
    // This file exists, but its name is not in the map, so the refusal comes from the library and
    // not from the disk.
    EXPECT_FALSE(IsMpegFile(path("b.mp3")));
    EXPECT_FALSE(IsMpegFile(path("missing.mp3")));
    EXPECT_FALSE(IsMpegFile(""));
    // A marker in any case goes to the library as it stands.
    library.bitRates["pointer://1234"] = 128;
    EXPECT_TRUE(IsMpegFile("pointer://1234"));
    EXPECT_FALSE(IsMpegFile("/nowhere/RESOURCE://x"));
    EXPECT_EQ(library.calls.back(), "Done");
}

// In the first half the record says 0, ScanFile raises the flag and the second GetFileInfo says
// 128. With song.scn beside the file no scan runs, yet the record is still read twice and the rate
// stays 0.
TEST_F(MpegProbe, ScanningFillsAMissingBitRateUnlessAScanFileExists) {
    writeFile(path("song.mp3"), Bytes(100, 0xFF));
    library.bitRates[path("song.mp3")] = 0;
    TMpegFileInfo info{};
    ASSERT_TRUE(GetMpegFileInfoEx(path("song.mp3"), info, true, nullptr, nullptr, 0));
    EXPECT_EQ(int32_t{info.BitRate}, 128);
    EXPECT_EQ(std::count(library.calls.begin(), library.calls.end(), "GetFileInfo"), 2);

    library.calls.clear();
    scanned = false;
    writeFile(path("song.scn"), Bytes(1, 0));
    ASSERT_TRUE(GetMpegFileInfoEx(path("song.mp3"), info, true, nullptr, nullptr, 0));
    EXPECT_EQ(int32_t{info.BitRate}, 0);
    EXPECT_EQ(std::count(library.calls.begin(), library.calls.end(), "ScanFile"), 0);
    EXPECT_EQ(std::count(library.calls.begin(), library.calls.end(), "GetFileInfo"), 2);
}

// Each of the two calls makes its own load attempt and shows its own box, hence two.
TEST_F(MpegProbe, AMissingLibraryAnswersFalseWithItsMessageEvenForWaveFiles) {
    library.present = false;
    const std::string layer3 = wave("mp3.wav", 0x55);
    TMpegFileInfo info{};
    EXPECT_FALSE(IsMpegFile(layer3));
    EXPECT_FALSE(GetMpegFileInfo(layer3, info));
    EXPECT_EQ(boxes.size(), 2u);
}

}  // namespace
}  // namespace velmaro
