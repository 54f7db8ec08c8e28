/*
 * Tests the wave file component in both its roles: without an input it plays a file into the
 * buffers it is given, and with one it records the buffers passing through. No device takes part:
 * a test stands at the end of the chain and pulls buffers through BufferLoad until the stream
 * reports its end. One fixture writes small files and drains streams, and a second, built on it,
 * puts a scripted source in front of a recorder. Recordings are checked by opening the resulting
 * file again. The disk space query and the main dispatcher are global, so they are reset after a
 * test replaces them.
 */
#include "engine/sources/wave_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "engine/chain/dsp_component.h"
#include "engine/sources/wave_io.h"
#include "platform/core/dispatcher.h"
#include "platform/riff/file_system.h"
#include "tests/support/riff_builder.h"
#include "tests/support/temp_folder.h"

namespace velmaro {
namespace {

using testing::Bytes;
using testing::ramp;
using testing::readFile;
using testing::RiffBuilder;
using testing::writeFile;

// A chain head that hands out scripted bytes, then ends its stream.
class ScriptedSource : public TMMDSPComponent {
public:
    bool PublishesInput() const override { return false; }
    Bytes data;
    size_t pos = 0;
    void BufferLoad(TMMWaveHeader* h, bool& more) override {
        // The subtraction is unsigned, so pos must not pass data.size(). A test that shortens or
        // replaces data sets pos back to 0 as well.
        const size_t n = std::min<size_t>(h->dwBufferLength, data.size() - pos);
        std::memcpy(h->lpData, data.data() + pos, n);
        pos += n;
        h->dwBytesRecorded = uint32_t(n);
        // The end is reported together with the last bytes, not by an extra empty buffer: 5000
        // bytes pulled in blocks of 1024 end with the fifth, which holds 904.
        more = pos < data.size();
    }
};

// One buffer of the chain: a header and its sample block.
struct Buffer {
    explicit Buffer(uint32_t size) : bytes(size) {
        // The header points into bytes, so a Buffer must not be copied, and bytes must keep its
        // storage for as long as the header is used.
        hdr.lpData = reinterpret_cast<char*>(bytes.data());
        hdr.dwBufferLength = size;
    }
    bool pull(TMMDSPComponent& c) {
        bool more = false;
        // Only the per-call results are cleared. The loop fields stay as they are, so a loop
        // countdown carries on from one pull to the next.
        hdr.dwBytesRecorded = 0;
        hdr.dwLooped = 0;
        c.BufferLoad(&hdr, more);
        return more;
    }
    Bytes valid() const { return Bytes(bytes.begin(), bytes.begin() + hdr.dwBytesRecorded); }
    Bytes bytes;
    TMMWaveHeader hdr;
};

class WaveFile : public testing::TempFolderTest {
protected:
    void TearDown() override {
        // The query may hold a lambda that refers to locals of the test body, which are gone by
        // now, so it is dropped before anything can ask again.
        SetDiskFreeBytesQuery({});
        TempFolderTest::TearDown();
    }
    std::string makeFile(const char* leaf, const Bytes& data, uint16_t bits = 8) {
        writeFile(path(leaf), RiffBuilder().riff().pcm(1, 8000, bits).chunk("data", data).riffSize().bytes());
        return path(leaf);
    }
    // Pulls until the stream ends; the bytes delivered.
    static Bytes drain(TMMDSPComponent& c, uint32_t bufferSize, int* buffers = nullptr) {
        Buffer b(bufferSize);
        Bytes all;
        int n = 0;
        // The bound keeps a stream that never reports its end from hanging the test.
        for (int guard = 0; guard < 100000; ++guard) {
            const bool more = b.pull(c);
            const Bytes v = b.valid();
            all.insert(all.end(), v.begin(), v.end());
            ++n;
            if (!more) break;
        }
        if (buffers) *buffers = n;
        return all;
    }
};

TEST_F(WaveFile, WithoutAFileItOpensNothingAndEndsAtOnce) {
    TMMWaveFile wf;
    int opens = 0;
    wf.OnOpen = [&](TComponent*) { ++opens; };
    wf.Open();
    wf.Start();
    EXPECT_FALSE(wf.FileOpened());
    EXPECT_EQ(opens, 0);
    Buffer b(64);
    // An end without data, unlike the stopped state tested below, where the stream goes on with
    // silence.
    EXPECT_FALSE(b.pull(wf));
    EXPECT_EQ(b.hdr.dwBytesRecorded, 0u);
    wf.Close();
}

TEST_F(WaveFile, PlaysTheFileAndEndsTheStreamWithItsLastBytes) {
    Bytes data(10000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13);
    TMMWaveFile wf;
    wf.Wave().SetFileName(makeFile("p.wav", data));
    wf.Open();
    wf.Start();
    int buffers = 0;
    EXPECT_EQ(drain(wf, 2048, &buffers), data);
    // Four full buffers take 8192 bytes and the fifth the remaining 1808. A sixth would mean that
    // the end was reported one pull too late.
    EXPECT_EQ(buffers, 5);
    wf.Close();
    EXPECT_FALSE(wf.Wave().WaveIOCB()->isOpen());
}

TEST_F(WaveFile, StoppedOrDisabledItDeliversFullBuffersOfSilence) {
    const struct {
        uint16_t bits;
        // 8-bit PCM is unsigned with its middle at 0x80, while 16-bit samples are signed and rest
        // at 0. The file's 0x33 differs from both.
        uint8_t silence;
    } cases[] = {{8, 0x80}, {16, 0x00}};
    for (const auto& c : cases) {
        TMMWaveFile wf;
        wf.Wave().SetFileName(makeFile("s.wav", Bytes(400, 0x33), c.bits));
        wf.Open();  // opened, not started
        Buffer b(100);
        EXPECT_TRUE(b.pull(wf));
        EXPECT_EQ(b.valid(), Bytes(100, c.silence));
        wf.Start();
        wf.SetEnabled(false);
        // Overwrites the silence of the previous pull, so that a pull writing nothing cannot pass.
        // The size stays 100, so the storage the header points to does not move.
        b.bytes.assign(100, 0x11);
        EXPECT_TRUE(b.pull(wf));
        EXPECT_EQ(b.valid(), Bytes(100, c.silence));
        wf.SetEnabled(true);
        EXPECT_TRUE(b.pull(wf));
        EXPECT_EQ(b.valid(), Bytes(100, 0x33));
        wf.Close();
    }
}

TEST_F(WaveFile, LoopingRewindsAsOftenAsTheHeaderAsks) {
    const struct {
        int32_t loopCount;
        int expectRewinds;  // -1: endless, checked for 5 ends
    } cases[] = {{2, 2}, {0, -1}};
    for (const auto& c : cases) {
        TMMWaveFile wf;
        int looped = 0;
        wf.OnLooping = [&](TComponent*) { ++looped; };
        wf.Wave().SetFileName(makeFile("l.wav", Bytes(100, 0x44)));
        wf.Open();
        wf.Start();
        Buffer b(100);
        b.hdr.dwLooping = -1;
        b.hdr.dwLoopCount = c.loopCount;
        b.hdr.dwLoopsLeft = c.loopCount;
        int ends = 0;
        // The file is exactly one buffer long, so each pull reaches its end. With a count of 2,
        // pulls one and two rewind and the third reports the end, leaving ends at 2. With 0 the
        // loop runs out at 5.
        for (; ends < 5; ++ends) {
            const bool more = b.pull(wf);
            EXPECT_EQ(b.hdr.dwBytesRecorded, 100u);
            if (!more) break;
            EXPECT_EQ(b.hdr.dwLooped, -1);
        }
        if (c.expectRewinds >= 0) {
            EXPECT_EQ(ends, c.expectRewinds);
            EXPECT_EQ(looped, c.expectRewinds);
        } else {
            EXPECT_EQ(ends, 5);
            EXPECT_EQ(looped, 5);
        }
        wf.Close();
    }
}

TEST_F(WaveFile, StartingAgainPlaysFromWhereTheChainWasOpened) {
    Bytes data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    TMMWaveFile wf;
    wf.Wave().SetFileName(makeFile("r.wav", data));
    wf.Wave().SetPosition(10);
    wf.Open();
    EXPECT_EQ(wf.StartPosition(), 10);
    wf.Start();
    Buffer b(4);
    b.pull(wf);
    EXPECT_EQ(b.bytes[0], 10);
    // The two pulls take bytes 10 to 13 and 14 to 17. Without the return to the start position,
    // the pull after the restart would begin with 18.
    b.pull(wf);
    wf.Stop();
    wf.Start();
    b.pull(wf);
    EXPECT_EQ(b.bytes[0], 10);
    // A seek while started moves the reading position at once.
    wf.Wave().SetPosition(500);
    b.pull(wf);
    // The data holds the low byte of its index, so byte 500 reads as 244.
    EXPECT_EQ(b.bytes[0], 500 % 256);
    wf.Close();
}

TEST_F(WaveFile, TheWavesFormatGoesDownTheChainBeforeItOpens) {
    TMMWaveFile wf;
    TMMDSPComponent next;
    next.SetInput(&wf);
    int changes = 0, changed = 0;
    wf.OnChange = [&](TComponent*) { ++changes; };
    wf.OnChanged = [&](TComponent*) { ++changed; };
    wf.Wave().SetFileName(makeFile("f.wav", Bytes(10, 0x80), 16));
    // The chain has not been opened yet: setting the file name alone has to pass the format on.
    ASSERT_NE(next.GetPWaveFormat(), nullptr);
    EXPECT_EQ(next.GetPWaveFormat()->wBitsPerSample, 16);
    EXPECT_EQ(wf.Silence(), 0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(changed, 1);
    // Clearing the wave takes the format back from the next component too. The event counts are
    // checked before this, so they cover the file name change only.
    wf.Wave().Clear();
    EXPECT_EQ(next.GetPWaveFormat(), nullptr);
    next.SetInput(nullptr);
}

class WaveFileRecording : public WaveFile {
protected:
    void SetUp() override {
        WaveFile::SetUp();
        format = testing::Pcm(8, 1, 8000);
        source.SetPWaveFormat(&format);
        recorder.SetInput(&source);
        // The recordings go to names that mostly do not exist yet, so this has to be set before
        // start() assigns one.
        recorder.Wave().SetFileMustExist(false);
    }
    void TearDown() override {
        recorder.SetInput(nullptr);
        WaveFile::TearDown();
    }
    void start(const std::string& name) {
        // The name comes before Open, which needs it to know where to record, and the source is
        // opened and started ahead of the recorder that pulls from it.
        recorder.Wave().SetFileName(name);
        source.Open();
        recorder.Open();
        source.Start();
        recorder.Start();
    }
    WAVEFORMATEX format;
    ScriptedSource source;
    TMMWaveFile recorder;
};

TEST_F(WaveFileRecording, ARecordedStreamReopensWithTheSameSamples) {
    source.data.resize(5000);
    for (size_t i = 0; i < source.data.size(); ++i) source.data[i] = uint8_t(i * 7);
    start(path("rec.wav"));
    EXPECT_TRUE(recorder.FileOpened());
    const Bytes passed = drain(recorder, 1024);
    EXPECT_EQ(passed, source.data);  // the buffers go on unchanged
    recorder.Close();
    EXPECT_FALSE(recorder.FileOpened());

    TMMWaveFile player;
    player.Wave().SetFileName(path("rec.wav"));
    player.Open();
    player.Start();
    // Read back in blocks of 777 where 1024 were written, so the result cannot depend on matching
    // buffer borders.
    EXPECT_EQ(drain(player, 777), source.data);
    player.Close();
}

TEST_F(WaveFileRecording, AnEmptyRecordingHoldsFourZeroBytesAndAShortOneNone) {
    start(path("empty.wav"));
    recorder.Close();
    PWaveIOCB cb;
    ASSERT_EQ(wioFileOpen(cb, path("empty.wav"), FOURCC_WAVE, RIFF_FILE), 0);
    EXPECT_EQ(cb->dwDataBytes, 4u);

    // Two samples are 0.25 ms: empty in milliseconds, but a recording all the same.
    recorder.Wave().SetTimeFormat(tfMillisecond);
    source.data = {0x10, 0x20};
    source.pos = 0;
    start(path("short.wav"));
    drain(recorder, 64);
    recorder.Close();
    ASSERT_EQ(wioFileOpen(cb, path("short.wav"), FOURCC_WAVE, RIFF_FILE), 0);
    EXPECT_EQ(cb->dwDataBytes, 2u);
}

TEST_F(WaveFileRecording, LowDiskSpaceEndsTheRecordingWithACompleteFile) {
    source.data.assign(10 * 1000, 0x55);
    int64_t free = int64_t(1) << 40;
    // The lambda captures free by reference, so assigning to it later changes what the recorder is
    // told in the middle of the recording.
    SetDiskFreeBytesQuery([&](const std::string&) { return free; });
    int closes = 0;
    recorder.OnClose = [&](TComponent*) { ++closes; };
    start(path("low.wav"));
    Buffer b(1000);
    for (int i = 0; i < 3; ++i) b.pull(recorder);
    // Below the I/O buffer + this buffer + 10240 bytes.
    free = recorder.Wave().IOBufferSize() + 1000 + 10240 - 1;
    b.pull(recorder);
    EXPECT_FALSE(recorder.FileOpened());
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(b.pull(recorder));  // the stream itself goes on
    EXPECT_EQ(b.hdr.dwBytesRecorded, 1000u);
    recorder.Close();
    // The recording has already ended, so a later Close must not report it a second time.
    EXPECT_EQ(closes, 1);
    PWaveIOCB cb;
    ASSERT_EQ(wioFileOpen(cb, path("low.wav"), FOURCC_WAVE, RIFF_FILE), 0);
    EXPECT_EQ(cb->dwDataBytes, 3000u);
}

TEST_F(WaveFileRecording, ARecordingEndedOnTheDeviceThreadReportsItsCloseOnTheMainThread) {
    HeadlessDispatcher main;
    setMainDispatcher(&main);
    source.data.assign(4000, 0x55);
    int64_t free = int64_t(1) << 40;
    SetDiskFreeBytesQuery([&](const std::string&) { return free; });
    std::vector<std::thread::id> closedOn;
    recorder.OnClose = [&](TComponent*) { closedOn.push_back(std::this_thread::get_id()); };
    start(path("low_thread.wav"));
    free = 0;
    // A chain worker thread, the kind that could wait for the main thread.
    struct TPuller final : TMMDSPThread {
        explicit TPuller(TMMWaveFile& r) : TMMDSPThread(&r), recorder(r) {}
        // The wait belongs in this destructor: b and pulled are destroyed before the base class,
        // and Execute may still be using them.
        ~TPuller() override { WaitFor(); }
        void Execute() override {
            b.pull(recorder);
            pulled.set_value();
        }
        TMMWaveFile& recorder;
        Buffer b{1000};
        std::promise<void> pulled;
    } puller(recorder);
    std::future<void> pulled = puller.pulled.get_future();
    puller.Resume();
    // A plain wait: the main thread runs nothing meanwhile.
    EXPECT_EQ(pulled.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(recorder.FileOpened());
    // The file is closed already, but its event is still queued; nothing runs it until the pump
    // below, on this thread.
    EXPECT_TRUE(closedOn.empty());
    puller.WaitFor();
    main.pump();
    EXPECT_EQ(closedOn, std::vector<std::thread::id>{std::this_thread::get_id()});
    recorder.Close();
    EXPECT_EQ(closedOn.size(), 1u);
    // The dispatcher is a local, while the recorder belongs to the fixture and outlives it.
    setMainDispatcher(nullptr);
}

// A recording whose file cannot be completed keeps its samples on disk and
// says so once, from the main thread's queue, naming where the file is; the
// chain closes all the same.
TEST_F(WaveFileRecording, AFailedFinishKeepsTheRecordingAndRaisesItsError) {
    HeadlessDispatcher main;
    setMainDispatcher(&main);
    struct Case {
        const char* what;
        const char* leaf;
        bool folder;    // the name is a folder's
        bool diskFull;  // no byte more fits at the close
    };
    for (const Case& c : {Case{"a folder of the name", "folder.wav", true, false},
                          Case{"a full disk", "full.wav", false, true}}) {
        SCOPED_TRACE(c.what);
        const std::string target = path(c.leaf);
        if (c.folder) std::filesystem::create_directory(target);
        source.data = ramp(3000);
        // The previous case drained the source to its end; without the reset this one would record
        // nothing.
        source.pos = 0;
        start(target);
        EXPECT_EQ(drain(recorder, 1000), source.data);
        if (c.diskFull) {
            // Flushing first puts the samples on disk. With the quota at 0 after that, only what
            // the close still has to write can fail.
            ASSERT_EQ(mmioFlush(recorder.Wave().WaveIOCB()->hmmio), 0);
            mmioSetWriteQuota(recorder.Wave().WaveIOCB()->hmmio, 0);
        }
        EXPECT_NO_THROW(recorder.Close());
        EXPECT_FALSE(recorder.FileOpened());

        std::string message;
        try {
            // Close itself stays silent; the error is thrown out of the pump that runs the queued
            // report. If none came, message would stay empty and the search below would fail.
            main.pump();
        } catch (const EMMWaveError& e) {
            message = e.what();
        }
        const std::string kept = recorder.Wave().WaveIOCB()->keptName;
        // Checked before the search, because an empty name would be found in any message.
        ASSERT_FALSE(kept.empty());
        EXPECT_NE(message.find(kept), std::string::npos) << message;
        EXPECT_NO_THROW(main.pump());  // told once
        PWaveIOCB back;
        ASSERT_EQ(wioFileOpen(back, kept, FOURCC_WAVE, RIFF_FILE), 0);
        ASSERT_EQ(wioFileReopen(back.get()), 0);
        Bytes got(source.data.size());
        EXPECT_EQ(wioFileRead(back.get(), got.data(), int32_t(got.size())), int32_t(got.size()));
        EXPECT_EQ(got, source.data);
    }
    setMainDispatcher(nullptr);
}

TEST_F(WaveFileRecording, OverwriteExistingDecidesWhetherAnOldFileIsReplaced) {
    writeFile(path("keep.wav"), RiffBuilder().riff().pcm(1, 8000, 8).chunk("data", Bytes(10, 0x01)).riffSize().bytes());
    source.data.assign(6, 0x02);
    recorder.SetOverwriteExisting(false);
    recorder.Wave().SetFileName(path("keep.wav"));
    // Recording starts at the fifth byte of the old data: four old bytes stay and six new ones
    // fill places 4 to 9, so the size remains 10.
    recorder.Wave().SetPosition(4);
    start(path("keep.wav"));
    drain(recorder, 64);
    recorder.Close();
    PWaveIOCB cb;
    ASSERT_EQ(wioFileOpen(cb, path("keep.wav"), FOURCC_WAVE, RIFF_FILE), 0);
    EXPECT_EQ(cb->dwDataBytes, 10u);
    const Bytes file = readFile(path("keep.wav"));
    // The samples start at 46: 12 bytes of RIFF header, 26 of the fmt chunk with its 18-byte body,
    // and 8 of the data chunk header.
    EXPECT_EQ(Bytes(file.begin() + 46, file.begin() + 56), (Bytes{1, 1, 1, 1, 2, 2, 2, 2, 2, 2}));

    recorder.SetOverwriteExisting(true);
    source.pos = 0;
    start(path("keep.wav"));
    drain(recorder, 64);
    recorder.Close();
    ASSERT_EQ(wioFileOpen(cb, path("keep.wav"), FOURCC_WAVE, RIFF_FILE), 0);
    // Six bytes, not ten: nothing of the old data is left behind the new.
    EXPECT_EQ(cb->dwDataBytes, 6u);
}

}  // namespace
}  // namespace velmaro
