#pragma once
// The bytes of a file that hold the MPEG stream, and a buffered reader over
// them. Internal to the decoder library.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>

namespace velmaro::mpegdec {

// Where the stream lies inside its file, and what was found around it.
struct FileRegion {
    int64_t begin = 0;            // first byte of the stream
    int64_t end = 0;              // one past its last byte
    bool riff = false;            // the stream is the data chunk of a RIFF WAVE file
    bool hasId3v1 = false;
    uint8_t id3v1[128] = {};      // the ID3v1 block just before end (excluded from the stream)
};

// True for names that would have a decoder read memory or resources the
// caller names ("POINTER://...", "RESOURCE://...", any case): never honoured.
bool IsRefusedName(const std::string& name);

// Opens path for reading when it names a regular file. Returns the
// descriptor, or a negative MPEGDEC_ERR_* code. Never blocks on a FIFO.
int OpenRegularFile(const std::string& path, int64_t* size);

// Finds the stream inside the file: skips skipHead bytes at the start and
// trailer bytes at the end, takes a RIFF WAVE file's data chunk when its
// format is MPEG (tags 0x50 and 0x55), and cuts off an ID3v1 tag. Returns 0 or
// a negative MPEGDEC_ERR_* code. Sizes read from the file are never trusted:
// every chunk is clamped to the file.
int LocateStream(int fd, int64_t fileSize, int64_t skipHead, int64_t trailer, FileRegion* region);

// Reads the region through a small buffer, so the decoder's many tiny reads
// (a header, then a frame body) cost one system call per 32 KiB. Positions
// are relative to the region's first byte. Owns the descriptor.
class RegionReader {
public:
    RegionReader(int fd, int64_t begin, int64_t end);
    ~RegionReader();
    RegionReader(const RegionReader&) = delete;
    RegionReader& operator=(const RegionReader&) = delete;

    // POSIX read and lseek semantics; -1 on failure.
    ssize_t Read(void* dst, size_t bytes);
    off_t Seek(off_t offset, int whence);

    // The callbacks libmpg123 takes for a replaced reader.
    static ssize_t ReadCallback(void* self, void* dst, size_t bytes);
    static off_t SeekCallback(void* self, off_t offset, int whence);

private:
    int fd_;
    int64_t begin_;
    int64_t length_;
    int64_t pos_ = 0;        // region-relative read position
    int64_t bufStart_ = 0;   // region-relative position of buf_[0]
    int64_t bufLength_ = 0;  // valid bytes in buf_
    std::array<uint8_t, 32768> buf_{};
};

}  // namespace velmaro::mpegdec
