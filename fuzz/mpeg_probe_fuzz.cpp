// Probing a file for MPEG audio as the player does before it opens one: the
// RIFF WAVE format check, then the decoder library's answer and record. The
// library is this program itself (its sources are linked in and exported).
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/sources/mpeg_probe.h"
#include "fuzz_file.h"

using namespace velmaro;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetMpegLibraryLoader({[](const std::string&) { return ::dlopen(nullptr, RTLD_NOW); },
                          [](void* module, const char* symbol) { return ::dlsym(module, symbol); },
                          [](void* module) { ::dlclose(module); }});
    if (!LoadMpegDLL()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& name = fuzzing::InputAsFile(data, size);
    TMpegFileInfo info;
    const bool isMpeg = IsMpegFile(name);
    if (GetMpegFileInfoEx(name, info, true, nullptr, nullptr, 0) && !isMpeg) std::abort();
    return 0;
}
