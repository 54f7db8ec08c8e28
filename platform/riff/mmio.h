#pragma once
// Buffered RIFF file I/O over files and read-only memory, shaped after the
// multimedia file service the wave-file layer was written against: open,
// read, write, seek, descend into and ascend out of chunks, create chunks,
// flush, resize the I/O buffer.
//
// Sizes read from a file are never trusted: positions are 64-bit, a chunk
// header must lie wholly inside the source, and searches always move forward.
// A handle is used by one thread at a time; the layer keeps no global state
// apart from the test hook for free disk space (file_system.h).
#include <cstdint>
#include <string>

namespace velmaro {

using FOURCC = uint32_t;

// The first character lands in the lowest byte, as the ids are stored.
constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
           (uint32_t(uint8_t(d)) << 24);
}
constexpr FOURCC MakeFourCC(char a, char b, char c, char d) { return mmioFOURCC(a, b, c, d); }

inline constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
inline constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');

// Open flags.
inline constexpr uint32_t MMIO_READ = 0x0000;
inline constexpr uint32_t MMIO_WRITE = 0x0001;
inline constexpr uint32_t MMIO_READWRITE = 0x0002;
inline constexpr uint32_t MMIO_CREATE = 0x1000;   // create, or truncate an existing file
inline constexpr uint32_t MMIO_CREATENEW = 0x2000;  // with MMIO_CREATE: fail when the file exists
inline constexpr uint32_t MMIO_ALLOCBUF = 0x10000;  // buffer the I/O (default 8 KiB)
// mmioStringToFOURCC flag.
inline constexpr uint32_t MMIO_TOUPPER = 0x0010;
// Descend flags.
inline constexpr uint32_t MMIO_FINDCHUNK = 0x0010;
inline constexpr uint32_t MMIO_FINDRIFF = 0x0020;
inline constexpr uint32_t MMIO_FINDLIST = 0x0040;
// Create-chunk flags.
inline constexpr uint32_t MMIO_CREATERIFF = 0x0020;
inline constexpr uint32_t MMIO_CREATELIST = 0x0040;
// MMCKINFO::dwFlags: the chunk's size is rewritten when it is ascended out of.
inline constexpr uint32_t MMIO_DIRTY = 0x10000000;

// Results.
inline constexpr int MMIOERR_NOERROR = 0;
inline constexpr int MMIOERR_FILENOTFOUND = 257;
inline constexpr int MMIOERR_OUTOFMEMORY = 258;
inline constexpr int MMIOERR_CANNOTOPEN = 259;
inline constexpr int MMIOERR_CANNOTCLOSE = 260;
inline constexpr int MMIOERR_CANNOTREAD = 261;
inline constexpr int MMIOERR_CANNOTWRITE = 262;
inline constexpr int MMIOERR_CANNOTSEEK = 263;
inline constexpr int MMIOERR_CANNOTEXPAND = 264;
inline constexpr int MMIOERR_CHUNKNOTFOUND = 265;
inline constexpr int MMIOERR_UNBUFFERED = 266;
inline constexpr int MMIOERR_INVALIDFILE = 267;

inline constexpr int32_t kMMIODefaultBufferSize = 8192;

struct MMCKINFO {
    FOURCC ckid = 0;
    uint32_t cksize = 0;
    FOURCC fccType = 0;        // form type of RIFF and LIST chunks
    int64_t dwDataOffset = 0;  // file offset of the data (of the form type for RIFF/LIST)
    uint32_t dwFlags = 0;
};

class TMMIO;
using HMMIO = TMMIO*;

// Opens a regular file. Anything else (a directory, a FIFO, a device) is
// refused, and a FIFO's open never blocks. nullptr on failure; *error, when
// given, receives the reason (MMIOERR_FILENOTFOUND, MMIOERR_CANNOTOPEN, ...).
HMMIO mmioOpenFile(const std::string& name, uint32_t flags, int* error = nullptr);
// A read-only source over memory the caller keeps alive; it cannot grow, so
// every write fails. Seeking past its end is allowed; reads there give 0 bytes.
HMMIO mmioOpenMemory(const void* data, int64_t size);
// Flushes and closes; accepts nullptr. MMIOERR_CANNOTWRITE when the flush failed.
int mmioClose(HMMIO h);

// Bytes read (0 at the end), or -1.
int32_t mmioRead(HMMIO h, void* buffer, int32_t count);
// Bytes written, or -1.
int32_t mmioWrite(HMMIO h, const void* buffer, int32_t count);
// The new position, or -1. origin is SEEK_SET, SEEK_CUR or SEEK_END.
int64_t mmioSeek(HMMIO h, int64_t offset, int origin);
int mmioFlush(HMMIO h, uint32_t flags = 0);
// Resizes the I/O buffer (0: unbuffered). The caller's own buffer is not
// supported: buffer must be nullptr.
int mmioSetBuffer(HMMIO h, char* buffer, int32_t size, uint32_t flags = 0);
// The length of the source, counting bytes still in the write buffer; -1 on failure.
int64_t mmioSize(HMMIO h);

// Reads the chunk header at the position. With MMIO_FINDCHUNK / FINDRIFF /
// FINDLIST it skips chunks until one with ck->ckid (and ck->fccType for RIFF
// and LIST) is found, within parent when given. The position is left at the
// chunk's data (after the form type of RIFF and LIST).
int mmioDescend(HMMIO h, MMCKINFO* ck, const MMCKINFO* parent, uint32_t flags);
// Moves past the chunk (and its pad byte). A chunk marked MMIO_DIRTY gets its
// size rewritten from the position and a zero pad byte when that size is odd.
int mmioAscend(HMMIO h, MMCKINFO* ck, uint32_t flags = 0);
// Writes a chunk header at the position and marks the chunk MMIO_DIRTY.
int mmioCreateChunk(HMMIO h, MMCKINFO* ck, uint32_t flags);

// "fmt" -> 'f','m','t',' ': shorter strings are padded with blanks.
FOURCC mmioStringToFOURCC(const char* text, uint32_t flags);

// Cuts or extends the file to `size` bytes (files only). Buffered bytes are
// written first when they can be, and dropped when they cannot (a full disk).
int mmioTruncate(HMMIO h, int64_t size);

// Test hook: once `bytes` more bytes have reached the file, every further
// write to it fails, as on a full disk. -1 lifts the limit.
void mmioSetWriteQuota(HMMIO h, int64_t bytes);

}  // namespace velmaro
