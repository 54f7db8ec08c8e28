/*
 * Checks how one running instance is found and handed a post by a later start. TInstanceLock
 * decides who is the instance, THandoverServer listens on a socket named after its random token,
 * and PostHandover connects to that socket and waits for the answer. The tests cover other
 * processes, dead sockets, silent peers and the folder's permissions. The second fixture leaves
 * the folder to be chosen from the environment, where the first passes it in.
 */
#include "platform/instance/instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>

#include "support/handover_serving.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

class InstanceTest : public velmaro::testing::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // Only named here, not created: the lock and the server have to make the folder
        // themselves, with private permissions.
        dir_ = root_ / "run";
    }

    // Waits (bounded) until the server's socket is readable, then takes posts.
    static int receive(THandoverServer& s) {
        pollfd p{s.fd(), POLLIN, 0};
        ::poll(&p, 1, 2000);
        return s.ReceivePosts();
    }
    fs::path dir_;
};

}  // namespace

TEST_F(InstanceTest, OnlyOneLockHolderAtATimeAndReleaseLetsTheNextIn) {
    // Both locks live in one process, so the exclusion has to work between objects and not just
    // between processes.
    TInstanceLock first(dir_), second(dir_);
    ASSERT_TRUE(first.TryAcquire());
    EXPECT_FALSE(second.TryAcquire());
    first.Release();
    EXPECT_TRUE(second.TryAcquire());
}

TEST_F(InstanceTest, TheLockHeldByAnotherProcessRefusesUsUntilThatProcessEnds) {
    int ready[2], stop[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(stop), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TInstanceLock lock(dir_);
        // The child reports its result and then blocks on the second pipe, so the lock is surely
        // held while the parent tries.
        char c = lock.TryAcquire() ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(stop[0], &c, 1);
        ::_exit(0);  // ends without releasing: the kernel drops the lock
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    TInstanceLock lock(dir_);
    EXPECT_FALSE(lock.TryAcquire());
    (void)!::write(stop[1], "x", 1);
    ::waitpid(child, nullptr, 0);
    // The child has been waited for above; before its end the lock could still be held and this
    // would fail at random.
    EXPECT_TRUE(lock.TryAcquire());
    for (int fd : {ready[0], ready[1], stop[0], stop[1]}) ::close(fd);
}

TEST_F(InstanceTest, APostReachesTheListeningInstance) {
    THandoverServer server(dir_);
    ASSERT_TRUE(server.Listen());
    EXPECT_TRUE(IsValidInstanceToken(server.Token()));
    int connected = 0;
    // PostHandover does not return true until the post is answered, so something has to serve the
    // socket while this thread is inside the call.
    velmaro::testing::HandoverServing serving(server);
    EXPECT_TRUE(PostHandover(server.Token(), dir_, [&] { ++connected; }));
    EXPECT_EQ(connected, 1);
    EXPECT_TRUE(PostHandover(server.Token(), dir_));
    // Both posts count, the one with a callback and the one without; nothing is left over for the
    // next call.
    EXPECT_EQ(serving.Stop(), 2);
    EXPECT_EQ(server.ReceivePosts(), 0);
}

TEST_F(InstanceTest, TheSocketAndItsFolderArePrivate) {
    THandoverServer server(dir_);
    ASSERT_TRUE(server.Listen());
    struct stat st{};
    ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir_ / (server.Token() + ".sock")).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InstanceTest, AFolderOthersCanEnterIsTightenedFirst) {
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::all);
    TInstanceLock lock(dir_);
    ASSERT_TRUE(lock.TryAcquire());
    struct stat st{};
    ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
    // Only the bits of group and others are tested: a folder that began open to all must end with
    // none of them.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(InstanceTest, PostingFailsWithoutALiveInstance) {
    std::string token;
    {
        // The inner scope destroys the server, which removes its socket; the token is copied out
        // to try the address afterwards.
        THandoverServer server(dir_);
        ASSERT_TRUE(server.Listen());
        token = server.Token();
    }
    int connected = 0;
    EXPECT_FALSE(PostHandover(token, dir_, [&] { ++connected; }));  // closed: the socket is gone

    // A socket file left behind by a player that crashed refuses the connection.
    fs::path stale = dir_ / (token + ".sock");
    // Binding creates the socket file and closing does not remove it. With nobody listening the
    // connect is refused, so the callback does not run and connected stays 0.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    EXPECT_FALSE(PostHandover(token, dir_, [&] { ++connected; }));
    EXPECT_EQ(connected, 0);
}

TEST_F(InstanceTest, APostThatIsNeverAnsweredFailsSoTheStartKeepsItsFile) {
    // A listener that takes the connection but never reads it: a player
    // stuck, or one that dropped the post.
    THandoverServer server(dir_);
    // The kernel completes connections for a listening socket even if nobody accepts them, so the
    // callback runs once and then the 50 ms for the answer run out.
    ASSERT_TRUE(server.Listen());
    int connected = 0;
    EXPECT_FALSE(PostHandover(server.Token(), dir_, [&] { ++connected; }, std::chrono::milliseconds(50)));
    EXPECT_EQ(connected, 1);
}

TEST_F(InstanceTest, SilentConnectionsNeverHoldUpARealPost) {
    THandoverServer server(dir_);
    ASSERT_TRUE(server.Listen());
    const fs::path sock = dir_ / (server.Token() + ".sock");
    auto connectSilently = [&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, sock.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    };
    std::vector<int> silent;
    // Four more than the server may hold, to show that the limit applies and not the number of
    // callers.
    for (size_t i = 0; i < THandoverServer::kMaxPendingPosts + 4; ++i) silent.push_back(connectSilently());
    // Time is passed in by hand, so the deadline further down can be crossed without sleeping.
    const auto now = THandoverServer::Clock::now();
    EXPECT_EQ(server.ReceivePosts(now), 0);  // returns at once, holding only a bounded number
    EXPECT_EQ(server.PendingConnections(), THandoverServer::kMaxPendingPosts);

    // A post half sent is kept until the rest comes.
    int slow = connectSilently();
    // The message arrives in two pieces, "WM_" and "USER" with its newline. The first read must
    // give 0 and keep the piece; the second completes the post, although silent connections had
    // already filled the limit.
    ASSERT_EQ(::write(slow, "WM_", 3), 3);
    EXPECT_EQ(receive(server), 0);
    ASSERT_EQ(::write(slow, "USER\n", 5), 5);
    EXPECT_EQ(server.ReceivePosts(now), 1);
    ::close(slow);

    // Past their deadline the silent ones are dropped.
    EXPECT_GT(server.PendingConnections(), 0u);
    // One millisecond past the deadline, counted from the same now, clears whatever is still
    // silent.
    server.ReceivePosts(now + THandoverServer::kPostDeadline + std::chrono::milliseconds(1));
    EXPECT_EQ(server.PendingConnections(), 0u);
    for (int fd : silent) ::close(fd);
}

TEST_F(InstanceTest, ListeningRemovesTheSocketsOfInstancesThatDied) {
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::owner_all);
    // The name has to be a valid token plus ".sock", the form a real instance leaves.
    const fs::path stale = dir_ / (NewInstanceToken() + ".sock");
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // a crash leaves the file
    THandoverServer live(dir_);
    ASSERT_TRUE(live.Listen());
    // The second server cleans the folder while the first still listens, so it has to tell a dead
    // socket from a live one by more than its name.
    THandoverServer next(dir_);
    ASSERT_TRUE(next.Listen());
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(dir_ / (live.Token() + ".sock"))) << "a live instance's socket stays";
}

TEST_F(InstanceTest, AConnectionWithoutTheMessageIsNotAPost) {
    THandoverServer server(dir_);
    ASSERT_TRUE(server.Listen());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir_ / (server.Token() + ".sock")).c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // It ends with a newline like a real message, so the refusal comes from the content and not
    // from an unfinished line.
    ASSERT_EQ(::write(fd, "HELLO!!!\n", 9), 9);
    ::close(fd);
    EXPECT_EQ(receive(server), 0);
}

// A token is 16 to 64 lowercase hexadecimal digits: 15 and 65 characters fail, and so do capitals.
// Since the token becomes part of a file name, dots and slashes must not pass, or a post could
// reach outside the folder.
TEST(InstanceToken, OnlyHexadecimalTokensOfSensibleLengthPass) {
    struct Case {
        std::string token;
        bool valid;
    };
    const Case cases[] = {
        {NewInstanceToken(), true},
        {"0123456789abcdef", true},
        {std::string(64, 'a'), true},
        {"0", false},
        {"", false},
        {"0123456789abcde", false},
        {std::string(65, 'a'), false},
        {"0123456789ABCDEF", false},
        {"../../../etc/passwd/aaaa", false},
        {"0123456789abcdef/", false},
        {"12345678", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidInstanceToken(c.token), c.valid) << c.token;
    EXPECT_NE(NewInstanceToken(), NewInstanceToken());
    EXPECT_EQ(NewInstanceToken().size(), 32u);
    // The check is also made inside PostHandover, so callers need not validate a token first.
    EXPECT_FALSE(PostHandover("../../etc/x", "/tmp"));
}

namespace {

// Points XDG_RUNTIME_DIR, XDG_STATE_HOME and TMPDIR into a folder of the test.
class InstanceRuntime : public velmaro::testing::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // The tests set this variable directly with setenv, so its old value is kept here for
        // TearDown to restore.
        env_.Keep("XDG_RUNTIME_DIR");
        fs::create_directories(root_ / "tmp");
        env_.Set("XDG_STATE_HOME", (root_ / "state").c_str());
        env_.Set("TMPDIR", (root_ / "tmp").c_str());
    }
    void TearDown() override {
        env_.Restore();
        // The owner's rights are given back before the base class cleans up, since removing
        // entries needs write access to the folder.
        fs::permissions(root_, fs::perms::owner_all);
        TempFolderTest::TearDown();
    }
    velmaro::testing::TScopedEnv env_;
};

}  // namespace

TEST_F(InstanceRuntime, UsesTheUsersOwnRuntimeFolder) {
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    EXPECT_EQ(InstanceRuntimeDirectory(), root_ / "velmaro");
}

// The cases run in order on the same folders, and each must fall back to the same private folder
// under TMPDIR.
TEST_F(InstanceRuntime, AFolderThatIsNotTheUsersOwnGivesWayToAPrivateOneThatLaterStartsFindAgain) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    const fs::path shared = root_ / "shared", elsewhere = root_ / "elsewhere";
    const Case cases[] = {
        {"unset", [] { ::unsetenv("XDG_RUNTIME_DIR"); }},
        {"relative", [] { ::setenv("XDG_RUNTIME_DIR", "relative", 1); }},
        {"writable by others",
         [&] {
             fs::create_directories(shared);
             fs::permissions(shared, fs::perms::all);
             ::setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
         }},
        {"a link planted in its place",
         [&] {
             fs::create_directories(elsewhere);
             // Here the runtime folder itself is acceptable, but the "velmaro" entry in it is a
             // link and must not be followed.
             fs::create_directory_symlink(elsewhere, root_ / "velmaro");
             ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        const fs::path dir = InstanceRuntimeDirectory();
        ASSERT_FALSE(dir.empty());
        EXPECT_EQ(dir.parent_path(), root_ / "tmp");
        EXPECT_NE(dir.filename(), "velmaro-" + std::to_string(::getuid())) << "a name others could take first";
        struct stat st{};
        // lstat looks at the entry itself, so a link to a folder would not count as a folder.
        ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(InstanceRuntimeDirectory(), dir) << "a second start must find the first";
    }
    // Four cases with two lookups each leave a single folder, so later lookups reused the first
    // one.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "tmp"), fs::directory_iterator()), 1);
}

// A lock that cannot be made is told apart from one that another holds: the
// first leaves no instance to wait for.
TEST_F(InstanceRuntime, WithoutAPrivateFolderTheLockIsUnavailableRatherThanHeldElsewhere) {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", (root_ / "missing").c_str(), 1);
    // Without an argument the lock takes the runtime folder; with no XDG_RUNTIME_DIR and a missing
    // TMPDIR there is none to be had.
    TInstanceLock none;
    EXPECT_FALSE(none.TryAcquire());
    EXPECT_TRUE(none.Unavailable());

    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    TInstanceLock first, second;
    ASSERT_TRUE(first.TryAcquire());
    EXPECT_FALSE(first.Unavailable());
    // Refused because first holds it, which must not be reported as unavailable.
    EXPECT_FALSE(second.TryAcquire());
    EXPECT_FALSE(second.Unavailable());
    // Once there is a folder, the same lock finds the holder.
    EXPECT_FALSE(none.TryAcquire());
    // The failure is not remembered: the retry looks for the folder again and now meets the lock
    // of first.
    EXPECT_FALSE(none.Unavailable());
}
