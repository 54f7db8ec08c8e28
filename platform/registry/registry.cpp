/*
 * Keeps typed named values in one text file per root and serves them from a per-process parsed
 * copy. A TRegistry call first turns its key into a normalised path; reads then go through
 * withKeys and changes through modify, both of which use the thread's open batch for that root if
 * there is one and otherwise the cached file. A change is a function on a KeyTable, so commit can
 * run it against whatever the file holds once the lock is taken, then format and replace the file.
 * Locks nest in one order: the file's flock, then g_cacheMutex, then g_dirMutex. Notices go out
 * after the first two are released.
 */
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/core/replace_file.h"

namespace velmaro {
namespace fs = std::filesystem;

namespace {

// Guards g_dirOverride. It may be taken while g_cacheMutex is held (withKeys works out the file
// name under that lock), so code holding this one must not go on to take g_cacheMutex.
std::mutex g_dirMutex;
fs::path g_dirOverride;

// Folds A to Z only and ignores the locale, so bytes of 0x80 and above, such as UTF-8 sequences,
// must match exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool hasControlChar(const std::string& s) {
    // The loop variable is unsigned because a signed char would make bytes of 0x80 and above
    // negative, and they would then pass for control characters.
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
    // The last part has no backslash after it to trigger the flush. A key of nothing but
    // backslashes gives "", the root level.
    flush();
    return out;
}

// key equals prefix or lies below it.
bool isAtOrBelow(const std::string& key, const std::string& prefix) {
    if (prefix.empty()) return true;
    if (key.size() < prefix.size()) return false;
    if (!sameName(key.substr(0, prefix.size()), prefix)) return false;
    // The character after the prefix must be a separator. With prefix "App", "app\x" matches
    // because key[3] is a backslash, while "Apple" has 'l' there and does not.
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
        // A root outside the named ones shares the current user's name, and so its file.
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
                // Other control characters become two hex digits, 0x1f giving \x1f (1 from the
                // high four bits, f from the low), so a value can't break out of its line. Bytes
                // of 0x80 and above go out unchanged.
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
    // On failure pos and out are left wherever reading stopped, so a caller must not use them
    // after false.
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
                // Exactly two digits are taken, as appendQuoted writes them: \x41 gives 4 * 16 + 1
                // = 65. The bounds test keeps both lookups inside the line.
                if (pos + 2 > line.size()) return false;
                int h = hexDigit(line[pos]), l = hexDigit(line[pos + 1]);
                if (h < 0 || l < 0) return false;
                out += char(h * 16 + l);
                pos += 2;
                break;
            }
            // An unknown escape fails the whole line, which then counts as damaged instead of
            // being read as something else.
            default: return false;
        }
    }
    return false;
}

template <class T>
bool parseNumber(std::string_view s, T& v) {
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The number has to fill the whole text: "12x" stops early and fails, and 2147483648 is out of
    // range for an int32_t and fails too.
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

template <class T>
std::string numberText(T v) {
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // so floats and dates survive a save and a load. 64 bytes is ample for that and for any 64-bit
    // integer.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Reads what payloadText writes, so the type tags of the two must stay in step. The payload runs
// from pos to the end of the line, and anything left over after it makes the line invalid.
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
    // One overload per alternative of TRegValue. The bool one matters: without it a bool would
    // promote to int32_t and come back as an integer. An amount of 12.5 is held as 125000 and
    // written as "cur:125000".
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

std::string fold(const std::string& s) {
    std::string o(s);
    for (char& c : o) c = lower(c);
    return o;
}

// The keys of one file with an index over key paths and, per key, over value
// names, so that merging a change or parsing a file costs the same per value
// however many values the file holds.
class KeyTable {
public:
    const std::vector<TRegKeyData>& keys() const { return keys_; }
    // Empties keys_ but leaves the indexes as they were, so the table must not be used afterwards.
    std::vector<TRegKeyData> release() { return std::move(keys_); }

    // The pointer goes into keys_ and is good only until the table next changes.
    const TRegKeyData* find(const std::string& path) const {
        auto it = keyIndex_.find(fold(path));
        return it == keyIndex_.end() ? nullptr : &keys_[it->second];
    }
    size_t findOrAdd(const std::string& path) {
        // keys_.size() is read before the push, so a new key gets the position it is about to
        // take. An existing key keeps its position and the spelling it was first given. keys_ and
        // valueIndex_ must grow together.
        auto [it, added] = keyIndex_.try_emplace(fold(path), keys_.size());
        if (added) {
            keys_.push_back({path, {}});
            valueIndex_.emplace_back();
        }
        return it->second;
    }
    void setValue(size_t key, const std::string& name, TRegValue v) {
        // A repeated name replaces the value in place, keeping its position and first spelling; a
        // new one is appended.
        auto [it, added] = valueIndex_[key].try_emplace(fold(name), keys_[key].values.size());
        if (added) keys_[key].values.emplace_back(name, std::move(v));
        else keys_[key].values[it->second].second = std::move(v);
    }
    const TRegValue* value(const std::string& path, const std::string& name) const {
        auto k = keyIndex_.find(fold(path));
        if (k == keyIndex_.end()) return nullptr;
        const auto& idx = valueIndex_[k->second];
        auto v = idx.find(fold(name));
        return v == idx.end() ? nullptr : &keys_[k->second].values[v->second].second;
    }
    // A key can exist only as a parent: with just "A\B" stored, find("A") misses and the scan
    // finds the child. The scan visits the whole table when there is no match.
    bool anyAtOrBelow(const std::string& path) const {
        if (find(path)) return true;
        for (const auto& k : keys_)
            if (isAtOrBelow(k.path, path)) return true;
        return false;
    }
    // Removals are rare: they rebuild the indexes.
    template <class Pred>
    size_t eraseKeys(Pred pred) {
        size_t n = std::erase_if(keys_, pred);
        // Erasing moves later keys down, so the stored positions would point at the wrong entries
        // without this.
        if (n) reindex();
        return n;
    }
    bool eraseValue(const std::string& path, const std::string& name) {
        auto k = keyIndex_.find(fold(path));
        if (k == keyIndex_.end()) return false;
        auto& values = keys_[k->second].values;
        // The key itself stays, even when this was its last value.
        if (std::erase_if(values, [&](const auto& p) { return sameName(p.first, name); }) == 0) return false;
        reindex();
        return true;
    }

private:
    void reindex() {
        keyIndex_.clear();
        valueIndex_.assign(keys_.size(), {});
        for (size_t i = 0; i < keys_.size(); ++i) {
            keyIndex_.emplace(fold(keys_[i].path), i);
            for (size_t j = 0; j < keys_[i].values.size(); ++j)
                valueIndex_[i].emplace(fold(keys_[i].values[j].first), j);
        }
    }

    // Keys and values stay in the order they were added, which is also the order they are written
    // in.
    std::vector<TRegKeyData> keys_;
    // Folded path to position in keys_.
    std::unordered_map<std::string, size_t> keyIndex_;
    // valueIndex_[i] belongs to keys_[i] and maps a folded value name to its position in that
    // key's values.
    std::vector<std::unordered_map<std::string, size_t>> valueIndex_;
};

KeyTable parseText(const std::string& text, size_t* damagedLines) {
    KeyTable table;
    size_t damaged = 0;
    constexpr size_t kNoKey = SIZE_MAX;  // no key line yet, or a damaged one
    size_t cur = kNoKey;
    size_t start = 0;
    std::string line, name;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            // The cut line is still parsed, so its value is kept if it happens to be whole. start
            // then becomes size + 1, which ends the loop.
            end = text.size();
            ++damaged;  // every line the program writes ends with its line end
        }
        line.assign(text, start, end - start);
        start = end + 1;
        // Accepts files saved with CRLF line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // The last bracket closes the line, so a key name may itself contain one: "[a]b]"
            // names the key "a]b".
            size_t close = line.rfind(']');
            // Forgets the previous key before the new one is checked. Otherwise the values under a
            // damaged key line would land in the key above it; as it is, they count as damaged.
            cur = kNoKey;
            std::optional<std::string> path;
            if (close != std::string::npos && close != 0) path = normaliseKey(line.substr(1, close - 1));
            if (!path) {
                ++damaged;
                continue;
            }
            cur = table.findOrAdd(*path);
            continue;
        }
        name.clear();
        size_t pos = 0;
        bool ok = cur != kNoKey;
        // A bare @ stands for the empty name. A value really named "@" is written in quotes, so
        // the two can't be confused.
        if (ok && line[0] == '@') pos = 1;
        else if (ok) ok = readQuoted(line, pos, name);
        ok = ok && pos < line.size() && line[pos] == '=';
        // The first colon after the equals sign ends the type, so colons within a string are left
        // alone. In "a"=str:"x:y" pos is 3 and colon is 7, which gives the 3-character type str
        // and a payload from position 8.
        size_t colon = ok ? line.find(':', pos + 1) : std::string::npos;
        std::optional<TRegValue> v;
        if (colon != std::string::npos)
            v = parsePayload(std::string_view(line.data() + pos + 1, colon - pos - 1), line, colon + 1);
        // When a name occurs twice under a key, the later line wins.
        if (v) table.setValue(cur, name, std::move(*v));
        else ++damaged;
    }
    if (damagedLines) *damagedLines = damaged;
    return table;
}

// ---- notices ---------------------------------------------------------------

std::mutex g_noticeMutex;
RegistryNoticeHandler g_noticeHandler;

void notice(const std::string& text) {
    RegistryNoticeHandler h;
    {
        std::lock_guard lk(g_noticeMutex);
        // The handler is copied out and called without the mutex, so it may itself call
        // SetRegistryNoticeHandler without deadlock.
        h = g_noticeHandler;
    }
    if (h) h(text);
    else std::fprintf(stderr, "Velmaro: %s\n", text.c_str());
}

// ---- the files -------------------------------------------------------------

// Which file a parse came from: a rename of a new file changes the inode, an
// edit in place the size or the time.
struct FileIdentity {
    // False, with the other fields zero, stands for a file that is absent or not a regular one.
    // Two such identities compare equal, so a missing file is not opened again on each read.
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    static FileIdentity of(const struct stat& st) {
        return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    }
    bool operator==(const FileIdentity& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

FileIdentity identityOf(const fs::path& file) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return FileIdentity::of(st);
}

// One store file as this process last read it.
struct CachedFile {
    // Tells an entry never read from one read while the file was absent, since both have the
    // default identity.
    bool loaded = false;
    FileIdentity identity;
    KeyTable table;
    bool damaged = false;
    // Never reset, which limits the notice to one per file in this process.
    bool toldUnwritable = false;
};

// Guards every CachedFile. Taken for each read and around each write (inside
// the file's flock), never while calling out.
std::mutex g_cacheMutex;
std::unordered_map<std::string, CachedFile> g_cache;

// Caller holds g_cacheMutex. Reads the file again when it is not the one
// parsed last.
CachedFile& current(const fs::path& file) {
    // References to unordered_map elements survive a rehash and entries are never removed, so the
    // reference stays valid. Its contents may change as soon as the mutex is released.
    CachedFile& c = g_cache[file.string()];
    const FileIdentity now = identityOf(file);
    if (c.loaded && now == c.identity) return c;
    c.loaded = true;
    // Cleared before the open, so a file that exists but can't be opened leaves an empty table and
    // an identity that won't match, and the next call tries again.
    c.identity = {};
    c.table = KeyTable();
    c.damaged = false;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return c;
    struct stat st{};
    std::string text;
    // The identity comes from the descriptor read, so that a file replaced
    // meanwhile is read again next time rather than taken for this one.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[65536];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            text.append(buf, size_t(n));
        }
        c.identity = FileIdentity::of(st);
        size_t damaged = 0;
        c.table = parseText(text, &damaged);
        c.damaged = damaged > 0;
    }
    ::close(fd);
    return c;
}

// Writes data over file; identity receives the new file's. errno tells why
// on failure. Temporary files that writers which died left in the folder go
// first.
bool replaceFile(const fs::path& file, const std::string& data, FileIdentity& identity) {
    struct stat st{};
    if (!ReplaceFile(file, data, {}, &st)) return false;
    identity = FileIdentity::of(st);
    return true;
}

std::string utcStamp() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// Keeps the damaged file under a name of its own before it is replaced: a
// second link to it, so the rename that follows cannot touch the copy.
std::optional<fs::path> setAside(const fs::path& file) {
    const std::string base = file.string() + ".bad-" + utcStamp();
    for (int n = 1; n < 100; ++n) {
        // The first try uses the plain name, later ones add -2 to -99, for several copies made
        // within the same second.
        fs::path copy = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
        if (::link(file.c_str(), copy.c_str()) == 0) return copy;
        if (errno == EEXIST) continue;
        std::error_code ec;
        // Reached when linking fails for another reason, such as a file system without hard links.
        // copy_file without options refuses to overwrite, so an earlier copy is not lost.
        if (fs::copy_file(file, copy, ec)) return copy;
        if (ec != std::errc::file_exists) return std::nullopt;
    }
    return std::nullopt;
}

bool ensureDirectory(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    fs::create_directories(dir, ec);
    if (ec) {
        // commit reports the reason from errno, so the error code is passed on that way.
        errno = ec.value();
        return false;
    }
    // Applies only to a folder made just now; one that was there already keeps its permissions.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    return true;
}

// Holds the root's lock file exclusively for its lifetime.
class WriteLock {
public:
    explicit WriteLock(const fs::path& file) {
        if (!ensureDirectory(file.parent_path())) return;
        fs::path lock = file;
        // The lock is on a file of its own because each write renames a new file over the store. A
        // lock on the store file would stay with the old inode, and the next writer would lock a
        // different one. The suffix joins the name: X.reg gives X.reg.lock.
        lock += ".lock";
        fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                // close may overwrite errno, and the caller needs the reason flock failed.
                int err = errno;
                ::close(fd_);
                fd_ = -1;
                errno = err;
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

// A change to a file's keys; returns whether it changed anything. Changes
// capture their arguments by value: a batch replays them on the file as it
// is when the batch is written.
using Change = std::function<bool(KeyTable&)>;

// Applies changes to file as it is under its lock and writes the result once.
bool commit(const fs::path& file, const std::vector<Change>& changes) {
    if (changes.empty()) return true;
    std::string told;
    bool ok = true;
    {
        // The flock comes before g_cacheMutex, so waiting for another process doesn't hold up this
        // process's readers. current runs only after it, which makes the table the changes are
        // merged into the latest one.
        WriteLock lock(file);
        // Saved at once, before later calls change it. It has a meaning only when the lock is not
        // held.
        int err = errno;
        std::lock_guard lk(g_cacheMutex);
        CachedFile& c = current(file);
        if (lock.held()) {
            // The changes run on a copy, so a failed write leaves the cached table as the file has
            // it.
            KeyTable next = c.table;
            bool changed = false;
            // The call stands on the left of || so that it runs each time; the other way round,
            // every change after the first effective one would be skipped.
            for (const auto& ch : changes) changed = ch(next) || changed;
            if (!changed) return true;
            std::optional<fs::path> copy;
            // Has to come before the replacement, after which the damaged contents are no longer
            // under this name.
            if (c.damaged && c.identity.exists) copy = setAside(file);
            FileIdentity identity;
            ok = replaceFile(file, FormatRegistryText(next.keys()), identity);
            err = errno;
            if (ok) {
                if (c.damaged) {
                    told = "The settings file \"" + file.string() + "\" was damaged; what could be read is kept. " +
                           (copy ? "The damaged file was saved as \"" + copy->string() + "\"."
                                 : std::string("It could not be copied aside."));
                }
                c.table = std::move(next);
                // Recording the new file's identity lets the next read use this table instead of
                // parsing what was just written.
                c.identity = identity;
                c.damaged = false;
            }
        } else {
            ok = false;
        }
        if (!ok && !c.toldUnwritable) {
            c.toldUnwritable = true;
            told = "The settings cannot be saved to \"" + file.string() + "\": " + std::strerror(err) + ".";
        }
    }
    // Both locks are released by now, so a handler may use the store. Called inside the block, a
    // handler that read a setting would deadlock on g_cacheMutex.
    if (!told.empty()) notice(told);
    return ok;
}

// The open batch of this thread, if any.
struct BatchState {
    HKEY root;
    // Fixed when the batch begins, so a later SetRegistryDirectory doesn't move its writes.
    fs::path file;
    // A private copy with the batch's changes applied, used only for this thread's reads. It is
    // not what gets written.
    KeyTable working;
    std::vector<Change> changes;
    int depth = 1;
};
// One batch per thread, which is why its state needs no lock.
thread_local std::unique_ptr<BatchState> t_batch;

BatchState* batchFor(HKEY root) { return t_batch && t_batch->root == root ? t_batch.get() : nullptr; }

// Runs change on the current contents of root's file (under the lock, and
// written at once; or in the open batch of this thread).
bool modify(HKEY root, Change change) {
    if (BatchState* b = batchFor(root)) {
        // The change runs on the working copy now and is recorded for replay only if it had an
        // effect there. True here does not mean saved; that is known when the batch commits.
        if (change(b->working)) b->changes.push_back(std::move(change));
        return true;
    }
    return commit(RegistryFileFor(root), {std::move(change)});
}

// Runs read on root's keys as this thread sees them.
template <class F>
auto withKeys(HKEY root, F&& read) {
    if (BatchState* b = batchFor(root)) return read(std::as_const(b->working));
    // read runs with this non-recursive mutex held, so it must not call back into the store, and
    // it must return copies, since another thread may reload the table once the lock is gone.
    std::lock_guard lk(g_cacheMutex);
    return read(std::as_const(current(RegistryFileFor(root)).table));
}

}  // namespace

// ---- text format (public) --------------------------------------------------

std::vector<TRegKeyData> ParseRegistryText(const std::string& text, size_t* damagedLines) {
    return parseText(text, damagedLines).release();
}

std::string FormatRegistryText(const std::vector<TRegKeyData>& keys) {
    std::string out = "# Velmaro settings store. Written by the program; keep one value a line.\n";
    for (const auto& k : keys) {
        out += '\n';
        // The path goes out unquoted, which works because normaliseKey refuses control characters
        // and parseText looks for the last bracket.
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

// ---- batches and notices -----------------------------------------------------

TRegistryBatch::TRegistryBatch(HKEY root) {
    if (BatchState* b = batchFor(root)) {
        ++b->depth;
        return;
    }
    if (t_batch) return;  // another root's batch is open: changes here go straight through
    outer_ = true;
    auto b = std::make_unique<BatchState>();
    b->root = root;
    b->file = RegistryFileFor(root);
    {
        std::lock_guard lk(g_cacheMutex);
        b->working = current(b->file).table;
    }
    // Installed last, so an exception while the file is read leaves no half-built batch on the
    // thread.
    t_batch = std::move(b);
}

TRegistryBatch::~TRegistryBatch() {
    // A destructor that let an exception out would end the program. The result is dropped here, so
    // a caller who needs to know whether the write worked has to call Commit.
    try {
        Commit();
    } catch (...) {
    }
}

bool TRegistryBatch::Commit() {
    // A second call does nothing, as when the destructor follows an explicit Commit.
    if (done_) return true;
    done_ = true;
    if (!outer_) {
        if (t_batch) --t_batch->depth;
        return true;
    }
    // The batch is taken off the thread before writing, so a notice handler that uses the store
    // during commit sees the store itself and not a batch being closed.
    std::unique_ptr<BatchState> b = std::move(t_batch);
    // Replays the changes on the file as it is now instead of writing the working copy, so values
    // saved by other processes since the batch began are kept.
    return commit(b->file, b->changes);
}

RegistryNoticeHandler SetRegistryNoticeHandler(RegistryNoticeHandler h) {
    std::lock_guard lk(g_noticeMutex);
    // Leaves the previous handler in h, so the caller can put it back later.
    std::swap(h, g_noticeHandler);
    return h;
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
        // With HOME unset or empty the store goes under /tmp/.config.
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
    // The open path belongs to the old root, so it must not carry over to the new one.
    CloseKey();
    root_ = root;
}

std::string TRegistry::resolve(const std::string& key) const {
    // With "A\B" open, "C" becomes "A\B\C", while "\C" stays as it is and normaliseKey then drops
    // the backslash. An empty key is not joined either and names the root level.
    if (open_ && !key.empty() && key[0] != '\\' && !current_.empty()) return current_ + "\\" + key;
    return key;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    auto path = normaliseKey(resolve(key));
    if (!path) return false;
    // The path is already resolved, and the backslash stops KeyExists from resolving it again.
    // With "A" open, opening "B" would otherwise test "A\A\B".
    if (!KeyExists("\\" + *path)) {
        if (!canCreate) return false;
        const std::string p = *path;
        bool ok = modify(root_, [p](KeyTable& t) {
            // Checked again because another process may have made the key between the test above
            // and the lock. Only the full path is added, not its parents, which KeyExists finds
            // through their child.
            if (t.find(p)) return false;
            t.findOrAdd(p);
            return true;
        });
        if (!ok) return false;
    }
    // Set only on success, so a failed open leaves the previous key open.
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
    // The root level exists even when the file is missing or empty.
    if (path->empty()) return true;
    return withKeys(root_, [&](const KeyTable& t) { return t.anyAtOrBelow(*path); });
}

bool TRegistry::DeleteKey(const std::string& key) {
    auto path = normaliseKey(resolve(key));
    // The root level can't be deleted; as a prefix the empty path would match every key.
    if (!path || path->empty()) return false;
    if (!KeyExists("\\" + *path)) return false;
    const std::string p = *path;
    bool ok = modify(root_, [p](KeyTable& t) {
        return t.eraseKeys([&](const TRegKeyData& k) { return isAtOrBelow(k.path, p); }) > 0;
    });
    // Closes the open key when it went with the deleted branch. Otherwise the next WriteValue
    // would make it again.
    if (ok && open_ && isAtOrBelow(current_, p)) CloseKey();
    return ok;
}

std::optional<TRegValue> TRegistry::ReadValue(const std::string& name) const {
    if (!open_) return std::nullopt;
    return withKeys(root_, [&](const KeyTable& t) -> std::optional<TRegValue> {
        // Returns a copy, because the pointer is good only while withKeys is running.
        if (const TRegValue* v = t.value(current_, name)) return *v;
        return std::nullopt;
    });
}

bool TRegistry::ValueExists(const std::string& name) const { return ReadValue(name).has_value(); }

TRegDataType TRegistry::GetDataType(const std::string& name) const {
    auto v = ReadValue(name);
    if (!v) return rdUnknown;
    // Relies on TRegDataType listing the types in the order of TRegValue's alternatives, one later
    // because of rdUnknown: a string has index 0 and gives 1, TDateTime has index 5 and gives 6.
    // Adding or moving a type means changing both.
    return TRegDataType(v->index() + 1);
}

std::vector<std::string> TRegistry::GetValueNames() const {
    std::vector<std::string> names;
    if (!open_) return names;
    withKeys(root_, [&](const KeyTable& t) {
        if (const TRegKeyData* k = t.find(current_))
            for (const auto& [n, v] : k->values) names.push_back(n);
        return 0;
    });
    return names;
}

bool TRegistry::DeleteValue(const std::string& name) {
    // Needed because modify also returns true when the change did nothing.
    if (!ValueExists(name)) return false;
    const std::string path = current_;
    return modify(root_, [path, name](KeyTable& t) { return t.eraseValue(path, name); });
}

void TRegistry::WriteValue(const std::string& name, const TRegValue& value) {
    // With no key open there is no path to write to, and current_ being empty would otherwise name
    // the root level.
    if (!open_) throw ERegistryException("Failed to set data for '" + name + "'");
    // A key deleted by another process since it was opened is made again, as
    // a write to an open key handle would still land.
    bool ok = modify(root_, [path = current_, name, value](KeyTable& t) {
        const size_t k = t.findOrAdd(path);
        // An equal value reports no change, which spares a write of the file. The type counts too,
        // so integer 1 over bool true is written. A key just added has no values, so it can't be
        // lost this way.
        if (const TRegValue* old = t.value(path, name); old && *old == value) return false;
        t.setValue(k, name, value);
        return true;
    });
    // Within a batch this is not reached for a write that fails later; that shows in the result of
    // the batch's Commit.
    if (!ok) throw ERegistryException("Failed to set data for '" + name + "'");
}

void TRegistry::WriteString(const std::string& n, const std::string& v) { WriteValue(n, v); }
void TRegistry::WriteInteger(const std::string& n, int32_t v) { WriteValue(n, v); }
void TRegistry::WriteBool(const std::string& n, bool v) { WriteValue(n, v); }
void TRegistry::WriteFloat(const std::string& n, double v) { WriteValue(n, v); }
void TRegistry::WriteCurrency(const std::string& n, TCurrency v) { WriteValue(n, v); }
void TRegistry::WriteDateTime(const std::string& n, TDateTime v) { WriteValue(n, v); }

const TRegValue& TRegistry::valueOfType(const std::string& name, TRegDataType t) const {
    // The value is kept in a member so that a reference to it can be returned. The next typed read
    // on this object overwrites it, so callers copy at once, and one object must not be read from
    // two threads together.
    scratch_ = ReadValue(name);
    if (!scratch_ || TRegDataType(scratch_->index() + 1) != t)
        throw ERegistryException("Invalid data type for '" + name + "'");
    return *scratch_;
}

std::string TRegistry::ReadString(const std::string& name) const {
    // Also covers the case of no open key, which reads as "". The other typed reads throw then,
    // since valueOfType finds nothing.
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
