// A PCM wave file played through the output device to the null driver, as the
// player runs it (cmThread), and a stream recorded through the component.
#include <gtest/gtest.h>

#include "engine/devices/wave_out.h"
#include "engine/sources/wave_file.h"
#include "platform/core/dispatcher.h"
#include "platform/wave/null_driver.h"
#include "platform/wave/wave_driver.h"
#include "tests/support/riff_builder.h"
#include "support/chain_fakes.h"
#include "tests/support/temp_folder.h"

namespace velmaro {
namespace {

using testing::Bytes;
using testing::RiffBuilder;
using testing::writeFile;

class WaveFilePlays : public testing::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        setMainDispatcher(&dispatcher);
        setWaveDriver(&driver);
    }
    void TearDown() override {
        // Both globals point at members of this fixture, so they are cleared before the members
        // are destroyed, in the reverse order of SetUp.
        setWaveDriver(nullptr);
        setMainDispatcher(nullptr);
        TempFolderTest::TearDown();
    }
    HeadlessDispatcher dispatcher;
    NullWaveDriver driver{NullWaveDriver::Pace::AsFastAsPossible};
};

TEST_F(WaveFilePlays, EveryByteOfTheFileReachesTheDeviceOnceInOrder) {
    Bytes data(44100);  // 0.25 s of 16-bit stereo at 44.1 kHz
    // The pattern repeats every 251 bytes. 2048 % 251 is 40, so a 2048-byte block that is lost,
    // doubled or swapped shifts the values and fails the comparison below.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 251);
    writeFile(path("play.wav"), RiffBuilder().riff().pcm(2, 44100, 16).chunk("data", data).riffSize().bytes());

    TMMWaveFile source;
    TMMWaveOut out;
    ::velmaro::testing::TRecordingSink sink;
    source.Wave().SetTimeFormat(tfMillisecond);
    source.Wave().SetFileName(path("play.wav"));
    out.SetInput(&source);
    out.SetOutput(&sink);
    out.SetCallBackMode(cmThread);
    out.SetNumBuffers(8);
    out.SetBufferSize(2048);
    int stops = 0;
    out.OnStop = [&](TComponent*) { ++stops; };
    out.StartDevice();
    // The wait pumps the dispatcher, so work queued for the main thread can run while the stream
    // plays. The 20 s are only an upper limit.
    ASSERT_TRUE(dispatcher.waitPumping([&] { return stops > 0; }, std::chrono::seconds(20)));
    dispatcher.pump();
    EXPECT_EQ(sink.ReceivedBytes(), data);
    out.CloseDevice();
    // Nothing here closes the source directly; closing the device has to close the file up the
    // chain.
    EXPECT_FALSE(source.FileOpened());
    // The sink is declared last and so destroyed first; it is unhooked while it still exists.
    out.SetOutput(nullptr);
    out.SetInput(nullptr);
}

}  // namespace
}  // namespace velmaro
