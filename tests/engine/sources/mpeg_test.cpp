// The decoder binding and TMMMpeg against a fake library (an entry-point
// table of test functions handed out by a fake loader), then against the real
// library with the committed fixtures.
#include "engine/sources/mpeg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/sources/mpeg_dll.h"
#include "platform/core/message_box.h"

namespace velmaro {
namespace {

// ---------------------------------------------------------------------------
// The fake library: one decoder, scripted results, a log of the calls.

struct FakeLib {
    bool present = true;
    int32_t version = 20;
    // Names for which the loader's Symbol returns null, as if the library did not export them.
    std::set<std::string> missing;
    std::vector<std::string> openedPaths;
    int closes = 0;

    // A value other than zero makes Init report failure through its code argument, although it
    // still returns a handle.
    int32_t initCode = 0;
    MpegNotifyProc notify = nullptr;
    void* user = nullptr;
    std::string name;
    bool empty = true;
    MpegFileInfo info{};
    int32_t setFileNameRc = 0;
    // False while the change notice runs and true once it has come back normally. An exception
    // passing through SetFileName would leave it false, which is how a test can tell the two
    // apart.
    bool returnedAfterNotify = false;
    uint8_t channelMode = MPEG_CM_BOTH;
    bool open = false;
    int32_t position = 0;  // of the first decoder (handle 7)
    // Later decoders keep their positions here, so naming a file in one does not reset the
    // position of another. The Assign test needs this, as it has two decoders alive at once.
    std::map<MPEG_HANDLE, int32_t> otherPositions;
    MPEG_HANDLE nextHandle = 7;
    int32_t frames = 100;
    int32_t seekRc = 0;
    int32_t readRc = 0;
    int32_t closeRc = 0;
    int doneCalls = 0;
    std::vector<int32_t> seeks;
    // The size asked for by each read, recorded before the result is decided, so failed reads and
    // reads at the end count as well.
    std::vector<int32_t> reads;
    std::vector<std::string> log;
};

// The entry points are plain functions without a place for test state, so they reach the fixture's
// FakeLib through this pointer. It is set only between SetUp and TearDown.
FakeLib* g = nullptr;

int32_t& Pos(MPEG_HANDLE h) { return h == 7 ? g->position : g->otherPositions[h]; }

// The figures agree with each other: a frame of 1152 samples at 44100 Hz lasts about 26.122 ms,
// and 100 of them give the 2612 ms in Time.
MpegFileInfo StereoInfo() {
    MpegFileInfo i{};
    i.Version = MPEG_V1;
    i.Layer = 3;
    i.SampleRate = 44100;
    i.PlayBackRate = 44100;
    i.BitRate = 128;
    i.Mode = MPEG_SM_JOINT;
    i.Frames = 100;
    i.Time = 2612;
    i.FrameTime = 1152 * 1000.0 / 44100;
    return i;
}

namespace fake {
int32_t Version() { return g->version; }
// There is one slot for the notice, so the decoder created last receives it, whichever handle a
// later SetFileName uses. A test with two decoders must name the file in the first before it
// creates the second.
MPEG_HANDLE Init(int32_t* code, MpegNotifyProc notify, void* user) {
    g->notify = notify;
    g->user = user;
    *code = g->initCode;
    return g->nextHandle++;
}
void Done(MPEG_HANDLE* h) {
    ++g->doneCalls;
    *h = 0;
}
int32_t SetDecodeCallback(MPEG_HANDLE, MpegDecodeCallback, void*) { return 0; }
int32_t SetDecodeMode(MPEG_HANDLE, uint8_t) { return 0; }
// The name is left alone on purpose of the shared state: both decoders in the Assign test use the
// same field, and the target is cleared before it takes over the source's name. No notice is sent
// from here either.
int32_t Clear(MPEG_HANDLE) {
    g->log.push_back("Clear");
    g->empty = true;
    g->open = false;
    return 0;
}
int32_t SetTrailingHeader(MPEG_HANDLE, int32_t v) {
    g->log.push_back("SetTrailingHeader " + std::to_string(v));
    return 0;
}
int32_t SetFileOffset(MPEG_HANDLE, int32_t) { return 0; }
int32_t SetExactPosition(MPEG_HANDLE, int32_t v) {
    g->log.push_back("SetExactPosition " + std::to_string(v));
    return 0;
}
int32_t SetFileName(MPEG_HANDLE h, const char* name) {
    g->log.push_back(std::string("SetFileName ") + name);
    g->open = false;
    g->name = name;
    // An empty name succeeds with code 0 but still leaves the decoder empty, while a refused name
    // leaves it empty and returns its code.
    g->empty = g->setFileNameRc != 0 || g->name.empty();
    Pos(h) = 0;
    g->returnedAfterNotify = false;
    // The notice goes out before the result is returned, and for refused names too, so a handler
    // runs before the caller learns of the failure.
    if (g->notify) g->notify(0, g->user);
    g->returnedAfterNotify = true;
    return g->setFileNameRc;
}
int32_t GetFileName(MPEG_HANDLE, char* buf, int32_t size) {
    // The buffer must also hold the closing zero: a name of 12 characters needs 13 bytes.
    if (int32_t(g->name.size()) + 1 > size) return -16;
    std::memcpy(buf, g->name.c_str(), g->name.size() + 1);
    return 0;
}
int32_t GetEmpty(MPEG_HANDLE) { return g->empty ? 1 : 0; }
int32_t GetFileInfo(MPEG_HANDLE, MpegFileInfo* info) {
    *info = g->info;
    return 0;
}
int32_t SetChannelMode(MPEG_HANDLE, uint8_t mode) {
    g->log.push_back("SetChannelMode " + std::to_string(mode));
    g->channelMode = mode;
    return 0;
}
void GetChannelMode(MPEG_HANDLE, uint8_t* mode) { *mode = g->channelMode; }
int32_t SetPosition(MPEG_HANDLE h, int32_t frame) {
    g->log.push_back("SetPosition " + std::to_string(frame));
    // Recorded before the scripted failure is checked, so a refused seek shows in the list but
    // does not move the position.
    g->seeks.push_back(frame);
    if (g->seekRc != 0) return g->seekRc;
    Pos(h) = frame;
    return 0;
}
int32_t GetPosition(MPEG_HANDLE h) { return Pos(h); }
int32_t OpenFile(MPEG_HANDLE) {
    g->open = true;
    return 0;
}
int32_t CloseFile(MPEG_HANDLE) {
    g->log.push_back("CloseFile");
    // The fake closes even when it returns a scripted error, so a test can look at what the
    // decoder does with the code alone.
    g->open = false;
    return g->closeRc;
}
int32_t ResetFile(MPEG_HANDLE h) {
    Pos(h) = 0;
    return 0;
}
// One frame per read: the position advances by one until the last frame.
int32_t ReadDataBytes(MPEG_HANDLE h, void*, int32_t size) {
    g->reads.push_back(size);
    if (g->readRc < 0) return g->readRc;
    // At or past the last frame the read gives 0 bytes and the position stands still. Otherwise
    // any size other than zero counts as exactly one frame, so the number of reads equals the
    // number of frames decoded.
    if (Pos(h) >= g->frames || size == 0) return 0;
    ++Pos(h);
    return size;
}
int32_t AbortReadData(MPEG_HANDLE) { return 0; }
int32_t GetDone(MPEG_HANDLE h) { return Pos(h) >= g->frames ? 1 : 0; }
int32_t ScanFile(MPEG_HANDLE, int32_t, int32_t, int32_t) { return 0; }
int32_t ScanFileEx(MPEG_HANDLE, MpegScanProgress, void*) { return 0; }
int32_t EncryptFile(const char*, const char*, const char*) { return 0; }
int32_t ReadID3Tag(const char*, uint8_t*) { return 0; }
int32_t GetErrorText(int32_t code, char* buf, int32_t size) {
    if (code == -99) return -10;  // a code without a text
    std::snprintf(buf, size_t(size), "fake error %d", code);
    return 0;
}
}  // namespace fake

const std::map<std::string, void*>& FakeSymbols() {
    static const std::map<std::string, void*> m = {
        {"mpeg_Version", (void*)&fake::Version},
        {"mpeg_Init", (void*)&fake::Init},
        {"mpeg_Done", (void*)&fake::Done},
        {"mpeg_SetDecodeCallback", (void*)&fake::SetDecodeCallback},
        {"mpeg_SetDecodeMode", (void*)&fake::SetDecodeMode},
        {"mpeg_Clear", (void*)&fake::Clear},
        {"mpeg_SetTrailingHeader", (void*)&fake::SetTrailingHeader},
        {"mpeg_SetFileOffset", (void*)&fake::SetFileOffset},
        {"mpeg_SetExactPosition", (void*)&fake::SetExactPosition},
        {"mpeg_SetFileName", (void*)&fake::SetFileName},
        {"mpeg_GetFileName", (void*)&fake::GetFileName},
        {"mpeg_GetEmpty", (void*)&fake::GetEmpty},
        {"mpeg_GetFileInfo", (void*)&fake::GetFileInfo},
        {"mpeg_SetChannelMode", (void*)&fake::SetChannelMode},
        {"mpeg_GetChannelMode", (void*)&fake::GetChannelMode},
        {"mpeg_SetPosition", (void*)&fake::SetPosition},
        {"mpeg_GetPosition", (void*)&fake::GetPosition},
        {"mpeg_OpenFile", (void*)&fake::OpenFile},
        {"mpeg_CloseFile", (void*)&fake::CloseFile},
        {"mpeg_ResetFile", (void*)&fake::ResetFile},
        {"mpeg_ReadDataBytes", (void*)&fake::ReadDataBytes},
        {"mpeg_AbortReadData", (void*)&fake::AbortReadData},
        {"mpeg_GetDone", (void*)&fake::GetDone},
        {"mpeg_ScanFile", (void*)&fake::ScanFile},
        {"mpeg_ScanFileEx", (void*)&fake::ScanFileEx},
        {"mpeg_EncryptFile", (void*)&fake::EncryptFile},
        {"mpeg_ReadID3Tag", (void*)&fake::ReadID3Tag},
        {"mpeg_GetErrorText", (void*)&fake::GetErrorText},
    };
    return m;
}

// Binds the decoder to the fake through a loader of three lambdas, and collects the text of each
// box in place of showing it. Every test starts with no library bound and a new FakeLib, so its
// first decoder gets handle 7.
class MpegBinding : public ::testing::Test {
protected:
    void SetUp() override {
        UnloadMpegDLL();
        g = &lib;
        TMpegLibraryLoader loader;
        loader.Open = [](const std::string& path) -> void* {
            g->openedPaths.push_back(path);
            // The loader only has to return something other than null as its library handle; the
            // address of the record serves, and the other two lambdas ignore it.
            return g->present ? static_cast<void*>(g) : nullptr;
        };
        loader.Symbol = [](void*, const char* name) -> void* {
            if (g->missing.count(name)) return nullptr;
            auto it = FakeSymbols().find(name);
            return it == FakeSymbols().end() ? nullptr : it->second;
        };
        loader.Close = [](void*) { ++g->closes; };
        SetMpegLibraryLoader(loader);
        SetMessageBoxHandler([this](const std::string& text, TMsgDlgType type, unsigned) {
            boxes.push_back(text);
            // Checked for every box in every test of this fixture: the binding and the decoder may
            // report only errors.
            EXPECT_EQ(type, mtError);
            return mrOk;
        });
    }
    void TearDown() override {
        // Unloading calls the loader's Close, which counts through g, so this has to come before
        // the loader is replaced and g is cleared.
        UnloadMpegDLL();
        SetMpegLibraryLoader({});
        SetMessageBoxHandler({});
        g = nullptr;
    }
    // A decoder holding a 44.1 kHz joint-stereo file.
    std::unique_ptr<TMMMpeg> LoadedDecoder() {
        auto m = std::make_unique<TMMMpeg>();
        // The information must be in place before the name is set, because the decoder reads it in
        // the course of SetFileName. Setting it later would leave the decoder with the empty
        // record.
        lib.info = StereoInfo();
        m->SetFileName("/music/a.mp3");
        return m;
    }

    FakeLib lib;
    std::vector<std::string> boxes;
};

// Open fails on both tries, so the list shows the whole search: an absolute path ending in the
// library's name, then the bare name, which leaves the search to the system.
TEST_F(MpegBinding, TheLibraryIsLookedForBesideTheProgramFirstThenByItsPlainName) {
    lib.present = false;
    EXPECT_FALSE(LoadMpegDLL());
    ASSERT_EQ(lib.openedPaths.size(), 2u);
    EXPECT_EQ(lib.openedPaths[0].front(), '/');
    EXPECT_NE(lib.openedPaths[0].find(std::string("/") + kMpegLibraryName), std::string::npos);
    EXPECT_EQ(lib.openedPaths[1], kMpegLibraryName);
}

TEST_F(MpegBinding, AMissingLibraryShowsItsBoxOnEveryAttemptAndTheDecoderRefusesToExist) {
    lib.present = false;
    EXPECT_FALSE(LoadMpegDLL());
    EXPECT_FALSE(LoadMpegDLL());
    EXPECT_EQ(boxes, (std::vector<std::string>{"Unable to load libmpegdec32.so", "Unable to load libmpegdec32.so"}));
    EXPECT_FALSE(MpegDLLLoaded());
    try {
        TMMMpeg m;
        FAIL() << "created without a library";
    } catch (const EMMMpegError& e) {
        EXPECT_STREQ(e.what(), "Unable to load libmpegdec32.so");
    }
}

TEST_F(MpegBinding, TheVersionMustBeAtLeast20) {
    struct Case {
        int32_t version;
        bool loads;
    } cases[] = {{19, false}, {20, true}, {21, true}, {-1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // A bound library is not opened again, so without this the second case would keep the
        // result of the first and its version would not be asked.
        UnloadMpegDLL();
        boxes.clear();
        // Reset after the unload above, which itself adds a close when the previous case had
        // loaded. The count then covers only the load under test.
        lib.closes = 0;
        lib.version = c.version;
        EXPECT_EQ(LoadMpegDLL(), c.loads);
        EXPECT_EQ(MpegDLLLoaded(), c.loads);
        EXPECT_EQ(boxes.empty(), c.loads);
        if (!c.loads) {
            EXPECT_EQ(boxes, std::vector<std::string>{kMpegInvalidVersionText});
            EXPECT_EQ(lib.closes, 1) << "a refused library is unloaded";
            // A refusal must also empty the table of entry points, so that no pointer into the
            // unloaded library remains.
            EXPECT_EQ(MpegDLL().mpeg_Init, nullptr);
        }
    }
}

TEST_F(MpegBinding, EveryEntryPointTheProgramCallsMustBeExported) {
    struct Case {
        const char* missing;
        bool loads;
    } cases[] = {
        {"mpeg_Version", false},       {"mpeg_Init", false},          {"mpeg_ReadDataBytes", false},
        {"mpeg_GetDone", false},       {"mpeg_ScanFile", false},      {"mpeg_GetErrorText", false},
        {"mpeg_SetExactPosition", false},
        // Bound but never called by the program.
        {"mpeg_SetFileOffset", true},  {"mpeg_AbortReadData", true},  {"mpeg_ScanFileEx", true},
        {"mpeg_EncryptFile", true},    {"mpeg_ReadID3Tag", true},     {"mpeg_SetDecodeCallback", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        UnloadMpegDLL();
        boxes.clear();
        lib.missing = {c.missing};
        EXPECT_EQ(LoadMpegDLL(), c.loads);
        if (c.loads) {
            // A missing optional name must not disturb the others: the table still holds the
            // fake's own read function.
            EXPECT_EQ(MpegDLL().mpeg_ReadDataBytes, (mpeg_ReadDataBytes_t)&fake::ReadDataBytes);
        } else {
            EXPECT_EQ(boxes, std::vector<std::string>{kMpegInvalidVersionText});
        }
    }
}

TEST_F(MpegBinding, ALoadedLibraryIsBoundOnceAndTheDecoderHandsItselfToInit) {
    ASSERT_TRUE(LoadMpegDLL());
    ASSERT_TRUE(LoadMpegDLL());
    EXPECT_EQ(lib.openedPaths.size(), 1u);
    TMMMpeg m;
    EXPECT_EQ(lib.user, &m);
    EXPECT_NE(lib.notify, nullptr);
    EXPECT_EQ(m.Handle(), 7u);
}

// The inner handler checks the text and throws again, so that the outer macro can check the type
// as well.
TEST_F(MpegBinding, ARefusedInitRaisesTheLibrarysText) {
    lib.initCode = -2;
    EXPECT_THROW(
        {
            try {
                TMMMpeg m;
            } catch (const EMMMpegError& e) {
                EXPECT_STREQ(e.what(), "fake error -2");
                throw;
            }
        },
        EMMMpegError);
}

// The expected format follows from the joint-stereo record: 2 channels of 16 bits make blocks of 4
// bytes, and 44100 of those a second make 176400 bytes.
TEST_F(MpegBinding, SettingTheNameReReadsTheInformationAndBuildsThePcmFormat) {
    TMMMpeg m;
    int changes = 0;
    m.OnChange = [&](TMMMpeg* sender) {
        EXPECT_EQ(sender, &m);
        ++changes;
    };
    lib.info = StereoInfo();
    m.SetFileName("/music/a.mp3");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(m.GetFileName(), "/music/a.mp3");
    EXPECT_EQ(m.Layer(), 3);
    EXPECT_EQ(m.Mode(), smJointStereo);
    EXPECT_EQ(m.Frames(), 100);
    const WAVEFORMATEX* f = m.GetPWaveFormat();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(int{f->wFormatTag}, WAVE_FORMAT_PCM);
    EXPECT_EQ(int{f->nChannels}, 2);
    EXPECT_EQ(int64_t{f->nSamplesPerSec}, 44100u);
    EXPECT_EQ(int{f->wBitsPerSample}, 16);
    EXPECT_EQ(int{f->nBlockAlign}, 4);
    EXPECT_EQ(int64_t{f->nAvgBytesPerSec}, 176400u);
}

TEST_F(MpegBinding, TheEmptyNameHidesTheInformationButKeepsTheRecord) {
    auto m = LoadedDecoder();
    int changes = 0;
    m->OnChange = [&](TMMMpeg*) { ++changes; };
    m->SetFileName("");
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(m->GetEmpty());
    EXPECT_EQ(m->GetPWaveFormat(), nullptr);
    EXPECT_EQ(m->Version(), v1);
    EXPECT_EQ(m->Layer(), 0);
    EXPECT_EQ(m->Mode(), smStereo);
    EXPECT_EQ(m->BitRate(), 0);
    EXPECT_EQ(m->SampleRate(), 0);
    EXPECT_EQ(m->PlayBackRate(), 0);
    EXPECT_EQ(m->Frames(), 0);
    EXPECT_EQ(m->Time(), 0);
    EXPECT_EQ(m->GetFrameTime(), 0);
    EXPECT_EQ(m->GetFrameBytes(), 0);
    EXPECT_EQ(int32_t{m->Info().Layer}, 3) << "the record of the previous file stays";
}

// The handler runs inside the library's SetFileName, which in the real library is foreign code
// that a C++ exception must not unwind. The decoder has to hold the exception back and throw it
// once the call has returned.
TEST_F(MpegBinding, AnExceptionFromTheChangeNoticeIsThrownAfterTheLibraryReturned) {
    TMMMpeg m;
    m.OnChange = [&](TMMMpeg*) { throw std::runtime_error("handler failed"); };
    lib.info = StereoInfo();
    try {
        m.SetFileName("/music/a.mp3");
        FAIL() << "the handler's exception was lost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "handler failed");
    }
    EXPECT_TRUE(lib.returnedAfterNotify) << "the exception unwound through the library";
    // The next name starts clean.
    m.OnChange = nullptr;
    EXPECT_NO_THROW(m.SetFileName("/music/b.mp3"));
}

TEST_F(MpegBinding, ARefusedNameRaisesTheLibrarysTextAfterTheNotice) {
    TMMMpeg m;
    int changes = 0;
    m.OnChange = [&](TMMMpeg*) { ++changes; };
    lib.setFileNameRc = -5;
    try {
        m.SetFileName("/music/x.txt");
        FAIL();
    } catch (const EMMMpegError& e) {
        EXPECT_STREQ(e.what(), "fake error -5");
    }
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(m.GetPWaveFormat(), nullptr);
}

// One channel results when the stream itself is single or when a mode other than cmBoth picks or
// mixes one; all other pairs give two. Samples stay at 16 bits, so the block is 2 bytes for each
// channel.
TEST_F(MpegBinding, TheChannelModeDecidesTheChannelsOfThePcm) {
    struct Case {
        uint8_t streamMode;
        TChannelMode channelMode;
        int channels;
    } cases[] = {
        {MPEG_SM_STEREO, cmBoth, 2},    {MPEG_SM_JOINT, cmBoth, 2},   {MPEG_SM_DUAL, cmBoth, 2},
        {MPEG_SM_SINGLE, cmBoth, 1},    {MPEG_SM_STEREO, cmLeft, 1},  {MPEG_SM_STEREO, cmRight, 1},
        {MPEG_SM_STEREO, cmDownMix, 1}, {MPEG_SM_SINGLE, cmDownMix, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.streamMode) + "/" + std::to_string(c.channelMode));
        TMMMpeg m;
        lib.info = StereoInfo();
        lib.info.Mode = c.streamMode;
        // The fake outlives the decoder of each pass, so the mode set by the previous case would
        // still be there.
        lib.channelMode = MPEG_CM_BOTH;
        m.SetFileName("/music/a.mp3");
        m.SetChannelMode(c.channelMode);
        EXPECT_EQ(m.GetChannelMode(), c.channelMode);
        ASSERT_NE(m.GetPWaveFormat(), nullptr);
        EXPECT_EQ(int{m.GetPWaveFormat()->nChannels}, c.channels);
        EXPECT_EQ(int{m.GetPWaveFormat()->nBlockAlign}, 2 * c.channels);
    }
}

TEST_F(MpegBinding, TheChannelModeCannotChangeWhileTheFileIsOpen) {
    auto m = LoadedDecoder();
    m->OpenFile();
    ASSERT_TRUE(m->FileOpened());
    lib.log.clear();
    try {
        m->SetChannelMode(cmLeft);
        FAIL();
    } catch (const EMMMpegError& e) {
        EXPECT_STREQ(e.what(), "Change to property while device was open");
    }
    // The refusal comes from the decoder's own open flag, before any call is made, so the mode in
    // the library cannot have changed.
    EXPECT_TRUE(lib.log.empty()) << "the library was asked";
    EXPECT_EQ(m->GetChannelMode(), cmBoth);
}

// With the file closed there is nothing to decode ahead, so the seek goes straight to 40 and not
// to 38.
TEST_F(MpegBinding, AClosedFileIsPositionedOnTheFrameItself) {
    auto m = LoadedDecoder();
    m->SetPosition(40);
    EXPECT_EQ(lib.seeks, std::vector<int32_t>{40});
    EXPECT_TRUE(lib.reads.empty());
}

// Frame 40 seeks to 38 and two reads bring it to 40. Near the start the seek stops at 0, so frame
// 1 needs one read and frame 0 none. A negative frame ends at 0, which is why the expected
// position is the larger of the frame and the seek target.
TEST_F(MpegBinding, AnOpenFileSeeksTwoFramesEarlierAndDecodesForwardOneFrameAPass) {
    struct Case {
        int32_t frame;
        int32_t seek;
        size_t reads;
    } cases[] = {{40, 38, 2}, {1, 0, 1}, {0, 0, 0}, {2, 0, 2}, {-5, 0, 0}, {99, 97, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        auto m = LoadedDecoder();
        m->OpenFile();
        lib.seeks.clear();
        lib.reads.clear();
        m->SetPosition(c.frame);
        EXPECT_EQ(lib.seeks, std::vector<int32_t>{c.seek});
        EXPECT_EQ(lib.reads.size(), c.reads);
        for (int32_t r : lib.reads) EXPECT_EQ(r, 4608);  // one 44.1 kHz stereo frame
        EXPECT_EQ(m->GetPosition(), std::max(c.frame, c.seek));
    }
}

// Decoding forward asks GetDone before it reads. A seek to 148 is already past the 100 frames, so
// the loop ends without a read; otherwise it would wait for a position that reads of 0 bytes never
// reach.
TEST_F(MpegBinding, ASeekPastTheEndStopsDecodingWhenTheLibraryIsDone) {
    auto m = LoadedDecoder();
    m->OpenFile();
    lib.reads.clear();
    m->SetPosition(150);
    EXPECT_EQ(lib.seeks.back(), 148);
    EXPECT_TRUE(lib.reads.empty());
    lib.position = 98;
    m->SetPosition(103);  // lands on 101 > 100 frames: done at once
    EXPECT_TRUE(lib.reads.empty());
}

// The text carries the frame the caller passed, 7, and not the 5 that was sent to the library.
// When the library has no text for the code, the part before the colon is empty and the frame
// still follows.
TEST_F(MpegBinding, ASeekFailureNamesTheFrameAskedFor) {
    auto m = LoadedDecoder();
    m->OpenFile();
    lib.seekRc = -13;
    try {
        m->SetPosition(7);
        FAIL();
    } catch (const EMMMpegError& e) {
        EXPECT_STREQ(e.what(), "fake error -13: 7");
    }
    lib.seekRc = -99;  // no text for this one
    try {
        m->SetPosition(9);
        FAIL();
    } catch (const EMMMpegError& e) {
        EXPECT_STREQ(e.what(), ": 9");
    }
}

TEST_F(MpegBinding, ReadingGivesTheBytesAndRaisesANegativeResult) {
    auto m = LoadedDecoder();
    uint8_t buf[64];
    EXPECT_EQ(m->ReadData(buf, 64), 0) << "a closed file reads nothing";
    EXPECT_TRUE(lib.reads.empty());
    m->OpenFile();
    EXPECT_EQ(m->ReadData(buf, 64), 64);
    lib.readRc = -12;
    try {
        m->ReadData(buf, 64);
        FAIL();
    } catch (const EMMMpegError& e) {
        EXPECT_STREQ(e.what(), "fake error -12");
    }
}

// The time in milliseconds is rounded to even, 26.5 to 26 and 27.5 to 28, but the bytes come from
// the unrounded time. For 27.5 ms, 176400 bytes a second give 4851, brought down to 4848; the
// rounded 28 ms would give 4939. The results here are whole numbers of 4-byte stereo sample
// frames, so a buffer of that size does not split one.
TEST_F(MpegBinding, FrameFiguresRoundHalvesToEven) {
    struct Case {
        double frameTime;
        int32_t ms;
        uint32_t rate;
        int32_t bytes;
    } cases[] = {
        {1152 * 1000.0 / 44100, 26, 44100, 4608},  // 26.122449 ms of 176400 B/s
        {26.5, 26, 44100, 4672},                    // 4674.6 rounds to 4675, down to 4672
        {27.5, 28, 44100, 4848},
        {24.0, 24, 48000, 4608},
        {576 * 1000.0 / 22050, 26, 22050, 2304},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frameTime);
        TMMMpeg m;
        lib.info = StereoInfo();
        lib.info.FrameTime = c.frameTime;
        lib.info.SampleRate = lib.info.PlayBackRate = int32_t(c.rate);
        m.SetFileName("/music/a.mp3");
        EXPECT_EQ(m.GetFrameTime(), c.ms);
        EXPECT_EQ(m.GetFrameBytes(), c.bytes);
    }
}

// The inner braces end the decoder's life while the close is set to fail. A destructor that threw
// would end the program, so the error goes to a box, and the handle must still be given back
// through Done.
TEST_F(MpegBinding, TheDestructorReportsAFailingCloseInsteadOfThrowing) {
    {
        auto m = LoadedDecoder();
        m->OpenFile();
        lib.closeRc = -12;
    }
    EXPECT_EQ(lib.doneCalls, 1) << "the decoder was still freed";
    EXPECT_EQ(boxes, std::vector<std::string>{"fake error -12"});
}

TEST_F(MpegBinding, CloseFileClearsTheFlagEvenWhenTheLibraryFails) {
    auto m = LoadedDecoder();
    m->OpenFile();
    lib.closeRc = -12;
    EXPECT_THROW(m->CloseFile(), EMMMpegError);
    EXPECT_FALSE(m->FileOpened());
    // From here a close made while the decoder is destroyed would succeed and raise no box.
    lib.closeRc = 0;
}

// The first call passes the value the decoder already holds, 0, and the third repeats 128, so only
// one of the three reaches the library. The exact-position flag is passed on as 1.
TEST_F(MpegBinding, PropertiesPassThroughAndTheTrailingHeaderOnlyWhenItChanges) {
    TMMMpeg m;
    lib.log.clear();
    m.SetTrailingHeader(0);
    m.SetTrailingHeader(128);
    m.SetTrailingHeader(128);
    m.SetExactposition(true);
    EXPECT_TRUE(m.Exactposition());
    EXPECT_EQ(m.TrailingHeader(), 128);
    EXPECT_EQ(lib.log, (std::vector<std::string>{"SetTrailingHeader 128", "SetExactPosition 1"}));
}

TEST_F(MpegBinding, AssignCopiesHeaderNameChannelModeAndPositionInThatOrder) {
    auto source = LoadedDecoder();
    source->SetTrailingHeader(64);
    source->SetChannelMode(cmDownMix);
    // The source was created first and has handle 7, so this is its position. The target has
    // handle 8, and naming the file there resets only its own position.
    lib.position = 12;
    TMMMpeg target;
    lib.log.clear();
    // The order matters: setting the name puts the position back to 0, so the position has to come
    // last, and the channel mode has to be set while the file is still closed.
    target.Assign(source.get());
    EXPECT_EQ(lib.log, (std::vector<std::string>{"CloseFile", "Clear", "SetTrailingHeader 64",
                                                 "SetFileName /music/a.mp3", "SetChannelMode 3", "SetPosition 12"}));
    lib.log.clear();
    int changes = 0;
    target.OnChange = [&](TMMMpeg*) { ++changes; };
    target.Assign(nullptr);
    EXPECT_EQ(lib.log, (std::vector<std::string>{"CloseFile", "Clear"}));
    // The fake's CloseFile and Clear send no notice, so this one is raised by the decoder itself.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(target.GetEmpty());
}

// ---------------------------------------------------------------------------
// TMMMpeg over the real library.

std::string Fixture(const std::string& name) { return VELMARO_TEST_DATA "/mpeg/" + name; }

// Unloads whatever an earlier test bound and puts back the default loader, so the next decoder
// binds the real library.
class MpegDecoder : public ::testing::Test {
protected:
    void SetUp() override {
        UnloadMpegDLL();
        SetMpegLibraryLoader({});
    }
};

TEST_F(MpegDecoder, EveryFixtureOpensWithItsInformationAndFormat) {
    struct Case {
        const char* file;
        TMpegVersion version;
        int32_t layer;
        int32_t rate;
        int channels;
        TSampleMode mode;
        int32_t ms;
        const char* title;
    } cases[] = {
        {"l1_44k_stereo.mp1", v1, 1, 44100, 2, smStereo, 348, ""},
        {"l2_44k_stereo.mp2", v1, 2, 44100, 2, smStereo, 1000, ""},
        {"l3_44k_stereo.mp3", v1, 3, 44100, 2, smJointStereo, 1000, ""},
        {"l3_22k_mono_id3v1.mp3", v2LSF, 3, 22050, 1, smSingleChannel, 1000, "Fixture Title"},
        {"riff_l3.wav", v1, 3, 44100, 2, smJointStereo, 1000, ""},
    };
    // One decoder takes all the files in turn, so each name must fully replace the details of the
    // one before, including the title, which is expected empty again after a tagged file.
    TMMMpeg m;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        m.SetFileName(Fixture(c.file));
        EXPECT_EQ(m.Version(), c.version);
        EXPECT_EQ(m.Layer(), c.layer);
        EXPECT_EQ(m.SampleRate(), c.rate);
        EXPECT_EQ(m.Mode(), c.mode);
        EXPECT_GT(m.Frames(), 0);
        EXPECT_NEAR(m.Time(), c.ms, 100);  // encoders pad the last frames
        EXPECT_EQ(m.Info().Title(), c.title);
        ASSERT_NE(m.GetPWaveFormat(), nullptr);
        EXPECT_EQ(int{m.GetPWaveFormat()->nChannels}, c.channels);
        EXPECT_EQ(int64_t{m.GetPWaveFormat()->nSamplesPerSec}, uint32_t(c.rate));
    }
    m.SetFileName(Fixture("l3_22k_mono_id3v1.mp3"));
    EXPECT_EQ(m.Info().Artist(), "Fixture Artist");
    EXPECT_EQ(m.Info().Album(), "Fixture Album");
    EXPECT_EQ(m.Info().Year(), "2024");
}

TEST_F(MpegDecoder, SeekingAnOpenFileLandsExactlyOnTheFrame) {
    TMMMpeg m;
    m.SetFileName(Fixture("l3_44k_stereo.mp3"));
    m.OpenFile();
    // The order mixes seeks forward and back, and includes 0 and 1, where there are not two
    // earlier frames to decode first.
    for (int32_t frame : {10, 3, 0, 1, 30}) {
        SCOPED_TRACE(frame);
        m.SetPosition(frame);
        EXPECT_EQ(m.GetPosition(), frame);
    }
    m.SetPosition(m.Frames() + 10);
    EXPECT_TRUE(m.GetDone());
}

// Plays twelve frames straight through, then seeks to frame 10 and reads two. Frames 10 and 11 of
// the first run start at byte 10 * 4608 = 46080 and are compared with the two sought frames,
// sample by sample.
TEST_F(MpegDecoder, ASeekedFramePlaysLikeTheSameFrameReachedByPlaying) {
    TMMMpeg m;
    m.SetFileName(Fixture("l3_44k_stereo.mp3"));
    const int32_t fb = 4608;
    m.OpenFile();
    std::vector<uint8_t> straight(size_t(fb) * 12);
    ASSERT_EQ(m.ReadData(straight.data(), int32_t(straight.size())), int32_t(straight.size()));
    m.SetPosition(10);
    std::vector<uint8_t> sought(size_t(fb) * 2);
    ASSERT_EQ(m.ReadData(sought.data(), int32_t(sought.size())), int32_t(sought.size()));
    // The two frames decoded before the target settle the decoder: frame 10
    // comes out as it does when the file plays through.
    int worst = 0;
    for (size_t i = 0; i < sought.size(); i += 2) {
        // Joins two bytes, low one first, into a 16-bit sample. The cast restores the sign: FF FF
        // gives 65535, which becomes -1, so differences around zero stay small.
        const int a = int16_t(sought[i] | sought[i + 1] << 8);
        const int b = int16_t(straight[size_t(fb) * 10 + i] | straight[size_t(fb) * 10 + i + 1] << 8);
        worst = std::max(worst, std::abs(a - b));
    }
    // Allows a difference of 2 steps in the 16-bit range, since the decoder reaches the frame with
    // a different history and need not match to the last bit.
    EXPECT_LE(worst, 2);
}

}  // namespace
}  // namespace velmaro
