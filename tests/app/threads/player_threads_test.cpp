// The player as it runs: the real chain (decoder library, converter, volume,
// equalizer, null output, meters) driven by the controller, its device
// threads posting to the Qt dispatcher, while the main thread seeks, pauses
// and turns the volume. This binary is built under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "app/core/player_chain.h"
#include "app/main_window.h"
#include "engine/convert/acm_convert.h"
#include "platform/ui/qt_dispatcher.h"
#include "platform/widgets/position_bar.h"
#include "platform/widgets/wheel.h"
#include "tests/support/ui/qt_app.h"

using namespace velmaro;
using namespace std::chrono_literals;

TEST(PlayerThreads, TheMainThreadSeeksPausesAndTurnsTheVolumeWhileAFilePlays) {
    velmaro::testing::qtApp();
    ::setenv("VELMARO_AUDIO", "null", 1);  // paced like a sound card
    LoadACM();
    QtDispatcher dispatcher;
    setMainDispatcher(&dispatcher);
    {
        TPlayerChain chain;
        TColorTable colors = BuiltInColors();
        MainWindow w(chain, colors);
        TMainForm& form = w.Controller();
        chain.OnStart = [&form] { form.WaveOutStart(); };
        chain.OnPause = [&form] { form.WaveOutPause(); };
        chain.OnRestart = [&form] { form.WaveOutRestart(); };
        chain.OnStop = [&form] { form.WaveOutStop(); };
        w.OnVolume = [&chain](int v) { chain.MasterVolume().SetVolume(v); };
        chain.SetLevelMeters(w.MainLevel1(), w.MainLevel2());
        // Not shown: the controls still draw into their bitmaps, but Qt's
        // own thread pool (which is not built for ThreadSanitizer) never
        // converts a window picture.

        w.SetPowerSwitch(1);
        form.VrSwitch1Change();
        ASSERT_TRUE(form.PoweredOn());
        form.OPN(std::string(VELMARO_TEST_DATA "/mpeg/l3_44k_stereo.mp3"));
        int plays = 0, seeks = 0, pauses = 0;
        int32_t heard = 0;  // the most the elapsed time showed: the file did play
        // Rounds are counted, not timed: each pumps the main thread's queue
        // for a moment while the device threads run.
        for (int round = 0; round < 60; ++round) {
            if (!chain.Playing()) {
                form.btnPlayClick();
                ++plays;
            }
            dispatcher.waitPumping([] { return false; }, 15ms);
            chain.TriggerDisplays();
            heard = std::max(heard, form.ElapsedMs());
            switch (round % 4) {
                case 0:  // drag the position bar back near the start
                    w.SetPosition(w.RzTrackBar1->max() / 8);
                    form.RzTrackBar1MouseDown();
                    form.RzTrackBar1MouseMove();
                    form.RzTrackBar1MouseUp();
                    ++seeks;
                    break;
                case 1:
                    w.MMWheel1->setValue(round * 500 % 32768);
                    break;
                case 2:
                    form.btnPauseClick();  // pause, and unpause two rounds on
                    ++pauses;
                    break;
                default:
                    break;
            }
        }
        form.btnStopClick();
        dispatcher.waitPumping([&] { return !chain.Playing(); }, 5s);
        EXPECT_FALSE(chain.Playing());
        EXPECT_GT(plays, 0);
        EXPECT_GT(heard, 0);
        EXPECT_EQ(seeks, 15);
        EXPECT_EQ(pauses, 15);
        chain.CloseDevice();
        chain.SetLevelMeters(nullptr, nullptr);
    }
    setMainDispatcher(nullptr);
}
