/*
 * Reads, checks, writes and applies the player's settings. ReadSettings lays the stored values
 * over those already in the structure, keeping the name of a refused one, and treats an empty
 * "Scheme" mark as a first run. WriteSettings stores the values and sets that mark. ApplySettings
 * hands the structure to the devices, volume wheel and colours, and ReloadSettings chains reading
 * and applying, joining the refusals of both.
 */
#include "app/core/settings.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "app/core/registry_values.h"
#include "platform/registry/registry.h"

namespace velmaro {

bool IsValidNumBuffers(int32_t n) { return n >= 2 && n <= 500; }
// With the largest count, 500 buffers of 1 MiB make 524288000 bytes, which still fits an int32_t.
bool IsValidBufferSize(int32_t n) { return n >= 32 && n <= 1024 * 1024; }
bool IsValidCallBackMode(int32_t m) { return m >= kCBWindow && m <= kCBThread; }
bool IsValidVolume(int32_t v) { return v >= 0 && v <= 32768; }

bool IsValidDeviceID(int32_t id, const TSettingsEnvironment& env) {
    // -1 is the wave mapper; the -2 that the preferences window gives for no selection is refused
    // here.
    if (id < -1) return false;
    // Without a known device count any id from -1 up passes; with a count of 2 the valid ids are
    // -1, 0 and 1.
    return !env.OutputDeviceCount || id < *env.OutputDeviceCount;
}

bool IsPlaceOnScreen(int32_t left, int32_t top, const TSettingsEnvironment& env) {
    // With no work areas to compare against, any place is accepted.
    if (env.WorkAreas.empty()) return true;
    const int64_t w = std::max<int32_t>(env.WindowWidth, 1), h = std::max<int32_t>(env.WindowHeight, 1);
    // At least 32 by 32 pixels must be visible, or the whole extent of a smaller window.
    const int64_t needW = std::min<int64_t>(w, 32), needH = std::min<int64_t>(h, 32);
    for (const auto& a : env.WorkAreas) {
        // The sums are made in 64 bits so that extreme stored places cannot overflow. In an area
        // 1920 wide starting at 0, a 300 wide window at left 1900 overlaps by 20 and fails, while
        // at 1880 it overlaps by 40 and passes.
        const int64_t x0 = std::max<int64_t>(left, a.Left), x1 = std::min<int64_t>(int64_t(left) + w, int64_t(a.Left) + a.Width);
        const int64_t y0 = std::max<int64_t>(top, a.Top), y1 = std::min<int64_t>(int64_t(top) + h, int64_t(a.Top) + a.Height);
        // One area must show enough by itself; parts on two screens are not added up.
        if (x1 - x0 >= needW && y1 - y0 >= needH) return true;
    }
    return false;
}

namespace {

int32_t readInt(const char* name, int32_t current) {
    TVariant v;
    // The current value is the default, so a missing value or one of another type comes back as
    // the current one.
    ReadFromRegistry(HKEY_CURRENT_USER, kSettingsKey, name, v, TVariant(current));
    const int32_t* i = v.get_if<int32_t>();
    return i ? *i : current;
}

// Takes the stored value when valid; else keeps target and notes the name.
template <class Valid>
void take(const char* name, int32_t& target, Valid valid, std::vector<std::string>& refused) {
    const int32_t stored = readInt(name, target);
    if (valid(stored)) target = stored;
    else refused.emplace_back(name);
}

}  // namespace

TReadSettingsResult ReadSettings(TPlayerSettings& s, const TSettingsEnvironment& env, const std::string& windowToken,
                                 const std::filesystem::path& schemeFolder) {
    TReadSettingsResult result;
    if (!windowToken.empty()) SaveToRegistry(HKEY_CURRENT_USER, kSettingsKey, "WH", TVariant(windowToken));
    // Set before the read below, so a missing "CD_Volume" gives this value and not the one in use.
    s.CDVolume = 16384;

    TVariant mark;
    ReadFromRegistry(HKEY_CURRENT_USER, kSettingsKey, "Scheme", mark, TVariant(s.SchemeMark));
    if (const std::string* m = mark.get_if<std::string>()) s.SchemeMark = m->substr(0, 255);

    // The mark already in the structure served as the default above, so this holds only when
    // neither it nor the store has one. The other stored values are not read in this case.
    if (s.SchemeMark.empty()) {
        result.FirstRun = true;
        s.Colors = LoadColors(schemeFolder, "");
        ClaimFileAssociations();
        return result;
    }

    auto& refused = result.Refused;
    take("Buffers", s.NumBuffers, IsValidNumBuffers, refused);
    take("BufferSize", s.BufferSize, IsValidBufferSize, refused);
    // A device that no longer exists would refuse every Play, and nothing in
    // the program could change it back: the default device stands in.
    if (const int32_t id = readInt("DeviceID", s.DeviceID); IsValidDeviceID(id, env)) {
        s.DeviceID = id;
    } else {
        // The name is still reported as refused although a usable device was put in.
        s.DeviceID = -1;
        refused.emplace_back("DeviceID");
    }
    take("CBMode", s.CallBackMode, IsValidCallBackMode, refused);

    // The place is one value in two parts: both are taken or neither.
    const int32_t left = readInt("Left", s.SavedLeft), top = readInt("Top", s.SavedTop);
    constexpr int32_t lo = std::numeric_limits<int16_t>::min(), hi = std::numeric_limits<int16_t>::max();
    // The range test must come before the casts to int16_t: 40000 would otherwise turn into
    // -25536.
    if (left >= lo && left <= hi && top >= lo && top <= hi && IsPlaceOnScreen(left, top, env)) {
        s.SavedLeft = int16_t(left);
        s.SavedTop = int16_t(top);
    } else {
        refused.emplace_back("Left");
        refused.emplace_back("Top");
    }

    take("File_Volume", s.FileVolume, IsValidVolume, refused);
    take("CD_Volume", s.CDVolume, IsValidVolume, refused);
    for (int k = 1; k <= kColorCount; ++k) {
        const std::string name = "Col" + std::to_string(k);
        // Colours are masked and never refused; "Col1" belongs to element 0.
        s.Colors[size_t(k - 1)] = readInt(name.c_str(), s.Colors[size_t(k - 1)]) & kColorMask;
    }
    return result;
}

// The window's place comes from the arguments, not from SavedLeft and SavedTop.
void WriteSettings(const TPlayerSettings& s, int32_t windowLeft, int32_t windowTop) {
    TRegistryBatch batch(HKEY_CURRENT_USER);
    auto put = [](const std::string& name, const TVariant& v) { SaveToRegistry(HKEY_CURRENT_USER, kSettingsKey, name, v); };
    put("Left", windowLeft);
    put("Top", windowTop);
    put("Buffers", s.NumBuffers);
    put("BufferSize", s.BufferSize);
    put("DeviceID", s.DeviceID);
    put("CBMode", s.CallBackMode);
    put("File_Volume", s.FileVolume);
    put("CD_Volume", s.CDVolume);
    for (int k = 1; k <= kColorCount; ++k) put("Col" + std::to_string(k), s.Colors[size_t(k - 1)]);
    // Makes the next ReadSettings take the stored values instead of starting as on a first run.
    put("Scheme", "Y");
}

void ClaimFileAssociations() {
    TRegistryBatch batch(HKEY_CLASSES_ROOT);
    for (const char* ext : kAssociatedExtensions) {
        try {
            TRegistry reg(HKEY_CLASSES_ROOT);
            if (!reg.OpenKey(ext, true)) continue;
            // A default value that is not a string is left alone rather than lost.
            const std::string previous = reg.ReadString("");
            // Keeps the earlier owner under "old" before it is replaced. When the class is already
            // ours this is skipped, so claiming again does not overwrite "old" with our own name.
            if (previous != kAssociationClass) reg.WriteString("old", previous);
            reg.WriteString("", kAssociationClass);
        } catch (...) {
            // The extension is skipped; the others are still claimed.
        }
    }
}

std::vector<TRefusal> ApplyGuarded(const std::vector<std::pair<std::string, std::function<void()>>>& steps) {
    std::vector<TRefusal> failed;
    // Steps run in the given order, and a failing one does not stop those after it.
    for (const auto& [name, step] : steps) {
        try {
            step();
        } catch (const std::exception& e) {
            failed.push_back({name, e.what()});
        } catch (...) {
            failed.push_back({name, {}});
        }
    }
    return failed;
}

std::vector<TRefusal> ApplySettings(TPlayerSettings& s, const TSettingsTargets& t) {
    std::vector<TRefusal> refused;
    // The devices go first; their refusals are only returned, so the volume and colours are still
    // applied.
    if (t.Devices) refused = t.Devices(s);
    if (t.VolumeWheel) t.VolumeWheel(s.FileVolume);
    if (t.Colors) t.Colors();
    return refused;
}

TReadSettingsResult ReloadSettings(TPlayerSettings& s, const TSettingsEnvironment& env, const std::string& windowToken,
                                   const std::filesystem::path& schemeFolder, const TSettingsTargets& targets) {
    TReadSettingsResult result = ReadSettings(s, env, windowToken, schemeFolder);
    // Only the names are kept, and a setting refused both on reading and by its device appears
    // twice.
    for (const TRefusal& r : ApplySettings(s, targets)) result.Refused.push_back(r.Name);
    return result;
}

}  // namespace velmaro
