// The main window's Qt side: drops, keys and the power switch reach the
// controller, and the controller's state shows in the LED controls.
#include "app/main_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <memory>

#include "qt_app.h"

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

// A chain whose ".mp3" files are MPEG audio; the device only records calls.
struct StubChain : IPlayerChain {
    std::string mpeg;
    bool playing = false;
    void OpenDevice() override {}
    void CloseDevice() override {}
    void ResetDevice() override {}
    void StartDevice() override { playing = true; }
    void PauseDevice() override {}
    void RestartDevice() override {}
    void StopDevice() override { playing = false; }
    bool Playing() const override { return playing; }
    bool Paused() const override { return false; }
    uint32_t GetPosition() override { return 0; }
    bool IsMpegFile(const std::string& p) override { return p.size() > 4 && p.substr(p.size() - 4) == ".mp3"; }
    bool IsWaveFile(const std::string&) override { return false; }
    void SetMpegFileName(const std::string& p) override { mpeg = p; }
    bool MpegEmpty() const override { return mpeg.empty(); }
    TMpegFileInfo MpegInfo() const override {
        TMpegFileInfo i{};
        i.Layer = 2;
        i.PlayBackRate = 48000;
        i.BitRate = 256;
        i.Mode = smJointStereo;
        i.Time = 125000;
        i.FrameTime = 24.0;
        return i;
    }
    void MpegSeekFrame(int32_t) override {}
    void SetWaveFileName(const std::string&) override {}
    bool WaveEmpty() const override { return true; }
    std::string WaveFileName() const override { return {}; }
    int32_t WaveLengthMs() const override { return 0; }
    uint32_t WaveSampleRate() const override { return 0; }
    int WaveBits() const override { return 0; }
    bool WaveStereo() const override { return false; }
    void WaveSeekMs(int32_t) override {}
    void UseMpegSource() override {}
    void UseWaveSource() override {}
    void TriggerDisplays() override {}
};

}  // namespace

TEST(MainWindow, ADroppedFilePowersThePlayerOnAndShowsInTheDisplays) {
    velmaro::testing::qtApp();
    char tmpl[] = "/tmp/velmaro-main-window-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    // Removed however the test ends.
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> cleanup(&dir, [](const fs::path* d) {
        fs::remove_all(*d);
    });
    const fs::path file = dir / "Evening Song.mp3";
    std::ofstream(file) << "x";

    StubChain chain;
    TColorTable colors = BuiltInColors();
    MainWindow w(chain, colors);
    EXPECT_FALSE(w.Controller().PoweredOn());

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string())),
                  QUrl::fromLocalFile(QString::fromStdString((dir / "second.mp3").string()))});
    QDropEvent drop(QPointF(100, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QDragEnterEvent enter(QPoint(100, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QCoreApplication::sendEvent(&w, &drop);

    EXPECT_TRUE(w.Controller().PoweredOn());
    EXPECT_EQ(w.VrSwitch1->position(), 1);
    EXPECT_EQ(chain.mpeg, file.string());  // only the first dropped file opens
    EXPECT_EQ(w.VrMatrix1->text(), "Evening Song.mp3");
    EXPECT_TRUE(w.VrMatrix1->scrolling());
    EXPECT_EQ(w.VrClock3->hours(), 2);  // 2:05
    EXPECT_EQ(w.VrClock3->minutes(), 5);
    EXPECT_EQ(w.ledRate->value(), 48);
    EXPECT_EQ(w.ledBitRate->value(), 256);
    EXPECT_EQ(w.lblLayer2->text(), "II");
    EXPECT_TRUE(w.ledMode->stereo());
    EXPECT_TRUE(w.RzBmpButton1->isEnabled());
    EXPECT_FALSE(w.RzBmpButton2->isEnabled());
    EXPECT_TRUE(w.RzTrackBar1->isEnabled());
    EXPECT_EQ(w.RzTrackBar1->max(), 125000);

    // Play from the key, then power off: the player stops and forgets its list.
    w.RzBmpButton1->click();
    EXPECT_TRUE(chain.playing);
    w.VrSwitch1->setPosition(0);
    EXPECT_FALSE(w.Controller().PoweredOn());
    EXPECT_FALSE(chain.playing);
    EXPECT_TRUE(w.Controller().Playlist().empty());
    EXPECT_FALSE(w.RzBmpButton7->isEnabled());
}
