/*
 * Gives access to chunked files through a handle that keeps its own 64-bit position and one
 * buffer. Reads and writes pass explicit offsets to pread and pwrite, so a seek just changes the
 * position, while written bytes may wait in the buffer for a flush. The chunk functions build on
 * these: creating a chunk writes a provisional header, the caller writes the data, and ascending
 * patches the size from the position reached. Nested chunks must therefore be ascended innermost
 * first.
 */
#include "platform/riff/mmio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace velmaro {

// One source: a file descriptor behind a single buffer that holds either
// bytes read ahead or bytes not yet written (never both), or a read-only
// block of memory.
class TMMIO {
public:
    explicit TMMIO(int fd) : fd_(fd) {}
    TMMIO(const void* data, int64_t size) : mem_(static_cast<const uint8_t*>(data)), memSize_(size) {}
    ~TMMIO() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool isMemory() const { return fd_ < 0; }

    int32_t read(void* dst, int32_t count) {
        if (count < 0) return -1;
        if (count == 0) return 0;
        if (isMemory()) {
            // A seek may have left the position past the end; clamped to 0, such a read returns no
            // bytes.
            const int64_t avail = std::max<int64_t>(0, memSize_ - pos_);
            const int32_t n = int32_t(std::min<int64_t>(count, avail));
            if (n > 0) std::memcpy(dst, mem_ + pos_, size_t(n));
            pos_ += n;
            return n;
        }
        // Pending writes go out first, because the buffer is about to hold read-ahead and pread
        // would still return the file's old bytes.
        if (dirty_ && !flush()) return -1;
        auto* out = static_cast<uint8_t*>(dst);
        int32_t done = 0;
        while (done < count) {
            if (pos_ >= bufStart_ && pos_ < bufStart_ + bufLen_) {
                const int64_t n = std::min<int64_t>(count - done, bufStart_ + bufLen_ - pos_);
                std::memcpy(out + done, buf_.data() + (pos_ - bufStart_), size_t(n));
                done += int32_t(n);
                pos_ += n;
                continue;
            }
            const int32_t want = count - done;
            // Requests at least as large as the buffer go straight to the caller's memory, which
            // also covers an empty buf_. With an 8192-byte buffer, a 10000-byte request that finds
            // 500 bytes buffered copies those and reads 9500 directly.
            if (buf_.empty() || size_t(want) >= buf_.size()) {
                const ssize_t r = preadAll(out + done, size_t(want), pos_);
                if (r < 0) return done > 0 ? done : -1;
                done += int32_t(r);
                pos_ += r;
                break;
            }
            const ssize_t r = preadAll(buf_.data(), buf_.size(), pos_);
            if (r < 0) return done > 0 ? done : -1;
            bufStart_ = pos_;
            bufLen_ = r;
            // Zero means the end of the file; without this exit the loop would refill an empty
            // buffer forever.
            if (r == 0) break;
        }
        return done;
    }

    int32_t write(const void* src, int32_t count) {
        if (count < 0 || isMemory()) return -1;
        if (count == 0) return 0;
        if (!dirty_) {
            bufStart_ = pos_;  // read-ahead bytes are dropped; the buffer now collects writes
            bufLen_ = 0;
        } else if (pos_ != bufStart_ + bufLen_ || bufLen_ + count > int64_t(buf_.size())) {
            // The buffer describes one contiguous run, so a write elsewhere, or one that would
            // overflow it, sends the old run out first. If that fails, the run stays pending and
            // none of the new data is taken.
            if (!flush()) return -1;
            bufStart_ = pos_;
            bufLen_ = 0;
        }
        // The buffer is empty by now, so writing directly keeps the order. A write of exactly the
        // buffer's size is still collected.
        if (size_t(count) > buf_.size()) {
            const ssize_t w = pwriteAll(src, size_t(count), pos_);
            if (w < 0) return -1;
            pos_ += w;
            bufLen_ = 0;
            bufStart_ = pos_;
            return int32_t(w);
        }
        std::memcpy(buf_.data() + bufLen_, src, size_t(count));
        bufLen_ += count;
        dirty_ = true;
        pos_ += count;
        return count;
    }

    int64_t seek(int64_t offset, int origin) {
        int64_t base = 0;
        switch (origin) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = pos_; break;
        case SEEK_END: {
            const int64_t s = size();
            if (s < 0) return -1;
            base = s;
            break;
        }
        default: return -1;
        }
        // Tested before adding, as signed overflow is undefined; a negative offset cannot overflow
        // because base is not negative.
        if ((offset > 0 && base > INT64_MAX - offset)) return -1;
        const int64_t target = base + offset;
        if (target < 0) return -1;
        pos_ = target;
        return pos_;
    }

    int64_t size() {
        if (isMemory()) return memSize_;
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return -1;
        int64_t s = st.st_size;
        // Pending bytes may reach past the file's present end: 100 bytes on disk and 20 pending at
        // offset 90 give 110.
        if (dirty_) s = std::max<int64_t>(s, bufStart_ + bufLen_);
        return s;
    }

    bool flush() {
        if (!dirty_) return true;
        const ssize_t w = pwriteAll(buf_.data(), size_t(bufLen_), bufStart_);
        // On failure the buffer and dirty_ stay as they are, so a later flush writes the same
        // bytes to the same offset again.
        if (w != bufLen_) return false;
        dirty_ = false;
        bufLen_ = 0;
        bufStart_ = pos_;
        return true;
    }

    int setBuffer(int32_t size) {
        if (size < 0) return MMIOERR_OUTOFMEMORY;
        if (isMemory()) return MMIOERR_NOERROR;
        if (!flush()) return MMIOERR_CANNOTWRITE;
        try {
            std::vector<uint8_t> fresh(static_cast<size_t>(size));
            buf_.swap(fresh);
        } catch (const std::bad_alloc&) {
            return MMIOERR_OUTOFMEMORY;
        }
        bufLen_ = 0;
        bufStart_ = pos_;
        return MMIOERR_NOERROR;
    }

    bool truncate(int64_t size) {
        if (isMemory() || size < 0) return false;
        if (!flush()) dirty_ = false;  // cannot be written: dropped, the cut decides what stays
        // Read-ahead is dropped too, since it may hold bytes beyond the cut. The position is not
        // moved and can end up past the new end.
        bufLen_ = 0;
        bufStart_ = pos_;
        return ::ftruncate(fd_, off_t(size)) == 0;
    }

    int64_t pos() const { return pos_; }
    void setQuota(int64_t bytes) { quota_ = bytes; }

private:
    ssize_t preadAll(void* dst, size_t n, int64_t at) {
        size_t done = 0;
        while (done < n) {
            const ssize_t r = ::pread(fd_, static_cast<uint8_t*>(dst) + done, n - done, off_t(at + done));
            if (r < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            if (r == 0) break;
            done += size_t(r);
        }
        return ssize_t(done);
    }

    ssize_t pwriteAll(const void* src, size_t n, int64_t at) {
        // The whole request is charged before writing, and one larger than the rest is refused
        // without a charge: with 10 left, 8 bytes pass, then 4 fail and 2 remain. Buffered bytes
        // count when flushed, not when mmioWrite takes them.
        if (quota_ >= 0) {
            if (int64_t(n) > quota_) return -1;
            quota_ -= int64_t(n);
        }
        size_t done = 0;
        while (done < n) {
            const ssize_t w = ::pwrite(fd_, static_cast<const uint8_t*>(src) + done, n - done, off_t(at + done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            done += size_t(w);
        }
        return ssize_t(done);
    }

    int fd_ = -1;
    const uint8_t* mem_ = nullptr;
    int64_t memSize_ = 0;
    int64_t pos_ = 0;
    std::vector<uint8_t> buf_;
    // While dirty_ is set, buf_ holds bufLen_ unwritten bytes meant for offset bufStart_;
    // otherwise it holds that many bytes read from there.
    int64_t bufStart_ = 0;
    int64_t bufLen_ = 0;
    bool dirty_ = false;
    int64_t quota_ = -1;
};

namespace {

bool readExact(HMMIO h, void* dst, int32_t n) { return h->read(dst, n) == n; }

uint32_t getLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void putLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace

HMMIO mmioOpenFile(const std::string& name, uint32_t flags, int* error) {
    auto fail = [&](int code) -> HMMIO {
        if (error) *error = code;
        return nullptr;
    };
    if (name.empty() || name.find('\0') != std::string::npos) return fail(MMIOERR_FILENOTFOUND);
    // O_NONBLOCK lets the open of a FIFO return at once, so that fstat can reject it; it is
    // cleared again for regular files.
    int oflags = O_CLOEXEC | O_NONBLOCK;
    if (flags & MMIO_READWRITE) oflags |= O_RDWR;
    else if (flags & MMIO_WRITE) oflags |= O_WRONLY;
    else oflags |= O_RDONLY;
    // MMIO_CREATE needs a writing mode beside it, because the ftruncate below fails on a read-only
    // descriptor.
    if (flags & MMIO_CREATE) oflags |= O_CREAT;
    if ((flags & MMIO_CREATE) && (flags & MMIO_CREATENEW)) oflags |= O_EXCL;
    const int fd = ::open(name.c_str(), oflags, 0666);
    if (fd < 0) return fail(errno == ENOENT ? MMIOERR_FILENOTFOUND : MMIOERR_CANNOTOPEN);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(MMIOERR_CANNOTOPEN);
    }
    // Truncate only once we know it is a regular file.
    if ((flags & MMIO_CREATE) && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return fail(MMIOERR_CANNOTOPEN);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    HMMIO h = new (std::nothrow) TMMIO(fd);
    if (!h) {
        ::close(fd);
        return fail(MMIOERR_OUTOFMEMORY);
    }
    if ((flags & MMIO_ALLOCBUF) && h->setBuffer(kMMIODefaultBufferSize) != MMIOERR_NOERROR) {
        delete h;
        return fail(MMIOERR_OUTOFMEMORY);
    }
    if (error) *error = MMIOERR_NOERROR;
    return h;
}

HMMIO mmioOpenMemory(const void* data, int64_t size) {
    if (!data || size <= 0) return nullptr;
    return new (std::nothrow) TMMIO(data, size);
}

int mmioClose(HMMIO h) {
    if (!h) return MMIOERR_NOERROR;
    // The destructor closes without flushing, so this must come first. The handle is gone
    // afterwards even when the flush failed.
    const bool ok = h->flush();
    delete h;
    return ok ? MMIOERR_NOERROR : MMIOERR_CANNOTWRITE;
}

int32_t mmioRead(HMMIO h, void* buffer, int32_t count) {
    if (!h || (!buffer && count > 0)) return -1;
    return h->read(buffer, count);
}

int32_t mmioWrite(HMMIO h, const void* buffer, int32_t count) {
    if (!h || (!buffer && count > 0)) return -1;
    return h->write(buffer, count);
}

int64_t mmioSeek(HMMIO h, int64_t offset, int origin) { return h ? h->seek(offset, origin) : -1; }

int mmioFlush(HMMIO h, uint32_t) {
    if (!h) return MMIOERR_CANNOTWRITE;
    return h->flush() ? MMIOERR_NOERROR : MMIOERR_CANNOTWRITE;
}

int mmioSetBuffer(HMMIO h, char* buffer, int32_t size, uint32_t) {
    if (!h || buffer) return MMIOERR_CANNOTEXPAND;
    return h->setBuffer(size);
}

int64_t mmioSize(HMMIO h) { return h ? h->size() : -1; }

int mmioDescend(HMMIO h, MMCKINFO* ck, const MMCKINFO* parent, uint32_t flags) {
    if (!h || !ck) return MMIOERR_CHUNKNOTFOUND;
    const FOURCC wantId = (flags & MMIO_FINDRIFF)   ? FOURCC_RIFF
                          : (flags & MMIO_FINDLIST) ? FOURCC_LIST
                                                    : ck->ckid;
    const FOURCC wantType = ck->fccType;
    const bool find = (flags & (MMIO_FINDCHUNK | MMIO_FINDRIFF | MMIO_FINDLIST)) != 0;
    // For RIFF and LIST both the offset and the size start at the form type, so they add up
    // directly: a RIFF chunk at 0 with size 36 ends at 8 + 36 = 44.
    const int64_t end = parent ? parent->dwDataOffset + int64_t(parent->cksize) : INT64_MAX;
    for (;;) {
        const int64_t at = h->pos();
        if (parent && at + 8 > end) return MMIOERR_CHUNKNOTFOUND;
        uint8_t head[8];
        if (!readExact(h, head, 8)) return MMIOERR_CHUNKNOTFOUND;
        MMCKINFO found;
        found.ckid = getLE32(head);
        found.cksize = getLE32(head + 4);
        found.dwDataOffset = at + 8;
        if (found.ckid == FOURCC_RIFF || found.ckid == FOURCC_LIST) {
            uint8_t type[4];
            if (!readExact(h, type, 4)) return MMIOERR_CHUNKNOTFOUND;
            found.fccType = getLE32(type);
        }
        // Without a find flag the next header is taken as it comes. RIFF and LIST must also agree
        // in form type; for other ids the id alone decides.
        const bool match = !find || (found.ckid == wantId &&
                                     (wantId != FOURCC_RIFF && wantId != FOURCC_LIST
                                          ? true
                                          : found.fccType == wantType));
        if (match) {
            *ck = found;
            return MMIOERR_NOERROR;
        }
        // Skip it: every step moves at least one header forward.
        const int64_t next = found.dwDataOffset + int64_t(found.cksize) + (found.cksize & 1);
        // A chunk at 12 with size 5 has its data at 20 and a pad byte at 25, so the search goes on
        // at 26. Chunks nested in a skipped LIST are passed over with it. A size reaching past the
        // end shows up as a failed header read.
        if (h->seek(next, SEEK_SET) < 0) return MMIOERR_CHUNKNOTFOUND;
    }
}

int mmioAscend(HMMIO h, MMCKINFO* ck, uint32_t) {
    if (!h || !ck) return MMIOERR_CANNOTSEEK;
    if (ck->dwFlags & MMIO_DIRTY) {
        // The position marks the end of the data, so the caller must stand behind the last byte
        // written; after a seek back the chunk would be recorded too short. The pad byte below is
        // not counted in the size.
        const int64_t end = h->pos();
        const int64_t size = end - ck->dwDataOffset;
        if (size < 0 || size > int64_t(UINT32_MAX)) return MMIOERR_CANNOTWRITE;
        if (size & 1) {
            const uint8_t pad = 0;
            if (h->write(&pad, 1) != 1) return MMIOERR_CANNOTWRITE;
        }
        if (uint32_t(size) != ck->cksize) {
            uint8_t field[4];
            putLE32(field, uint32_t(size));
            // The size field is the four bytes just before the data. When the size given to
            // mmioCreateChunk was already right, this step back is not needed.
            if (h->seek(ck->dwDataOffset - 4, SEEK_SET) < 0) return MMIOERR_CANNOTSEEK;
            if (h->write(field, 4) != 4) return MMIOERR_CANNOTWRITE;
            ck->cksize = uint32_t(size);
        }
        ck->dwFlags &= ~MMIO_DIRTY;
    }
    // Recomputed from the header because the patch above moved the position. With data at 20 and
    // size 5 it gives 26, so an enclosing chunk counts the pad byte.
    const int64_t next = ck->dwDataOffset + int64_t(ck->cksize) + (ck->cksize & 1);
    if (h->seek(next, SEEK_SET) < 0) return MMIOERR_CANNOTSEEK;
    return MMIOERR_NOERROR;
}

int mmioCreateChunk(HMMIO h, MMCKINFO* ck, uint32_t flags) {
    if (!h || !ck) return MMIOERR_CANNOTWRITE;
    if (flags & MMIO_CREATERIFF) ck->ckid = FOURCC_RIFF;
    if (flags & MMIO_CREATELIST) ck->ckid = FOURCC_LIST;
    const bool form = (flags & (MMIO_CREATERIFF | MMIO_CREATELIST)) != 0;
    uint8_t head[12];
    putLE32(head, ck->ckid);
    // This size is provisional: mmioAscend replaces it if the data turns out longer or shorter.
    putLE32(head + 4, ck->cksize);
    putLE32(head + 8, ck->fccType);
    const int32_t n = form ? 12 : 8;
    const int64_t at = h->pos();
    if (h->write(head, n) != n) return MMIOERR_CANNOTWRITE;
    ck->dwDataOffset = at + 8;
    ck->dwFlags = MMIO_DIRTY;
    return MMIOERR_NOERROR;
}

FOURCC mmioStringToFOURCC(const char* text, uint32_t flags) {
    char c[4] = {' ', ' ', ' ', ' '};
    if (text) {
        // Stops at the NUL or after four characters, ignoring the rest; a null text gives four
        // blanks.
        for (int i = 0; i < 4 && text[i]; ++i) {
            c[i] = text[i];
            if ((flags & MMIO_TOUPPER) && c[i] >= 'a' && c[i] <= 'z') c[i] = char(c[i] - 'a' + 'A');
        }
    }
    return mmioFOURCC(c[0], c[1], c[2], c[3]);
}

int mmioTruncate(HMMIO h, int64_t size) {
    return h && h->truncate(size) ? MMIOERR_NOERROR : MMIOERR_CANNOTWRITE;
}

void mmioSetWriteQuota(HMMIO h, int64_t bytes) {
    if (h) h->setQuota(bytes);
}

}  // namespace velmaro
