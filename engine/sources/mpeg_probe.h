#pragma once
// Whether a named file is MPEG audio the decoder library accepts, and what its
// file-information record holds, without a chain component. Each call uses a
// decoder handle of its own, made and freed inside the call; nothing raises,
// every failure is false. Main thread (the library may show a message box
// when it first loads).
//
// A RIFF WAVE file answers from its format tag alone (0x50 MPEG, 0x55 MPEG
// Layer-3), so a PCM wave file never reaches the library.
#include <cstdint>
#include <string>

#include "engine/sources/mpeg_dll.h"

namespace velmaro {

bool IsMpegFileEx(const std::string& name, MpegDecodeCallback callback, void* user, uint8_t mode);
bool IsMpegFile(const std::string& name);
// With scan, a record without a bit rate is completed by scanning the file,
// unless a ".scn" file lies beside it.
bool GetMpegFileInfoEx(const std::string& name, TMpegFileInfo& info, bool scan, MpegDecodeCallback callback,
                       void* user, uint8_t mode);
bool GetMpegFileInfoCB(const std::string& name, TMpegFileInfo& info, MpegDecodeCallback callback, void* user,
                       uint8_t mode);
bool GetMpegFileInfo(const std::string& name, TMpegFileInfo& info);

}  // namespace velmaro
