// The single-instance hand-over between two real player processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <filesystem>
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

}  // namespace

TEST(HandoverProcess, ASecondPlayerHandsItsFileToTheFirstAndSignalsEndPlayersWithTheirSettingsSaved) {
    velmaro::testing::qtApp();
    // This process reads the same store as the players, until the test ends
    // whichever way.
    const velmaro::testing::TTempXdgDirs dirs("velmaro-handover");
    const fs::path root = dirs.Root();
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    fs::create_directories(root / "music");
    fs::copy_file(fs::path(VELMARO_TEST_DATA) / "mpeg" / "l3_44k_stereo.mp3", root / "music" / "song.mp3");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config").string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((root / "data").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((root / "run").string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VELMARO_AUDIO", "null");
    const QString player = QString(VELMARO_BIN_DIR) + "/velmaro";


    QProcess first;
    first.setProcessEnvironment(env);
    first.start(player, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000 && (storedString("WH").empty() || storedString("WH") == "0"))
        first.waitForFinished(50);  // returns at once while it runs; bounded by the loop
    ASSERT_FALSE(storedString("WH").empty()) << "the first player never announced itself";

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
    t.restart();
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
