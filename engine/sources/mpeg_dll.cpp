// Lock rules: one mutex guards the loaded state, the module handle, the
// entry-point table and the loader. It is never held while a message box is
// shown or while an entry point runs.
#include "engine/sources/mpeg_dll.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/core/message_box.h"
#include "platform/core/string_table.h"

namespace velmaro {
namespace {

// One row of the binding table: the symbol to look up, the byte offset of its slot in
// TMpegEntryPoints, and whether loading fails without it.
struct EntryName {
    const char* name;
    std::size_t offset;
    bool required;
};

// One token makes both the symbol string and the member offset, so a symbol can't land in another
// entry's slot.
#define VELMARO_MPEG_ENTRY(n, req) EntryName{#n, offsetof(TMpegEntryPoints, n), req}
// Binding order. mpeg_Version is looked up first; the others follow.
const EntryName kEntries[] = {
    VELMARO_MPEG_ENTRY(mpeg_Version, true),
    VELMARO_MPEG_ENTRY(mpeg_Init, true),
    VELMARO_MPEG_ENTRY(mpeg_Done, true),
    VELMARO_MPEG_ENTRY(mpeg_SetDecodeCallback, false),
    VELMARO_MPEG_ENTRY(mpeg_SetDecodeMode, false),
    VELMARO_MPEG_ENTRY(mpeg_Clear, true),
    VELMARO_MPEG_ENTRY(mpeg_SetTrailingHeader, true),
    VELMARO_MPEG_ENTRY(mpeg_SetFileOffset, false),
    VELMARO_MPEG_ENTRY(mpeg_SetExactPosition, true),
    VELMARO_MPEG_ENTRY(mpeg_SetFileName, true),
    VELMARO_MPEG_ENTRY(mpeg_GetFileName, true),
    VELMARO_MPEG_ENTRY(mpeg_GetEmpty, true),
    VELMARO_MPEG_ENTRY(mpeg_GetFileInfo, true),
    VELMARO_MPEG_ENTRY(mpeg_SetChannelMode, true),
    VELMARO_MPEG_ENTRY(mpeg_GetChannelMode, true),
    VELMARO_MPEG_ENTRY(mpeg_SetPosition, true),
    VELMARO_MPEG_ENTRY(mpeg_GetPosition, true),
    VELMARO_MPEG_ENTRY(mpeg_OpenFile, true),
    VELMARO_MPEG_ENTRY(mpeg_CloseFile, true),
    VELMARO_MPEG_ENTRY(mpeg_ResetFile, true),
    VELMARO_MPEG_ENTRY(mpeg_ReadDataBytes, true),
    VELMARO_MPEG_ENTRY(mpeg_AbortReadData, false),
    VELMARO_MPEG_ENTRY(mpeg_GetDone, true),
    VELMARO_MPEG_ENTRY(mpeg_ScanFile, true),
    VELMARO_MPEG_ENTRY(mpeg_ScanFileEx, false),
    VELMARO_MPEG_ENTRY(mpeg_EncryptFile, false),
    VELMARO_MPEG_ENTRY(mpeg_ReadID3Tag, false),
    VELMARO_MPEG_ENTRY(mpeg_GetErrorText, true),
};
#undef VELMARO_MPEG_ENTRY
// Together these two checks stop the build when an entry point is added to the table or to the
// struct alone, which would leave a slot unbound.
static_assert(sizeof(kEntries) / sizeof(kEntries[0]) == 28, "the library has 28 entry points");
static_assert(sizeof(TMpegEntryPoints) == 28 * sizeof(void*));

TMpegLibraryLoader DefaultLoader() {
    TMpegLibraryLoader l;
    // RTLD_NOW makes unresolved functions fail here at opening, not at a first call during
    // playback; RTLD_LOCAL keeps the library's symbols from resolving those of modules loaded
    // later.
    l.Open = [](const std::string& path) -> void* { return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); };
    l.Symbol = [](void* module, const char* symbol) -> void* { return ::dlsym(module, symbol); };
    l.Close = [](void* module) { ::dlclose(module); };
    return l;
}

std::string ProgramDirectory() {
    std::vector<char> buf(PATH_MAX + 1);
    // readlink writes no terminating zero, so the string is built from the returned length.
    // "/opt/app/player" yields "/opt/app"; an unreadable link yields an empty string, and the
    // caller then tries only the plain name.
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), PATH_MAX);
    if (n <= 0) return {};
    std::string exe(buf.data(), std::size_t(n));
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// The process-wide binding. loaded is atomic so that it can be tested without the mutex: it is set
// with release order after entries is filled, so a thread that reads true with acquire order also
// sees the full table.
struct State {
    std::mutex mutex;
    std::atomic<bool> loaded{false};
    void* module = nullptr;
    TMpegEntryPoints entries;
    TMpegLibraryLoader loader = DefaultLoader();
    std::atomic<int> liveDecoders{0};
};

State& S() {
    static State* s = new State;  // outlives every static that might use it
    return *s;
}

void SetSlot(TMpegEntryPoints& e, std::size_t offset, void* fn) {
    // The slots have different function pointer types, so the address is copied in as bytes; POSIX
    // lets a dlsym result be used as a function pointer.
    std::memcpy(reinterpret_cast<char*>(&e) + offset, &fn, sizeof fn);
}

// Unloads the library at the end of the process, unless a decoder object
// still lives (a static one destroyed later would call into freed code).
struct UnloadAtExit {
    ~UnloadAtExit() {
        if (S().liveDecoders.load() == 0) UnloadMpegDLL();
    }
} g_unloadAtExit;

}  // namespace

std::string TMpegFileInfo::ID3Text(int offset, int length) const {
    // The range must lie inside the 128-byte block: the comment field at 97 with length 30 ends at
    // 127 and passes, while 100 with 30 would end at 130 and gives an empty string.
    if (!HasID3Tag() || offset < 0 || length <= 0 || offset + length > int(sizeof ID3Tag)) return {};
    const char* p = reinterpret_cast<const char*>(ID3Tag) + offset;
    std::size_t n = 0;
    while (n < std::size_t(length) && p[n] != '\0') ++n;
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    // A 30-byte field holding "Song" and 26 blanks comes out as "Song"; a field of blanks alone
    // comes out empty.
    return std::string(p, n);
}

bool LoadMpegDLL() {
    State& s = S();
    if (s.loaded.load(std::memory_order_acquire)) return true;
    std::string failure;
    {
        std::lock_guard<std::mutex> g(s.mutex);
        // Tested again under the lock, since another thread may have finished loading while this
        // one waited.
        if (s.loaded.load(std::memory_order_acquire)) return true;
        void* module = nullptr;
        const std::string dir = ProgramDirectory();
        if (!dir.empty()) module = s.loader.Open(dir + "/" + kMpegLibraryName);
        if (module == nullptr) module = s.loader.Open(kMpegLibraryName);
        if (module == nullptr) {
            failure = LoadCompStr(kMsgUnableToLoad) + " " + kMpegLibraryName;
        } else {
            // Filled as a local table, so a rejected library leaves the shared entries null.
            TMpegEntryPoints e;
            bool complete = true;
            for (const auto& entry : kEntries) {
                void* fn = s.loader.Symbol(module, entry.name);
                SetSlot(e, entry.offset, fn);
                // A missing optional entry just stays null in its slot.
                if (fn == nullptr && entry.required) complete = false;
            }
            // Every entry point the program calls must be there: a library that
            // lacks one would fail later, in the middle of playing.
            if (!complete || e.mpeg_Version() < 20) {
                s.loader.Close(module);
                failure = kMpegInvalidVersionText;
            } else {
                s.module = module;
                s.entries = e;
                // Must stay last: the fast path at the top takes no lock and relies on the table
                // being ready once this is true.
                s.loaded.store(true, std::memory_order_release);
            }
        }
    }
    // The text is carried out of the locked block, so the box is shown with the mutex released.
    if (!failure.empty()) {
        MessageDlg(failure, mtError, mbOK);
        return false;
    }
    return true;
}

bool MpegDLLLoaded() { return S().loaded.load(std::memory_order_acquire); }

// Refers to the shared table itself, not a copy, so a kept reference shows nulls after an unload.
const TMpegEntryPoints& MpegDLL() { return S().entries; }

void UnloadMpegDLL() {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mutex);
    if (!s.loaded.load(std::memory_order_acquire)) return;
    s.loaded.store(false, std::memory_order_release);
    // Emptied before the module is closed, so the table never points into unmapped code.
    s.entries = TMpegEntryPoints{};
    if (s.module != nullptr) s.loader.Close(s.module);
    s.module = nullptr;
}

TMpegLibraryLoader SetMpegLibraryLoader(TMpegLibraryLoader loader) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mutex);
    TMpegLibraryLoader previous = s.loader;
    // Close goes through whichever loader is installed at that time, so swapping with a module
    // loaded would hand that module to a loader that didn't open it.
    s.loader = loader.Open ? std::move(loader) : DefaultLoader();
    return previous;
}

// Counted by TMMMpeg (engine/sources/mpeg.cpp).
namespace mpeg_detail {
void DecoderCreated() { S().liveDecoders.fetch_add(1); }
void DecoderDestroyed() { S().liveDecoders.fetch_sub(1); }
}  // namespace mpeg_detail

}  // namespace velmaro
