#include "app/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/cd_player_window.h"
#include "app/core/handover.h"
#include "app/core/settings.h"
#include "app/equalizer_window.h"
#include "app/main_window.h"
#include "platform/core/message_box.h"
#include "platform/instance/instance.h"
#include "platform/registry/registry.h"
#include "tests/support/handover_serving.h"
#include "tests/support/riff_builder.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_xdg.h"
#include "tests/support/ui/qt_app.h"
#include "tests/support/unreadable_file.h"

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        velmaro::testing::qtApp();
        dirs_.emplace("velmaro-start");
        root_ = dirs_->Root();
    }
    void TearDown() override {
        dirs_.reset();
    }
    static std::string stored(HKEY root, const std::string& key, const std::string& name) {
        TRegistry reg(root);
        if (!reg.OpenKey(key, false) || !reg.ValueExists(name)) return "<none>";
        if (reg.GetDataType(name) == rdInteger) return std::to_string(reg.ReadInteger(name));
        return reg.ReadString(name);
    }
    fs::path root_;
    std::optional<velmaro::testing::TTempXdgDirs> dirs_;
};

}  // namespace

TEST_F(Startup, TheFirstRunShowsTheWindowRecordsTheAssociationAndTheNextRunReadsWhatItWrote) {
    {
        TVelmaroApp app({"velmaro"});
        ASSERT_EQ(app.Start(), TVelmaroApp::srRunning);
        ASSERT_NE(app.MainWidget(), nullptr);
        EXPECT_TRUE(app.MainWidget()->isVisible());
        EXPECT_EQ(stored(HKEY_CURRENT_USER, kSettingsKey, "WH"), app.InstanceToken());
        EXPECT_EQ(stored(HKEY_CURRENT_USER, kSettingsKey, "Scheme"), "<none>");
        for (const char* ext : kAssociatedExtensions) EXPECT_EQ(stored(HKEY_CLASSES_ROOT, ext, ""), "Velmaro") << ext;
        app.MainWidget()->move(123, 234);
        app.Shutdown();
    }
    EXPECT_EQ(stored(HKEY_CURRENT_USER, kSettingsKey, "Scheme"), "Y");
    EXPECT_EQ(stored(HKEY_CURRENT_USER, kSettingsKey, "WH"), "0");
    EXPECT_EQ(stored(HKEY_CURRENT_USER, kSettingsKey, "Left"), "123");
    EXPECT_EQ(stored(HKEY_CURRENT_USER, kSettingsKey, "Buffers"), "132");

    TVelmaroApp next({"velmaro"});
    ASSERT_EQ(next.Start(), TVelmaroApp::srRunning);
    EXPECT_EQ(next.Settings().SchemeMark, "Y");
    EXPECT_EQ(next.MainWidget()->pos(), QPoint(123, 234));
}

TEST_F(Startup, TheRunningInstanceOpensAHandedOverFileAndAnswersTheSecondStart) {
    TVelmaroApp first({"velmaro"});
    ASSERT_EQ(first.Start(), TVelmaroApp::srRunning);
    std::vector<std::string> handed, boxes;
    first.OnHandover = [&](const std::string& p) { handed.push_back(p); };
    // The handed file does not exist: the running player says so.
    const MessageBoxHandler previous = SetMessageBoxHandler([&](const std::string& text, TMsgDlgType, unsigned) {
        boxes.push_back(text);
        return mrOk;
    });
    // What a second start does (it waits for the answer, so it runs beside
    // this thread's event loop; the real second process is in handover_process_test).
    std::atomic<int> result{-1};
    std::thread second([&] { result = HandOverToRunningInstance("/music/a.mp3") ? 1 : 0; });
    // processEvents returns at once when nothing is due, so the wait is bounded
    // by time, not by turns: a busy machine may run the second start late.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until && (handed.empty() || result < 0)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    second.join();
    SetMessageBoxHandler(previous);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(handed, std::vector<std::string>{"/music/a.mp3"});
    EXPECT_EQ(boxes, std::vector<std::string>{"/music/a.mp3 is not a valid Audiofile"});
}

TEST_F(Startup, WhenTheRunningInstanceTakesNoHandOverAStartWithoutAFileEndsAndOneWithAFileRunsOnItsOwn) {
    // The lock is held but no channel answers: an instance still starting,
    // or one whose channel could not be made.
    TInstanceLock other;
    ASSERT_TRUE(other.TryAcquire());
    {
        TVelmaroApp app({"velmaro"});
        app.HandoverPatience = std::chrono::milliseconds(100);
        EXPECT_EQ(app.Start(), TVelmaroApp::srAlreadyRunning);
        EXPECT_EQ(app.MainWidget(), nullptr);
        app.Shutdown();
        EXPECT_FALSE(fs::exists(RegistryFileFor(HKEY_CURRENT_USER)));
        EXPECT_FALSE(fs::exists(RegistryFileFor(HKEY_CLASSES_ROOT)));
    }
    std::vector<std::string> boxes;
    {
        TVelmaroApp app({"velmaro", "/nowhere/a.mp3"});
        const MessageBoxHandler previous = SetMessageBoxHandler([&](const std::string& text, TMsgDlgType, unsigned) {
            boxes.push_back(text);
            return mrOk;
        });
        app.HandoverPatience = std::chrono::milliseconds(100);
        EXPECT_EQ(app.Start(), TVelmaroApp::srRunning);
        SetMessageBoxHandler(previous);
        ASSERT_NE(app.MainWidget(), nullptr);
        EXPECT_TRUE(app.MainWidget()->isVisible());
        EXPECT_TRUE(app.InstanceToken().empty()) << "a lone instance offers no channel";
        EXPECT_EQ(stored(HKEY_CURRENT_USER, kSettingsKey, "WH"), "<none>");
    }
    // It tried the file itself (which does not exist, so it said so).
    EXPECT_EQ(boxes, std::vector<std::string>{"/nowhere/a.mp3 is not a valid Audiofile"});
}

namespace {

// A short 22050 Hz 16-bit mono WAVE file of silence.
void writeWave(const fs::path& p) {
    using namespace velmaro::testing;
    writeFile(p.string(), PcmWave(1, 22050, 16, Bytes(22050 * 2 / 10, 0)));
}

}  // namespace

TEST_F(Startup, AHandOverWaitsForAModalWindowThenPowersOnBeforeItOpensTheWholePath) {
    // A path longer than 255 characters: cut, it would name nothing.
    const fs::path folder = root_ / std::string(100, 'a') / std::string(100, 'b') / std::string(100, 'c');
    fs::create_directories(folder);
    const fs::path song = folder / "song.wav";
    writeWave(song);
    ASSERT_GT(song.string().size(), 255u);

    TVelmaroApp first({"velmaro"});
    ASSERT_EQ(first.Start(), TVelmaroApp::srRunning);
    auto* w = static_cast<::velmaro::MainWindow*>(first.MainWidget());
    ASSERT_FALSE(w->Controller().PoweredOn());
    std::vector<std::string> handed;
    first.OnHandover = [&](const std::string& p) { handed.push_back(p); };

    QDialog modal;
    modal.setModal(true);
    modal.show();
    // The second start waits for the answer, so it runs beside this thread's
    // event loop, as in the test above.
    std::atomic<int> result{-1};
    std::thread second([&] { result = HandOverToRunningInstance(song.string()) ? 1 : 0; });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until && result < 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    second.join();
    ASSERT_EQ(result, 1);  // answered at once, opened later
    for (int i = 0; i < 30; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(handed.empty());
    EXPECT_FALSE(w->Controller().PoweredOn());

    modal.hide();
    for (int i = 0; i < 300 && handed.empty(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(handed, std::vector<std::string>{song.string()});
    EXPECT_TRUE(w->Controller().PoweredOn());
    // Opened after the power came on, the displays keep what the file says.
    EXPECT_EQ(w->ledRate->value(), 22);
    EXPECT_EQ(w->ledBitRate->value(), 16);
    EXPECT_EQ(w->MMLEDPanel2->value(), 1);
    first.Shutdown();
}

TEST_F(Startup, TheCdPlayerIsMadeHiddenAndWithoutADriveShowsNoDisc) {
    ::setenv("VELMARO_CD", "none", 1);
    {
        TVelmaroApp app({"velmaro"});
        ASSERT_EQ(app.Start(), TVelmaroApp::srRunning);
        ASSERT_NE(app.CdPlayer(), nullptr);
        EXPECT_FALSE(app.CdPlayer()->isVisible());
        app.CdPlayer()->Controller().VrSwitch1Change();
        EXPECT_FALSE(app.CdPlayer()->RzBmpButton1->isEnabled());
        EXPECT_EQ(app.CdPlayer()->MMLEDPanel2->value(), 0);
        // A Play no drive takes switches nothing to the CD.
        auto& main = static_cast<::velmaro::MainWindow&>(*app.MainWidget());
        app.CdPlayer()->Controller().RzBmpButton1Click();
        EXPECT_EQ(main.Controller().SourceMode(), TSourceMode::File);
        EXPECT_FALSE(app.CdPlayer()->RzBmpButton3->isEnabled());
        app.Shutdown();
    }
    ::unsetenv("VELMARO_CD");
}

// The two windows reach each other: the CD player's Play switches the
// equalizer to the CD source, whose "PL" presses the CD player's Stop.
TEST_F(Startup, TheCdPlayersPlaySwitchesTheEqualizerToTheCd) {
    ::setenv("VELMARO_CD", "sim:5", 1);
    {
        TVelmaroApp app({"velmaro"});
        ASSERT_EQ(app.Start(), TVelmaroApp::srRunning);
        TCD& cd = app.CdPlayer()->Controller();
        // The drive answers on its own thread; each poll takes its answers.
        const auto poll = [&] {
            ASSERT_TRUE(cd.MediaPlayer1().WaitIdle(10000));
            cd.MMCDInfo1().Poll();
        };
        cd.VrSwitch1Change();
        poll();
        ASSERT_TRUE(app.CdPlayer()->RzBmpButton1->isEnabled());
        auto& main = static_cast<::velmaro::MainWindow&>(*app.MainWidget());
        // The meters and the volume stage go with the source, each window's own.
        TMMConnector& connector = app.Chain().MMConnector1();
        const auto showsLevelsOf = [&](TMMDisplaySink* left, TMMDisplaySink* right) {
            return connector.Level1() == left && connector.Level2() == right;
        };
        main.MMWheel1->setValue(12000);
        app.CdPlayer()->MMWheel1->setValue(7000);
        cd.RzBmpButton1Click();
        poll();
        EXPECT_EQ(main.Controller().SourceMode(), TSourceMode::Cd);
        EXPECT_TRUE(app.CdPlayer()->RzBmpButton3->isEnabled());
        EXPECT_TRUE(showsLevelsOf(app.CdPlayer()->MMLevel1, app.CdPlayer()->MMLevel2));
        EXPECT_EQ(app.Chain().MasterVolume().GetVolume(), 7000);
        app.Equalizer()->Controller().PressPl();
        EXPECT_EQ(main.Controller().SourceMode(), TSourceMode::File);
        EXPECT_FALSE(app.CdPlayer()->RzBmpButton3->isEnabled());
        EXPECT_TRUE(showsLevelsOf(main.MMLevel1, main.MMLevel2));
        EXPECT_EQ(app.Chain().MasterVolume().GetVolume(), 12000);
        app.Shutdown();
    }
    ::unsetenv("VELMARO_CD");
}

// An old archive unpacks names in a Windows code page: not UTF-8.
TEST_F(Startup, AnArgumentThatIsNotUtf8OpensItsFileAndIsHandedOverAsItsBytes) {
    const std::string name = "Caf\xe9 \xff.wav";
    writeWave(root_ / name);
    // Given relative, as a shell in its folder gives it.
    struct Folder {
        fs::path before = fs::current_path();
        ~Folder() { fs::current_path(before); }
    } folder;
    fs::current_path(root_);

    {
        THandoverServer running;
        ASSERT_TRUE(running.Listen());
        {
            TRegistry reg(HKEY_CURRENT_USER);
            ASSERT_TRUE(reg.OpenKey(kSettingsKey, true));
            reg.WriteString("WH", running.Token());
        }
        velmaro::testing::HandoverServing serving(running);
        TVelmaroApp second({"velmaro", name});
        EXPECT_EQ(second.Start(), TVelmaroApp::srHandedOver);
        EXPECT_EQ(serving.Stop(), 1);
        EXPECT_EQ(ReadHandedOverParam(), (root_ / name).string());
    }

    // That player is gone: this start plays the file itself.
    TVelmaroApp app({"velmaro", name});
    std::vector<std::string> boxes;
    const MessageBoxHandler previous = SetMessageBoxHandler([&](const std::string& text, TMsgDlgType, unsigned) {
        boxes.push_back(text);
        return mrOk;
    });
    ASSERT_EQ(app.Start(), TVelmaroApp::srRunning);
    SetMessageBoxHandler(previous);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    auto* w = static_cast<::velmaro::MainWindow*>(app.MainWidget());
    EXPECT_EQ(w->ledRate->value(), 22);
    EXPECT_EQ(w->ledBitRate->value(), 16);
    EXPECT_EQ(w->VrMatrix1->text(), "Caf? ?.wav");
    app.Shutdown();
}

// A "\" is a character of a file's name: a list naming "a\b.wav" plays that
// file, not the one its Windows reading would name.
TEST_F(Startup, AListEntryWithABackslashPlaysTheFileOfThatName) {
    writeWave(root_ / "a\\b.wav");
    fs::create_directories(root_ / "a");
    {
        using namespace velmaro::testing;
        writeFile((root_ / "a" / "b.wav").string(), PcmWave(2, 44100, 16, Bytes(44100 * 4 / 10, 0)));
    }
    const std::string list = (root_ / "list.m3u").string();
    std::ofstream(list, std::ios::binary) << "a\\b.wav\r\n";

    std::vector<std::string> boxes;
    const MessageBoxHandler previous = SetMessageBoxHandler([&](const std::string& text, TMsgDlgType, unsigned) {
        boxes.push_back(text);
        return mrOk;
    });
    TVelmaroApp app({"velmaro", list});
    ASSERT_EQ(app.Start(), TVelmaroApp::srRunning);
    SetMessageBoxHandler(previous);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    auto* w = static_cast<::velmaro::MainWindow*>(app.MainWidget());
    EXPECT_EQ(w->Controller().PlaylistName(), list);
    EXPECT_EQ(w->ledRate->value(), 22);
    EXPECT_EQ(w->VrMatrix1->text(), "a\\b.wav");
    app.Shutdown();
}

// Without the bitmap that outlines the skinned windows they stay
// rectangular, and the start says so, once, over the windows; with it, the
// start says nothing and the windows take its outline.
TEST_F(Startup, WithoutTheSkinsOutlineTheStartSaysSoOnce) {
    const fs::path shipped = fs::path(VELMARO_TEST_DATA).parent_path().parent_path() / "assets";
    const fs::path bare = root_ / "assets";
    fs::create_directories(bare);
    struct Case {
        const char* what;
        fs::path assets;
        std::vector<std::string> boxes;
        bool shaped;
    } cases[] = {
        {"the assets without the bitmap", bare, {MissingSkinText({}, bare)}, false},
        {"the shipped assets", shipped, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("VELMARO_ASSET_DIR", c.assets.c_str(), 1);
        TVelmaroApp app({"velmaro"});
        ASSERT_EQ(app.Start(), TVelmaroApp::srRunning);
        std::vector<std::string> boxes;
        const MessageBoxHandler previous = SetMessageBoxHandler([&](const std::string& text, TMsgDlgType type, unsigned) {
            EXPECT_EQ(type, mtError);
            boxes.push_back(text);
            return mrOk;
        });
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        SetMessageBoxHandler(previous);
        ::unsetenv("VELMARO_ASSET_DIR");
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(!app.MainWidget()->mask().isEmpty(), c.shaped);
        EXPECT_EQ(!app.Equalizer()->mask().isEmpty(), c.shaped);
        app.Shutdown();
    }
    EXPECT_NE(MissingSkinText({}, bare).find((bare / "skin0.bmp").string()), std::string::npos);
    EXPECT_NE(MissingSkinText(bare / "skin0.bmp", bare).find("cannot be read"), std::string::npos);
}

// A file named on the command line is one entry of the recent files however
// it was written, and the caption names it plainly too.
TEST_F(Startup, ACommandLineFileGoesToTheRecentFilesInItsPlainForm) {
    const fs::path song = root_ / "m" / "a.wav";
    fs::create_directories(song.parent_path());
    writeWave(song);
    struct Folder {
        fs::path before = fs::current_path();
        ~Folder() { fs::current_path(before); }
    } folder;
    fs::current_path(root_);
    const fs::path here = fs::current_path();  // the folder as the system names it
    const std::string plain = (here / "m" / "a.wav").string();
    for (const std::string& given : {std::string("./m/./a.wav"), (here / "m/../m/a.wav").string(),
                                     (here / "m//a.wav").string(), plain}) {
        SCOPED_TRACE(given);
        TVelmaroApp app({"velmaro", given});
        ASSERT_EQ(app.Start(), TVelmaroApp::srRunning);
        auto* w = static_cast<::velmaro::MainWindow*>(app.MainWidget());
        EXPECT_EQ(w->windowTitle().toStdString(), plain);
        app.Shutdown();
        EXPECT_EQ(stored(HKEY_CURRENT_USER, kSettingsKey, "MRUD1"), plain);
        EXPECT_EQ(stored(HKEY_CURRENT_USER, kSettingsKey, "MRUD2"), "");
    }
}

namespace {

// A second start hands path over to app, whose event loop runs here until
// it has answered. The second start waits for the answer, so it runs beside
// this thread; a bounded guard ends the wait if no answer comes.
bool handOver(TVelmaroApp& app, const std::string& path) {
    bool answered = false, timedOut = false;
    app.OnHandover = [&](const std::string&) { answered = true; };
    std::atomic<int> result{-1};
    std::thread second([&] { result = HandOverToRunningInstance(path) ? 1 : 0; });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { timedOut = true; });
    guard.start(20000);
    while (!answered && !timedOut) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    second.join();
    app.OnHandover = nullptr;
    return answered && result == 1;
}

}  // namespace

// No usable runtime folder, no usable temporary folder: there is no lock to
// take and no running player to reach, so the start does not wait for one.
TEST_F(Startup, WithoutAPrivateFolderForItsLockAStartRunsOnItsOwn) {
    velmaro::testing::TScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", nullptr);
    env.Set("TMPDIR", (root_ / "missing").c_str());
    env.Set("XDG_STATE_HOME", (root_ / "state").c_str());
    ASSERT_TRUE(InstanceRuntimeDirectory().empty());
    TVelmaroApp app({"velmaro"});
    app.HandoverPatience = std::chrono::milliseconds(100);
    ASSERT_EQ(app.Start(), TVelmaroApp::srRunning);
    ASSERT_NE(app.MainWidget(), nullptr);
    EXPECT_TRUE(app.MainWidget()->isVisible());
    EXPECT_TRUE(app.InstanceToken().empty()) << "no channel without a folder";
    EXPECT_EQ(stored(HKEY_CURRENT_USER, kSettingsKey, "WH"), "<none>");
    app.Shutdown();
}

// Whatever gives nothing to play says why in one box, and the player shows
// "NO FILE" and names no file in its caption, whether the file came on the
// command line or from a later start.
TEST_F(Startup, EveryFileThatGivesNothingToPlaySaysWhyFromTheCommandLineAndThroughTheHandOver) {
    using namespace velmaro::testing;
    const fs::path music = root_ / "music";
    fs::create_directories(music);
    const fs::path good = music / "good.mp3";
    fs::copy_file(fs::path(VELMARO_TEST_DATA) / "mpeg" / "l3_44k_stereo.mp3", good);
    Bytes noise(8192);
    uint32_t seed = 12345;
    for (auto& b : noise) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
    writeFile((music / "noise.mp3").string(), noise);
    writeFile((music / "noise.wav").string(), noise);
    writeFile((music / "no channels.wav").string(), PcmWave(0, 22050, 16, Bytes(4410, 0)));
    writeFile((music / "no rate.wav").string(), PcmWave(1, 0, 16, Bytes(4410, 0)));
    fs::copy_file(good, music / "locked.mp3");
    std::ofstream(music / "zero.lst", std::ios::binary) << good.string() << '\0' << "/shown.mp3\r\n";
    const auto invalid = [&](const char* name) { return (music / name).string() + " is not a valid Audiofile"; };
    const struct Case {
        const char* name;
        std::string box;
    } cases[] = {
        {"noise.mp3", invalid("noise.mp3")},
        {"noise.wav", invalid("noise.wav")},
        {"no channels.wav", invalid("no channels.wav")},
        {"no rate.wav", invalid("no rate.wav")},
        {"locked.mp3", (music / "locked.mp3").string() + ": Permission denied"},
        {"zero.lst", invalid("zero.lst")},
    };

    // Each player puts up its own box handler: this one comes after it.
    std::vector<std::string> boxes;
    struct Boxes {
        MessageBoxHandler previous;
        ~Boxes() { SetMessageBoxHandler(previous); }
    };
    const auto recordBoxes = [&] {
        return SetMessageBoxHandler([&](const std::string& text, TMsgDlgType, unsigned) {
            boxes.push_back(text);
            return mrOk;
        });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("command line: ") + c.name);
        boxes.clear();
        {
            std::optional<TUnreadableFile> locked;
            if (c.box.find("Permission") != std::string::npos) {
                locked.emplace(music / c.name);
                ASSERT_TRUE(locked->Unreadable());
            }
            TVelmaroApp app({"velmaro", (music / c.name).string()});
            const Boxes restore{recordBoxes()};
            ASSERT_EQ(app.Start(), TVelmaroApp::srRunning);
            auto* w = static_cast<::velmaro::MainWindow*>(app.MainWidget());
            EXPECT_EQ(boxes, std::vector<std::string>{c.box});
            EXPECT_EQ(w->VrMatrix1->text(), "NO FILE");
            app.Shutdown();
        }
    }

    TVelmaroApp first({"velmaro"});
    const Boxes restore{recordBoxes()};
    ASSERT_EQ(first.Start(), TVelmaroApp::srRunning);
    auto* w = static_cast<::velmaro::MainWindow*>(first.MainWidget());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("handed over: ") + c.name);
        ASSERT_TRUE(handOver(first, good.string()));
        ASSERT_EQ(w->windowTitle().toStdString(), good.string());
        boxes.clear();
        std::optional<TUnreadableFile> locked;
        if (c.box.find("Permission") != std::string::npos) {
            locked.emplace(music / c.name);
            ASSERT_TRUE(locked->Unreadable());
        }
        ASSERT_TRUE(handOver(first, (music / c.name).string()));
        EXPECT_EQ(boxes, std::vector<std::string>{c.box});
        EXPECT_EQ(w->VrMatrix1->text(), "NO FILE");
        EXPECT_EQ(w->windowTitle(), kMainWindowCaption);
    }
    first.Shutdown();
}
