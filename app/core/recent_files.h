#pragma once
// The nine most recently loaded files, newest first, kept in the settings
// store as "MRUD1" .. "MRUD9". Paths are compared exactly (file names on this
// system are case-sensitive) and kept whole. Main thread only.
#include <array>
#include <optional>
#include <string>

namespace velmaro {

inline constexpr int kRecentFileCount = 9;
using TRecentList = std::array<std::string, kRecentFileCount>;  // [0] is "MRUD1"; "" for a missing value

// Where the list lives. The program uses the settings store; tests a fake.
class IRecentStore {
public:
    virtual ~IRecentStore() = default;
    // nullopt when the settings key does not exist.
    virtual std::optional<TRecentList> Read() = 0;
    // Writes all nine values at once; false when the store refused them.
    virtual bool Write(const TRecentList& list) = 0;
};

class TRegistryRecentStore : public IRecentStore {
public:
    std::optional<TRecentList> Read() override;
    bool Write(const TRecentList& list) override;
};

// Puts path at the top, shifting the others down (the ninth drops out).
// Returns false, leaving the list alone, when path is empty or already in it.
bool PutOnTop(TRecentList& list, const std::string& path);

// The menu caption of item k (1 .. 9): "&k path".
std::string RecentCaption(int k, const std::string& path);

}  // namespace velmaro
