#pragma once
// The player's settings in the store: the output device's buffers, device and
// callback mode, the main window's place, the two volumes and the colour
// table, with the "Scheme" marker that tells a first run.
//
// The values are plain fields here. ReadSettings validates each stored value
// on its own before it takes it (a refused one keeps the current value and the
// others are still read); ApplySettings puts the result in force in the
// devices and the windows, each value under its own guard.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/color_scheme.h"

namespace velmaro {

inline constexpr char kSettingsKey[] = "Software\\Quellmor\\Velmaro\\2.0";
// The class name the association writes as each extension's default value.
inline constexpr char kAssociationClass[] = "Velmaro";
inline constexpr std::array<const char*, 7> kAssociatedExtensions = {".wav", ".mp2", ".mp3", ".l2",
                                                                     ".l3",  ".atx", ".m3u"};

// The callback modes of the output device, as stored in "CBMode".
enum TSettingsCBMode : int32_t { kCBWindow = 0, kCBCallback = 1, kCBThread = 2 };

struct TPlayerSettings {
    std::string SchemeMark;  // the "Scheme" value last read; empty: never saved
    int32_t NumBuffers = 132;
    int32_t BufferSize = 2048;
    int32_t DeviceID = -1;  // -1: the system's default device (the wave mapper)
    int32_t CallBackMode = kCBThread;
    int16_t SavedLeft = 0;  // 0: no place stored
    int16_t SavedTop = 0;
    int32_t FileVolume = 16384;  // 0 .. 32768
    int32_t CDVolume = 16384;
    TColorTable Colors = BuiltInColors();
};

struct TScreenRect {
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
};

// What stored values are checked against.
struct TSettingsEnvironment {
    std::optional<int32_t> OutputDeviceCount;  // unknown: any id from -1 up passes; a
                                               // stored id that fails reads as -1
    std::vector<TScreenRect> WorkAreas;        // none known: any place passes
    int32_t WindowWidth = 0, WindowHeight = 0;
};

bool IsValidNumBuffers(int32_t n);   // 2 .. 500, the output device's range
bool IsValidBufferSize(int32_t n);   // 32 bytes .. 1 MiB
bool IsValidCallBackMode(int32_t m);  // 0 .. 2
bool IsValidVolume(int32_t v);       // 0 .. 32768
bool IsValidDeviceID(int32_t id, const TSettingsEnvironment& env);
// A window of the environment's size at (left, top) shows at least a 32 x 32
// pixel corner (or all of itself, when smaller) on some work area.
bool IsPlaceOnScreen(int32_t left, int32_t top, const TSettingsEnvironment& env);

struct TReadSettingsResult {
    bool FirstRun = false;
    std::vector<std::string> Refused;  // names of stored values that were not taken
};

// Writes "WH" := windowToken (when not empty), then reads the stored values
// over settings, each default being its current value. On a first run (no
// "Scheme") the colours come from the scheme "" in schemeFolder (normally the
// built-in table) and the file extensions are claimed; nothing else changes.
TReadSettingsResult ReadSettings(TPlayerSettings& settings, const TSettingsEnvironment& env,
                                 const std::string& windowToken, const std::filesystem::path& schemeFolder);

// Stores every value (the place given is the window's current one) and
// "Scheme" := "Y", all in one write of the store. Never reports an error.
void WriteSettings(const TPlayerSettings& settings, int32_t windowLeft, int32_t windowTop);

// The first run's association in the store's class root: each extension's
// default value becomes "Velmaro", the value it had before going to "old"
// unless it already was "Velmaro". Keys that cannot be made are skipped.
void ClaimFileAssociations();

// A value that was not taken, with the reason its taker gave.
struct TRefusal {
    std::string Name;
    std::string Message;
    bool operator==(const TRefusal&) const = default;
};

// Runs each step under its own guard. Returns the steps that threw, with
// their messages; the steps after them still run.
std::vector<TRefusal> ApplyGuarded(const std::vector<std::pair<std::string, std::function<void()>>>& steps);

// Where settings take effect. An empty target is skipped.
struct TSettingsTargets {
    // The audio chain: takes each value under its own guard, then writes back
    // the values its devices kept, so that what is saved is what plays.
    std::function<std::vector<TRefusal>(TPlayerSettings&)> Devices;
    std::function<void(int32_t)> VolumeWheel;
    // Every window repaints from settings.Colors.
    std::function<void()> Colors;
};

// Puts settings in force: the devices, the volume wheel, the colours. The
// start-up, the preferences' Apply and their way back to the stored values
// all go through here.
std::vector<TRefusal> ApplySettings(TPlayerSettings& settings, const TSettingsTargets& targets);

// ReadSettings, then ApplySettings. The refusals of both are in Refused.
TReadSettingsResult ReloadSettings(TPlayerSettings& settings, const TSettingsEnvironment& env,
                                   const std::string& windowToken, const std::filesystem::path& schemeFolder,
                                   const TSettingsTargets& targets);

}  // namespace velmaro
