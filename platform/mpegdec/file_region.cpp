/*
 * Narrows a file to the bytes that hold its MPEG stream and serves them through a buffer. A
 * descriptor from OpenRegularFile goes to LocateStream, which picks either a wave file's data
 * chunk or the file without its ID3v1 tag; the resulting bounds are what a RegionReader is built
 * on. All reads use pread with explicit positions, so the descriptor's own offset is neither used
 * nor moved. LocateStream only borrows the descriptor, while RegionReader closes it.
 */
#include "platform/mpegdec/file_region.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/mpegdec/mpegdec.h"

namespace velmaro::mpegdec {
namespace {

// All or nothing: short reads are continued and interrupted ones repeated, and reaching the end of
// the file before all bytes have arrived counts as failure.
bool ReadAt(int fd, int64_t pos, void* dst, size_t bytes) {
    auto* p = static_cast<uint8_t*>(dst);
    while (bytes > 0) {
        ssize_t n = ::pread(fd, p, bytes, pos);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        pos += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

// Built byte by byte, so neither the host's byte order nor the alignment of p matters.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr uint16_t kWaveFormatMpeg = 0x50;
constexpr uint16_t kWaveFormatMpegLayer3 = 0x55;

// Walks the chunks of a RIFF WAVE file lying in [begin, end). Returns 0 with
// the data chunk in region, or an error.
int LocateRiffData(int fd, int64_t begin, int64_t end, FileRegion* region) {
    int64_t riffEnd = end;
    uint8_t head[12];
    if (!ReadAt(fd, begin, head, sizeof head)) return MPEGDEC_ERR_READ;
    // A writer that streamed the file may have left the sizes at 0.
    const uint32_t riffSize = Le32(head + 4);
    // The stored size leaves out the 8 bytes before it ends but includes the 4 of "WAVE", so a
    // smaller value is unusable and the given end stays. A size of 1000 puts the end at begin +
    // 1008, or at the file's end if that comes first.
    if (riffSize >= 4) riffEnd = std::min<int64_t>(end, begin + 8 + int64_t(riffSize));
    bool haveFormat = false;
    uint16_t tag = 0;
    int64_t dataBegin = -1, dataEnd = -1;
    for (int64_t pos = begin + 12; pos + 8 <= riffEnd;) {
        uint8_t chunk[8];
        if (!ReadAt(fd, pos, chunk, sizeof chunk)) return MPEGDEC_ERR_READ;
        const int64_t bodyBegin = pos + 8;
        // The sum is made in 64 bits, so even a size of 0xFFFFFFFF cannot overflow before it is
        // clamped. The step to the next chunk uses the unclamped size, which makes an oversized
        // chunk end the walk.
        const int64_t bodyEnd = std::min<int64_t>(riffEnd, bodyBegin + int64_t(Le32(chunk + 4)));
        if (std::memcmp(chunk, "fmt ", 4) == 0 && bodyEnd - bodyBegin >= 2) {
            uint8_t t[2];
            if (!ReadAt(fd, bodyBegin, t, 2)) return MPEGDEC_ERR_READ;
            tag = uint16_t(t[0] | t[1] << 8);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0 && dataBegin < 0) {
            // Only the first data chunk is taken; the test on dataBegin passes over later ones.
            dataBegin = bodyBegin;
            dataEnd = Le32(chunk + 4) == 0 ? riffEnd : bodyEnd;
        }
        // The two chunks may come in either order, so the walk goes on until both are found.
        if (haveFormat && dataBegin >= 0) break;
        // Chunks are padded to even lengths.
        pos = bodyBegin + int64_t(Le32(chunk + 4)) + (Le32(chunk + 4) & 1);
    }
    if (!haveFormat || (tag != kWaveFormatMpeg && tag != kWaveFormatMpegLayer3))
        return MPEGDEC_ERR_RIFF_NOT_MPEG;
    if (dataBegin < 0 || dataEnd <= dataBegin) return MPEGDEC_ERR_NOT_MPEG;
    // The region is written only on success. After an error it keeps the bounds LocateStream had
    // set.
    region->begin = dataBegin;
    region->end = dataEnd;
    region->riff = true;
    return MPEGDEC_OK;
}

// Only s is converted, so prefix must be given in upper case. The cast matters because toupper is
// undefined for negative char values.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

}  // namespace

bool IsRefusedName(const std::string& name) {
    return StartsWithNoCase(name, "POINTER://") || StartsWithNoCase(name, "RESOURCE://");
}

int OpenRegularFile(const std::string& path, int64_t* size) {
    // O_NONBLOCK keeps a FIFO from stalling the open; it is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return MPEGDEC_ERR_OPEN;
    struct stat st {};
    // Asks about the open descriptor rather than the path, so the answer holds for the very file
    // that will be read, even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return MPEGDEC_ERR_OPEN;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return MPEGDEC_ERR_NOT_REGULAR;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *size = st.st_size;
    return fd;
}

int LocateStream(int fd, int64_t fileSize, int64_t skipHead, int64_t trailer, FileRegion* region) {
    *region = FileRegion{};
    const int64_t begin = std::clamp<int64_t>(skipHead, 0, fileSize);
    // A negative trailer counts as 0, and one that is too long leaves an empty region, never a
    // reversed one: with 1000 bytes, skipHead 200 and trailer 900, both begin and end are 200.
    const int64_t end = std::max<int64_t>(begin, fileSize - std::max<int64_t>(trailer, 0));
    region->begin = begin;
    region->end = end;
    uint8_t magic[12];
    if (end - begin >= 12 && ReadAt(fd, begin, magic, sizeof magic) &&
        std::memcmp(magic, "RIFF", 4) == 0 && std::memcmp(magic + 8, "WAVE", 4) == 0) {
        // Returns before the tag search, so hasId3v1 stays false for a wave file.
        return LocateRiffData(fd, begin, end, region);
    }
    if (end - begin >= 128) {
        if (!ReadAt(fd, end - 128, region->id3v1, 128)) return MPEGDEC_ERR_READ;
        if (std::memcmp(region->id3v1, "TAG", 3) == 0) {
            region->hasId3v1 = true;
            region->end = end - 128;
        } else {
            // The bytes just read were part of the stream, not a tag. They are cleared because
            // mpeg_ReadID3Tag copies the block without looking at hasId3v1.
            std::memset(region->id3v1, 0, sizeof region->id3v1);
        }
    }
    return MPEGDEC_OK;
}

RegionReader::RegionReader(int fd, int64_t begin, int64_t end)
    : fd_(fd), begin_(begin), length_(std::max<int64_t>(end - begin, 0)) {}

RegionReader::~RegionReader() {
    if (fd_ >= 0) ::close(fd_);
}

ssize_t RegionReader::Read(void* dst, size_t bytes) {
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < bytes && pos_ < length_) {
        // Refills only when pos_ lies outside the buffered window. With the first 32768 bytes
        // buffered and pos_ at 32760, a request for 20 bytes takes 8, refills, then takes 12.
        if (pos_ < bufStart_ || pos_ >= bufStart_ + bufLength_) {
            const int64_t want = std::min<int64_t>(int64_t(buf_.size()), length_ - pos_);
            ssize_t n;
            do {
                n = ::pread(fd_, buf_.data(), size_t(want), begin_ + pos_);
            } while (n < 0 && errno == EINTR);
            // Bytes already copied are delivered first; pos_ stands behind them, so the next call
            // tries the failed place again.
            if (n < 0) return done > 0 ? ssize_t(done) : -1;
            if (n == 0) break;  // the file shrank under us: treat as its end
            bufStart_ = pos_;
            bufLength_ = n;
        }
        const int64_t avail = bufStart_ + bufLength_ - pos_;
        const size_t take = size_t(std::min<int64_t>(avail, int64_t(bytes - done)));
        std::memcpy(out + done, buf_.data() + (pos_ - bufStart_), take);
        done += take;
        pos_ += int64_t(take);
    }
    return ssize_t(done);
}

// Only moves pos_; the buffer stays, so a jump inside the window costs no system call. A target
// past the end is accepted and Read then returns 0, while a negative one fails and leaves pos_
// unchanged.
off_t RegionReader::Seek(off_t offset, int whence) {
    int64_t target;
    switch (whence) {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = pos_ + offset; break;
        case SEEK_END: target = length_ + offset; break;
        default: errno = EINVAL; return -1;
    }
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    pos_ = target;
    return off_t(target);
}

ssize_t RegionReader::ReadCallback(void* self, void* dst, size_t bytes) {
    return static_cast<RegionReader*>(self)->Read(dst, bytes);
}

off_t RegionReader::SeekCallback(void* self, off_t offset, int whence) {
    return static_cast<RegionReader*>(self)->Seek(offset, whence);
}

}  // namespace velmaro::mpegdec
