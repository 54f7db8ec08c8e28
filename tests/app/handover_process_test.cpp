// Real player processes: the single-instance hand-over between two of them,
// and the signals that end a player.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/core/settings.h"
#include "platform/instance/instance.h"
#include "platform/registry/registry.h"
#include "tests/support/ui/qt_app.h"
#include "tests/support/temp_xdg.h"

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

std::string storedString(const std::string& name) {
    TRegistry reg(HKEY_CURRENT_USER);
    if (!reg.OpenKey(kSettingsKey, false) || !reg.ValueExists(name)) return {};
    return reg.ReadString(name);
}

// Players started as processes, each test with its own folders and store,
// which this process reads too.
class PlayerProcess : public ::testing::Test {
protected:
    void SetUp() override {
        velmaro::testing::qtApp();
        dirs.emplace("velmaro-process");
        root = dirs->Root();
        fs::permissions(root / "run", fs::perms::owner_all);
        fs::create_directories(root / "music");
        env = QProcessEnvironment::systemEnvironment();  // with the folders above
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VELMARO_AUDIO", "null");
    }
    void TearDown() override { dirs.reset(); }
    // Waits until a player has announced its window in the store.
    static bool announced(QProcess& p) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000 && p.state() == QProcess::Running &&
               (storedString("WH").empty() || storedString("WH") == "0"))
            p.waitForFinished(50);  // returns at once while it runs; bounded by the loop
        return !storedString("WH").empty() && storedString("WH") != "0";
    }

    std::optional<velmaro::testing::TTempXdgDirs> dirs;
    fs::path root;
    QProcessEnvironment env;
    const QString player = QString(VELMARO_BIN_DIR) + "/velmaro";
};

}  // namespace

TEST_F(PlayerProcess, ASecondPlayerHandsItsFileToTheFirstAndSignalsEndPlayersWithTheirSettingsSaved) {
    fs::copy_file(fs::path(VELMARO_TEST_DATA) / "mpeg" / "l3_44k_stereo.mp3", root / "music" / "song.mp3");

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(player, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    ASSERT_TRUE(announced(first)) << "the first player never announced itself";

    QProcess second;
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(QString::fromStdString((root / "music").string()));
    second.start(player, {"song.mp3"});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(storedString("Param"), (root / "music" / "song.mp3").string());

    // SIGTERM ends it the orderly way: the settings are saved, "WH" released.
    first.terminate();
    if (!first.waitForFinished(10000)) {
        first.kill();
        first.waitForFinished(5000);
    }
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(storedString("Scheme"), "Y");
    EXPECT_EQ(storedString("WH"), "0");

    // A start whose hand-over fails (the lock is held, nobody listens) plays
    // its file itself; SIGHUP then ends it with its settings saved.
    {
        TRegistry reg(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey(kSettingsKey, false));
        reg.DeleteValue("Scheme");
    }
    fs::remove(RegistryFileFor(HKEY_CLASSES_ROOT));
    TInstanceLock holder(root / "run" / "velmaro");
    ASSERT_TRUE(holder.TryAcquire());
    QProcess lone;
    lone.setProcessEnvironment(env);
    lone.start(player, {(root / "music" / "song.mp3").c_str()});
    ASSERT_TRUE(lone.waitForStarted(10000));
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000 && lone.state() == QProcess::Running && !lone.readAllStandardError().contains("song.mp3"))
        lone.waitForReadyRead(100);
    ASSERT_EQ(lone.state(), QProcess::Running) << "the start ended and took its file with it";
    // Wait until its window is up: its first run claims the extensions then.
    t.restart();
    TRegistry classes(HKEY_CLASSES_ROOT);
    while (t.elapsed() < 20000 && !classes.KeyExists(".m3u")) lone.waitForFinished(50);
    ::kill(pid_t(lone.processId()), SIGHUP);
    ASSERT_TRUE(lone.waitForFinished(10000));
    EXPECT_EQ(lone.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(storedString("Scheme"), "Y");
}

TEST_F(PlayerProcess, ASignalEndsThePlayerWhileAnErrorBoxIsUp) {
    // An empty file reads as a list without entries: the player shows
    // "... is not a valid Audiofile" and waits for its OK.
    const fs::path empty = root / "music" / "empty.mp3";
    { std::ofstream touch(empty); }
    const QString emptyArg = QString::fromStdString(empty.string());
    struct Case {
        const char* what;
        int signal;
        bool handedOver;  // the box comes from a later start's file, not from the start-up
    } cases[] = {
        {"start-up, SIGTERM", SIGTERM, false},
        {"start-up, SIGHUP", SIGHUP, false},
        {"handed over, SIGTERM", SIGTERM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "config");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(player, c.handedOver ? QStringList{} : QStringList{emptyArg});
        ASSERT_TRUE(p.waitForStarted(10000));
        ASSERT_TRUE(announced(p)) << "the player never announced itself";
        if (c.handedOver) {
            QProcess second;
            second.setProcessEnvironment(env);
            second.start(player, {emptyArg});
            ASSERT_TRUE(second.waitForFinished(20000));
            ASSERT_EQ(second.exitCode(), 0);
        }
        ::kill(pid_t(p.processId()), c.signal);
        const bool ended = p.waitForFinished(5000);
        if (!ended) {
            p.kill();
            p.waitForFinished(5000);
        }
        ASSERT_TRUE(ended) << "the box held the player";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        // The settings were written on the way out (a first run writes them all).
        EXPECT_EQ(storedString("Scheme"), "Y");
        EXPECT_EQ(storedString("WH"), "0");
    }
}
