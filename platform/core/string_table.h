#pragma once
// The component string table. Component message n is string 28000 + n.
#include <string>

namespace velmaro {

inline constexpr int kComponentStringBase = 28000;

// The component messages by name; a message's number in the table is
// kComponentStringBase plus its value. LoadCompStr takes only these, so a
// caller cannot pass a bare number.
enum TCompMsg : int {
    kMsgUnknown = 6,
    kMsgNoDisc = 30,
    kMsgNewArtist = 31,
    kMsgNewTitle = 32,
    kMsgTrack = 33,
    kMsgUnableToLoad = 40,
    kMsgPropertyWhileOpen = 60,
    kMsgInvalidDeviceId = 61,
    kMsgInvalidWaveFormat = 62,
    kMsgNoHeaderMemory = 64,
    kMsgCannotPlayFormat = 70,
    kMsgCannotStartDevice = 80,
    kMsgFillError = 81,
    kMsgUnknownError = 86,
    kMsgCannotRecordFormat = 87,
    kMsgCannotCreateThread = 88,
    kMsgBadWaveFormat = 89,
    kMsgReadError = 130,
    kMsgInvalidFile = 133,
    kMsgIOBuffer = 137,
    kMsgOpenError = 138,
    kMsgCreateError = 139,
    kMsgSeekError = 147,
    kMsgNoRecordingDevice = 160,
    kMsgNoPlayingDevice = 161,
    kMsgCannotOpenDevice = 162,
    kMsgCannotCloseDevice = 163,
};

// The string with the given resource number; empty when there is none.
std::string LoadResStr(int id);

// Component message n (string 28000 + n).
inline std::string LoadCompStr(TCompMsg n) { return LoadResStr(kComponentStringBase + n); }

}  // namespace velmaro
