// The wave output's properties and device operations on the scripted driver.
#include <gtest/gtest.h>

#include "engine/devices/wave_out.h"
#include "platform/core/wait_cursor.h"
#include "wave_out_fixture.h"

namespace velmaro {
namespace {

using namespace devtest;
using Call = ScriptedWaveDriver::Call;

using WaveOut = WaveOutFixture;

TEST_F(WaveOut, PropertySettersClampOrIgnoreOutOfRangeValues) {
    Build(cmWindow);
    // Too small a count is ignored and the 4 from Build stays, whereas 1000 is cut to the upper
    // limit of 500.
    out->SetNumBuffers(1);
    EXPECT_EQ(out->GetNumBuffers(), 4);
    out->SetNumBuffers(1000);
    EXPECT_EQ(out->GetNumBuffers(), 500);
    // The buffer size behaves differently from the count at its lower end: 10 is raised to 32, not
    // ignored.
    out->SetBufferSize(10);
    EXPECT_EQ(out->GetBufferSize(), 32);
    // The scripted driver has devices 0 and 1, so 7 is stored as -2, the value for no device. The
    // product name and the open below both follow from it.
    out->SetDeviceID(7);
    EXPECT_EQ(out->GetDeviceID(), -2);
    EXPECT_EQ(out->GetProductName(), "No wave audio playing device found");
    EXPECT_THROW(
        {
            try {
                out->OpenDevice();
            } catch (const EMMWaveOutError& e) {
                EXPECT_STREQ(e.what(), "Invalid DeviceID");
                // Thrown again so that EXPECT_THROW sees the type after the text has been checked.
                throw;
            }
        },
        EMMWaveOutError);
    // An invalid id is not final: -1, the mapper, is accepted afterwards and reports the name of
    // the first device.
    out->SetDeviceID(-1);
    EXPECT_EQ(out->GetDeviceID(), -1);
    EXPECT_EQ(out->GetProductName(), "Scripted one");
    out->SetDeviceID(1);
    EXPECT_EQ(out->GetProductName(), "Scripted two");
}

TEST_F(WaveOut, DeviceNamesCoverTheMapperAndTheDevices) {
    const struct {
        int id;
        const char* name;
    } cases[] = {{-2, ""}, {-1, "Scripted one"}, {0, "Scripted one"}, {1, "Scripted two"}, {2, ""}};
    for (const auto& c : cases) EXPECT_EQ(GetWaveOutDeviceName(c.id), c.name) << c.id;
    // A valid id gives an empty name as well when the driver cannot report its capabilities.
    driver.failNext(Call::Caps, MMSYSERR_ERROR);
    EXPECT_EQ(GetWaveOutDeviceName(0), "");
}

// Stands apart from the fixture, whose driver has two devices, and so has to install and remove
// its own dispatcher and driver.
TEST(WaveOutWithoutDevices, ReportsTheMissingDeviceAsNameAndOnOpen) {
    HeadlessDispatcher dispatcher;
    setMainDispatcher(&dispatcher);
    ScriptedWaveDriver none{{}};
    setWaveDriver(&none);
    {
        TMMWaveOut out;
        EXPECT_EQ(out.NumDevs(), 0);
        EXPECT_EQ(out.GetProductName(), "No wave audio playing device found");
        // With a valid format set, the refusal below is about the device and not about a missing
        // format.
        const WAVEFORMATEX f = testing::MakePcmFormat(16, 2, 44100);
        out.SetPWaveFormat(&f);
        try {
            out.OpenDevice();
            ADD_FAILURE() << "opened without a device";
        } catch (const EMMWaveOutError& e) {
            EXPECT_STREQ(e.what(), "No wave audio playing device found");
        }
    }
    // The inner block has already destroyed the output, so it never outlives the driver and
    // dispatcher it was using.
    setWaveDriver(nullptr);
    setMainDispatcher(nullptr);
}

TEST_F(WaveOut, ChangesWhileOpenAreRefusedAndKeepTheValue) {
    Build(cmWindow);
    out->OpenDevice();
    // The cases mean nothing on a closed device, where these setters are accepted, so the test
    // stops here if the open did not work.
    ASSERT_TRUE(out->State() & wsOpen);
    const struct {
        const char* name;
        std::function<void()> change;
        std::function<bool()> unchanged;
    } cases[] = {
        {"DeviceID", [&] { out->SetDeviceID(1); }, [&] { return out->GetDeviceID() == 0; }},
        {"NumBuffers", [&] { out->SetNumBuffers(8); }, [&] { return out->GetNumBuffers() == 4; }},
        {"BufferSize", [&] { out->SetBufferSize(128); }, [&] { return out->BufferSizeSetting() == 64; }},
        {"CallBackMode", [&] { out->SetCallBackMode(cmThread); }, [&] { return out->GetCallBackMode() == cmWindow; }},
    };
    // Each setter has to throw, and the old value has to be there afterwards: a setter that stores
    // first and checks later would fail the second part.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.change();
            ADD_FAILURE() << "accepted";
        } catch (const EMMWaveOutError& e) {
            EXPECT_STREQ(e.what(), "Change to property while device was open");
        }
        EXPECT_TRUE(c.unchanged());
    }
    // Four refused changes must not have closed the device on the way.
    EXPECT_TRUE(out->State() & wsOpen);
}

TEST_F(WaveOut, InterruptTimeCallbacksAreRefusedWithAMessageBox) {
    Build(cmWindow);
    out->SetCallBackMode(cmCallback);
    EXPECT_EQ(out->GetCallBackMode(), cmWindow);
    // An assertion, because the next check reads boxes[0]. The refused mode leaves cmWindow in
    // place and throws nothing.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
              "\"CallBacks\" are called at interrupt time !\n\rThis is currently only supported under Windows 95");
    out->SetCallBackMode(cmThread);
    EXPECT_EQ(out->GetCallBackMode(), cmThread);
    // Still one box: the accepted change to cmThread adds none.
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(WaveOut, OpenRunsTheChainAndTheMapperFlag) {
    Build(cmWindow);
    // The flag goes to the driver with the open call, so it has to be set before it.
    out->SetMapped(true);
    out->OpenDevice();
    // Compared for equality and not as a mask: an opened device must be neither playing nor
    // paused.
    EXPECT_EQ(out->State(), wsOpen);
    EXPECT_EQ(events.Count("Open"), 1);
    EXPECT_TRUE(src->Opened());
    EXPECT_TRUE(sink->Opened());
    // Masked, since the open call may carry other flags beside this one.
    EXPECT_EQ(driver.lastOpenFlags() & WAVE_MAPPED, WAVE_MAPPED);
    out->CloseDevice();
    EXPECT_EQ(out->State(), wsClosed);
    EXPECT_EQ(out->Handle(), nullptr);
    EXPECT_FALSE(src->Opened());
    EXPECT_EQ(events.Count("Close"), 1);
}

// A driver that plays through a ring of its own must not wait for more than
// the pool can ever have queued.
TEST_F(WaveOut, OpenTellsTheDriverHowMuchThePoolCanQueue) {
    Build(cmThread);
    for (const int buffers : {2, 16, 132}) {
        // One output is reopened for each count. The sizes are set while it is closed, because a
        // change on an open device throws. For 16 buffers the driver must be told 16 x 2048 =
        // 32768 bytes.
        out->SetNumBuffers(buffers);
        out->SetBufferSize(2048);
        out->OpenDevice();
        EXPECT_EQ(driver.lastOpenQueueBytes(), 2048u * static_cast<uint32_t>(buffers)) << buffers << " buffers";
        out->CloseDevice();
    }
}

TEST_F(WaveOut, OpenFailuresCloseTheDeviceAndSayWhy) {
    // The case without an open notice runs into this timeout, so it is cut to 50 ms. TearDown puts
    // the saved timeouts back.
    TMMWaveOut::Timeouts().deviceMs = 50;
    const struct {
        const char* what;
        std::function<void(ScriptedWaveDriver&)> script;
        const char* message;
    } cases[] = {
        {"format refused", [](auto& d) { d.failNext(Call::Query, WAVERR_BADFORMAT); },
         "WaveOutOpen:\n\rThe actual device can't play this format"},
        {"no device to open", [](auto& d) { d.failNext(Call::Query, MMSYSERR_NODRIVER); },
         "WaveOutOpen:\n\rNo sound device could be opened: there is no sound card, or no sound server is running. "
         "Set VELMARO_AUDIO=null to play without sound."},
        {"device busy", [](auto& d) { d.failNext(Call::Open, MMSYSERR_ALLOCATED); },
         "WaveOutOpen:\n\rThe specified device is already in use. Wait until it is free, and then try again."},
        {"no open notice", [](auto& d) { d.setOpenNotice(ScriptedWaveDriver::Notice::Never); },
         "WaveOutOpen:\n\rUnable to open device"},
        {"unknown error code", [](auto& d) { d.failNext(Call::Open, 4711); },
         "WaveOutOpen:\n\rSpecified error number is out of range (unknown error)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Build(cmThread);
        // The failure is armed after Build, right before the open it is meant for.
        c.script(driver);
        try {
            out->OpenDevice();
            ADD_FAILURE() << "opened";
        } catch (const EMMWaveOutError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // Whichever step failed, the device ends closed, and the source ahead of it is not left
        // open.
        EXPECT_EQ(out->State(), wsClosed);
        EXPECT_FALSE(src->Opened());
        EXPECT_GE(events.Count("Error"), 2);  // from Error, then from the open's handler
        // The driver is shared by the cases, unlike the chain that Build renews, so a withheld
        // notice would carry over into the next one.
        driver.setOpenNotice(ScriptedWaveDriver::Notice::Immediate);
        events.names.clear();
    }
}

TEST_F(WaveOut, AMissingFormatIsRefusedBeforeAnythingOpens) {
    Build(cmWindow);
    out->SetPWaveFormat(nullptr);
    try {
        out->OpenDevice();
        ADD_FAILURE();
    } catch (const EMMWaveOutError& e) {
        EXPECT_STREQ(e.what(), "WaveOutOpen:\n\rInvalid wave format");
    }
    // The query is the first driver call that the failure cases above script; a count of zero
    // shows that the format was checked before it.
    EXPECT_EQ(driver.count(Call::Query), 0);
}

TEST_F(WaveOut, CloseWithoutItsNoticeReportsThroughOnErrorOnly) {
    TMMWaveOut::Timeouts().deviceMs = 50;
    Build(cmWindow);
    out->OpenDevice();
    driver.setCloseNotice(ScriptedWaveDriver::Notice::Never);
    std::string reported;
    // Takes the place of the handler that Build hooked in, so this error goes to the local string
    // and not to the event log.
    out->OnError = [&](TComponent*) { reported = "error"; };
    // A close reports a missing notice but does not throw, and it still gives up the handle and
    // ends in the closed state.
    EXPECT_NO_THROW(out->CloseDevice());
    EXPECT_EQ(reported, "error");
    EXPECT_EQ(out->State(), wsClosed);
    EXPECT_EQ(out->Handle(), nullptr);
}

TEST_F(WaveOut, StartOpensAClosedDeviceAndLeavesAPlayingOneAlone) {
    Build(cmWindow);
    out->StartDevice();
    EXPECT_EQ(out->State(), wsOpen | wsPlaying);
    // Start fills and writes the whole pool of 4 before it returns. The test hands no buffer back,
    // so the number of writes can only grow if the second start writes again.
    EXPECT_EQ(out->BuffersInUse(), 4);
    EXPECT_EQ(Port().writes(), 4);
    EXPECT_FALSE(Port().isPaused());
    out->StartDevice();
    EXPECT_EQ(events.Count("Start"), 1);
    EXPECT_EQ(Port().writes(), 4);
}

TEST_F(WaveOut, StartWithNothingToPlayFailsAndLeavesTheDeviceClosed) {
    Build(cmWindow);
    // The first load then delivers 0 bytes and announces no more, which leaves start without a
    // buffer to write.
    src->Total = 0;
    try {
        out->StartDevice();
        ADD_FAILURE();
    } catch (const EMMWaveOutError& e) {
        EXPECT_STREQ(e.what(), "WaveOutStart:\n\rUnable to start device");
    }
    // Start had to open the device itself, so its failure has to close it again.
    EXPECT_EQ(out->State(), wsClosed);
    EXPECT_EQ(out->BuffersInUse(), 0);
}

// The first fill of a pool above 100000 bytes runs under the wait cursor,
// which is restored however the start ends.
TEST_F(WaveOut, ALargeFirstFillShowsTheWaitCursor) {
    const struct {
        const char* what;
        int numBuffers;
        bool showHourGlass;
        bool nothingToPlay;
        std::vector<bool> cursor;  // the calls of the port
    } cases[] = {
        {"132 x 2048 bytes", 132, true, false, {true, false}},
        {"48 x 2048 bytes", 48, true, false, {}},
        {"switched off", 132, false, false, {}},
        {"a start that fails", 132, true, true, {true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Build(cmWindow, c.numBuffers, 2048);
        out->SetShowHourGlass(c.showHourGlass);
        if (c.nothingToPlay) src->Total = 0;
        std::vector<bool> calls;
        int loadsWaiting = 0;
        const WaitCursorHandler previous = SetWaitCursorHandler([&](bool waiting) { calls.push_back(waiting); });
        // Exactly one recorded call means the cursor is on and not yet restored. Counting loads in
        // that state shows that the fill itself ran under it, which the list of calls alone could
        // not.
        src->OnLoad = [&](int) { loadsWaiting += calls.size() == 1 ? 1 : 0; };
        if (c.nothingToPlay) {
            EXPECT_THROW(out->StartDevice(), EMMWaveOutError);
        } else {
            out->StartDevice();
        }
        // The handler refers to this round's local list, so it is taken out before the list goes
        // out of scope.
        SetWaitCursorHandler(previous);
        EXPECT_EQ(calls, c.cursor);
        if (!c.cursor.empty() && !c.nothingToPlay) {
            EXPECT_EQ(loadsWaiting, c.numBuffers);
        }
        out->CloseDevice();
    }
}

TEST_F(WaveOut, PauseBeforeStartQueuesTheBuffersWithoutRunning) {
    Build(cmWindow);
    // Pausing a closed device opens it. The paused state then survives the start: the pool is
    // queued, but the port does not run until the restart.
    out->PauseDevice();
    EXPECT_EQ(out->State(), wsOpen | wsPaused);
    out->StartDevice();
    // Paused and playing are separate bits and may be set together; the restart clears the paused
    // one and leaves the other.
    EXPECT_EQ(out->State(), wsOpen | wsPaused | wsPlaying);
    EXPECT_EQ(Port().queuedCount(), 4u);
    EXPECT_TRUE(Port().isPaused());
    out->RestartDevice();
    EXPECT_FALSE(Port().isPaused());
    EXPECT_EQ(out->State(), wsOpen | wsPlaying);
    EXPECT_EQ(events.Count("Restart"), 1);
}

TEST_F(WaveOut, ANewFormatWhilePlayingStopsAndClosesTheDevice) {
    Build(cmWindow);
    out->StartDevice();
    const WAVEFORMATEX mono = testing::MakePcmFormat(16, 1, 22050);
    // The new format is set at the source and reaches the output through the chain, where it stops
    // and closes the running device before being taken over.
    src->SetPWaveFormat(&mono);
    EXPECT_EQ(out->State(), wsClosed);
    EXPECT_EQ(events.Count("Stop"), 1);
    EXPECT_EQ(events.Count("Close"), 1);
    EXPECT_EQ(out->GetPWaveFormat()->nChannels, 1);
}

TEST_F(WaveOut, DeviceCallFailuresCarryTheCallAndTheSystemText) {
    const struct {
        const char* what;
        Call call;
        std::function<void(TMMWaveOut&)> op;
        const char* prefix;
    } cases[] = {
        {"write", Call::Write, [](TMMWaveOut& o) { o.StartDevice(); }, "WaveOutWrite:\n\r"},
        {"pause", Call::Pause, [](TMMWaveOut& o) { o.StartDevice(); }, "WaveOutPause:\n\r"},
        {"restart", Call::Restart, [](TMMWaveOut& o) { o.StartDevice(); }, "WaveOutRestart:\n\r"},
        {"reset at stop", Call::Reset, [](TMMWaveOut& o) { o.StartDevice(); o.StopDevice(); }, "WaveOutReset:\n\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Build(cmWindow);
        // Only the scripted call fails, so the prefix in the message shows which call reported it,
        // while the rest is the system text for the code.
        driver.failNext(c.call, MMSYSERR_NOMEM);
        try {
            c.op(*out);
            ADD_FAILURE();
        } catch (const EMMWaveOutError& e) {
            EXPECT_EQ(std::string(e.what()), std::string(c.prefix) + "There is not enough memory available for this task.");
        }
        // A failed reset leaves the buffers with the device; a later close
        // gets them back and closes.
        out->CloseDevice();
        EXPECT_EQ(out->State(), wsClosed);
    }
}

}  // namespace
}  // namespace velmaro
