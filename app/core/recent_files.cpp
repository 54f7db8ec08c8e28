#include "app/core/recent_files.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/core/settings.h"
#include "platform/registry/registry.h"

namespace velmaro {
namespace {

std::string valueName(int k) { return "MRUD" + std::to_string(k); }

// All of a key's values in one write of the store, so that a crash between
// two of them can never leave the list with an entry twice.
bool writeStringBatch(const std::string& key, const std::vector<std::pair<std::string, std::string>>& values) {
    try {
        TRegistryBatch batch(HKEY_CURRENT_USER);
        TRegistry reg(HKEY_CURRENT_USER);
        if (!reg.OpenKey(key, true)) return false;
        for (const auto& [name, value] : values) reg.WriteString(name, value);
        return batch.Commit();
    } catch (const ERegistryException&) {
        return false;
    }
}

}  // namespace

std::optional<TRecentList> TRegistryRecentStore::Read() {
    TRegistry reg(HKEY_CURRENT_USER);
    if (!reg.OpenKey(kSettingsKey, false)) return std::nullopt;
    TRecentList list;
    for (int k = 1; k <= kRecentFileCount; ++k) {
        try {
            list[k - 1] = reg.ReadString(valueName(k));
        } catch (const ERegistryException&) {
            // A value of another type counts as empty.
        }
    }
    return list;
}

bool TRegistryRecentStore::Write(const TRecentList& list) {
    std::vector<std::pair<std::string, std::string>> values;
    for (int k = 1; k <= kRecentFileCount; ++k) values.emplace_back(valueName(k), list[k - 1]);
    return writeStringBatch(kSettingsKey, values);
}

bool PutOnTop(TRecentList& list, const std::string& path) {
    if (path.empty() || std::find(list.begin(), list.end(), path) != list.end()) return false;
    std::move_backward(list.begin(), list.end() - 1, list.end());
    list[0] = path;
    return true;
}

std::string RecentCaption(int k, const std::string& path) { return "&" + std::to_string(k) + " " + path; }

}  // namespace velmaro
