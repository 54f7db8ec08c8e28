// The main window's Qt side: drops, keys and the power switch reach the
// controller, and the controller's state shows in the LED controls.
#include "app/main_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "tests/support/ui/qt_app.h"
#include "tests/support/stub_chain.h"
#include "tests/support/temp_folder.h"

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

// ".mp3" files are MPEG layer II at 48 kHz, 256 kbit/s, joint stereo, 2:05.
struct StubChain : velmaro::testing::TStubChain {
    StubChain() {
        info.Layer = 2;
        info.PlayBackRate = 48000;
        info.BitRate = 256;
        info.Mode = smJointStereo;
        info.Time = 125000;
        info.FrameTime = 24.0;
    }
};

}  // namespace

TEST(MainWindow, ADroppedFilePowersThePlayerOnAndShowsInTheDisplays) {
    velmaro::testing::qtApp();
    const velmaro::testing::TTempFolder temp("velmaro-main-window");
    const fs::path dir = temp.Root();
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

// What a file manager drops: file URLs with the name's bytes percent-encoded,
// also the bytes that are not UTF-8. The file opens by its bytes; the
// caption and the matrix show its characters, a "?" for each other byte.
TEST(MainWindow, DroppedNamesOpenAsTheirBytesAndShowAsTheirCharacters) {
    velmaro::testing::qtApp();
    const velmaro::testing::TTempFolder temp("velmaro-main-window");
    const fs::path dir = temp.Root();
    struct Case {
        const char* name;
        const char* shown;
        bool scrolls;
    };
    const Case cases[] = {
        {"Evening.mp3", "Evening.mp3", false},
        {"Café Noir.mp3", "Café Noir.mp3", true},
        {"Ünïcödé.mp3", "Ünïcödé.mp3", false},
        {"Пісня.mp3", "Пісня.mp3", false},
        {"東京.mp3", "東京.mp3", false},
        {"🎵 Night.mp3", "🎵 Night.mp3", false},  // 11 characters, 14 bytes
        {"Caf\xe9 \xff.mp3", "Caf? ?.mp3", false},  // Latin-1 and a stray byte
    };
    StubChain chain;
    TColorTable colors = BuiltInColors();
    MainWindow w(chain, colors);
    for (const Case& c : cases) {
        const std::string path = (dir / c.name).string();
        std::ofstream(path) << "x";
        QMimeData mime;
        mime.setData("text/uri-list", "file://" + QByteArray::fromStdString(path).toPercentEncoding("/") + "\r\n");
        QDragEnterEvent enter(QPoint(100, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QDropEvent drop(QPointF(100, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &enter);
        QCoreApplication::sendEvent(&w, &drop);
        EXPECT_EQ(chain.mpeg, path) << c.shown;
        EXPECT_EQ(w.windowTitle(), QString::fromUtf8((dir.string() + "/" + c.shown).c_str())) << c.shown;
        EXPECT_EQ(w.VrMatrix1->text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(w.VrMatrix1->scrolling(), c.scrolls) << c.shown;
    }
}

// The bar moves its thumb to the mouse as it is pressed: a press in its
// middle on a stopped file starts the output paused at that point, and the
// release plays from there.
TEST(MainWindow, PressingTheMiddleOfThePositionBarOnAStoppedFilePlaysFromThere) {
    velmaro::testing::qtApp();
    const velmaro::testing::TTempFolder temp("velmaro-main-window");
    const fs::path file = temp.Root() / "a.mp3";
    std::ofstream(file) << "x";
    struct SeekingChain : StubChain {
        std::vector<int32_t> frames;
        void MpegSeekFrame(int32_t f) override { frames.push_back(f); }
    } chain;
    TColorTable colors = BuiltInColors();
    MainWindow w(chain, colors);
    w.VrSwitch1->setPosition(1);
    w.Controller().OPN(file.string());
    ASSERT_TRUE(w.RzTrackBar1->isEnabled());
    ASSERT_FALSE(chain.playing);

    PositionBar* bar = w.RzTrackBar1;
    const QPointF middle(bar->width() / 2.0, bar->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, middle, bar->mapToGlobal(middle), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &press);
    const int32_t chosen = bar->position();
    EXPECT_NEAR(chosen, 62500, 500);  // the middle of 2:05
    EXPECT_TRUE(chain.playing);
    EXPECT_TRUE(chain.paused);
    ASSERT_FALSE(chain.frames.empty());
    EXPECT_EQ(chain.frames.back(), chosen / 24);

    QMouseEvent release(QEvent::MouseButtonRelease, middle, bar->mapToGlobal(middle), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &release);
    EXPECT_TRUE(chain.playing);
    EXPECT_FALSE(chain.paused);
    EXPECT_EQ(w.VrClock2->hours(), chosen / 60000);
    EXPECT_EQ(w.VrClock2->minutes(), chosen / 1000 % 60);
}
