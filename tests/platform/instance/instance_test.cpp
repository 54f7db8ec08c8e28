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

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/velmaro-inst-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        dir_ = root_ / "run";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Waits (bounded) until the server's socket is readable, then takes posts.
    static int receive(THandoverServer& s) {
        pollfd p{s.fd(), POLLIN, 0};
        ::poll(&p, 1, 2000);
        return s.ReceivePosts();
    }
    fs::path root_, dir_;
};

}  // namespace

TEST_F(InstanceTest, OnlyOneLockHolderAtATimeAndReleaseLetsTheNextIn) {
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
    EXPECT_TRUE(lock.TryAcquire());
    for (int fd : {ready[0], ready[1], stop[0], stop[1]}) ::close(fd);
}

TEST_F(InstanceTest, APostReachesTheListeningInstance) {
    THandoverServer server(dir_);
    ASSERT_TRUE(server.Listen());
    EXPECT_TRUE(IsValidInstanceToken(server.Token()));
    int connected = 0;
    EXPECT_TRUE(PostHandover(server.Token(), dir_, [&] { ++connected; }));
    EXPECT_EQ(connected, 1);
    EXPECT_TRUE(PostHandover(server.Token(), dir_));
    EXPECT_EQ(receive(server), 2);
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
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(InstanceTest, PostingFailsWithoutALiveInstance) {
    std::string token;
    {
        THandoverServer server(dir_);
        ASSERT_TRUE(server.Listen());
        token = server.Token();
    }
    int connected = 0;
    EXPECT_FALSE(PostHandover(token, dir_, [&] { ++connected; }));  // closed: the socket is gone

    // A socket file left behind by a player that crashed refuses the connection.
    fs::path stale = dir_ / (token + ".sock");
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    EXPECT_FALSE(PostHandover(token, dir_, [&] { ++connected; }));
    EXPECT_EQ(connected, 0);
}

TEST_F(InstanceTest, AConnectionWithoutTheMessageIsNotAPost) {
    THandoverServer server(dir_);
    ASSERT_TRUE(server.Listen());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir_ / (server.Token() + ".sock")).c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::write(fd, "HELLO!!!\n", 9), 9);
    ::close(fd);
    EXPECT_EQ(receive(server), 0);
}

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
    EXPECT_FALSE(PostHandover("../../etc/x", "/tmp"));
}

TEST(InstanceRuntime, UsesXdgRuntimeDirAndFallsBackWhenItIsRelative) {
    char tmpl[] = "/tmp/velmaro-xdg-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", tmpl, 1);
    EXPECT_EQ(InstanceRuntimeDirectory(), fs::path(tmpl) / "velmaro");
    ::setenv("XDG_RUNTIME_DIR", "relative", 1);
    EXPECT_EQ(InstanceRuntimeDirectory(), fs::path("/tmp") / ("velmaro-" + std::to_string(::getuid())));
    if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(tmpl);
}
