/*
 * Exercises ReplaceFile on a real folder: what the target holds afterwards, which mode it gets and
 * which temporary files survive beside it. The fixture writes and reads whole files under the
 * temporary root and lists the names there, so a test can tell that nothing else was left behind.
 * The last test sets a forked process against a thread; two pipes fix their order, and a flock on
 * the folder decides who goes first.
 */
#include "platform/core/replace_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/temp_folder.h"

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

class ReplaceFileTest : public velmaro::testing::TempFolderTest {
protected:
    void write(const std::string& name, const std::string& data) const {
        std::ofstream(path(name), std::ios::binary) << data;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(root_)) out.insert(e.path().filename().string());
        return out;
    }
};

// Whether a process waits for a flock on the file with this inode.
bool someoneWaitsForLockOn(ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string line;
    // The kernel prints a lock's file as major:minor:inode and a space, so the colon and the space
    // keep inode 12 from matching 112 or 123. A blocked request is told from a held lock by its
    // "->".
    const std::string tail = ":" + std::to_string(inode) + " ";
    while (std::getline(locks, line))
        if (line.find("->") != std::string::npos && line.find(tail) != std::string::npos) return true;
    return false;
}

}  // namespace

// A match needs a leading dot, a name, ".tmp.", digits, a dot and digits up to the end. The name
// itself may hold dots and spaces, as in ".a list.m3u.tmp.1.23".
TEST(ReplaceFileTemporary, OnlyTheWritersOwnPatternCounts) {
    const struct {
        const char* name;
        bool temporary;
    } cases[] = {
        {".normal.eq0.tmp.4711.0", true},
        {".a list.m3u.tmp.1.23", true},
        {".tmp.1.2", false},  // no name before the mark
        {"normal.eq0.tmp.1.2", false},
        {".normal.eq0.tmp.1", false},
        {".normal.eq0.tmp.1.", false},
        {".normal.eq0.tmp..2", false},
        {".normal.eq0.tmp.x.2", false},
        {".normal.eq0.tmp.1.2.bak", false},
        {".normal.eq0.swp", false},
        {"normal.eq0", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsReplaceFileTemporary(c.name), c.temporary) << c.name;
}

TEST_F(ReplaceFileTest, ReplacesTheFileAndRemovesWhatDeadWritersLeftInTheFolder) {
    write("list.m3u", "old");
    write(".list.m3u.tmp.99999.3", "half");
    // Left by a writer of another target: the clean-up covers the folder, not just the file being
    // replaced.
    write(".normal.eq0.tmp.99998.0", "half");
    write(".list.m3u.tmp.notes", "kept");
    write("list.m3u.tmp.1.2", "kept");
    struct stat st{};
    ASSERT_TRUE(ReplaceFile(path("list.m3u"), "new", {}, &st));
    EXPECT_EQ(read("list.m3u"), "new");
    EXPECT_EQ(st.st_size, 3);
    // The survivors miss the pattern, one by "notes" in place of two numbers, the other by its
    // missing dot.
    EXPECT_EQ(names(), (std::set<std::string>{"list.m3u", ".list.m3u.tmp.notes", "list.m3u.tmp.1.2"}));
}

TEST_F(ReplaceFileTest, TheModeIsExactOrNarrowedByTheUmask) {
    // The umask belongs to the whole process, so it is put back before the checks. With 022, 0666
    // narrows to 0644, while 0664 stays whole because its flag asks for the exact mode.
    const mode_t old = ::umask(022);
    ASSERT_TRUE(ReplaceFile(path("a"), "x", {0666, true}));
    ASSERT_TRUE(ReplaceFile(path("b"), "x", {0664, false}));
    ::umask(old);
    EXPECT_EQ(fs::status(path("a")).permissions(), fs::perms(0644));
    EXPECT_EQ(fs::status(path("b")).permissions(), fs::perms(0664));
}

TEST_F(ReplaceFileTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    fs::create_directory(path("folder"));
    write("folder/x", "x");
    EXPECT_FALSE(ReplaceFile(path("folder"), "data"));  // a folder that is not empty is not replaced
    EXPECT_FALSE(ReplaceFile(path("missing/x"), "data"));
    EXPECT_EQ(names(), std::set<std::string>{"folder"});
    EXPECT_EQ(read("folder/x"), "x");
}

// Another process in the middle of its write holds its temporary file: the
// next writer waits for it instead of taking the file from under it.
TEST_F(ReplaceFileTest, ALiveWritersTemporaryFileIsLeftToIt) {
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit, so it does not run the fixture's teardown on the folder
    // the parent still uses.
    if (child == 0) {
        // A writer of the same kind, caught between making and renaming its file.
        const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
        // The lock is on the folder itself and lasts until the child exits, which is after its
        // rename.
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
        const std::string tmp = path(".other.lst.tmp." + std::to_string(::getpid()) + ".0").string();
        // The unnamed stream closes at the end of this statement, so the data is in the file
        // before the parent hears of it.
        std::ofstream(tmp) << "other";
        char c = 'r';
        if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(3);
        ::_exit(::rename(tmp.c_str(), path("other.lst").c_str()) == 0 ? 0 : 1);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread writer([&] {
        ok = ReplaceFile(path("mine.lst"), "mine");
        done = true;
    });
    // The folder's inode identifies the lock to look for. The loop below also ends on done, so a
    // writer that does not wait fails the check instead of hanging the test.
    struct stat st{};
    ASSERT_EQ(::stat(root_.c_str(), &st), 0);
    while (!done && !someoneWaitsForLockOn(st.st_ino)) std::this_thread::yield();
    EXPECT_FALSE(done);  // it waits for the other writer
    c = 'g';
    ASSERT_EQ(::write(go[1], &c, 1), 1);
    writer.join();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(ok);
    EXPECT_EQ(read("other.lst"), "other");
    EXPECT_EQ(read("mine.lst"), "mine");
    EXPECT_EQ(names(), (std::set<std::string>{"mine.lst", "other.lst"}));
}
