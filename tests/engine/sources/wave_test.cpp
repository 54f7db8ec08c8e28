/*
 * Checks the cut list on its own and then the wave object that reads a file through it. The wave
 * tests write small RIFF files into a temporary folder, give the name of one to a TMMWave, and
 * then query, open, read or cut it. The data bytes count the samples modulo 251, so a byte read
 * back shows which sample it came from. Lengths are in samples unless SetTimeFormat chose
 * milliseconds.
 */
#include "engine/sources/wave.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/support/riff_builder.h"
#include "tests/support/temp_folder.h"

namespace velmaro {
namespace {

using testing::Bytes;
using testing::ramp;
using testing::RiffBuilder;
using testing::writeFile;

// Leaves the second and fourth fields at zero, so a test spells out only the range it is about.
TMMCutItem cut(int32_t start, int32_t length) { return TMMCutItem{start, 0, length, 0}; }

TEST(CutList, LocateAndIndexOfSampleFollowTheStarts) {
    TMMCutList list;
    EXPECT_EQ(list.Locate(5), -1);
    for (int32_t s : {100, 200, 300}) list.Add(cut(s, 50));
    // In a filled list Locate counts the starts at or below the sample, and IndexOfSample is one
    // less as long as the sample lies inside that item. Sample 149 gives 1 and 0; sample 150 is
    // 100 + 50, the first one past the item, and gives 1 and -1.
    const struct {
        int32_t sample, locate, index;
    } cases[] = {{50, 0, -1}, {100, 1, 0}, {149, 1, 0}, {150, 1, -1}, {220, 2, 1}, {250, 2, -1}, {300, 3, 2}, {400, 3, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(list.Locate(c.sample), c.locate) << c.sample;
        EXPECT_EQ(list.IndexOfSample(c.sample), c.index) << c.sample;
    }
}

TEST(CutList, AddSortedRefusesAStartInsideAnItemAndGrowsInSteps) {
    TMMCutList list;
    int changes = 0;
    list.OnChange = [&](TMMObject*) { ++changes; };
    EXPECT_TRUE(list.AddSorted(cut(300, 10)));
    EXPECT_TRUE(list.AddSorted(cut(100, 10)));
    EXPECT_TRUE(list.AddSorted(cut(200, 0)));
    EXPECT_TRUE(list.AddSorted(cut(200, 5)));  // an empty item holds no sample
    // 105 falls inside the item that covers 100 to 109. The refusal neither adds an item nor fires
    // OnChange, so both counts below stay at 4.
    EXPECT_FALSE(list.AddSorted(cut(105, 1)));
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.GetItem(0).Start, 100);
    EXPECT_EQ(list.GetItem(3).Start, 300);
    EXPECT_EQ(list.Capacity(), 4);
    EXPECT_EQ(changes, 4);
    list.Add(cut(400, 1));
    EXPECT_EQ(list.Capacity(), 8);
    // With five items, index 5 is one past the end, 7 is beyond the last place to insert at, and a
    // capacity of 2 could not hold what is there.
    EXPECT_THROW(list.GetItem(5), EListError);
    EXPECT_THROW(list.Insert(7, cut(0, 1)), EListError);
    EXPECT_THROW(list.SetCapacity(2), EListError);
    list.SetCount(7);
    EXPECT_EQ(list.GetItem(6).Start, 0);

    TMMCutList copy;
    copy.Assign(&list);
    EXPECT_EQ(copy.Count(), 7);
    list.Clear();
    EXPECT_EQ(list.Capacity(), 0);
}

class Wave : public testing::TempFolderTest {
protected:
    // 4000 samples of 8-bit mono at 8000 Hz whose bytes count the samples.
    std::string makeFile(const char* leaf, uint32_t samples = 4000) {
        Bytes data(samples);
        // 251 fits a byte and is odd, so blocks whose size is a power of two do not repeat the
        // pattern.
        for (uint32_t i = 0; i < samples; ++i) data[i] = uint8_t(i % 251);
        writeFile(path(leaf), RiffBuilder().riff().pcm(1, 8000, 8).chunk("data", data).riffSize().bytes());
        return path(leaf);
    }
};

TEST_F(Wave, NamingAFileReadsItsHeaderAndTellsItsObservers) {
    TMMWave wave;
    TMMObserver first, second;
    std::string order;
    first.OnNotify = [&](TMMObject*) { order += "1"; };
    second.OnNotify = [&](TMMObject*) { order += "2"; };
    wave.AddObserver(&first);
    wave.AddObserver(&second);
    wave.SetFileName(makeFile("a.wav"));
    EXPECT_EQ(order, "21");  // most recently added first
    EXPECT_EQ(wave.DataSize(), 4000);
    EXPECT_EQ(wave.SampleRate(), 8000);
    EXPECT_EQ(wave.BitLength(), 8);
    EXPECT_EQ(wave.Mode(), mMono);
    EXPECT_EQ(wave.FormatString(), "PCM");
    EXPECT_EQ(wave.GetPosition(), 0);
    EXPECT_FALSE(wave.WaveIOCB()->isOpen());
    wave.SetTimeFormat(tfMillisecond);
    EXPECT_EQ(wave.GetLength(), 500);
    // The same name and size again does nothing.
    wave.SetFileName(path("a.wav"));
    EXPECT_EQ(order, "21");
    // After the file grew it is read again.
    makeFile("a.wav", 8000);
    wave.SetFileName(path("a.wav"));
    EXPECT_EQ(order, "2121");
    EXPECT_EQ(wave.GetLength(), 1000);
    // An observer belongs to one wave only.
    TMMWave other;
    // Adding the observer to a second wave takes it off the first, so Clear reaches only the one
    // that writes 2.
    other.AddObserver(&first);
    wave.Clear();
    EXPECT_EQ(order, "21212");
}

TEST_F(Wave, BadNamesRaiseTheirMessagesAndKeepTheOldFile) {
    TMMWave wave;
    wave.SetFileName(makeFile("good.wav"));
    writeFile(path("bad.wav"), Bytes{'n', 'o', 'p', 'e'});
    try {
        wave.SetFileName(path("bad.wav"));
        FAIL();
    } catch (const EMMWaveError& e) {
        EXPECT_STREQ(e.what(), "Invalid wave file...");
    }
    try {
        wave.SetFileName(path("missing.wav"));
        FAIL();
    } catch (const EMMWaveError& e) {
        EXPECT_STREQ(e.what(), "Error reading wave file");
    }
    EXPECT_EQ(wave.FileName(), path("good.wav"));
    // Once the file need not exist, the missing name is accepted and the wave falls back to an
    // empty state: 11025 Hz, format Unknown and position -1.
    wave.SetFileMustExist(false);
    wave.SetFileName(path("missing.wav"));
    EXPECT_EQ(wave.FileName(), path("missing.wav"));
    EXPECT_TRUE(wave.GetEmpty());
    EXPECT_EQ(wave.SampleRate(), 11025);
    EXPECT_EQ(wave.FormatString(), "Unknown");
    EXPECT_EQ(wave.GetPosition(), -1);
}

TEST_F(Wave, ReadingFollowsThePositionAndEndsWithMinusOne) {
    TMMWave wave;
    wave.SetFileName(makeFile("r.wav"));
    wave.SetPosition(3990);  // recorded while closed, applied at open
    wave.OpenFile();
    EXPECT_EQ(wave.GetBytesLeft(), 10);
    uint8_t buf[64];
    // A short count is the normal answer near the end; the next read, with nothing left, gives -1
    // and not 0.
    EXPECT_EQ(wave.ReadData(buf, 64), 10);
    EXPECT_EQ(buf[0], 3990 % 251);
    EXPECT_EQ(wave.GetPosition(), 4000);
    EXPECT_EQ(wave.ReadData(buf, 64), -1);
    wave.SetPosition(100);
    EXPECT_EQ(wave.ReadData(buf, 2), 2);
    EXPECT_EQ(buf[0], 100);
    wave.SetPosition(5000);  // past the end: nothing left
    EXPECT_EQ(wave.ReadData(buf, 2), -1);
    wave.CloseFile();
    EXPECT_FALSE(wave.Opened());
}

// The chain's thread reads while another asks how much is left (the file
// source asks after each read; a display may ask at any time).
TEST_F(Wave, BytesLeftCanBeAskedWhileAnotherThreadReads) {
    TMMWave wave;
    wave.SetFileName(makeFile("shared.wav", 20000));
    wave.OpenFile();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        uint8_t buf[64];
        while (wave.ReadData(buf, sizeof buf) > 0) {
        }
        done.store(true);
    });
    int32_t last = 20000;
    bool fell = true;
    while (!done.load()) {
        const int32_t left = wave.GetBytesLeft();
        // The count may fall or stand still, but must not rise or go below zero. The flag gathers
        // every poll, so the reader is joined before a failure is reported.
        fell = fell && left >= 0 && left <= last;
        last = left;
    }
    reader.join();
    EXPECT_TRUE(fell);
    EXPECT_EQ(wave.GetBytesLeft(), 0);
}

TEST_F(Wave, AFileCutShortAfterOpeningYieldsOneZeroWord) {
    TMMWave wave;
    wave.SetFileName(makeFile("cut.wav", 100000));
    wave.OpenFile();
    // The header takes 46 bytes, so 40000 of the 100000 data bytes it announces remain.
    std::filesystem::resize_file(path("cut.wav"), 46 + 40000);
    uint8_t buf[4096];
    int64_t total = 0;
    // 40000 bytes are nine full buffers of 4096 and a rest of 3136, all added to the total. The
    // loop ends at the answer of 4 zero bytes, which is not added.
    int32_t n = 0;
    while ((n = wave.ReadData(buf, sizeof buf)) == int32_t(sizeof buf) || (n > 4 && n < int32_t(sizeof buf))) total += n;
    EXPECT_EQ(total, 40000);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(buf[0] | buf[1] | buf[2] | buf[3], 0);
    EXPECT_EQ(wave.GetPosition(), wave.GetLength());
    EXPECT_EQ(wave.ReadData(buf, 256), -1);
}

TEST_F(Wave, ACutListLeavesItsRangesOut) {
    TMMWave wave;
    wave.SetFileName(makeFile("c.wav"));
    TMMCutList cuts;
    cuts.Add(cut(1000, 500));
    wave.SetCutList(&cuts);
    // The segments are what the cut leaves: 0 to 999 and 1500 to 3999, together 3500 samples.
    ASSERT_EQ(wave.Segments().Count(), 2);
    EXPECT_EQ(wave.Segments().GetItem(0).Start, 0);
    EXPECT_EQ(wave.Segments().GetItem(0).Length, 1000);
    EXPECT_EQ(wave.Segments().GetItem(1).Start, 1500);
    EXPECT_EQ(wave.Segments().GetItem(1).Length, 2500);
    EXPECT_EQ(wave.GetLength(), 3500);
    wave.OpenFile();
    // Positions count only the kept samples. 1200 is 200 past the first segment of 1000, so it
    // maps to file sample 1500 + 200 = 1700.
    wave.SetPosition(1200);
    uint8_t b;
    ASSERT_EQ(wave.ReadData(&b, 1), 1);
    EXPECT_EQ(b, 1700 % 251);
    // Reading across the cut jumps over it.
    wave.SetPosition(998);
    uint8_t four[4];
    ASSERT_EQ(wave.ReadData(four, 4), 4);
    EXPECT_EQ(four[1], 999 % 251);
    EXPECT_EQ(four[2], 1500 % 251);
    wave.SetCutList(nullptr);
    EXPECT_EQ(wave.GetLength(), 4000);
}

TEST_F(Wave, FilesShorterThanHalfAMillisecondAreEmptyInMilliseconds) {
    TMMWave wave;
    wave.SetTimeFormat(tfMillisecond);
    wave.SetFileName(makeFile("tiny.wav", 2));  // 0.25 ms
    // Emptiness follows the length in the current time format: 0.25 ms rounds to 0, while the same
    // file still has 2 samples.
    EXPECT_TRUE(wave.GetEmpty());
    wave.SetTimeFormat(tfSample);
    EXPECT_FALSE(wave.GetEmpty());
}

TEST_F(Wave, CreatingAFileKeepsAnOldOneUntilTheNewOneIsComplete) {
    const std::string name = makeFile("old.wav");
    WAVEFORMATEX f{};
    f.wFormatTag = 1;
    f.nChannels = 2;
    f.nSamplesPerSec = 22050;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = 88200;
    TMMWave wave;
    wave.CreateFile(name, &f);
    EXPECT_EQ(std::filesystem::file_size(name), 4046u);  // the old file is still whole
    const Bytes data = ramp(400);
    EXPECT_EQ(wave.WriteData(data.data(), 400), 400);
    EXPECT_EQ(wave.DataSize(), 100);
    // After closing, a second wave finds the new format under the old name: 400 bytes in frames of
    // 4 are 100 samples.
    wave.CloseFile();
    TMMWave back;
    back.SetFileName(name);
    EXPECT_EQ(back.DataSize(), 100);
    EXPECT_EQ(back.GetPWaveFormat()->nChannels, 2);

    EXPECT_THROW(wave.CreateFile(path("no/such/dir.wav"), &f), EMMWaveError);
    wave.CreateFile("", &f);  // nothing happens
    wave.CreateFile(path("x.wav"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(path("x.wav")));
}

TEST_F(Wave, IOBufferSizeHasAFloor) {
    TMMWave wave;
    EXPECT_EQ(wave.IOBufferSize(), 32768);
    wave.SetIOBufferSize(100);
    EXPECT_EQ(wave.IOBufferSize(), 8192);
}

TEST_F(Wave, AssignCopiesTheFileAndSettingsWithOneChange) {
    TMMWave source;
    source.SetFileName(makeFile("s.wav"));
    source.SetTimeFormat(tfMillisecond);
    source.SetIOBufferSize(16384);
    TMMWave copy;
    int changes = 0;
    copy.OnChange = [&](TMMObject*) { ++changes; };
    copy.Assign(&source);
    // Name, time format and buffer size are all copied, yet OnChange fires once and not once per
    // setting.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(copy.FileName(), source.FileName());
    EXPECT_EQ(copy.TimeFormat(), tfMillisecond);
    EXPECT_EQ(copy.IOBufferSize(), 16384);
    EXPECT_EQ(copy.GetLength(), 500);
    copy.Assign(nullptr);
    EXPECT_TRUE(copy.FileName().empty());
}

}  // namespace
}  // namespace velmaro
