// The exported entry points of libmpegdec32.so (see mpegdec.h for the
// contract). Everything else in the library is hidden.
//
// Lock rules: the handle table's mutex guards the table only and is never
// held while a decoder's lock is taken. Each decoder's `lock` serialises the
// calls on its handle; the notify procedure runs after it is released, so the
// procedure may call back on the same handle. A decoder stays alive while a
// call holds it (shared ownership), even if mpeg_Done frees the handle meanwhile.
#if defined(__SANITIZE_ADDRESS__)
#define VELMARO_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC announces the address sanitizer with a macro, Clang through __has_feature. The question sits
// in its own nested #if because a preprocessor without __has_feature could not parse the call on
// the #elif line.
#define VELMARO_LEAK_CHECKER 1
#endif
#endif
#if VELMARO_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif
#include <mpg123.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/mpegdec/decoder.h"
#include "platform/mpegdec/file_region.h"
#include "platform/mpegdec/mpegdec.h"

// C linkage keeps the names unmangled, so they can be bound by name after dlopen. The visibility
// attribute exports them even in a build that hides symbols by default.
#define MPEGDEC_EXPORT extern "C" __attribute__((visibility("default")))

namespace velmaro::mpegdec {
namespace {

// Maps handles to decoders by shared ownership. Both lookups hand out a shared_ptr, so the mutex
// can be dropped before the decoder is used, and a decoder removed meanwhile lives until its last
// holder lets go.
class HandleTable {
public:
    // Handles come from a running counter, so a freed number is not reused until the counter
    // wraps. After 0xFFFFFFFF the increment gives 0, which is skipped because 0 is never valid;
    // the next try is 1, or 2 if 1 is still in use.
    MPEG_HANDLE Add(std::shared_ptr<Decoder> d) {
        std::lock_guard<std::mutex> g(mutex_);
        do {
            ++next_;
        } while (next_ == 0 || decoders_.count(next_) != 0);
        decoders_.emplace(next_, std::move(d));
        return next_;
    }
    std::shared_ptr<Decoder> Find(MPEG_HANDLE h) {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = decoders_.find(h);
        return it == decoders_.end() ? nullptr : it->second;
    }
    // Takes the entry out and gives the table's share to the caller, so a decoder that dies here
    // is destroyed after the mutex is released. A second Remove of the same handle finds nothing
    // and returns null.
    std::shared_ptr<Decoder> Remove(MPEG_HANDLE h) {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = decoders_.find(h);
        if (it == decoders_.end()) return nullptr;
        auto d = std::move(it->second);
        decoders_.erase(it);
        return d;
    }

private:
    std::mutex mutex_;
    MPEG_HANDLE next_ = 0;
    std::unordered_map<MPEG_HANDLE, std::shared_ptr<Decoder>> decoders_;
};

HandleTable& Table() {
    // Never destroyed: callers may outlive statics. Unloading the library
    // drops the pointer, so the leak checker is told the table is meant to stay.
    static HandleTable* table = [] {
        auto* t = new HandleTable;
#if VELMARO_LEAK_CHECKER
        __lsan_ignore_object(t);
#endif
        return t;
    }();
    return *table;
}

// A first call that arrives while another thread is inside mpg123_init waits for it, so no decoder
// is created by mpeg_Init before the initialisation has run.
void InitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

// Runs f with the decoder of h locked; answers MPEGDEC_ERR_HANDLE for an
// unknown handle and MPEGDEC_ERR_MEMORY when f runs out of memory.
template <class F>
int32_t WithDecoder(MPEG_HANDLE h, F&& f) {
    // This share must be declared outside the try block. The lock guard inside is then destroyed
    // first, and the decoder, with the mutex it contains, can only die after that mutex is
    // unlocked.
    auto d = Table().Find(h);
    if (!d) return MPEGDEC_ERR_HANDLE;
    try {
        std::lock_guard<std::mutex> g(d->lock);
        return f(*d);
    } catch (const std::bad_alloc&) {
        return MPEGDEC_ERR_MEMORY;
    } catch (...) {
        // Any other exception is turned into a code as well, because the callers of this function
        // are C entry points and nothing may unwind through them.
        return MPEGDEC_ERR_READ;
    }
}

struct ErrorText {
    int32_t code;
    const char* text;
};

// mpeg_GetErrorText searches this table from the top and reports a code without a row as an
// invalid argument, so a new result code needs a row here too.
constexpr ErrorText kErrorTexts[] = {
    {MPEGDEC_OK, "No error"},
    {MPEGDEC_ERR_HANDLE, "Invalid decoder handle"},
    {MPEGDEC_ERR_MEMORY, "Out of memory"},
    {MPEGDEC_ERR_OPEN, "Unable to open the MPEG file"},
    {MPEGDEC_ERR_NOT_REGULAR, "Not a regular file"},
    {MPEGDEC_ERR_NOT_MPEG, "Not an MPEG audio file"},
    {MPEGDEC_ERR_RIFF_NOT_MPEG, "The wave file holds no MPEG audio data"},
    {MPEGDEC_ERR_EMPTY, "No MPEG file set"},
    {MPEGDEC_ERR_NOT_OPEN, "The MPEG file is not open"},
    {MPEGDEC_ERR_IS_OPEN, "Not allowed while the MPEG file is open"},
    {MPEGDEC_ERR_ARGUMENT, "Invalid argument"},
    {MPEGDEC_ERR_POSITION, "Invalid frame position"},
    {MPEGDEC_ERR_READ, "Error reading the MPEG file"},
    {MPEGDEC_ERR_SEEK, "Unable to seek to the frame"},
    {MPEGDEC_ERR_NAME_REFUSED, "Memory and resource names are not supported"},
    {MPEGDEC_ERR_NAME_LENGTH, "File name too long"},
    {MPEGDEC_ERR_BUFFER, "Buffer too small"},
    {MPEGDEC_ERR_UNSUPPORTED, "Not supported by this decoder"},
    {MPEGDEC_ERR_INIT_VERSION, "The decoder library is older than its caller expects"},
};

}  // namespace
}  // namespace velmaro::mpegdec

using velmaro::mpegdec::Decoder;
using velmaro::mpegdec::WithDecoder;

MPEGDEC_EXPORT int32_t mpeg_Version(void) { return MPEGDEC_VERSION; }

MPEGDEC_EXPORT MPEG_HANDLE mpeg_Init(int32_t* code, MpegNotifyProc notify, void* user) {
    // A null code pointer counts as a request for the current version. Older callers are accepted
    // and newer ones refused: with version 20, a request for 19 succeeds, while 21 returns handle
    // 0 and stores MPEGDEC_ERR_INIT_VERSION.
    const int32_t wanted = code != nullptr ? *code : MPEGDEC_VERSION;
    int32_t rc = MPEGDEC_OK;
    MPEG_HANDLE h = 0;
    if (wanted > MPEGDEC_VERSION) {
        rc = MPEGDEC_ERR_INIT_VERSION;
    } else {
        try {
            velmaro::mpegdec::InitOnce();
            h = velmaro::mpegdec::Table().Add(std::make_shared<Decoder>(notify, user));
        } catch (...) {
            // Whatever went wrong while creating or registering the decoder is reported under this
            // one code, and h is still 0.
            rc = MPEGDEC_ERR_MEMORY;
        }
    }
    if (code != nullptr) *code = rc;
    return h;
}

MPEGDEC_EXPORT void mpeg_Done(MPEG_HANDLE* handle) {
    if (handle == nullptr) return;
    // The handle leaves the table first, so later calls no longer find it, and only then is the
    // lock awaited. The guard lives in the inner block and is released before d gives up its
    // share. An unknown handle skips all this but is still set to 0.
    if (auto d = velmaro::mpegdec::Table().Remove(*handle)) {
        // Waits for a call in progress on the handle, then closes the file.
        std::lock_guard<std::mutex> g(d->lock);
        d->CloseFile();
    }
    *handle = 0;
}

MPEGDEC_EXPORT int32_t mpeg_SetDecodeCallback(MPEG_HANDLE h, MpegDecodeCallback callback, void* user) {
    return WithDecoder(h, [&](Decoder& d) {
        d.SetDecodeCallback(callback, user);
        return MPEGDEC_OK;
    });
}

MPEGDEC_EXPORT int32_t mpeg_SetDecodeMode(MPEG_HANDLE h, uint8_t mode) {
    // Checked before the handle is looked up, so a bad mode on an unknown handle answers
    // MPEGDEC_ERR_ARGUMENT.
    if (mode > 1) return MPEGDEC_ERR_ARGUMENT;
    return WithDecoder(h, [&](Decoder& d) {
        d.SetDecodeMode(mode);
        return MPEGDEC_OK;
    });
}

MPEGDEC_EXPORT int32_t mpeg_Clear(MPEG_HANDLE h) {
    return WithDecoder(h, [](Decoder& d) { return d.Clear(); });
}

MPEGDEC_EXPORT int32_t mpeg_SetTrailingHeader(MPEG_HANDLE h, int32_t bytes) {
    return WithDecoder(h, [&](Decoder& d) { return d.SetTrailingHeader(bytes); });
}

MPEGDEC_EXPORT int32_t mpeg_SetFileOffset(MPEG_HANDLE h, int32_t bytes) {
    return WithDecoder(h, [&](Decoder& d) { return d.SetFileOffset(bytes); });
}

MPEGDEC_EXPORT int32_t mpeg_SetExactPosition(MPEG_HANDLE h, int32_t exact) {
    return WithDecoder(h, [&](Decoder& d) {
        d.SetExact(exact != 0);
        return MPEGDEC_OK;
    });
}

MPEGDEC_EXPORT int32_t mpeg_SetFileName(MPEG_HANDLE h, const char* name) {
    MpegNotifyProc notify = nullptr;
    void* user = nullptr;
    // The procedure and its user pointer are copied out while the lock is held, since the decoder
    // is no longer accessible here once WithDecoder returns.
    const int32_t rc = WithDecoder(h, [&](Decoder& d) {
        const int32_t r = d.SetFileName(name);
        notify = d.notify;
        user = d.notifyUser;
        return r;
    });
    // Only an unknown handle stops here. An error returned by the decoder's SetFileName goes on to
    // the notification, and the caller still gets that error afterwards.
    if (rc == MPEGDEC_ERR_HANDLE) return rc;
    // Outside the lock, so the procedure can read the new information.
    if (notify != nullptr) notify(0, user);
    return rc;
}

MPEGDEC_EXPORT int32_t mpeg_GetFileName(MPEG_HANDLE h, char* buffer, int32_t size) {
    return WithDecoder(h, [&](Decoder& d) { return d.GetFileName(buffer, size); });
}

MPEGDEC_EXPORT int32_t mpeg_GetEmpty(MPEG_HANDLE h) {
    // An unknown handle has no file: empty.
    const int32_t rc = WithDecoder(h, [](Decoder& d) { return d.Empty() ? 1 : 0; });
    // Negative codes fold into 1 together with a true answer, so any failure reads as empty.
    return rc == 0 ? 0 : 1;
}

MPEGDEC_EXPORT int32_t mpeg_GetFileInfo(MPEG_HANDLE h, MpegFileInfo* info) {
    return WithDecoder(h, [&](Decoder& d) { return d.GetFileInfo(info); });
}

MPEGDEC_EXPORT int32_t mpeg_SetChannelMode(MPEG_HANDLE h, uint8_t mode) {
    return WithDecoder(h, [&](Decoder& d) { return d.SetChannelMode(mode); });
}

MPEGDEC_EXPORT void mpeg_GetChannelMode(MPEG_HANDLE h, uint8_t* mode) {
    if (mode == nullptr) return;
    // The result is dropped because the function returns nothing: with an unknown handle *mode
    // keeps the value the caller put there.
    WithDecoder(h, [&](Decoder& d) {
        *mode = d.ChannelMode();
        return MPEGDEC_OK;
    });
}

MPEGDEC_EXPORT int32_t mpeg_SetPosition(MPEG_HANDLE h, int32_t frame) {
    return WithDecoder(h, [&](Decoder& d) { return d.SetPosition(frame); });
}

MPEGDEC_EXPORT int32_t mpeg_GetPosition(MPEG_HANDLE h) {
    const int32_t rc = WithDecoder(h, [](Decoder& d) { return d.Position(); });
    // Errors become 0, so the answer for an unknown handle looks the same as the first frame.
    return rc < 0 ? 0 : rc;
}

MPEGDEC_EXPORT int32_t mpeg_OpenFile(MPEG_HANDLE h) {
    return WithDecoder(h, [](Decoder& d) { return d.OpenFile(); });
}

MPEGDEC_EXPORT int32_t mpeg_CloseFile(MPEG_HANDLE h) {
    return WithDecoder(h, [](Decoder& d) { return d.CloseFile(); });
}

MPEGDEC_EXPORT int32_t mpeg_ResetFile(MPEG_HANDLE h) {
    return WithDecoder(h, [](Decoder& d) { return d.ResetFile(); });
}

MPEGDEC_EXPORT int32_t mpeg_ReadDataBytes(MPEG_HANDLE h, void* buffer, int32_t size) {
    // The handle's lock is held for the whole read, so other calls on the handle that need it wait
    // until the read returns.
    return WithDecoder(h, [&](Decoder& d) { return d.Read(static_cast<uint8_t*>(buffer), size); });
}

MPEGDEC_EXPORT int32_t mpeg_AbortReadData(MPEG_HANDLE h) {
    // Uses the table directly instead of WithDecoder, which would block on the lock held by the
    // very read that is to be stopped. The shared_ptr keeps the decoder alive for the store.
    auto d = velmaro::mpegdec::Table().Find(h);
    if (!d) return MPEGDEC_ERR_HANDLE;
    // Relaxed order is enough because the flag publishes no other data.
    d->abortRead.store(true, std::memory_order_relaxed);
    return MPEGDEC_OK;
}

MPEGDEC_EXPORT int32_t mpeg_GetDone(MPEG_HANDLE h) {
    const int32_t rc = WithDecoder(h, [](Decoder& d) { return d.Done() ? 1 : 0; });
    // Only a clean 1 counts as done. Errors give 0 here, whereas mpeg_GetEmpty turns them into 1.
    return rc == 1 ? 1 : 0;
}

// The three reserved arguments are ignored, and the scan runs without a progress procedure, so
// nothing can stop it through one.
MPEGDEC_EXPORT int32_t mpeg_ScanFile(MPEG_HANDLE h, int32_t, int32_t, int32_t) {
    return WithDecoder(h, [](Decoder& d) { return d.Scan(nullptr, nullptr); });
}

MPEGDEC_EXPORT int32_t mpeg_ScanFileEx(MPEG_HANDLE h, MpegScanProgress progress, void* user) {
    return WithDecoder(h, [&](Decoder& d) { return d.Scan(progress, user); });
}

MPEGDEC_EXPORT int32_t mpeg_EncryptFile(const char*, const char*, const char*) {
    return MPEGDEC_ERR_UNSUPPORTED;
}

// Needs no decoder handle: the file is opened, searched and closed within the call, and no table
// or decoder lock is involved.
MPEGDEC_EXPORT int32_t mpeg_ReadID3Tag(const char* name, uint8_t* tag128) {
    using namespace velmaro::mpegdec;
    if (name == nullptr || tag128 == nullptr) return MPEGDEC_ERR_ARGUMENT;
    const std::string n = name;
    if (IsRefusedName(n)) return MPEGDEC_ERR_NAME_REFUSED;
    int64_t size = 0;
    const int fd = OpenRegularFile(n, &size);
    // A negative value is already an MPEGDEC_ERR_* code and can be returned as it stands.
    if (fd < 0) return fd;
    FileRegion region;
    // Nothing is skipped at either end, so offsets set on a decoder play no part and the tag is
    // sought in the file's last 128 bytes.
    const int rc = LocateStream(fd, size, 0, 0, &region);
    ::close(fd);
    // A wave file without MPEG audio is no error here. LocateStream clears the region first and
    // does not look for a tag in wave files, so the caller receives 128 zero bytes.
    if (rc != MPEGDEC_OK && rc != MPEGDEC_ERR_RIFF_NOT_MPEG) return rc;
    std::memcpy(tag128, region.id3v1, 128);
    return MPEGDEC_OK;
}

MPEGDEC_EXPORT int32_t mpeg_GetErrorText(int32_t code, char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) return MPEGDEC_ERR_ARGUMENT;
    for (const auto& e : velmaro::mpegdec::kErrorTexts) {
        if (e.code != code) continue;
        const size_t n = std::strlen(e.text);
        // The terminator counts: "No error" has 8 characters, so size 9 is enough and size 8 is
        // refused. The buffer is left untouched on refusal.
        if (n + 1 > size_t(size)) return MPEGDEC_ERR_BUFFER;
        std::memcpy(buffer, e.text, n + 1);
        return MPEGDEC_OK;
    }
    return MPEGDEC_ERR_ARGUMENT;
}
