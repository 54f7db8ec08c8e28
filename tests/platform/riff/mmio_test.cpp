/*
 * Checks the RIFF chunk calls from both sides: chunks written to temporary files are compared byte
 * for byte, and chunks held in memory are walked and searched. Writing goes create, write, ascend
 * from the innermost chunk outwards, then close; reading goes descend, read, ascend. Chunk calls
 * start from the handle's current position, so a test seeks back before a new search and checks
 * the position as well as the return codes. The remaining tests cover buffering, failed writes and
 * which paths count as usable files.
 */
#include "platform/riff/mmio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/riff/file_system.h"
#include "tests/support/riff_builder.h"
#include "tests/support/temp_folder.h"

namespace velmaro {
namespace {

using testing::Bytes;
using testing::readFile;
using testing::RiffBuilder;

// Supplies path() and root_ to the tests that need real files. It has its own suite name because
// gtest refuses to mix TEST and TEST_F in one suite.
class MmioFile : public testing::TempFolderTest {};

TEST(Mmio, StringToFourccPadsWithBlanksAndCanFoldCase) {
    EXPECT_EQ(mmioStringToFOURCC("fmt", 0), mmioFOURCC('f', 'm', 't', ' '));
    EXPECT_EQ(mmioStringToFOURCC("data", 0), mmioFOURCC('d', 'a', 't', 'a'));
    EXPECT_EQ(mmioStringToFOURCC("inam", MMIO_TOUPPER), mmioFOURCC('I', 'N', 'A', 'M'));
    EXPECT_EQ(mmioStringToFOURCC("ICMTextra", 0), mmioFOURCC('I', 'C', 'M', 'T'));
    EXPECT_EQ(mmioStringToFOURCC("", 0), mmioFOURCC(' ', ' ', ' ', ' '));
    // The first character lands in the lowest byte: 'R' is 0x52 and 'F' is 0x46, so the value
    // reads backwards as hex.
    EXPECT_EQ(MakeFourCC('R', 'I', 'F', 'F'), 0x46464952u);
}

TEST_F(MmioFile, WrittenChunksGetTheirSizesAndPadBytesOnAscend) {
    HMMIO h = mmioOpenFile(path("a.riff"), MMIO_CREATE | MMIO_READWRITE | MMIO_ALLOCBUF);
    ASSERT_NE(h, nullptr);
    MMCKINFO riff;
    riff.fccType = mmioFOURCC('T', 'E', 'S', 'T');
    ASSERT_EQ(mmioCreateChunk(h, &riff, MMIO_CREATERIFF), 0);
    // The data offset points just behind the eight header bytes, at the form type and not past it.
    EXPECT_EQ(riff.dwDataOffset, 8);
    MMCKINFO odd;
    odd.ckid = mmioFOURCC('o', 'd', 'd', ' ');
    ASSERT_EQ(mmioCreateChunk(h, &odd, 0), 0);
    ASSERT_EQ(mmioWrite(h, "abc", 3), 3);
    // The size was not given at creation; ascending takes it from what was written. Three bytes
    // get a pad byte in the file, but cksize stays 3.
    ASSERT_EQ(mmioAscend(h, &odd), 0);
    EXPECT_EQ(odd.cksize, 3u);
    EXPECT_EQ(odd.dwFlags & MMIO_DIRTY, 0u);
    MMCKINFO even;
    even.ckid = mmioFOURCC('e', 'v', 'e', 'n');
    ASSERT_EQ(mmioCreateChunk(h, &even, 0), 0);
    ASSERT_EQ(mmioWrite(h, "wxyz", 4), 4);
    ASSERT_EQ(mmioAscend(h, &even), 0);
    // The parent is closed after its children because its size spans them: 4 for the form type, 8
    // + 3 + 1 for the odd chunk and 8 + 4 for the even one make 28.
    ASSERT_EQ(mmioAscend(h, &riff), 0);
    ASSERT_EQ(mmioClose(h), 0);

    const Bytes want =
        RiffBuilder().riff("TEST").chunk("odd ", {'a', 'b', 'c'}).chunk("even", {'w', 'x', 'y', 'z'}).riffSize().bytes();
    EXPECT_EQ(readFile(path("a.riff")), want);
}

// A 56-byte form with chunk headers at 12 (junk), 26 (LIST) and 46 (data). The five junk bytes
// force a pad byte at 25, and the LIST payload is 12 bytes: its form type and an empty INAM chunk.
Bytes sampleForm() {
    return RiffBuilder()
        .riff()
        .chunk("junk", {1, 2, 3, 4, 5})
        .chunk("LIST", RiffBuilder().id("INFO").id("INAM").u32(0).bytes())
        .chunk("data", {0x11, 0x22})
        .riffSize()
        .bytes();
}

TEST(Mmio, DescendWalksChunksAndFindsByIdWithinTheParent) {
    const Bytes b = sampleForm();
    HMMIO h = mmioOpenMemory(b.data(), int64_t(b.size()));
    ASSERT_NE(h, nullptr);
    MMCKINFO riff;
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    ASSERT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF), 0);
    EXPECT_EQ(riff.dwDataOffset, 8);
    EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 12);

    MMCKINFO ck;
    ASSERT_EQ(mmioDescend(h, &ck, &riff, 0), 0);
    EXPECT_EQ(ck.ckid, mmioFOURCC('j', 'u', 'n', 'k'));
    ASSERT_EQ(mmioAscend(h, &ck), 0);
    EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 12 + 8 + 6);  // past the pad byte
    ASSERT_EQ(mmioDescend(h, &ck, &riff, 0), 0);
    EXPECT_EQ(ck.ckid, FOURCC_LIST);
    EXPECT_EQ(ck.fccType, mmioFOURCC('I', 'N', 'F', 'O'));
    ASSERT_EQ(mmioAscend(h, &ck), 0);

    ASSERT_EQ(mmioSeek(h, 12, SEEK_SET), 12);
    MMCKINFO data;
    data.ckid = mmioFOURCC('d', 'a', 't', 'a');
    // The search steps over junk and LIST, whose headers do not match, and stops behind the data
    // header at 54. The two bytes read next are the last of the source, so a further read gives 0.
    ASSERT_EQ(mmioDescend(h, &data, &riff, MMIO_FINDCHUNK), 0);
    uint8_t two[2];
    EXPECT_EQ(mmioRead(h, two, 2), 2);
    EXPECT_EQ(two[1], 0x22);
    EXPECT_EQ(mmioRead(h, two, 2), 0);

    // Without going back, the search would start at the end and fail for want of chunks, proving
    // nothing about the ids.
    ASSERT_EQ(mmioSeek(h, 12, SEEK_SET), 12);
    MMCKINFO none;
    none.ckid = mmioFOURCC('n', 'o', 'n', 'e');
    EXPECT_EQ(mmioDescend(h, &none, &riff, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);
    mmioClose(h);
}

TEST(Mmio, HostileSizesNeitherLoopNorReadPastTheSource) {
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"header cut short", {'R', 'I', 'F', 'F', 1, 0}},
        {"size runs far past the end", RiffBuilder().id("abcd").u32(0xFFFFFFFFu).id("efgh").bytes()},
        {"list without its form type", RiffBuilder().id("LIST").u32(4).bytes()},
    };
    for (const auto& c : cases) {
        HMMIO h = mmioOpenMemory(c.bytes.data(), int64_t(c.bytes.size()));
        ASSERT_NE(h, nullptr) << c.what;
        MMCKINFO want;
        want.ckid = mmioFOURCC('z', 'z', 'z', 'z');
        EXPECT_EQ(mmioDescend(h, &want, nullptr, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND) << c.what;
        // The failed search may have left the position anywhere, so the second attempt starts from
        // the beginning again.
        mmioSeek(h, 0, SEEK_SET);
        MMCKINFO any;
        // Whether a damaged first chunk can be entered at all is left open, as with a header of
        // only six bytes; the checks inside apply when it can.
        if (mmioDescend(h, &any, nullptr, 0) == 0) {
            // Ascending out of an oversized chunk lands past the end, where nothing more is found.
            EXPECT_EQ(mmioAscend(h, &any), 0) << c.what;
            // For the size 0xFFFFFFFF the target lies beyond 4 GiB in a 12-byte source, so the
            // position must not wrap at 32 bits.
            EXPECT_GT(mmioSeek(h, 0, SEEK_CUR), int64_t(c.bytes.size())) << c.what;
            EXPECT_EQ(mmioDescend(h, &any, nullptr, 0), MMIOERR_CHUNKNOTFOUND) << c.what;
        }
        mmioClose(h);
    }
}

TEST(Mmio, MemorySourcesCannotBeWrittenOrGrown) {
    const Bytes b = sampleForm();
    HMMIO h = mmioOpenMemory(b.data(), int64_t(b.size()));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(mmioWrite(h, "x", 1), -1);
    uint8_t byte;
    // Seeking past the end is allowed and moves the position, but reads there give 0 bytes; only a
    // target before the start is refused.
    EXPECT_EQ(mmioSeek(h, int64_t(b.size()) + 1, SEEK_SET), int64_t(b.size()) + 1);
    EXPECT_EQ(mmioRead(h, &byte, 1), 0);
    EXPECT_EQ(mmioSeek(h, 0, SEEK_END), int64_t(b.size()));
    EXPECT_EQ(mmioSeek(h, -1, SEEK_SET), -1);
    MMCKINFO ck;
    EXPECT_NE(mmioCreateChunk(h, &ck, 0), 0);
    mmioClose(h);
    EXPECT_EQ(mmioOpenMemory(nullptr, 10), nullptr);
    EXPECT_EQ(mmioOpenMemory(b.data(), 0), nullptr);
}

TEST_F(MmioFile, BufferedReadsSeeWhatWasJustWrittenWhateverTheBufferSize) {
    for (int32_t bufferSize : {0, 1, 7, 8192}) {
        // Each pass reuses the name, so MMIO_CREATE has to empty the file: the end is expected at
        // 600, not at the 1000 bytes left by the pass before.
        HMMIO h = mmioOpenFile(path("rw.bin"), MMIO_CREATE | MMIO_READWRITE | MMIO_ALLOCBUF);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(mmioSetBuffer(h, nullptr, bufferSize), 0);
        Bytes pattern(1000);
        // Multiplying by 7 modulo 256 repeats only after 256 bytes, so data read from a slightly
        // wrong offset does not match.
        for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 7);
        ASSERT_EQ(mmioWrite(h, pattern.data(), 600), 600);
        ASSERT_EQ(mmioSeek(h, 100, SEEK_SET), 100);
        Bytes got(50);
        ASSERT_EQ(mmioRead(h, got.data(), 50), 50);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), pattern.begin() + 100)) << bufferSize;
        // Overwrite in the middle, then append at the end.
        ASSERT_EQ(mmioWrite(h, "\xff\xff", 2), 2);
        ASSERT_EQ(mmioSeek(h, 0, SEEK_END), 600);
        ASSERT_EQ(mmioWrite(h, pattern.data() + 600, 400), 400);
        ASSERT_EQ(mmioSeek(h, 148, SEEK_SET), 148);
        ASSERT_EQ(mmioRead(h, got.data(), 4), 4);
        // The read of 50 bytes from 100 left the position at 150, so the overwrite hit 150 and
        // 151. Reading from 148 therefore shows one byte before the seam at 149 and both new bytes
        // after it.
        EXPECT_EQ(got[1], pattern[149]);
        EXPECT_EQ(got[2], 0xff);
        EXPECT_EQ(got[3], 0xff);
        EXPECT_EQ(mmioSize(h), 1000);
        ASSERT_EQ(mmioClose(h), 0);
        Bytes file = readFile(path("rw.bin"));
        ASSERT_EQ(file.size(), 1000u);
        pattern[150] = pattern[151] = 0xff;
        EXPECT_EQ(file, pattern) << bufferSize;
    }
}

TEST_F(MmioFile, AFullDiskFailsTheFlushNotSilently) {
    HMMIO h = mmioOpenFile(path("full.bin"), MMIO_CREATE | MMIO_READWRITE | MMIO_ALLOCBUF);
    ASSERT_NE(h, nullptr);
    mmioSetWriteQuota(h, 10);
    EXPECT_EQ(mmioWrite(h, "0123456789abcdef", 16), 16);  // still in the buffer
    // Only the flush meets the 10-byte quota, so a successful mmioWrite does not mean the data is
    // stored. Closing reports the failure too, and callers have to check it.
    EXPECT_EQ(mmioFlush(h), MMIOERR_CANNOTWRITE);
    EXPECT_EQ(mmioClose(h), MMIOERR_CANNOTWRITE);
}

TEST_F(MmioFile, OnlyRegularFilesOpenAndAFifoNeverBlocks) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    int error = 0;
    // A plain blocking open of a FIFO for reading waits until a writer appears, so a regression
    // here would hang the test instead of failing it.
    EXPECT_EQ(mmioOpenFile(path("fifo"), MMIO_READ, &error), nullptr);
    EXPECT_EQ(error, MMIOERR_CANNOTOPEN);
    EXPECT_EQ(mmioOpenFile(root_, MMIO_READ, &error), nullptr);
    EXPECT_EQ(mmioOpenFile(path("missing"), MMIO_READ, &error), nullptr);
    EXPECT_EQ(error, MMIOERR_FILENOTFOUND);
    EXPECT_FALSE(mmioFileExists(path("fifo")));
    EXPECT_FALSE(mmioFileExists(root_));
}

// Besides missing folders, this covers a 300-character name, longer than the 255 bytes common file
// systems allow, and a name with an embedded NUL, built with an explicit length so that the NUL is
// kept.
TEST_F(MmioFile, FileNamesAreValidOnlyWhenTheirFolderExists) {
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {path("new.wav"), true},
        {path("missing/new.wav"), false},
        {"", false},
        {path("dir/"), false},
        {path(std::string(300, 'x').c_str()), false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(mmioIsValidFileName(c.name), c.valid) << c.name;
}

TEST_F(MmioFile, DiskFreeSpaceCanBeReplacedForTests) {
    EXPECT_GT(DiskFreeBytes(path("not-yet.wav")), 0);
    SetDiskFreeBytesQuery([](const std::string&) { return int64_t(1234); });
    EXPECT_EQ(DiskFreeBytes(path("x")), 1234);
    // The replacement outlives the handle-free calls that use it, so an empty function puts the
    // real query back before other tests run.
    SetDiskFreeBytesQuery({});
    EXPECT_NE(DiskFreeBytes(path("x")), 1234);
}

}  // namespace
}  // namespace velmaro
