/*
 * Reads and writes RIFF WAVE files through a control block that holds the source, the lengths and
 * the position. Opening walks the chunks once, fills the block and closes the source again, so
 * reading needs wioFileReopen first, which seeks and sets how many bytes may be read. Recording
 * starts from a block with a format: wioFileCreate writes the headers under a temporary name,
 * wioFileWrite appends, and wioFileClose adds the remaining chunks, corrects the sizes and
 * renames. The dirty mark in ckData links these steps, since it tells wioFileClose that there is
 * something to complete. Freeing a block runs the same close.
 */
#include "engine/sources/wave_io.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <new>

#include "engine/sources/wave_format_text.h"
#include "platform/acm/acm.h"
#include "platform/riff/file_system.h"

namespace velmaro {
namespace {

constexpr FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');
constexpr FOURCC kFact = mmioFOURCC('f', 'a', 'c', 't');
constexpr FOURCC kDisp = mmioFOURCC('D', 'I', 'S', 'P');
constexpr FOURCC kInfo = mmioFOURCC('I', 'N', 'F', 'O');

// The largest format a "fmt " chunk can describe; bytes after it are ignored.
constexpr uint32_t kMaxFormatBytes = sizeof(WAVEFORMATEX) + 0xFFFF;
// Lengths go to the unit conversions as int32_t, so opening and writing both stop at 2147483647
// data bytes.
constexpr int64_t kMaxDataBytes = INT32_MAX;

// Together with the process id this keeps temporary names apart when one process records to the
// same target more than once.
std::atomic<uint32_t> gTempCounter{0};

// The conversions take 32-bit values, so a 64-bit count is clamped rather than allowed to wrap:
// 3000000000 goes in as 2147483647, not as a negative number.
int32_t bytesToSamples(const TWaveIOCB* cb, int64_t bytes) {
    return wioBytesToSamples(cb->wfx(), int32_t(std::clamp<int64_t>(bytes, INT32_MIN, INT32_MAX)));
}
int32_t samplesToBytes(const TWaveIOCB* cb, int64_t samples) {
    return wioSamplesToBytes(cb->wfx(), int32_t(std::clamp<int64_t>(samples, INT32_MIN, INT32_MAX)));
}

// Opens a source of the given kind and descends into its RIFF form.
int openRIFF(HMMIO& handle, MMCKINFO& ckRIFF, uint32_t kind, FOURCC fccType, const std::string& name,
             const void* memData, int64_t memSize) {
    // The handle is null on every failure, and ckRIFF is assigned only on success, so a failed
    // wioFileReopen leaves the block's old chunk data alone.
    handle = nullptr;
    switch (kind) {
    case RIFF_MEMORY:
        handle = mmioOpenMemory(memData, memSize);
        break;
    case RIFF_FILE:
    case RIFF_LISTSONLY:
    case RIFF_RAW:
        handle = mmioOpenFile(name, MMIO_READ | MMIO_ALLOCBUF);
        break;
    default:  // resources of the program module do not exist here
        return WIOERR_FILEERROR;
    }
    if (!handle) return WIOERR_FILEERROR;
    MMCKINFO ck;
    // Only the first chunk is looked at: it has to be the RIFF form itself, so a file with
    // anything in front of it is refused.
    if (mmioDescend(handle, &ck, nullptr, 0) != 0 || ck.ckid != FOURCC_RIFF || ck.fccType != fccType) {
        mmioClose(handle);
        handle = nullptr;
        return WIOERR_FILEERROR;
    }
    ckRIFF = ck;
    return WIOERR_NOERROR;
}

// Releases the handle without completing anything. A recording has to pass through wioFileClose
// first, or its sizes and its final name are never written.
void closeSource(TWaveIOCB* cb) {
    if (cb->hmmio) mmioClose(cb->hmmio);
    cb->hmmio = nullptr;
    cb->writable = false;
    cb->hResource = nullptr;
}

// Every field the conversions and the rounding divide by must be set, and a
// PCM sample must fill at least a byte: such files are refused rather than
// carried on to a division by zero.
bool usableFormat(const WAVEFORMATEX& f) {
    // The block size is required for PCM as well, although openHeader recomputes it later, because
    // the data length is rounded by the stated value before that.
    if (f.nChannels == 0 || f.nSamplesPerSec == 0 || f.nSamplesPerSec > uint32_t(INT32_MAX) ||
        f.nBlockAlign == 0)
        return false;
    if (f.wFormatTag == WAVE_FORMAT_PCM) {
        if (f.wBitsPerSample < 8) return false;
        // Two 16-bit factors cannot overflow 32 bits. 16 bits and 2 channels give 4 bytes; the
        // result must also fit the 16-bit nBlockAlign that openHeader stores it in.
        const uint32_t align = (uint32_t(f.wBitsPerSample) * f.nChannels) / 8;
        if (align == 0 || align > 0xFFFF) return false;
        // Bounds the byte rate openHeader will derive, e.g. 4 * 44100 = 176400. It is computed in
        // 64 bits so that a huge rate is refused instead of wrapping to a small one.
        return uint64_t(align) * f.nSamplesPerSec <= uint64_t(INT32_MAX);
    }
    return f.nAvgBytesPerSec != 0 && f.nAvgBytesPerSec <= uint32_t(INT32_MAX);
}

// Walks the chunks in one pass, collecting lists, format and data extent, and judges them only
// afterwards, so the order of "fmt " and "data" does not matter. The result is moved to out as the
// last step; on any failure out stays null.
int openHeader(PWaveIOCB& out, uint32_t kind, const std::string& name, const void* memData, int64_t memSize,
               FOURCC fccType) {
    out.reset();
    PWaveIOCB cb;
    try {
        cb = std::make_unique<TWaveIOCB>();
    } catch (const std::bad_alloc&) {
        return WIOERR_NOMEM;
    }
    cb->dwFlags = kind;
    cb->memData = memData;
    cb->memSize = memSize;
    HMMIO h = nullptr;
    if (openRIFF(h, cb->ckRIFF, kind, fccType, name, memData, memSize) != 0) return WIOERR_FILEERROR;
    // From here on the block owns the handle, so every return closes it.
    cb->hmmio = h;
    cb->lpName = name;

    const int64_t fileSize = mmioSeek(h, 0, SEEK_END);
    // The data of a RIFF chunk begins with its four-byte form type, so the first inner chunk lies
    // 4 bytes further on. The seek is needed because measuring the file moved the position to its
    // end.
    if (fileSize < 0 || mmioSeek(h, cb->ckRIFF.dwDataOffset + 4, SEEK_SET) < 0) return WIOERR_FILEERROR;
    MMCKINFO& riff = cb->ckRIFF;
    // A RIFF size beyond the file is cut to what is there: with data offset 8 in a 100-byte file,
    // a stated size of 1000 becomes 92.
    if (riff.dwDataOffset + int64_t(riff.cksize) > fileSize) riff.cksize = uint32_t(fileSize - riff.dwDataOffset);
    const int64_t riffEnd = riff.dwDataOffset + int64_t(riff.cksize);

    if (int rc = riffInitINFO(cb->lpInfo)) return rc;
    if (int rc = riffInitDISP(cb->lpDisp)) return rc;

    bool formatSeen = false;
    bool dataTaken = false;
    uint32_t dataSizeField = 0;
    int64_t dataOffset = -1;
    // The data extent is taken from positions, not from the size field: it runs to the header of
    // the chunk that follows, or to the end of the file if none is found.
    int64_t dataEnd = fileSize;
    bool factRead = false;
    bool previousWasData = false;
    for (;;) {
        MMCKINFO ck;
        if (mmioDescend(h, &ck, nullptr, 0) != 0) break;
        // A chunk's data follows its 8-byte header (id and size), so this is where the chunk
        // before it must have ended.
        const int64_t header = ck.dwDataOffset - 8;
        // A chunk reaching past the RIFF end stops the walk once format and data are known. Before
        // that it is still examined, with its size cut to the file, so a RIFF size that is too
        // small does not hide the parts that are needed.
        if (ck.dwDataOffset + int64_t(ck.cksize) > riffEnd) {
            if (formatSeen && dataTaken) break;
            if (ck.dwDataOffset + int64_t(ck.cksize) > fileSize) ck.cksize = uint32_t(fileSize - ck.dwDataOffset);
        }
        // With data at offset 44 and the next header at 1044, the extent becomes 1000 bytes.
        if (previousWasData) dataEnd = header;
        previousWasData = false;
        bool endWalk = false;
        if (ck.ckid == FOURCC_LIST) {
            if (ck.fccType == kInfo) {
                if (int rc = riffReadINFO(h, ck, cb->lpInfo.get())) return rc;
            }
        } else if (ck.ckid == kDisp) {
            if (int rc = riffReadDISP(h, ck, cb->lpDisp.get())) return rc;
        } else if (ck.ckid == kFmt) {
            if (formatSeen) break;
            const uint32_t take = std::min(ck.cksize, kMaxFormatBytes);
            try {
                // Sized to at least a whole WAVEFORMATEX and zero-filled, so a 16-byte PCM chunk,
                // which has no cbSize, reads as having no extra bytes and wfx() is not null.
                cb->format.assign(std::max<size_t>(take, sizeof(WAVEFORMATEX)), 0);
            } catch (const std::bad_alloc&) {
                return WIOERR_NOMEM;
            }
            if (mmioRead(h, cb->format.data(), int32_t(take)) != int32_t(take)) return WIOERR_FILEERROR;
            // Extra bytes the chunk does not hold are not claimed.
            WAVEFORMATEX* f = cb->wfx();
            f->cbSize = uint16_t(std::min<uint32_t>(f->cbSize, take > sizeof(WAVEFORMATEX) ? take - sizeof(WAVEFORMATEX) : 0));
            formatSeen = true;
        } else if (ck.ckid == kData) {
            if (dataTaken && dataSizeField != 0) break;
            dataTaken = true;
            dataSizeField = ck.cksize;
            dataOffset = ck.dwDataOffset;
            dataEnd = fileSize;
            previousWasData = true;
            // An unfinished recording: what follows is sample data, not chunks.
            if (ck.cksize == 0) endWalk = true;
        } else if (ck.ckid == kFact) {
            if (factRead) break;
            uint8_t value[4];
            mmioRead(h, value, 4);  // the count is never used: samples come from the data length
            factRead = true;
        }
        if (endWalk) break;
        // Once data with a stated size has been taken, failing to step past a chunk merely ends
        // the walk; earlier it means that the needed chunks cannot be reached.
        if (mmioAscend(h, &ck) != 0) {
            if (dataTaken && dataSizeField != 0) break;
            return WIOERR_FILEERROR;
        }
    }

    // The block is handed out closed; reading goes through wioFileReopen, which opens the source
    // again.
    closeSource(cb.get());
    // Returns ahead of the format and data checks, so a RIFF form without either still yields its
    // lists. The new block carries only the name, the kind and the lists; its wfx() is null.
    if (kind == RIFF_LISTSONLY) {
        PWaveIOCB lists = std::make_unique<TWaveIOCB>();
        lists->dwFlags = kind;
        lists->lpName = cb->lpName;
        lists->lpDisp = std::move(cb->lpDisp);
        lists->lpInfo = std::move(cb->lpInfo);
        lists->dwSize = uint32_t(sizeof(TWaveIOCB));
        out = std::move(lists);
        return WIOERR_NOERROR;
    }
    if (!formatSeen) return WIOERR_FORMAT;
    if (!dataTaken) return WIOERR_FILEERROR;
    WAVEFORMATEX* f = cb->wfx();
    if (!usableFormat(*f)) return WIOERR_FORMAT;
    const int64_t span = std::max<int64_t>(0, dataEnd - dataOffset);
    // With the block size the file states; MPEG data is a run of frames of
    // varying size that finds its own way, and writers put the samples per
    // frame there, so rounding would cut off the last frames.
    const bool frames = f->wFormatTag == WAVE_FORMAT_MPEG || f->wFormatTag == WAVE_FORMAT_MPEGLAYER3;
    // A partial block at the end is dropped: 1003 bytes with a block size of 4 leave 1000. This
    // has to come before the PCM fields are recomputed below, since it uses the value from the
    // file.
    const int64_t dataBytes = frames ? span : span - span % f->nBlockAlign;
    if (dataBytes > kMaxDataBytes || dataOffset > int64_t(UINT32_MAX)) return WIOERR_FILEERROR;
    // For PCM the block size and byte rate are derived from bits, channels and rate, so wrong
    // values in the file do not reach the conversions. usableFormat has already shown that both
    // results fit.
    if (f->wFormatTag == WAVE_FORMAT_PCM) {
        f->nBlockAlign = uint16_t((uint32_t(f->wBitsPerSample) * f->nChannels) / 8);
        f->nAvgBytesPerSec = f->nBlockAlign * f->nSamplesPerSec;
    }
    cb->dwSize = uint32_t(sizeof(TWaveIOCB) + cb->format.size());
    cb->dwFileSize = uint32_t(std::min<int64_t>(fileSize, UINT32_MAX));
    cb->dwDataBytes = uint32_t(dataBytes);
    cb->dwDataOffset = uint32_t(dataOffset);
    cb->dwSamples = uint32_t(std::max(0, bytesToSamples(cb.get(), dataBytes)));
    cb->dwFirstSample = 0;
    cb->dwLastSample = cb->dwSamples;
    // Nothing may be read until wioFileSeek, reached through wioFileReopen, has computed the bytes
    // left.
    cb->dwBytesLeft = 0;
    cb->dwPosition = 0;
    out = std::move(cb);
    return WIOERR_NOERROR;
}

// ".<leaf>.<pid>.<n>.part" beside the target. The leaf is shortened (at a
// character boundary) where the whole would pass the system's limits, so any
// name that is valid itself can be recorded.
std::string tempNameFor(const std::string& name) {
    const std::filesystem::path p(name);
    const std::string dir = p.parent_path().string();
    const std::string suffix =
        "." + std::to_string(::getpid()) + "." + std::to_string(gTempCounter.fetch_add(1)) + ".part";
    long nameMax = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0) nameMax = NAME_MAX;
    // PATH_MAX counts the terminating zero, and one more byte goes to the slash between directory
    // and leaf.
    const int64_t pathRoom = int64_t(PATH_MAX) - 1 - int64_t(dir.size()) - 1;
    // One byte is kept for the leading dot. With a limit of 255 and the 12-character suffix
    // ".1234.0.part", 242 bytes remain for the leaf.
    const int64_t room = std::min<int64_t>(nameMax, pathRoom) - 1 - int64_t(suffix.size());
    std::string leaf = p.filename().string();
    if (int64_t(leaf.size()) > room) {
        // If the first byte cut off is a UTF-8 continuation byte, the cut falls inside a character
        // and moves back to its start: a two-byte character at 241 and 242 turns 242 into 241.
        std::size_t keep = std::size_t(std::max<int64_t>(room, 0));
        while (keep > 0 && (uint8_t(leaf[keep]) & 0xC0) == 0x80) --keep;
        leaf.resize(keep);
    }
    return (p.parent_path() / ("." + leaf + suffix)).string();
}

// Gives an unfinished file the target's name unless another file holds it.
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // These two codes mean that the flag or the call is not supported. Any other error, such as
    // the name being taken, is a final answer.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a link fails as well when the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    // The link already gave the file its target name, so a temporary name that could not be
    // removed does not count as a failure.
    return true;
}

// Completes a written file: the data size and pad byte, "fact", the DISP
// chunks, the INFO list and the RIFF size.
bool completeFile(TWaveIOCB* cb) {
    HMMIO h = cb->hmmio;
    if (mmioFlush(h) != 0) return false;
    // The last write may have been in the middle of the data, so the position is set to the data's
    // end before the chunk is closed there.
    if (mmioSeek(h, int64_t(cb->dwDataOffset) + cb->dwDataBytes, SEEK_SET) < 0) return false;
    // The dirty mark makes mmioAscend write the chunk's real size back into its header, taken from
    // the current position. Both chunks need it, as both grow.
    cb->ckData.dwFlags |= MMIO_DIRTY;
    cb->ckRIFF.dwFlags |= MMIO_DIRTY;
    if (mmioAscend(h, &cb->ckData) != 0) return false;
    MMCKINFO fact;
    fact.ckid = kFact;
    fact.cksize = 4;
    // The sample count is stored low byte first, as RIFF requires, whatever the machine's byte
    // order: 0x00012345 becomes 45 23 01 00.
    uint8_t samples[4] = {uint8_t(cb->dwSamples), uint8_t(cb->dwSamples >> 8), uint8_t(cb->dwSamples >> 16),
                          uint8_t(cb->dwSamples >> 24)};
    if (mmioCreateChunk(h, &fact, 0) != 0 || mmioWrite(h, samples, 4) != 4 || mmioAscend(h, &fact) != 0)
        return false;
    // A failed write counts only if the block has the list; a block without one can still be
    // completed.
    if (riffWriteDISP(h, cb->lpDisp.get()) != 0 && cb->lpDisp) return false;
    if (riffWriteINFO(h, cb->lpInfo.get()) != 0 && cb->lpInfo) return false;
    // Comes last because the RIFF size covers all the chunks written before it. In a file that was
    // opened and extended, these chunks take the place of whatever followed the data.
    if (mmioAscend(h, &cb->ckRIFF) != 0) return false;
    // A reopened file that was longer before keeps no stale tail.
    const int64_t end = mmioSeek(h, 0, SEEK_CUR);
    return end >= 0 && mmioTruncate(h, end) == 0;
}

// When completing failed part way (a full disk), the file is cut back to the
// format and data chunks with both sizes right, which needs no new space.
bool repairToDataChunk(TWaveIOCB* cb) {
    HMMIO h = cb->hmmio;
    const int64_t dataEnd = int64_t(cb->dwDataOffset) + cb->dwDataBytes;
    // Chunks start at even offsets, so odd data gets a pad byte that its own size does not count.
    // Data at 46 with 1001 bytes ends at 1047 and the file at 1048; the data size is then 1001 and
    // the RIFF size 1048 - 8 = 1040.
    const int64_t end = dataEnd + (cb->dwDataBytes & 1);
    auto le32 = [](uint32_t v, uint8_t* out) {
        for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (8 * i));
    };
    uint8_t field[4];
    if (mmioTruncate(h, end) != 0) return false;
    if (cb->dwDataBytes & 1) {
        const uint8_t pad = 0;
        if (mmioSeek(h, dataEnd, SEEK_SET) < 0 || mmioWrite(h, &pad, 1) != 1) return false;
    }
    le32(cb->dwDataBytes, field);
    // The data size sits in the 4 bytes just before the data; the RIFF size sits at offset 4,
    // because the form is the first thing in the file.
    if (mmioSeek(h, int64_t(cb->dwDataOffset) - 4, SEEK_SET) < 0 || mmioWrite(h, field, 4) != 4) return false;
    le32(uint32_t(end - 8), field);
    if (mmioSeek(h, 4, SEEK_SET) < 0 || mmioWrite(h, field, 4) != 4) return false;
    return mmioFlush(h) == 0;
}

}  // namespace

TWaveIOCB::~TWaveIOCB() {
    // An owner that gives up on a recording without closing it (an error
    // on the way, a forgotten close) must not lose it with the block.
    try {
        wioFileClose(this);
    } catch (...) {
        // Only memory can fail here; whatever the file holds stays on disk.
    }
    // Does nothing after a normal close; it releases the handle if wioFileClose was left by an
    // exception before it got that far.
    closeSource(this);
}

int wioFileOpen(PWaveIOCB& cb, const std::string& name, FOURCC fccType, uint32_t flags) {
    // Frees the previous block, which completes a recording still open in it. The name passed in
    // must therefore not be a reference into that block.
    cb.reset();
    if (flags == RIFF_MEMORY) return WIOERR_FILEERROR;  // memory comes through wioOpenMemory
    try {
        return openHeader(cb, flags, name, nullptr, 0, fccType);
    } catch (const std::bad_alloc&) {
        cb.reset();
        return WIOERR_NOMEM;
    }
}

int wioOpenMemory(PWaveIOCB& cb, const void* data, int64_t size) {
    cb.reset();
    if (!data || size <= 0) return WIOERR_FILEERROR;
    try {
        return openHeader(cb, RIFF_MEMORY, std::string(), data, size, FOURCC_WAVE);
    } catch (const std::bad_alloc&) {
        cb.reset();
        return WIOERR_NOMEM;
    }
}

// Runs the whole header walk and drops the block, so with the default flags true also means that
// the format is usable and there is a data chunk.
bool wioIsWaveFile(const std::string& name, uint32_t flags) {
    if (name.empty()) return false;
    PWaveIOCB cb;
    return wioFileOpen(cb, name, FOURCC_WAVE, flags) == WIOERR_NOERROR;
}

int wioCreateCB(PWaveIOCB& cb, const WAVEFORMATEX* format) {
    cb.reset();
    if (!format) return WIOERR_BADPARAM;
    try {
        auto fresh = std::make_unique<TWaveIOCB>();
        const uint32_t size = wioSizeOfWaveFormat(format);
        fresh->format.assign(reinterpret_cast<const uint8_t*>(format), reinterpret_cast<const uint8_t*>(format) + size);
        // PCM has no extra format bytes, so a cbSize the caller left unset is not carried into the
        // file.
        if (format->wFormatTag == WAVE_FORMAT_PCM) fresh->wfx()->cbSize = 0;
        fresh->dwSize = uint32_t(sizeof(TWaveIOCB) + size);
        fresh->dwFlags = RIFF_FILE;
        if (int rc = riffInitINFO(fresh->lpInfo)) return rc;
        if (int rc = riffInitDISP(fresh->lpDisp)) return rc;
        cb = std::move(fresh);
        return WIOERR_NOERROR;
    } catch (const std::bad_alloc&) {
        return WIOERR_NOMEM;
    }
}

// The target itself is not touched here: only the temporary file is created, and an existing file
// of that name stays as it is until wioFileClose renames over it. The block must be closed and
// have a format.
int wioFileCreate(PWaveIOCB& cb, const std::string& name) {
    if (!cb || name.empty() || !cb->wfx()) return WIOERR_BADPARAM;
    if (cb->isOpen() || cb->dwFlags == RIFF_RAW) return WIOERR_FILEERROR;
    std::string temp;
    HMMIO h = nullptr;
    try {
        temp = tempNameFor(name);
    } catch (const std::exception&) {
        return WIOERR_NOMEM;
    }
    h = mmioOpenFile(temp, MMIO_CREATE | MMIO_CREATENEW | MMIO_READWRITE | MMIO_ALLOCBUF);
    if (!h) return WIOERR_FILEERROR;
    MMCKINFO riff, fmt, data;
    riff.fccType = FOURCC_WAVE;
    fmt.ckid = kFmt;
    data.ckid = kData;
    const uint32_t formatSize = wioSizeOfWaveFormat(cb->wfx());
    fmt.cksize = formatSize;
    const bool ok = mmioCreateChunk(h, &riff, MMIO_CREATERIFF) == 0 && mmioCreateChunk(h, &fmt, 0) == 0 &&
                    mmioWrite(h, cb->format.data(), int32_t(formatSize)) == int32_t(formatSize) &&
                    mmioAscend(h, &fmt) == 0 && mmioCreateChunk(h, &data, 0) == 0;
    if (!ok) {
        // Closed and removed here because the block has not taken over the handle or the name yet;
        // it stays closed and can be used for another attempt.
        mmioClose(h);
        ::unlink(temp.c_str());
        return WIOERR_FILEERROR;
    }
    cb->hmmio = h;
    cb->writable = true;
    cb->dwFlags = RIFF_FILE;
    cb->ckRIFF = riff;
    cb->ckData = data;
    cb->dwDataOffset = uint32_t(data.dwDataOffset);
    cb->lpName = name;
    cb->tempName = temp;
    cb->dwSamples = uint32_t(std::max(0, bytesToSamples(cb.get(), cb->dwDataBytes)));
    cb->dwFirstSample = 0;
    cb->dwLastSample = cb->dwSamples;
    return WIOERR_NOERROR;
}

// On a block that is already open this only seeks to the current position. The seek is also what
// sets dwBytesLeft and, except for the raw kind, finds the data chunk again.
int wioFileReopen(TWaveIOCB* cb) {
    if (!cb) return WIOERR_BADPARAM;
    if (!cb->isOpen()) {
        if (cb->dwFlags == RIFF_RAW) {
            cb->hmmio = mmioOpenFile(cb->lpName, MMIO_READ);
        } else {
            HMMIO h = nullptr;
            MMCKINFO riff;
            if (openRIFF(h, riff, cb->dwFlags, FOURCC_WAVE, cb->lpName, cb->memData, cb->memSize) == 0) {
                cb->hmmio = h;
                cb->ckRIFF = riff;
            }
        }
    }
    if (!cb->isOpen()) return WIOERR_FILEERROR;
    return wioFileSeek(cb, int32_t(std::min<uint32_t>(cb->dwPosition, INT32_MAX)));
}

int wioSetIOBuffer(TWaveIOCB* cb, int32_t size) {
    if (!cb) return WIOERR_BADPARAM;
    // These kinds are answered with success even while closed, and their buffering is left
    // unchanged.
    if (cb->dwFlags == RIFF_MEMORY || cb->dwFlags == RIFF_RESOURCE || cb->dwFlags == RIFF_RAW) return 0;
    if (!cb->isOpen() || size < 0) return WIOERR_FORMAT;
    return mmioSetBuffer(cb->hmmio, nullptr, size);
}

int wioFileSeek(TWaveIOCB* cb, int32_t sample) {
    if (!cb || sample < 0 || !cb->wfx()) return WIOERR_FILEERROR;
    const int64_t range = int64_t(cb->dwLastSample) - cb->dwFirstSample;
    // With 100 samples in the range, a request for 500 becomes 99; an empty range gives 0.
    const int64_t s = range > 0 ? std::min<int64_t>(sample, range - 1) : 0;
    if (!cb->isOpen()) {
        // While closed only the position is kept. Converting to bytes and back gives the sample
        // that those bytes stand for, and wioFileReopen later seeks there.
        cb->dwPosition =
            uint32_t(std::max<int64_t>(0, bytesToSamples(cb, samplesToBytes(cb, cb->dwFirstSample + s)) - int64_t(cb->dwFirstSample)));
        return WIOERR_NOERROR;
    }
    const uint32_t align = std::max<uint32_t>(1, cb->wfx()->nBlockAlign);
    int64_t bytes = std::min<int64_t>(std::max(0, samplesToBytes(cb, cb->dwFirstSample + s)), cb->dwDataBytes);
    // Reading has to start on a whole block, so the offset is rounded down: byte 2500 with a block
    // size of 1024 becomes 2048. dwPosition is computed from the rounded value and can lie before
    // the sample asked for.
    bytes -= bytes % align;
    if (cb->dwFlags == RIFF_RAW) {
        if (mmioSeek(cb->hmmio, int64_t(cb->dwDataOffset) + bytes, SEEK_SET) < 0) return WIOERR_FILEERROR;
    } else {
        const int64_t header = int64_t(cb->dwDataOffset) - 8;
        if (mmioSeek(cb->hmmio, header, SEEK_SET) != header) return WIOERR_FILEERROR;
        MMCKINFO ck;
        if (mmioDescend(cb->hmmio, &ck, nullptr, 0) != 0 || ck.ckid != kData) return WIOERR_FILEERROR;
        // The fresh chunk data knows nothing of earlier writes. Without carrying the mark over, a
        // seek during a recording would make wioFileClose skip completing the file.
        ck.dwFlags = cb->ckData.dwFlags & MMIO_DIRTY;
        cb->ckData = ck;
        if (mmioSeek(cb->hmmio, bytes, SEEK_CUR) < 0) return WIOERR_FILEERROR;
    }
    // Never more than the data holds, so reading stops before the next chunk.
    const int64_t end = std::min<int64_t>(std::max(0, samplesToBytes(cb, cb->dwLastSample)), cb->dwDataBytes);
    cb->dwBytesLeft = uint32_t(std::max<int64_t>(0, end - bytes));
    cb->dwPosition = uint32_t(std::max<int64_t>(0, bytesToSamples(cb, bytes) - int64_t(cb->dwFirstSample)));
    return WIOERR_NOERROR;
}

int32_t wioFileRead(TWaveIOCB* cb, void* buffer, int32_t count) {
    if (!cb || !cb->isOpen() || count < 0 || (!buffer && count > 0)) return -1;
    // The end of the data is reported as -1, not as 0.
    if (cb->dwBytesLeft == 0) return -1;
    const int32_t want = int32_t(std::min<int64_t>(count, cb->dwBytesLeft));
    const int32_t got = mmioRead(cb->hmmio, buffer, want);
    if (got < 0) return -1;
    // A short read means that the data or the source has ended, so the next call returns -1
    // instead of trying again.
    if (got < count) cb->dwBytesLeft = 0;
    if (got > 0) {
        cb->dwBytesLeft = uint32_t(std::max<int64_t>(int64_t(cb->dwBytesLeft) - got, 0));
        // Derived from what is left rather than added up, so rounding errors of single reads do
        // not accumulate.
        cb->dwPosition = uint32_t(std::max<int64_t>(
            0, int64_t(cb->dwLastSample) - cb->dwFirstSample - bytesToSamples(cb, cb->dwBytesLeft)));
    }
    return got;
}

// The first write to a file opened for reading reopens it for writing at the
// same place.
static bool makeWritable(TWaveIOCB* cb) {
    if (cb->writable) return true;
    if (cb->dwFlags != RIFF_FILE && cb->dwFlags != RIFF_LISTSONLY) return false;
    const int64_t pos = mmioSeek(cb->hmmio, 0, SEEK_CUR);
    if (pos < 0) return false;
    // The second handle is opened and positioned before the first is closed, so if the file cannot
    // be written the block can still go on reading.
    HMMIO h = mmioOpenFile(cb->lpName, MMIO_READWRITE | MMIO_ALLOCBUF);
    if (!h) return false;
    if (mmioSeek(h, pos, SEEK_SET) != pos) {
        mmioClose(h);
        return false;
    }
    mmioClose(cb->hmmio);
    cb->hmmio = h;
    cb->writable = true;
    return true;
}

int32_t wioFileWrite(TWaveIOCB* cb, const void* buffer, int32_t count) {
    if (!cb || !cb->isOpen() || count <= 0 || !buffer || cb->dwFlags == RIFF_RAW || !cb->wfx()) return -1;
    if (!makeWritable(cb)) return -1;
    const int64_t pos = mmioSeek(cb->hmmio, 0, SEEK_CUR);
    // Checked before anything is written, so a refused write leaves the file as it was.
    if (pos < 0 || pos + count - int64_t(cb->dwDataOffset) > kMaxDataBytes) return -1;
    const int32_t written = mmioWrite(cb->hmmio, buffer, count);
    if (written <= 0) return written;
    cb->ckData.dwFlags |= MMIO_DIRTY;
    const int64_t length = mmioSeek(cb->hmmio, 0, SEEK_CUR) - int64_t(cb->dwDataOffset);
    cb->dwPosition = uint32_t(std::max(0, bytesToSamples(cb, length)));
    // Overwriting does not shorten the data: 100 bytes written at offset 200 of 1000 end at 300,
    // and the length stays 1000. The sample count below likewise only grows.
    cb->dwDataBytes = uint32_t(std::max<int64_t>(cb->dwDataBytes, length));
    if (cb->dwPosition > cb->dwSamples) {
        cb->dwSamples = cb->dwPosition;
        cb->dwLastSample = cb->dwPosition;
    }
    cb->dwBytesLeft = uint32_t(std::max(0, samplesToBytes(cb, int64_t(cb->dwLastSample) - cb->dwPosition)));
    return written;
}

// Completes, closes and renames, in that order, since the new name should appear only on a
// finished file. If the disk fills up while the lists are written but the repair succeeds, the
// file still takes its name; the result is 106, dwMissing is 1 and keptName is the target.
int wioFileClose(TWaveIOCB* cb) {
    if (!cb || !cb->isOpen()) return WIOERR_NOERROR;
    if (cb->dwFlags == RIFF_RAW) {
        closeSource(cb);
        return WIOERR_NOERROR;
    }
    int result = WIOERR_NOERROR;
    bool valid = true;
    cb->dwMissing = 0;
    cb->keptName.clear();
    if (cb->ckData.dwFlags & MMIO_DIRTY) {
        if (!completeFile(cb)) {
            result = WIOERR_FILEERROR;
            cb->dwMissing |= WIO_MISSING_CHUNKS;
            valid = repairToDataChunk(cb);
        }
        const int64_t end = mmioSeek(cb->hmmio, 0, SEEK_END);
        if (end >= 0) cb->dwFileSize = uint32_t(std::min<int64_t>(end, UINT32_MAX));
        cb->dwLastSample = cb->dwSamples;
        // Cleared even after a failure, so a later close does not try to complete the file again.
        cb->ckData.dwFlags &= ~MMIO_DIRTY;
    }
    const bool written = cb->writable;
    // Buffered data may be written only now, so a failing close means that the sizes on disk
    // cannot be relied on, and the file no longer replaces an existing one.
    if (mmioClose(cb->hmmio) != 0) {
        result = WIOERR_FILEERROR;
        valid = false;
    }
    cb->hmmio = nullptr;
    cb->writable = false;
    cb->hResource = nullptr;
    if (!valid) cb->dwMissing |= WIO_MISSING_SIZES;
    std::string kept = cb->lpName;
    if (!cb->tempName.empty()) {
        // A complete (or repaired) file replaces an older one; an unfinished
        // one takes the name only while it is free. Either way the recording
        // stays on disk: under its temporary name when it cannot be renamed.
        const bool renamed = valid ? std::rename(cb->tempName.c_str(), cb->lpName.c_str()) == 0
                                   : renameNoReplace(cb->tempName, cb->lpName);
        if (!renamed) {
            kept = cb->tempName;
            cb->dwMissing |= WIO_MISSING_NAME;
            result = WIOERR_FILEERROR;
        }
        cb->tempName.clear();
    }
    // Set only for a source opened for writing; after a failed close of a file that was just read
    // it stays empty.
    if (result != WIOERR_NOERROR && written) cb->keptName = kept;
    cb->dwBytesLeft = 0;
    cb->dwPosition = 0;
    return result;
}

int wioFreeCB(PWaveIOCB& cb) {
    if (!cb) return WIOERR_BADPARAM;
    cb.reset();
    return WIOERR_NOERROR;
}

bool wioFileExists(const std::string& name) { return mmioFileExists(name); }
bool wioFileDelete(const std::string& name) { return mmioDeleteFile(name); }
bool wioIsValidFileName(const std::string& name) { return mmioIsValidFileName(name); }

}  // namespace velmaro
