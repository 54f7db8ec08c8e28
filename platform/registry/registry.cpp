#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace velmaro {
namespace fs = std::filesystem;

namespace {

std::mutex g_dirMutex;
fs::path g_dirOverride;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool hasControlChar(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// "a\\b\" -> "a\b": levels without empty parts. nullopt for a name the file
// format cannot hold.
std::optional<std::string> normaliseKey(const std::string& key) {
    if (hasControlChar(key)) return std::nullopt;
    std::string out, part;
    auto flush = [&] {
        if (part.empty()) return;
        if (!out.empty()) out += '\\';
        out += part;
        part.clear();
    };
    for (char c : key) {
        if (c == '\\') flush();
        else part += c;
    }
    flush();
    return out;
}

// key equals prefix or lies below it.
bool isAtOrBelow(const std::string& key, const std::string& prefix) {
    if (prefix.empty()) return true;
    if (key.size() < prefix.size()) return false;
    if (!sameName(key.substr(0, prefix.size()), prefix)) return false;
    return key.size() == prefix.size() || key[prefix.size()] == '\\';
}

const char* rootName(HKEY root) {
    switch (root) {
        case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
        case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
        case HKEY_USERS: return "HKEY_USERS";
        case HKEY_PERFORMANCE_DATA: return "HKEY_PERFORMANCE_DATA";
        case HKEY_CURRENT_CONFIG: return "HKEY_CURRENT_CONFIG";
        case HKEY_DYN_DATA: return "HKEY_DYN_DATA";
        default: return "HKEY_CURRENT_USER";
    }
}

// ---- text format -----------------------------------------------------------

void appendQuoted(std::string& out, const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\x";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += char(c);
                }
        }
    }
    out += '"';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted string at line[pos] (which must be '"'); pos ends after the
// closing quote.
bool readQuoted(const std::string& line, size_t& pos, std::string& out) {
    if (pos >= line.size() || line[pos] != '"') return false;
    ++pos;
    out.clear();
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"') return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= line.size()) return false;
        char e = line[pos++];
        switch (e) {
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'x': {
                if (pos + 2 > line.size()) return false;
                int h = hexDigit(line[pos]), l = hexDigit(line[pos + 1]);
                if (h < 0 || l < 0) return false;
                out += char(h * 16 + l);
                pos += 2;
                break;
            }
            default: return false;
        }
    }
    return false;
}

template <class T>
bool parseNumber(std::string_view s, T& v) {
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

template <class T>
std::string numberText(T v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::optional<TRegValue> parsePayload(std::string_view type, const std::string& line, size_t pos) {
    std::string_view rest(line.data() + pos, line.size() - pos);
    if (type == "str") {
        std::string s;
        size_t p = pos;
        if (!readQuoted(line, p, s) || p != line.size()) return std::nullopt;
        return TRegValue(std::move(s));
    }
    if (type == "int") {
        int32_t v;
        if (parseNumber(rest, v)) return TRegValue(v);
    } else if (type == "bool") {
        if (rest == "0") return TRegValue(false);
        if (rest == "1") return TRegValue(true);
    } else if (type == "float") {
        double v;
        if (parseNumber(rest, v)) return TRegValue(v);
    } else if (type == "cur") {
        int64_t v;
        if (parseNumber(rest, v)) return TRegValue(TCurrency{v});
    } else if (type == "date") {
        double v;
        if (parseNumber(rest, v)) return TRegValue(TDateTime{v});
    }
    return std::nullopt;
}

std::string payloadText(const TRegValue& v) {
    struct V {
        std::string operator()(const std::string& s) const {
            std::string o = "str:";
            appendQuoted(o, s);
            return o;
        }
        std::string operator()(int32_t i) const { return "int:" + numberText(i); }
        std::string operator()(bool b) const { return b ? "bool:1" : "bool:0"; }
        std::string operator()(double d) const { return "float:" + numberText(d); }
        std::string operator()(TCurrency c) const { return "cur:" + numberText(c.scaled); }
        std::string operator()(TDateTime d) const { return "date:" + numberText(d.days); }
    };
    return std::visit(V{}, v);
}

TRegKeyData* findKey(std::vector<TRegKeyData>& keys, const std::string& path) {
    for (auto& k : keys)
        if (sameName(k.path, path)) return &k;
    return nullptr;
}

void setValue(TRegKeyData& key, const std::string& name, TRegValue v) {
    for (auto& [n, val] : key.values) {
        if (sameName(n, name)) {
            val = std::move(v);
            return;
        }
    }
    key.values.emplace_back(name, std::move(v));
}

// ---- the files -------------------------------------------------------------

std::vector<TRegKeyData> loadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ParseRegistryText(ss.str());
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool replaceFile(const fs::path& file, const std::string& data) {
    static std::atomic<unsigned> counter{0};
    fs::path tmp = file.parent_path() /
                   ("." + file.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
                    std::to_string(counter++));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmp.c_str(), file.c_str()) == 0) return true;
    ::unlink(tmp.c_str());
    return false;
}

bool ensureDirectory(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    fs::create_directories(dir, ec);
    if (ec) return false;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    return true;
}

// Holds the root's lock file exclusively for its lifetime.
class WriteLock {
public:
    explicit WriteLock(const fs::path& file) {
        if (!ensureDirectory(file.parent_path())) return;
        fs::path lock = file;
        lock += ".lock";
        fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~WriteLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the flock
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Runs change on the current contents of root's file under the lock and
// writes the result when change returns true.
template <class F>
bool modify(HKEY root, F&& change) {
    const fs::path file = RegistryFileFor(root);
    WriteLock lock(file);
    if (!lock.held()) return false;
    auto keys = loadFile(file);
    if (!change(keys)) return true;
    return replaceFile(file, FormatRegistryText(keys));
}

}  // namespace

// ---- text format (public) --------------------------------------------------

std::vector<TRegKeyData> ParseRegistryText(const std::string& text) {
    std::vector<TRegKeyData> keys;
    TRegKeyData* cur = nullptr;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t close = line.rfind(']');
            cur = nullptr;
            if (close == std::string::npos || close == 0) continue;
            auto path = normaliseKey(line.substr(1, close - 1));
            if (!path) continue;
            cur = findKey(keys, *path);
            if (!cur) {
                keys.push_back({*path, {}});
                cur = &keys.back();
            }
            continue;
        }
        if (!cur) continue;
        std::string name;
        size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else if (!readQuoted(line, pos, name)) {
            continue;
        }
        if (pos >= line.size() || line[pos] != '=') continue;
        size_t colon = line.find(':', pos + 1);
        if (colon == std::string::npos) continue;
        std::string_view type(line.data() + pos + 1, colon - pos - 1);
        if (auto v = parsePayload(type, line, colon + 1)) setValue(*cur, name, std::move(*v));
    }
    return keys;
}

std::string FormatRegistryText(const std::vector<TRegKeyData>& keys) {
    std::string out = "# Velmaro settings store. Written by the program; keep one value a line.\n";
    for (const auto& k : keys) {
        out += '\n';
        out += '[' + k.path + "]\n";
        for (const auto& [name, v] : k.values) {
            if (name.empty()) out += '@';
            else appendQuoted(out, name);
            out += '=';
            out += payloadText(v);
            out += '\n';
        }
    }
    return out;
}

// ---- locations ---------------------------------------------------------------

fs::path RegistryDirectory() {
    {
        std::lock_guard lk(g_dirMutex);
        if (!g_dirOverride.empty()) return g_dirOverride;
    }
    // A relative XDG value is ignored, as the desktop base-directory rules say.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home && *home ? home : "/tmp") / ".config";
    }
    return base / "Velmaro" / "registry";
}

void SetRegistryDirectory(const fs::path& dir) {
    std::lock_guard lk(g_dirMutex);
    g_dirOverride = dir;
}

fs::path RegistryFileFor(HKEY root) { return RegistryDirectory() / (std::string(rootName(root)) + ".reg"); }

// ---- TRegistry ---------------------------------------------------------------

TRegistry::TRegistry(HKEY root) : root_(root) {}

void TRegistry::SetRootKey(HKEY root) {
    CloseKey();
    root_ = root;
}

std::string TRegistry::resolve(const std::string& key) const {
    if (open_ && !key.empty() && key[0] != '\\' && !current_.empty()) return current_ + "\\" + key;
    return key;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    auto path = normaliseKey(resolve(key));
    if (!path) return false;
    if (!KeyExists("\\" + *path)) {
        if (!canCreate) return false;
        const std::string p = *path;
        bool ok = modify(root_, [&](std::vector<TRegKeyData>& keys) {
            if (findKey(keys, p)) return false;
            keys.push_back({p, {}});
            return true;
        });
        if (!ok) return false;
    }
    current_ = *path;
    open_ = true;
    return true;
}

void TRegistry::CloseKey() {
    open_ = false;
    current_.clear();
}

bool TRegistry::KeyExists(const std::string& key) const {
    auto path = normaliseKey(resolve(key));
    if (!path) return false;
    if (path->empty()) return true;
    for (const auto& k : loadFile(RegistryFileFor(root_)))
        if (isAtOrBelow(k.path, *path)) return true;
    return false;
}

bool TRegistry::DeleteKey(const std::string& key) {
    auto path = normaliseKey(resolve(key));
    if (!path || path->empty()) return false;
    bool found = false;
    bool ok = modify(root_, [&](std::vector<TRegKeyData>& keys) {
        auto n = std::erase_if(keys, [&](const TRegKeyData& k) { return isAtOrBelow(k.path, *path); });
        found = n > 0;
        return found;
    });
    if (ok && found && open_ && isAtOrBelow(current_, *path)) CloseKey();
    return ok && found;
}

std::optional<TRegValue> TRegistry::ReadValue(const std::string& name) const {
    if (!open_) return std::nullopt;
    auto keys = loadFile(RegistryFileFor(root_));
    const TRegKeyData* k = findKey(keys, current_);
    if (!k) return std::nullopt;
    for (const auto& [n, v] : k->values)
        if (sameName(n, name)) return v;
    return std::nullopt;
}

bool TRegistry::ValueExists(const std::string& name) const { return ReadValue(name).has_value(); }

TRegDataType TRegistry::GetDataType(const std::string& name) const {
    auto v = ReadValue(name);
    if (!v) return rdUnknown;
    return TRegDataType(v->index() + 1);
}

std::vector<std::string> TRegistry::GetValueNames() const {
    std::vector<std::string> names;
    if (!open_) return names;
    auto keys = loadFile(RegistryFileFor(root_));
    if (const TRegKeyData* k = findKey(keys, current_))
        for (const auto& [n, v] : k->values) names.push_back(n);
    return names;
}

bool TRegistry::DeleteValue(const std::string& name) {
    if (!open_) return false;
    bool found = false;
    bool ok = modify(root_, [&](std::vector<TRegKeyData>& keys) {
        TRegKeyData* k = findKey(keys, current_);
        if (!k) return false;
        found = std::erase_if(k->values, [&](const auto& p) { return sameName(p.first, name); }) > 0;
        return found;
    });
    return ok && found;
}

void TRegistry::WriteValue(const std::string& name, const TRegValue& value) {
    if (!open_) throw ERegistryException("Failed to set data for '" + name + "'");
    const std::string path = current_;
    // A key deleted by another process since it was opened is made again, as
    // a write to an open key handle would still land.
    bool ok = modify(root_, [&](std::vector<TRegKeyData>& keys) {
        TRegKeyData* k = findKey(keys, path);
        if (!k) {
            keys.push_back({path, {}});
            k = &keys.back();
        }
        setValue(*k, name, value);
        return true;
    });
    if (!ok) throw ERegistryException("Failed to set data for '" + name + "'");
}

void TRegistry::WriteString(const std::string& n, const std::string& v) { WriteValue(n, v); }
void TRegistry::WriteInteger(const std::string& n, int32_t v) { WriteValue(n, v); }
void TRegistry::WriteBool(const std::string& n, bool v) { WriteValue(n, v); }
void TRegistry::WriteFloat(const std::string& n, double v) { WriteValue(n, v); }
void TRegistry::WriteCurrency(const std::string& n, TCurrency v) { WriteValue(n, v); }
void TRegistry::WriteDateTime(const std::string& n, TDateTime v) { WriteValue(n, v); }

const TRegValue& TRegistry::valueOfType(const std::string& name, TRegDataType t) const {
    scratch_ = ReadValue(name);
    if (!scratch_ || TRegDataType(scratch_->index() + 1) != t)
        throw ERegistryException("Invalid data type for '" + name + "'");
    return *scratch_;
}

std::string TRegistry::ReadString(const std::string& name) const {
    if (!ValueExists(name)) return {};
    return std::get<std::string>(valueOfType(name, rdString));
}
int32_t TRegistry::ReadInteger(const std::string& name) const {
    return std::get<int32_t>(valueOfType(name, rdInteger));
}
bool TRegistry::ReadBool(const std::string& name) const { return std::get<bool>(valueOfType(name, rdBool)); }
double TRegistry::ReadFloat(const std::string& name) const {
    return std::get<double>(valueOfType(name, rdFloat));
}
TCurrency TRegistry::ReadCurrency(const std::string& name) const {
    return std::get<TCurrency>(valueOfType(name, rdCurrency));
}
TDateTime TRegistry::ReadDateTime(const std::string& name) const {
    return std::get<TDateTime>(valueOfType(name, rdDateTime));
}

}  // namespace velmaro
