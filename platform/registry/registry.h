#pragma once
// The settings store that stands in for the registry: keys holding typed named
// values, one file per root under $XDG_CONFIG_HOME/Velmaro/registry.
//
// Every change is a read-modify-write of the whole file under an exclusive
// flock on a lock file beside it: the file is read again after the lock is
// taken (when it changed on disk), the change is merged in, and the result is
// written to a temporary file that is flushed, renamed over the old one, and
// the folder flushed. So two processes writing at once lose neither value, a
// reader (which takes no lock) always sees a whole file, and a crash leaves
// either the old file or the new one. Temporary files left by a writer that
// died are removed by the next writer (platform/core/replace_file.h).
//
// The parsed file is kept per process and read again only when the file on
// disk is another one (inode, size or time changed), so reads cost a stat.
// A TRegistryBatch makes several changes one write.
//
// A file with lines that do not parse is copied aside as "<file>.bad-<time>"
// before it is first rewritten, and the store says once which file it was and
// where the copy is. A store that cannot be written says so once. Both go
// through the notice handler (standard error unless one is installed).
//
// The class root is the store's own: nothing here touches the desktop's file
// associations.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace velmaro {

using HKEY = uint32_t;
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;
inline constexpr HKEY HKEY_PERFORMANCE_DATA = 0x80000004u;
inline constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;
inline constexpr HKEY HKEY_DYN_DATA = 0x80000006u;

// A fixed-point amount: the stored integer is the value times 10000.
struct TCurrency {
    int64_t scaled = 0;
    friend bool operator==(const TCurrency&, const TCurrency&) = default;
};

// Days since 30 December 1899, the fraction being the time of day.
struct TDateTime {
    double days = 0;
    friend bool operator==(const TDateTime&, const TDateTime&) = default;
};

enum TRegDataType { rdUnknown, rdString, rdInteger, rdBool, rdFloat, rdCurrency, rdDateTime };

using TRegValue = std::variant<std::string, int32_t, bool, double, TCurrency, TDateTime>;

class ERegistryException : public std::runtime_error {
public:
    explicit ERegistryException(const std::string& m) : std::runtime_error(m) {}
};

// The folder that holds the store's files: the override when one is set, else
// $XDG_CONFIG_HOME/Velmaro/registry (~/.config when the variable is unset or
// not absolute).
std::filesystem::path RegistryDirectory();
// Tests and tools point the store elsewhere; an empty path drops the override.
void SetRegistryDirectory(const std::filesystem::path& dir);
// The file that holds root's keys.
std::filesystem::path RegistryFileFor(HKEY root);

// Key names are compared without regard to ASCII case, as are value names;
// "\" separates the levels of a key. The empty value name is the key's
// default value.
class TRegistry {
public:
    explicit TRegistry(HKEY root = HKEY_CURRENT_USER);

    HKEY RootKey() const { return root_; }
    void SetRootKey(HKEY root);

    // Opens key (relative to the open key unless it begins with "\").
    // Returns false when it does not exist and canCreate is false, or when it
    // cannot be created.
    bool OpenKey(const std::string& key, bool canCreate);
    void CloseKey();
    const std::string& CurrentPath() const { return current_; }
    bool HasCurrentKey() const { return open_; }

    bool KeyExists(const std::string& key) const;
    // Removes key with its values and subkeys.
    bool DeleteKey(const std::string& key);

    // The calls below work on the open key.
    bool ValueExists(const std::string& name) const;
    TRegDataType GetDataType(const std::string& name) const;
    std::vector<std::string> GetValueNames() const;
    bool DeleteValue(const std::string& name);

    // Throw ERegistryException when the value cannot be written.
    void WriteString(const std::string& name, const std::string& value);
    void WriteInteger(const std::string& name, int32_t value);
    void WriteBool(const std::string& name, bool value);
    void WriteFloat(const std::string& name, double value);
    void WriteCurrency(const std::string& name, TCurrency value);
    void WriteDateTime(const std::string& name, TDateTime value);

    // A value of another type throws ERegistryException. A missing value reads
    // as "" for strings and throws for every other type.
    std::string ReadString(const std::string& name) const;
    int32_t ReadInteger(const std::string& name) const;
    bool ReadBool(const std::string& name) const;
    double ReadFloat(const std::string& name) const;
    TCurrency ReadCurrency(const std::string& name) const;
    TDateTime ReadDateTime(const std::string& name) const;

    std::optional<TRegValue> ReadValue(const std::string& name) const;
    void WriteValue(const std::string& name, const TRegValue& value);

private:
    std::string resolve(const std::string& key) const;
    const TRegValue& valueOfType(const std::string& name, TRegDataType t) const;

    HKEY root_;
    bool open_ = false;
    std::string current_;
    mutable std::optional<TRegValue> scratch_;
};

// Collects every change made on this thread to root's store (through
// TRegistry or SaveToRegistry) while it lives and writes them as one: one
// lock, one temporary file, one flush, one rename. Reads on this thread see
// the changes at once. A batch begun while another of the same root is open
// joins it. Main thread (or whichever thread owns the changes).
class TRegistryBatch {
public:
    explicit TRegistryBatch(HKEY root = HKEY_CURRENT_USER);
    // Commits when Commit was not called; never throws.
    ~TRegistryBatch();
    TRegistryBatch(const TRegistryBatch&) = delete;
    TRegistryBatch& operator=(const TRegistryBatch&) = delete;

    // Writes what was collected (nothing when nothing changed). False when the
    // store could not be written; the file then stays as it was. A joined
    // batch leaves the writing to the outer one and returns true.
    bool Commit();

private:
    bool outer_ = false;
    bool done_ = false;
};

// Receives the store's notices to the user (a damaged file set aside, a store
// that cannot be written): a damaged file once for each copy set aside, an
// unwritable store once per file and process. Any thread. An
// empty handler restores the default, standard error.
using RegistryNoticeHandler = std::function<void(const std::string& text)>;
RegistryNoticeHandler SetRegistryNoticeHandler(RegistryNoticeHandler h);

// The store's text format, exposed for tests and the fuzz target. Lines that do
// not parse are skipped; damagedLines (when given) receives how many there
// were, a last line without its line end counting as one (the file was cut).
struct TRegKeyData {
    std::string path;
    std::vector<std::pair<std::string, TRegValue>> values;
};
std::vector<TRegKeyData> ParseRegistryText(const std::string& text, size_t* damagedLines = nullptr);
std::string FormatRegistryText(const std::vector<TRegKeyData>& keys);

}  // namespace velmaro
