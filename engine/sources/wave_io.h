#pragma once
// Reading and writing RIFF WAVE files. Everything known about one file lives
// in its control block, TWaveIOCB: the source, the RIFF and data chunks,
// lengths in bytes and samples, the read or write position, the INFO and DISP
// lists and a copy of the format. The wio functions make, walk and free the
// block and report failure by result code; nothing raises.
//
// A block is used by one thread at a time. The header walk trusts no size in
// the file: positions are 64-bit and clamped to the file, every chunk moves
// the walk forward, and a format that would divide by zero is refused.
//
// Existing files are opened read-only (file watchers see no write, and files
// on read-only media open the same way); the first write to one reopens it
// for writing at the same place.
//
// A new file is written under a temporary name beside the target and renamed
// over it when wioFileClose completes it, so an existing file is replaced only
// by a complete one. What was recorded is never thrown away: when completing
// fails, the file takes the target's name if no other file holds it, and
// stays under its temporary name otherwise (or when it cannot be renamed);
// the block then says what the file lacks and where it is.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sources/riff_info.h"
#include "platform/core/wave_format.h"
#include "platform/riff/mmio.h"

namespace velmaro {

// Result codes.
inline constexpr int WIOERR_NOERROR = 0;
inline constexpr int WIOERR_FORMAT = 101;    // no (usable) "fmt " chunk; closed source for wioSetIOBuffer
inline constexpr int WIOERR_BADPARAM = 104;  // no block, no name or no format
inline constexpr int WIOERR_FILEERROR = 106;  // open, read, write, seek or chunk failure; not a RIFF of that type
inline constexpr int WIOERR_NOMEM = 107;

// Kinds of source (TWaveIOCB::dwFlags).
inline constexpr uint32_t RIFF_FILE = 1;
inline constexpr uint32_t RIFF_RESOURCE = 2;  // no executable resources here: always refused
inline constexpr uint32_t RIFF_MEMORY = 4;
inline constexpr uint32_t RIFF_LISTSONLY = 8;  // the INFO and DISP lists only; no format needed
inline constexpr uint32_t RIFF_RAW = 16;  // reopened read-only, shared; no writing, no size fix-up

inline constexpr FOURCC FOURCC_WAVE = mmioFOURCC('W', 'A', 'V', 'E');

// What a written file lacks after a wioFileClose that failed (TWaveIOCB::dwMissing).
inline constexpr uint32_t WIO_MISSING_CHUNKS = 1;  // the chunks after the data ("fact", DISP, INFO)
inline constexpr uint32_t WIO_MISSING_SIZES = 2;   // its data and RIFF sizes: an unfinished recording
inline constexpr uint32_t WIO_MISSING_NAME = 4;    // it could not take its name

struct TWaveIOCB {
    TWaveIOCB() = default;
    TWaveIOCB(const TWaveIOCB&) = delete;
    TWaveIOCB& operator=(const TWaveIOCB&) = delete;
    // Closes an open source as wioFileClose does: a file being written is
    // completed and takes its name, so freeing a block never loses a recording.
    ~TWaveIOCB();

    uint32_t dwSize = 0;   // bytes of the block with its format
    uint32_t dwFlags = 0;  // kind of source
    HMMIO hmmio = nullptr;  // open source (also for the raw kind); nullptr while closed
    bool writable = false;  // hmmio was opened for writing (a file is opened read-only until written)
    MMCKINFO ckRIFF;
    MMCKINFO ckData;
    void* hResource = nullptr;
    uint32_t dwFileSize = 0;
    uint32_t dwDataBytes = 0;
    uint32_t dwDataOffset = 0;
    uint32_t dwSamples = 0;
    uint32_t dwFirstSample = 0;
    uint32_t dwLastSample = 0;  // exclusive; equal to dwSamples
    uint32_t dwBytesLeft = 0;
    uint32_t dwPosition = 0;    // samples from dwFirstSample
    std::string lpName;         // file name as given
    const void* memData = nullptr;  // memory source (the caller keeps it alive)
    int64_t memSize = 0;
    std::string tempName;  // the file being written until wioFileClose renames it
    // Set by a wioFileClose of a written file that failed: WIO_MISSING_* bits,
    // and the name the file was left under.
    uint32_t dwMissing = 0;
    std::string keptName;
    TRIFFDispListPtr lpDisp;
    TRIFFInfoListPtr lpInfo;
    std::vector<uint8_t> format;  // the whole "fmt " chunk, at least 18 bytes

    WAVEFORMATEX* wfx() { return format.size() >= sizeof(WAVEFORMATEX) ? reinterpret_cast<WAVEFORMATEX*>(format.data()) : nullptr; }
    const WAVEFORMATEX* wfx() const {
        return format.size() >= sizeof(WAVEFORMATEX) ? reinterpret_cast<const WAVEFORMATEX*>(format.data()) : nullptr;
    }
    bool isOpen() const { return hmmio != nullptr; }
};

using PWaveIOCB = std::unique_ptr<TWaveIOCB>;

// Opens the source, checks it is a RIFF form of type fccType, walks its
// chunks and returns a closed block in cb (nullptr on failure).
int wioFileOpen(PWaveIOCB& cb, const std::string& name, FOURCC fccType, uint32_t flags);
// wioFileOpen of memory the caller keeps alive while the block lives.
int wioOpenMemory(PWaveIOCB& cb, const void* data, int64_t size);
// wioFileOpen with "WAVE" succeeds; false for an empty name.
bool wioIsWaveFile(const std::string& name, uint32_t flags = RIFF_FILE);
// A closed block holding a copy of the format and empty lists.
int wioCreateCB(PWaveIOCB& cb, const WAVEFORMATEX* format);
// Starts a RIFF WAVE with the block's format; the data chunk stays open for
// appending until wioFileClose.
int wioFileCreate(PWaveIOCB& cb, const std::string& name);
// Opens a closed block's source again and seeks to dwPosition.
int wioFileReopen(TWaveIOCB* cb);
int wioSetIOBuffer(TWaveIOCB* cb, int32_t size);
// Positions at a sample of the range; past the end means the last sample.
int wioFileSeek(TWaveIOCB* cb, int32_t sample);
// Bytes read, or -1.
int32_t wioFileRead(TWaveIOCB* cb, void* buffer, int32_t count);
// Bytes written, or -1 (also once the data would pass 2 GiB).
int32_t wioFileWrite(TWaveIOCB* cb, const void* buffer, int32_t count);
// Closes the source; a written file is completed first. When that fails the
// result is 106, and dwMissing and keptName tell what the file lacks and
// where it was left.
int wioFileClose(TWaveIOCB* cb);
// Closes the block as wioFileClose does (a written file is completed) and
// frees it; cb := nullptr.
int wioFreeCB(PWaveIOCB& cb);

bool wioFileExists(const std::string& name);
bool wioFileDelete(const std::string& name);
bool wioIsValidFileName(const std::string& name);

}  // namespace velmaro
