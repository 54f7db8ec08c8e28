/*
 * Works on one settings key of the current user to pass a file from a second start to the running
 * player. The second start reads the token and posts to its owner, the owner reads the parameter
 * back, and on closing it gives up the token.
 */
#include "app/core/handover.h"

#include "app/core/settings.h"
#include "platform/instance/instance.h"
#include "platform/registry/registry.h"

namespace velmaro {

namespace {
std::string readString(TRegistry& reg, const char* name) {
    try {
        return reg.ReadString(name);
    } catch (const ERegistryException&) {
        return {};  // a value of another type counts as none
    }
}
}  // namespace

bool HandOverToRunningInstance(const std::string& param, const std::filesystem::path& runtimeDir) {
    TRegistry reg(HKEY_CURRENT_USER);
    if (!reg.OpenKey(kSettingsKey, false)) return false;
    const std::string token = readString(reg, "WH");
    if (!IsValidInstanceToken(token)) return false;
    // The write is handed over as a callback, so PostHandover decides when it happens relative to
    // the post.
    return PostHandover(token, runtimeDir, [&] { reg.WriteString("Param", param); });
}

std::string ReadHandedOverParam() {
    TRegistry reg(HKEY_CURRENT_USER);
    if (!reg.OpenKey(kSettingsKey, false)) return {};
    return readString(reg, "Param");
}

void ReleaseInstanceToken(const std::string& token) {
    try {
        TRegistry reg(HKEY_CURRENT_USER);
        if (!reg.OpenKey(kSettingsKey, false)) return;
        // The type is checked first, so a value that is not a string is left untouched.
        if (reg.GetDataType("WH") == rdString && reg.ReadString("WH") == token) reg.WriteString("WH", "0");
    } catch (...) {
        // Closing never fails on the store.
    }
}

}  // namespace velmaro
