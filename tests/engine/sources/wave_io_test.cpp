/*
 * Exercises reading and writing wave files through a control block, PWaveIOCB. RiffBuilder puts
 * together exact file images, which are opened from memory or from a temporary folder and compared
 * with the expected format, lengths and bytes. Opening parses the chunks but leaves the block
 * closed; wioFileReopen must come before samples are read or written. A new recording goes through
 * wioCreateCB, wioFileCreate and wioFileWrite, and wioFileClose then adds the chunks after the
 * data and gives the file its name. Several tests limit the disk space in between to see what
 * survives a failed close.
 */
#include "engine/sources/wave_io.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "tests/support/riff_builder.h"
#include "tests/support/temp_folder.h"

namespace velmaro {
namespace {

using testing::Bytes;
using testing::ramp;
using testing::readFile;
using testing::RiffBuilder;
using testing::writeFile;

// One file image and what opening it must give. For a refused file just the result is compared, so
// its rows stop there and the other fields keep their defaults.
struct OddFile {
    const char* what;
    Bytes bytes;
    int result;
    uint16_t tag = 1;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint32_t dataBytes = 0;
    uint32_t samples = 0;
    uint16_t blockAlign = 0;
};

// The numbers after the result are tag, channels, rate, data bytes, samples and block alignment.
// Data bytes are what remains after rounding down to whole blocks, which need not be the size
// stored in the chunk.
std::vector<OddFile> oddFiles() {
    std::vector<OddFile> t;
    t.push_back({"canonical 16-bit stereo",
                 RiffBuilder().riff().pcm(2, 44100, 16).chunk("data", ramp(16)).riffSize().bytes(), 0, 1, 2, 44100,
                 16, 4, 4});
    t.push_back({"16-byte PCM format chunk",
                 RiffBuilder().riff().fmt(1, 1, 8000, 8000, 1, 8).chunk("data", ramp(10)).riffSize().bytes(), 0, 1, 1,
                 8000, 10, 10, 1});
    // Chunks start at even offsets, so the walk has to step over 3 bytes and a pad byte to find
    // "fmt ".
    t.push_back({"odd chunk with its pad byte before the format",
                 RiffBuilder().riff().chunk("junk", ramp(3)).pcm(1, 8000, 8).chunk("data", ramp(6)).riffSize().bytes(),
                 0, 1, 1, 8000, 6, 6, 1});
    // The walk skips a pad byte that is not there, lands on the second letter of "fmt " and so
    // never sees a format.
    t.push_back({"odd chunk without its pad byte hides the format",
                 RiffBuilder().riff().chunk("junk", ramp(3), false).pcm(1, 8000, 8).chunk("data", ramp(6)).riffSize().bytes(),
                 WIOERR_FORMAT});
    // The length reaches up to the next chunk: 5 bytes and the pad make 6, and with one-byte
    // blocks nothing rounds the pad away.
    t.push_back({"odd 8-bit data with its pad byte followed by a chunk keeps the pad",
                 RiffBuilder().riff().pcm(1, 8000, 8).chunk("data", ramp(5)).chunk("fact", {5, 0, 0, 0}).riffSize().bytes(),
                 0, 1, 1, 8000, 6, 6, 1});
    // 3 bytes and the pad make 4, rounded down to one block of 3.
    t.push_back({"24-bit mono data with its pad byte rounds the pad away",
                 RiffBuilder().riff().pcm(1, 8000, 24).chunk("data", ramp(3)).chunk("fact", {1, 0, 0, 0}).riffSize().bytes(),
                 0, 1, 1, 8000, 3, 1, 3});
    t.push_back({"odd last data chunk without pad",
                 RiffBuilder().riff().pcm(1, 8000, 8).chunk("data", ramp(7), false).riffSize().bytes(), 0, 1, 1, 8000,
                 7, 7, 1});
    // Two alignments are at work: 10 bytes are cut to 9 by the stored value 3, then the recomputed
    // 2 * 16 / 8 = 4 gives 9 / 4 = 2 samples.
    t.push_back({"wrong block alignment is recomputed, the data rounded with the stored one",
                 RiffBuilder().riff().fmt(1, 2, 44100, 12345, 3, 16, 0).chunk("data", ramp(10)).riffSize().bytes(), 0, 1,
                 2, 44100, 9, 2, 4});
    // 12 of the claimed 100000 bytes exist, which is 3 blocks of 4.
    t.push_back({"data chunk claiming more than the file reads to its end",
                 RiffBuilder().riff().pcm(2, 22050, 16).chunk("data", 100000, ramp(12)).riffSize().bytes(), 0, 1, 2,
                 22050, 12, 3, 4});
    t.push_back({"RIFF size larger than the file",
                 RiffBuilder().riff().pcm(1, 8000, 16).chunk("data", ramp(8)).riffSize(1 << 30).bytes(), 0, 1, 1, 8000,
                 8, 4, 2});
    // The end of the file bounds the last data chunk, not the RIFF size: 4 bytes and 5 of junk
    // make 9.
    t.push_back({"junk after the RIFF chunk is read as data when data is last",
                 RiffBuilder().riff().pcm(1, 8000, 8).chunk("data", ramp(4)).riffSize().fill(5, 0xEE).bytes(), 0, 1, 1,
                 8000, 9, 9, 1});
    // Here the fact chunk already fixes where the data ends, so the junk chunk claiming 99 bytes
    // it does not have cannot change the length.
    t.push_back({"junk after the RIFF chunk ends the walk after a trailing chunk",
                 RiffBuilder().riff().pcm(1, 8000, 8).chunk("data", ramp(4)).chunk("fact", {4, 0, 0, 0}).riffSize()
                     .id("junk").u32(99).fill(3, 1).bytes(),
                 0, 1, 1, 8000, 4, 4, 1});
    t.push_back({"LIST before fmt",
                 RiffBuilder().riff().chunk("LIST", RiffBuilder().id("INFO").id("INAM").u32(4).text("abc").bytes())
                     .pcm(2, 48000, 16).chunk("data", ramp(8)).riffSize().bytes(),
                 0, 1, 2, 48000, 8, 2, 4});
    t.push_back({"WAVE_FORMAT_EXTENSIBLE header kept whole",
                 RiffBuilder().riff().fmt(0xFFFE, 2, 48000, 192000, 4, 16, 22, ramp(22)).chunk("data", ramp(16))
                     .riffSize().bytes(),
                 0, 0xFFFE, 2, 48000, 16, 4, 4});
    // The compressed sample count comes from the byte rate: 512 * 22050 / 11155 = 1012, rounded
    // down.
    t.push_back({"format shorter than 18 + cbSize has cbSize clamped",
                 RiffBuilder().riff().fmt(2, 1, 22050, 11155, 256, 4, 400, ramp(4)).chunk("data", ramp(512)).riffSize()
                     .bytes(),
                 0, 2, 1, 22050, 512, 1012, 256});
    // The 10 bytes are the id, the size field and the 2 bytes of what looks like another fmt
    // chunk.
    t.push_back({"data size 0 ends the walk: what follows is sample data",
                 RiffBuilder().riff().pcm(1, 8000, 8).chunk("data", 0, {}).id("fmt ").u32(2).raw({1, 2})
                     .riffSize().bytes(),
                 0, 1, 1, 8000, 10, 10, 1});
    // An empty data chunk is treated like the size 0 above even when the following chunk is well
    // formed: 8 bytes of header and "INFO" count as 12 samples.
    t.push_back({"empty data followed by a chunk runs to the end of the file",
                 RiffBuilder().riff().pcm(1, 8000, 8).chunk("data", {}).chunk("LIST", RiffBuilder().id("INFO").bytes())
                     .riffSize().bytes(),
                 0, 1, 1, 8000, 12, 12, 1});
    t.push_back({"second data chunk after a non-empty one ends the walk",
                 RiffBuilder().riff().pcm(1, 8000, 8).chunk("data", ramp(4)).chunk("data", ramp(8)).riffSize().bytes(),
                 0, 1, 1, 8000, 4, 4, 1});
    // The first format was read, but the walk stops before any data; hence a file error and not a
    // format error.
    t.push_back({"second fmt chunk ends the walk before the data",
                 RiffBuilder().riff().pcm(1, 8000, 8).pcm(2, 8000, 8).chunk("data", ramp(4)).riffSize().bytes(),
                 WIOERR_FILEERROR});
    // The fact chunk claims 65535 samples; the count still comes from the 4 data bytes.
    t.push_back({"fact value has no effect",
                 RiffBuilder().riff().pcm(1, 8000, 8).chunk("fact", {0xFF, 0xFF, 0, 0}).chunk("data", ramp(4))
                     .riffSize().bytes(),
                 0, 1, 1, 8000, 4, 4, 1});
    t.push_back({"no fmt chunk", RiffBuilder().riff().chunk("data", ramp(4)).riffSize().bytes(), WIOERR_FORMAT});
    t.push_back({"fmt without data", RiffBuilder().riff().pcm(1, 8000, 8).riffSize().bytes(), WIOERR_FILEERROR});
    t.push_back({"not a RIFF", RiffBuilder().id("RIFX").u32(4).id("WAVE").bytes(), WIOERR_FILEERROR});
    t.push_back({"RIFF of another form", RiffBuilder().riff("AVI ").pcm(1, 8000, 8).chunk("data", ramp(4)).riffSize()
                                            .bytes(),
                 WIOERR_FILEERROR});
    // The file ends where the form type should stand.
    t.push_back({"header only", RiffBuilder().id("RIFF").u32(4).bytes(), WIOERR_FILEERROR});
    t.push_back({"4-bit PCM is refused",
                 RiffBuilder().riff().fmt(1, 2, 8000, 8000, 1, 4, 0).chunk("data", ramp(4)).riffSize().bytes(),
                 WIOERR_FORMAT});
    t.push_back({"PCM without channels is refused",
                 RiffBuilder().riff().fmt(1, 0, 8000, 8000, 1, 8, 0).chunk("data", ramp(4)).riffSize().bytes(),
                 WIOERR_FORMAT});
    t.push_back({"rate 0 is refused",
                 RiffBuilder().riff().fmt(1, 1, 0, 0, 1, 8, 0).chunk("data", ramp(4)).riffSize().bytes(), WIOERR_FORMAT});
    // PCM alignment is recomputed, but the data length is rounded with the stored value first, so
    // a stored zero cannot be used.
    t.push_back({"stored block alignment 0 is refused",
                 RiffBuilder().riff().fmt(1, 1, 8000, 8000, 0, 8, 0).chunk("data", ramp(4)).riffSize().bytes(),
                 WIOERR_FORMAT});
    // The sample count of a compressed format is divided by the byte rate, which therefore must
    // not be zero.
    t.push_back({"compressed format without byte rate is refused",
                 RiffBuilder().riff().fmt(2, 1, 8000, 0, 256, 4, 0).chunk("data", ramp(4)).riffSize().bytes(),
                 WIOERR_FORMAT});
    // The claimed size is close to the 32-bit limit, where adding a header or pad to it could wrap
    // around; opening must end with an error.
    t.push_back({"format chunk claiming far more than the file",
                 RiffBuilder().riff().id("fmt ").u32(0xFFFFFFF0u).raw(RiffBuilder().u16(1).u16(1).u32(8000).u32(8000)
                                                                         .u16(1).u16(8).u16(0).bytes())
                     .riffSize().bytes(),
                 WIOERR_FILEERROR});
    // Every pairing of 8 or 16 bits, one or two channels and seven rates, 28 rows in all, each
    // with ten blocks: 16-bit stereo has 4-byte blocks, so 40 bytes and 10 samples.
    for (uint16_t bits : {8, 16}) {
        for (uint16_t channels : {1, 2}) {
            for (uint32_t rate : {8000u, 11025u, 22050u, 32000u, 44100u, 48000u, 96000u}) {
                const uint32_t align = channels * bits / 8;
                t.push_back({"plain PCM",
                             RiffBuilder().riff().pcm(channels, rate, bits).chunk("data", ramp(align * 10)).riffSize()
                                 .bytes(),
                             0, 1, channels, rate, align * 10, 10, uint16_t(align)});
            }
        }
    }
    return t;
}

TEST(WaveIO, OddFilesOpenWithTheRightFormatAndLengthOrFailWithTheirCode) {
    for (const OddFile& c : oddFiles()) {
        // Names the row in any failure message, since the rows share the same checks.
        SCOPED_TRACE(c.what);
        // A new block for each row, so the null check after a refused file cannot see a block left
        // by an earlier row.
        PWaveIOCB cb;
        const int rc = wioOpenMemory(cb, c.bytes.data(), int64_t(c.bytes.size()));
        ASSERT_EQ(rc, c.result);
        if (rc != 0) {
            EXPECT_EQ(cb, nullptr);
            continue;
        }
        ASSERT_NE(cb, nullptr);
        const WAVEFORMATEX* f = cb->wfx();
        EXPECT_EQ(f->wFormatTag, c.tag);
        EXPECT_EQ(f->nChannels, c.channels);
        EXPECT_EQ(f->nSamplesPerSec, c.rate);
        EXPECT_EQ(f->nBlockAlign, c.blockAlign);
        EXPECT_EQ(cb->dwDataBytes, c.dataBytes);
        EXPECT_EQ(cb->dwSamples, c.samples);
        EXPECT_EQ(cb->dwLastSample, c.samples);
        EXPECT_EQ(cb->dwFileSize, c.bytes.size());
        // Opening only gathers the facts; the block stays closed until it is reopened.
        EXPECT_FALSE(cb->isOpen());
        // For PCM the byte rate is derived again and not taken from the file: the row storing
        // 12345 must come out as 44100 * 4 = 176400.
        if (f->wFormatTag == 1) {
            EXPECT_EQ(f->nAvgBytesPerSec, f->nBlockAlign * f->nSamplesPerSec);
        }
    }
}

// The format is kept as raw bytes, 18 of WAVEFORMATEX followed by cbSize extra ones, so buffer
// size and cbSize have to agree in all three cases.
TEST(WaveIO, FormatChunksKeepWhatTheFileHoldsAndNoMore) {
    PWaveIOCB cb;
    const Bytes ext = RiffBuilder().riff().fmt(0xFFFE, 2, 48000, 192000, 4, 16, 22, ramp(22, 100))
                          .chunk("data", ramp(16)).riffSize().bytes();
    ASSERT_EQ(wioOpenMemory(cb, ext.data(), int64_t(ext.size())), 0);
    EXPECT_EQ(cb->wfx()->cbSize, 22);
    EXPECT_EQ(cb->format.size(), 40u);
    // The extra bytes count up from 100, so offsets 18 and 39 are the first and last of the 22:
    // 100 and 121.
    EXPECT_EQ(cb->format[18], 100);
    EXPECT_EQ(cb->format[39], 121);

    // cbSize claims 400 extra bytes where the chunk has 4. Left unclamped, a caller trusting
    // cbSize would read past the 22-byte buffer.
    const Bytes shortExtra = RiffBuilder().riff().fmt(2, 1, 22050, 11155, 256, 4, 400, ramp(4))
                                 .chunk("data", ramp(512)).riffSize().bytes();
    ASSERT_EQ(wioOpenMemory(cb, shortExtra.data(), int64_t(shortExtra.size())), 0);
    EXPECT_EQ(cb->wfx()->cbSize, 4);
    EXPECT_EQ(cb->format.size(), 22u);

    // A 16-byte chunk has no cbSize field; the buffer is still extended to 18 bytes so that wfx()
    // can be read as a whole WAVEFORMATEX.
    const Bytes pcm16 = RiffBuilder().riff().fmt(1, 1, 8000, 8000, 1, 8).chunk("data", ramp(4)).riffSize().bytes();
    ASSERT_EQ(wioOpenMemory(cb, pcm16.data(), int64_t(pcm16.size())), 0);
    EXPECT_EQ(cb->wfx()->cbSize, 0);
    EXPECT_EQ(cb->format.size(), 18u);
}

// The image mixes odd and even text sizes, each odd one with its pad byte, and puts one list
// before the data and one after it.
TEST(WaveIO, TheFirstInfoListWinsAndDispChunksAreCollected) {
    const Bytes b = RiffBuilder()
                        .riff()
                        .pcm(1, 8000, 8)
                        .chunk("LIST", RiffBuilder().id("INFO").id("INAM").u32(6).text("first").id("IART").u32(3)
                                           .text("ab").raw({0}).id("ZZZZ").u32(1).raw({7, 0}).bytes())
                        .chunk("DISP", RiffBuilder().u32(1).text("shown").bytes())
                        .chunk("DISP", RiffBuilder().u32(1).bytes())  // nothing after the format: dropped
                        .chunk("data", ramp(4))
                        .chunk("LIST", RiffBuilder().id("INFO").id("INAM").u32(4).text("2nd").id("ICMT").u32(4)
                                           .text("xyz").bytes())
                        .riffSize()
                        .bytes();
    PWaveIOCB cb;
    ASSERT_EQ(wioOpenMemory(cb, b.data(), int64_t(b.size())), 0);
    EXPECT_EQ(riffGetINFOText(cb->lpInfo.get(), "INAM"), "first");
    EXPECT_EQ(riffGetINFOText(cb->lpInfo.get(), "IART"), "ab");
    // The second list is ignored as a whole: even a text that the first list lacks is not merged
    // in.
    EXPECT_EQ(riffGetINFOText(cb->lpInfo.get(), "ICMT"), "");
    ASSERT_EQ(cb->lpDisp->lpItems.size(), 1u);
    // The first four bytes of a DISP chunk are its clipboard format, 1 for CF_TEXT; the rest is
    // the item's data.
    EXPECT_EQ(cb->lpDisp->lpItems[0].dwType, CF_TEXT);
    EXPECT_STREQ(reinterpret_cast<const char*>(cb->lpDisp->lpItems[0].lpData.data()), "shown");
    // The list after the data ends it, so none of that list is counted as samples.
    EXPECT_EQ(cb->dwDataBytes, 4u);
}

class WaveIOFile : public testing::TempFolderTest {
protected:
    // One byte per sample keeps sample counts, positions and byte counts equal in the tests that
    // use it.
    WAVEFORMATEX pcm8k() const {
        WAVEFORMATEX f{};
        f.wFormatTag = 1;
        f.nChannels = 1;
        f.nSamplesPerSec = 8000;
        f.nAvgBytesPerSec = 8000;
        f.nBlockAlign = 1;
        f.wBitsPerSample = 8;
        return f;
    }
    // file is a finished wave file holding samples, and nothing more.
    static void expectSamples(const std::string& file, const Bytes& samples) {
        PWaveIOCB back;
        ASSERT_EQ(wioFileOpen(back, file, FOURCC_WAVE, RIFF_FILE), 0);
        // Checked before the read so that a wrong length shows up as such; for an odd number of
        // samples a pad byte could be counted here.
        ASSERT_EQ(back->dwDataBytes, samples.size());
        ASSERT_EQ(wioFileReopen(back.get()), 0);
        Bytes got(samples.size());
        EXPECT_EQ(wioFileRead(back.get(), got.data(), int32_t(got.size())), int32_t(got.size()));
        EXPECT_EQ(got, samples);
    }
};

TEST_F(WaveIOFile, AShortRecordingIsWrittenByteForByte) {
    const WAVEFORMATEX f = pcm8k();
    PWaveIOCB cb;
    ASSERT_EQ(wioCreateCB(cb, &f), 0);
    // Texts and display items are set on the block before the close, because that is when they are
    // written, after the data.
    riffSetINFOText(cb->lpInfo.get(), "INAM", "Tone");
    riffSetINFOText(cb->lpInfo.get(), "ISFT", "Velmaro");
    TRIFFDispItem disp;
    disp.dwType = CF_TEXT;
    disp.lpData = {'H', 'i', 0};
    cb->lpDisp->lpItems.push_back(disp);
    ASSERT_EQ(wioFileCreate(cb, path("rec.wav")), 0);
    EXPECT_FALSE(std::filesystem::exists(path("rec.wav")));  // written under a temporary name
    const uint8_t samples[5] = {0x80, 0x90, 0xA0, 0x70, 0x60};
    // Two writes show that the second goes on where the first ended and that the counts add up to
    // 5.
    ASSERT_EQ(wioFileWrite(cb.get(), samples, 3), 3);
    ASSERT_EQ(wioFileWrite(cb.get(), samples + 3, 2), 2);
    EXPECT_EQ(cb->dwSamples, 5u);
    EXPECT_EQ(cb->dwPosition, 5u);
    ASSERT_EQ(wioFileClose(cb.get()), 0);

    // Fixes the order of the chunks: format, data, fact, DISP, then the INFO list. The 5 data
    // bytes get a pad byte that their size field leaves out, and so does "Tone", whose size of 5
    // includes the closing zero.
    const Bytes want = RiffBuilder()
                           .riff()
                           .fmt(1, 1, 8000, 8000, 1, 8, 0)
                           .chunk("data", Bytes(samples, samples + 5))
                           .chunk("fact", {5, 0, 0, 0})
                           .chunk("DISP", RiffBuilder().u32(1).text("Hi").bytes())
                           .chunk("LIST", RiffBuilder().id("INFO").id("INAM").u32(5).text("Tone").raw({0})
                                              .id("ISFT").u32(8).text("Velmaro").bytes())
                           .riffSize()
                           .bytes();
    EXPECT_EQ(readFile(path("rec.wav")), want);
    // The block's file size has to follow what the close added, not just the samples.
    EXPECT_EQ(cb->dwFileSize, want.size());
    EXPECT_EQ(fileCount(), 1u);  // no temporary left

    // It reads back with the same samples and texts; with one-byte blocks the
    // pad byte of the odd data chunk counts as a sixth sample.
    PWaveIOCB back;
    ASSERT_EQ(wioFileOpen(back, path("rec.wav"), FOURCC_WAVE, RIFF_FILE), 0);
    EXPECT_EQ(back->dwSamples, 6u);
    EXPECT_EQ(riffGetINFOText(back->lpInfo.get(), "INAM"), "Tone");
    // The open above left the block closed, so it must be reopened before reading.
    ASSERT_EQ(wioFileReopen(back.get()), 0);
    uint8_t got[8] = {};
    EXPECT_EQ(wioFileRead(back.get(), got, 8), 6);
    // Compares the 5 recorded bytes; the sixth one read is the pad.
    EXPECT_EQ(0, std::memcmp(got, samples, 5));
}

TEST_F(WaveIOFile, AnEmptyRecordingWritesNoInfoListAndAFactOfZero) {
    const WAVEFORMATEX f = pcm8k();
    PWaveIOCB cb;
    ASSERT_EQ(wioCreateCB(cb, &f), 0);
    // An empty text leaves the list without entries, and then no LIST chunk is written at all.
    riffSetINFOText(cb->lpInfo.get(), "INAM", "");
    ASSERT_EQ(wioFileCreate(cb, path("empty.wav")), 0);
    ASSERT_EQ(wioFileClose(cb.get()), 0);
    // The fact chunk is there even with no samples, holding a count of 0.
    const Bytes want =
        RiffBuilder().riff().fmt(1, 1, 8000, 8000, 1, 8, 0).chunk("data", {}).chunk("fact", {0, 0, 0, 0}).riffSize().bytes();
    EXPECT_EQ(readFile(path("empty.wav")), want);
}

TEST_F(WaveIOFile, CreatingReplacesAnOldFileOnlyOnceTheNewOneIsComplete) {
    writeFile(path("old.wav"), Bytes(1000, 0x55));
    const WAVEFORMATEX f = pcm8k();
    PWaveIOCB cb;
    ASSERT_EQ(wioCreateCB(cb, &f), 0);
    ASSERT_EQ(wioFileCreate(cb, path("old.wav")), 0);
    // The older file must still be whole after the create and after the write, as the recording
    // grows under another name beside it.
    EXPECT_EQ(readFile(path("old.wav")).size(), 1000u);
    ASSERT_EQ(wioFileWrite(cb.get(), "\x80\x80", 2), 2);
    EXPECT_EQ(readFile(path("old.wav")).size(), 1000u);
    // The older file and the temporary one; after the close only the finished file is left.
    EXPECT_EQ(fileCount(), 2u);
    ASSERT_EQ(wioFileClose(cb.get()), 0);
    // 46 bytes come before the samples: 12 of RIFF header, 8 + 18 of format chunk and 8 of data
    // header. Then 2 samples and 12 bytes of fact chunk.
    EXPECT_EQ(readFile(path("old.wav")).size(), 46u + 2 + 12);
    EXPECT_EQ(fileCount(), 1u);
}

// A block freed while its recording is still being written (its owner gave
// up on an error, or forgot to close it) completes the recording as a close
// does: nothing recorded is thrown away with the block.
TEST_F(WaveIOFile, FreeingAnUnclosedBlockKeepsTheRecording) {
    struct Case {
        const char* what;
        bool olderFile;
        bool throughFreeCB;  // else the block is simply destroyed
        int64_t quota;       // bytes the disk still takes at the free; -1 no limit
    };
    const Case cases[] = {
        {"freed with wioFreeCB", false, true, -1},
        {"destroyed with its owner", false, false, -1},
        {"over an older file", true, true, -1},
        {"no room left to complete it", false, false, 0},
    };
    const WAVEFORMATEX f = pcm8k();
    const Bytes samples = ramp(3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = path("rec.wav");
        if (c.olderFile) writeFile(target, Bytes(1000, 0x55));
        PWaveIOCB cb;
        ASSERT_EQ(wioCreateCB(cb, &f), 0);
        ASSERT_EQ(wioFileCreate(cb, target), 0);
        ASSERT_EQ(wioFileWrite(cb.get(), samples.data(), int32_t(samples.size())), int32_t(samples.size()));
        if (c.quota >= 0) {
            // The samples have to reach the disk before the quota is set; otherwise they would
            // count against it, and the case would test lost samples instead of a failed
            // completion.
            ASSERT_EQ(mmioFlush(cb->hmmio), 0);
            mmioSetWriteQuota(cb->hmmio, c.quota);
        }
        // Both ways of giving up a block have to complete the recording: the explicit call and the
        // destruction through its owner.
        if (c.throughFreeCB) {
            ASSERT_EQ(wioFreeCB(cb), 0);
        } else {
            cb.reset();
        }
        // One file means that no temporary is left, and that the older file, where there was one,
        // has been replaced.
        EXPECT_EQ(fileCount(), 1u);
        expectSamples(target, samples);
        // The rows share one name, so the next row must not find this recording as an older file.
        std::filesystem::remove(target);
    }
}

TEST_F(WaveIOFile, ACreationThatFailsLeavesNoFile) {
    const WAVEFORMATEX f = pcm8k();
    PWaveIOCB cb;
    ASSERT_EQ(wioCreateCB(cb, &f), 0);
    // The folder does not exist, so creating the file fails; the block has to stay closed and
    // usable as an argument for the calls below.
    EXPECT_EQ(wioFileCreate(cb, path("missing/x.wav")), WIOERR_FILEERROR);
    EXPECT_FALSE(cb->isOpen());
    EXPECT_EQ(fileCount(), 0u);
    // Null blocks, an empty name and a null format are answered with an error code, not a crash.
    PWaveIOCB none;
    EXPECT_EQ(wioFileCreate(none, path("x.wav")), WIOERR_BADPARAM);
    EXPECT_EQ(wioFileCreate(cb, ""), WIOERR_BADPARAM);
    EXPECT_EQ(wioCreateCB(none, nullptr), WIOERR_BADPARAM);
    EXPECT_EQ(wioFreeCB(none), WIOERR_BADPARAM);
}

TEST_F(WaveIOFile, AFullDiskWhileCompletingStillLeavesAValidFile) {
    const WAVEFORMATEX f = pcm8k();
    PWaveIOCB cb;
    ASSERT_EQ(wioCreateCB(cb, &f), 0);
    // The list has to be larger than the quota set below, so that the close fails in the middle of
    // the chunks after the data.
    riffSetINFOText(cb->lpInfo.get(), "ICMT", std::string(5000, 'c'));
    ASSERT_EQ(wioFileCreate(cb, path("full.wav")), 0);
    // An odd count, so that the pad byte is part of what must still fit.
    const Bytes data = ramp(3001);
    ASSERT_EQ(wioFileWrite(cb.get(), data.data(), int32_t(data.size())), 3001);
    // Flushed first so that the quota applies to what the close writes, not to buffered samples.
    ASSERT_EQ(mmioFlush(cb->hmmio), 0);
    mmioSetWriteQuota(cb->hmmio, 100);  // the pad byte and fact fit, the comments do not
    EXPECT_EQ(wioFileClose(cb.get()), WIOERR_FILEERROR);
    // The pad byte and the 12 bytes of fact fit into 100, yet fact is missing here as well: after
    // the failure the file ends behind the data and its sizes match that, which keeps it valid
    // although the close reports an error.
    const Bytes want =
        RiffBuilder().riff().fmt(1, 1, 8000, 8000, 1, 8, 0).chunk("data", data).riffSize().bytes();
    EXPECT_EQ(readFile(path("full.wav")), want);
    EXPECT_EQ(fileCount(), 1u);
}

// Completing a recording can fail: the disk fills while the chunks after the
// data and the sizes are written, leaving no room to put the sizes right, or
// the file cannot take its name. What was recorded stays on disk where this
// reader opens it, and the block says where it is and what it lacks. Names
// up to the system's limit record like any other.
TEST_F(WaveIOFile, AFailedCompletionKeepsTheRecordedSamples) {
    // One way for the close to fail, or a long name that must not make it fail, with the state
    // expected of the block and the file.
    struct Case {
        const char* what;
        const char* leaf;
        int length;  // > 0: the leaf's first letter repeated, then ".wav", this many bytes in all
        // What stands under the target name before the recording starts: nothing, a file or a
        // folder.
        enum { Free, OlderFile, Folder } target;
        int64_t quota;  // bytes the disk still takes at the close; -1 no limit
        int result;
        // The WIO_MISSING_ flags expected in dwMissing; 0 for a complete recording.
        uint32_t missing;
        // Whether the recording ends up under the name asked for. An unfinished one may take a
        // free name but must not replace an older file.
        bool takesTheName;
    };
    // With no room at all, neither the chunks after the data nor the final sizes get written.
    constexpr uint32_t kUnfinished = WIO_MISSING_CHUNKS | WIO_MISSING_SIZES;
    const Case cases[] = {
        {"no room even for the sizes", "full.wav", 0, Case::Free, 0, WIOERR_FILEERROR, kUnfinished, true},
        {"no room, and an older file of the name", "older.wav", 0, Case::OlderFile, 0, WIOERR_FILEERROR,
         kUnfinished | WIO_MISSING_NAME, false},
        {"a folder of the name", "folder.wav", 0, Case::Folder, -1, WIOERR_FILEERROR, WIO_MISSING_NAME, false},
        {"a name of 255 bytes", "a", 255, Case::Free, -1, WIOERR_NOERROR, 0, true},
        {"a name of 250 bytes, no room", "b", 250, Case::Free, 0, WIOERR_FILEERROR, kUnfinished, true},
    };
    const WAVEFORMATEX f = pcm8k();
    const Bytes samples = ramp(3000);
    const Bytes older(1000, 0x55);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A length of 255 gives 251 letters and ".wav". With so long a name, a temporary name made
        // by adding to it would pass the system's limit. Each row uses its own name, as the folder
        // is not emptied between rows.
        const std::string target =
            path(c.length > 0 ? std::string(std::size_t(c.length) - 4, c.leaf[0]) + ".wav" : c.leaf);
        if (c.target == Case::OlderFile) writeFile(target, older);
        if (c.target == Case::Folder) std::filesystem::create_directory(target);
        PWaveIOCB cb;
        ASSERT_EQ(wioCreateCB(cb, &f), 0);
        // Gives the close a list to write, so that there are chunks to lose when the disk is full.
        riffSetINFOText(cb->lpInfo.get(), "ICMT", "comment");
        ASSERT_EQ(wioFileCreate(cb, target), 0);
        ASSERT_EQ(wioFileWrite(cb.get(), samples.data(), int32_t(samples.size())), int32_t(samples.size()));
        ASSERT_EQ(mmioFlush(cb->hmmio), 0);
        if (c.quota >= 0) mmioSetWriteQuota(cb->hmmio, c.quota);
        EXPECT_EQ(wioFileClose(cb.get()), c.result);
        EXPECT_EQ(cb->dwMissing, c.missing);
        // keptName is looked at only after a failed close; it can equal the target when the
        // unfinished file took a free name.
        const std::string kept = c.result == WIOERR_NOERROR ? target : cb->keptName;
        EXPECT_EQ(kept == target, c.takesTheName) << kept;
        // The recording stays in the folder the user chose, even when it could not have its name.
        EXPECT_EQ(std::filesystem::path(kept).parent_path(), root_);
        if (c.target == Case::OlderFile) {
            EXPECT_EQ(readFile(target), older);
        }
        // Holds for every row, complete or not: the file opens and gives back all 3000 bytes.
        expectSamples(kept, samples);
    }
}

// The 40 data bytes are 10 samples of 4 bytes. They count up from 0, so the first byte read shows
// where the read began: sample 3 starts with 12.
TEST_F(WaveIOFile, SeekingClampsToTheRangeAndReadingStopsAtItsEnd) {
    writeFile(path("s.wav"), RiffBuilder().riff().pcm(2, 8000, 16).chunk("data", ramp(40)).chunk("fact", {10, 0, 0, 0})
                                 .riffSize().bytes());
    PWaveIOCB cb;
    ASSERT_EQ(wioFileOpen(cb, path("s.wav"), FOURCC_WAVE, RIFF_FILE), 0);
    EXPECT_EQ(cb->dwSamples, 10u);
    EXPECT_EQ(wioFileRead(cb.get(), nullptr, 0), -1);  // closed
    // A closed block only records the position.
    EXPECT_EQ(wioFileSeek(cb.get(), 3), 0);
    EXPECT_EQ(cb->dwPosition, 3u);
    ASSERT_EQ(wioFileReopen(cb.get()), 0);
    // The reopen applies the recorded position: 40 - 3 * 4 = 28 bytes are left.
    EXPECT_EQ(cb->dwBytesLeft, 28u);
    uint8_t buf[64];
    ASSERT_EQ(wioFileRead(cb.get(), buf, 4), 4);
    EXPECT_EQ(buf[0], 12);
    EXPECT_EQ(cb->dwPosition, 4u);
    // A position below zero is an error, while one past the end is clamped.
    EXPECT_EQ(wioFileSeek(cb.get(), -1), WIOERR_FILEERROR);
    ASSERT_EQ(wioFileSeek(cb.get(), 1000), 0);  // past the end: the last sample
    EXPECT_EQ(cb->dwPosition, 9u);
    // The last sample is number 9, at byte 36, which leaves 4 bytes.
    EXPECT_EQ(cb->dwBytesLeft, 4u);
    // Asking for more than is left ends the range; the fact chunk is never read as samples.
    EXPECT_EQ(wioFileRead(cb.get(), buf, 64), 4);
    EXPECT_EQ(buf[0], 36);
    EXPECT_EQ(cb->dwBytesLeft, 0u);
    EXPECT_EQ(cb->dwPosition, 10u);
    // With nothing left the answer is -1, not 0, and the position stays at the end.
    EXPECT_EQ(wioFileRead(cb.get(), buf, 64), -1);
    EXPECT_EQ(cb->dwPosition, 10u);
    ASSERT_EQ(wioFileClose(cb.get()), 0);
    // Closing puts the position back to the start, so the next reopen begins with the first
    // sample.
    EXPECT_EQ(cb->dwPosition, 0u);
    EXPECT_FALSE(cb->isOpen());
}

TEST_F(WaveIOFile, ReadsOfACompressedFormatStopAtTheEndOfItsData) {
    // 1012 samples round up to a 512-byte whole of blocks; the INFO list after
    // the data must not come out as sound.
    writeFile(path("adpcm.wav"), RiffBuilder().riff().fmt(2, 1, 22050, 11155, 256, 4, 0).chunk("data", ramp(500, 1))
                                     .chunk("LIST", RiffBuilder().id("INFO").id("INAM").u32(2).text("x").bytes())
                                     .riffSize().bytes());
    PWaveIOCB cb;
    ASSERT_EQ(wioFileOpen(cb, path("adpcm.wav"), FOURCC_WAVE, RIFF_FILE), 0);
    // 500 bytes hold one whole block of 256; the remaining 244 do not make a second one and are
    // left out.
    EXPECT_EQ(cb->dwDataBytes, 256u);
    ASSERT_EQ(wioFileReopen(cb.get()), 0);
    uint8_t buf[1024];
    EXPECT_EQ(wioFileRead(cb.get(), buf, 1024), 256);
}

TEST_F(WaveIOFile, AReopenedFileGoesOnFromItsPositionAndIsCompletedAgain) {
    const WAVEFORMATEX f = pcm8k();
    PWaveIOCB cb;
    ASSERT_EQ(wioCreateCB(cb, &f), 0);
    ASSERT_EQ(wioFileCreate(cb, path("a.wav")), 0);
    ASSERT_EQ(wioFileWrite(cb.get(), "\x01\x02\x03\x04", 4), 4);
    ASSERT_EQ(wioFileClose(cb.get()), 0);

    PWaveIOCB again;
    ASSERT_EQ(wioFileOpen(again, path("a.wav"), FOURCC_WAVE, RIFF_FILE), 0);
    // The block is still closed, so this only notes the position; the reopen below starts there.
    ASSERT_EQ(wioFileSeek(again.get(), 2), 0);
    ASSERT_EQ(wioFileReopen(again.get()), 0);
    // Replaces samples 3 and 4 and adds three more: 2 kept + 5 written = 7.
    ASSERT_EQ(wioFileWrite(again.get(), "\x09\x09\x09\x09\x09", 5), 5);
    EXPECT_EQ(again->dwSamples, 7u);
    ASSERT_EQ(wioFileClose(again.get()), 0);
    // The new samples run over the place of the old fact chunk, so the close has to write it again
    // behind the longer data, with the new count and sizes.
    const Bytes want = RiffBuilder().riff().fmt(1, 1, 8000, 8000, 1, 8, 0).chunk("data", {1, 2, 9, 9, 9, 9, 9})
                           .chunk("fact", {7, 0, 0, 0}).riffSize().bytes();
    EXPECT_EQ(readFile(path("a.wav")), want);
}

TEST_F(WaveIOFile, ProbingAndPlayingOpenTheFileOnlyForReading) {
    // Written before the watch is added, so that this write is not among the events counted.
    writeFile(path("p.wav"), RiffBuilder().riff().pcm(1, 8000, 8).chunk("data", ramp(6)).riffSize().bytes());
    // A watcher learns how each open of the file ended: for writing or not.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, path("p.wav").c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);
    // Empties the event queue and counts closes after writing and after reading. Each record is a
    // header followed by len bytes of name, so the step to the next one varies. As the queue is
    // drained, a second call reports only what happened since the first.
    auto closes = [&] {
        int writes = 0, reads = 0;
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = ::read(watch, buf, sizeof buf)) > 0)
            for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                (reinterpret_cast<inotify_event*>(p)->mask & IN_CLOSE_WRITE ? writes : reads)++;
        return std::pair(writes, reads);
    };

    EXPECT_TRUE(wioIsWaveFile(path("p.wav")));
    PWaveIOCB cb;
    ASSERT_EQ(wioFileOpen(cb, path("p.wav"), FOURCC_WAVE, RIFF_FILE), 0);
    ASSERT_EQ(wioFileReopen(cb.get()), 0);
    uint8_t buf[8];
    EXPECT_EQ(wioFileRead(cb.get(), buf, 8), 6);
    ASSERT_EQ(wioFileClose(cb.get()), 0);
    const auto [writes, reads] = closes();
    // Neither the probe, the open, the reopen nor the close of a block that only read may open the
    // file for writing; this lets files without write permission be played.
    EXPECT_EQ(writes, 0);
    EXPECT_GE(reads, 1);  // the kernel folds repeated events into one

    // Writing is what opens it for writing.
    ASSERT_EQ(wioFileReopen(cb.get()), 0);
    ASSERT_EQ(wioFileWrite(cb.get(), "\x07", 1), 1);
    ASSERT_EQ(wioFileClose(cb.get()), 0);
    // Exactly one close after writing, from the recording step; the earlier events were already
    // taken from the queue.
    EXPECT_EQ(closes().first, 1);
    ::close(watch);
}

// RIFF_RAW gives a block for reading only: a write returns -1 even though the block is open and
// the file could be written.
TEST_F(WaveIOFile, RawBlocksReadButNeverWrite) {
    writeFile(path("r.wav"), RiffBuilder().riff().pcm(1, 8000, 8).chunk("data", ramp(6)).riffSize().bytes());
    PWaveIOCB cb;
    ASSERT_EQ(wioFileOpen(cb, path("r.wav"), FOURCC_WAVE, RIFF_RAW), 0);
    // Set directly on the closed block; the reopen starts from this field, which leaves 6 - 2 = 4
    // bytes to read.
    cb->dwPosition = 2;
    ASSERT_EQ(wioFileReopen(cb.get()), 0);
    uint8_t buf[8];
    EXPECT_EQ(wioFileRead(cb.get(), buf, 8), 4);
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(wioFileWrite(cb.get(), buf, 1), -1);
    EXPECT_EQ(wioSetIOBuffer(cb.get(), 4096), 0);
    EXPECT_EQ(wioFileClose(cb.get()), 0);
}

TEST_F(WaveIOFile, ListsOnlyBlocksCarryNoFormat) {
    // The file has neither a format nor a data chunk, and a lists-only open must not ask for them.
    writeFile(path("l.wav"), RiffBuilder().riff().chunk("LIST", RiffBuilder().id("INFO").id("IART").u32(2).text("a")
                                                                     .bytes())
                                 .riffSize().bytes());
    PWaveIOCB cb;
    ASSERT_EQ(wioFileOpen(cb, path("l.wav"), FOURCC_WAVE, RIFF_LISTSONLY), 0);
    // Callers have to expect a null format from such a block.
    EXPECT_EQ(cb->wfx(), nullptr);
    EXPECT_EQ(riffGetINFOText(cb->lpInfo.get(), "IART"), "a");
    EXPECT_EQ(cb->dwSamples, 0u);
}

// The answer is a plain yes or no, so every kind of failure, from an empty name to a folder, must
// come out as false.
TEST_F(WaveIOFile, IsWaveFileAnswersOnlyForReadableWaveForms) {
    writeFile(path("ok.wav"), RiffBuilder().riff().pcm(1, 8000, 8).chunk("data", ramp(2)).riffSize().bytes());
    writeFile(path("nofmt.wav"), RiffBuilder().riff().chunk("data", ramp(2)).riffSize().bytes());
    writeFile(path("text.wav"), Bytes{'h', 'e', 'l', 'l', 'o'});
    EXPECT_TRUE(wioIsWaveFile(path("ok.wav")));
    EXPECT_FALSE(wioIsWaveFile(""));
    EXPECT_FALSE(wioIsWaveFile(path("missing.wav")));
    EXPECT_FALSE(wioIsWaveFile(path("nofmt.wav")));
    EXPECT_FALSE(wioIsWaveFile(path("text.wav")));
    EXPECT_FALSE(wioIsWaveFile(root_.string()));
    // A good file is still refused when asked for as a resource, because the type decides how the
    // name is looked up.
    EXPECT_FALSE(wioIsWaveFile(path("ok.wav"), RIFF_RESOURCE));
}

TEST_F(WaveIOFile, DataOverTwoGigabytesIsRefused) {
    // The data size claims nearly 4 GB, so the real end of the file decides the length. The header
    // ends with that size field, and the data starts at head.size().
    const Bytes head = RiffBuilder().riff().pcm(2, 44100, 16).id("data").u32(0xFFFFFFF0u).bytes();
    writeFile(path("big.wav"), head);
    // A sparse file: no disk space is used for the hole.
    ASSERT_EQ(::truncate(path("big.wav").c_str(), off_t(head.size()) + (int64_t(1) << 31) + 4), 0);
    PWaveIOCB cb;
    EXPECT_EQ(wioFileOpen(cb, path("big.wav"), FOURCC_WAVE, RIFF_FILE), WIOERR_FILEERROR);
    // Cut to 1000 bytes under the limit, the same file opens: 2147482648 / 4 = 536870662 samples.
    ASSERT_EQ(::truncate(path("big.wav").c_str(), off_t(head.size()) + (int64_t(1) << 31) - 1000), 0);
    ASSERT_EQ(wioFileOpen(cb, path("big.wav"), FOURCC_WAVE, RIFF_FILE), 0);
    EXPECT_EQ(cb->dwSamples, (uint32_t((int64_t(1) << 31) - 1000) / 4));
}

// Files written here must open in the common tools of the field.
TEST_F(WaveIOFile, WrittenFilesAreReadBySoxAndFfprobe) {
    // The dependent fields have to be changed together: 2 channels * 16 bits / 8 = 4 bytes per
    // block, and 22050 * 4 = 88200 bytes per second.
    WAVEFORMATEX f = pcm8k();
    f.nChannels = 2;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 4;
    f.nSamplesPerSec = 22050;
    f.nAvgBytesPerSec = 88200;
    PWaveIOCB cb;
    ASSERT_EQ(wioCreateCB(cb, &f), 0);
    riffSetINFOText(cb->lpInfo.get(), "INAM", "Ramp");
    ASSERT_EQ(wioFileCreate(cb, path("t.wav")), 0);
    // Exactly one second of sound, 88200 / 4 = 22050 blocks, which makes the counts below easy to
    // derive.
    const Bytes data = ramp(88200);
    ASSERT_EQ(wioFileWrite(cb.get(), data.data(), int32_t(data.size())), 88200);
    ASSERT_EQ(wioFileClose(cb.get()), 0);
    const std::string file = path("t.wav");
    bool ran = false;
    if (std::system("command -v sox >/dev/null 2>&1") == 0) {
        ran = true;
        // sox counts the samples of both channels, 2 * 22050 = 44100. Its statistics go to the
        // error stream, hence the redirection, and the pipeline's exit status is that of grep.
        const std::string cmd = "sox '" + file + "' -n stat 2>&1 | grep -q 'Samples read: *44100'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    if (std::system("command -v ffprobe >/dev/null 2>&1") == 0) {
        ran = true;
        // The duration is counted in blocks of both channels here, so one second is 22050 and not
        // 44100.
        const std::string cmd = "ffprobe -v error -show_entries stream=sample_rate,channels,duration_ts -of csv=p=0 '" +
                                file + "' | grep -q '22050,2,22050'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    // A run in which no tool was found is reported as skipped, so that it does not pass as a check
    // that was made.
    if (!ran) GTEST_SKIP() << "neither sox nor ffprobe installed";
}

}  // namespace
}  // namespace velmaro
