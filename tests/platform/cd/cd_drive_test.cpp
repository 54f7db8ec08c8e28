/*
 * Checks the CD drive object against a simulated backend whose time moves only when a test
 * advances its clock. Commands go to the drive, the backend carries them out or refuses them, and
 * the drive publishes mode, position and track data that the tests read back. Without a thread, a
 * command has taken effect when it returns; with one, a test must wait for the thread to be idle
 * before it looks. Refusals come back as failures matched to the ticket the command returned. A
 * few cases use the Linux backend with paths that hold no drive.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/cd/cd_drive.h"
#include "platform/cd/cd_linux.h"
#include "platform/cd/cd_simulated.h"
#include "support/cd_shutdown.h"

namespace velmaro {
namespace {

// A drive stepped by hand: commands run at once, Refresh re-reads it. Or,
// ownThread, the drive as the program runs it, whose thread's poll period is
// long: it reads the drive when a test steps it (WaitIdle forces passes).
struct SimDrive {
    // Declared before the drive because the backend keeps a pointer to it: members are destroyed
    // in reverse order, so the drive goes first.
    TManualClock clock;
    // Not owned: the backend belongs to the drive, and this pointer serves only to steer it from
    // outside.
    TSimulatedCdBackend* sim;
    std::unique_ptr<TCdDrive> drive;
    explicit SimDrive(std::optional<TCdToc> disc, bool ownThread = false) {
        auto b = std::make_unique<TSimulatedCdBackend>(&clock);
        // Taken before the move below, which leaves b empty.
        sim = b.get();
        sim->InsertDisc(std::move(disc));
        drive = std::make_unique<TCdDrive>(std::move(b), ownThread, 60000);
    }
    // A failed ASSERT here only leaves step(), not the calling test, which goes on with the
    // failure recorded.
    void step() { ASSERT_TRUE(drive->WaitIdle(10000)); }
    void advanceSeconds(double s) {
        // The clock counts microseconds: 2.5 s is 2500000. The drive's published position follows
        // only with the Refresh after it.
        clock.Advance(int64_t(s * 1e6));
        drive->Refresh();
    }
};

TEST(CdPacking, MsfAndTmsfCountFromTheLowByteUp) {
    // Minute in the low byte, then second, then frame: 3, 30 = 0x1E, 15 = 0x0F. TMSF puts the
    // track below these, which moves the others up a byte.
    EXPECT_EQ(MciMakeMSF(3, 30, 15), 0x0F1E03u);
    EXPECT_EQ(MciMakeTMSF(4, 2, 30, 7), 0x071E0204u);
    constexpr uint32_t v = MciMakeTMSF(12, 59, 58, 74);
    static_assert(MciTMSFTrack(v) == 12 && MciTMSFMinute(v) == 59 && MciTMSFSecond(v) == 58 && MciTMSFFrame(v) == 74);
    // A second has 75 frames and a minute 4500, so this is frame 15765.
    EXPECT_EQ(FramesToMSF(3 * 4500 + 30 * 75 + 15), MciMakeMSF(3, 30, 15));
}

TEST(CdDrive, TableOfContentsAsMciReportsIt) {
    // Tracks at 0:02:00 and 3:30:15, the disc ending at 7:02:00.
    SimDrive d(TSimulatedCdBackend::Disc({150, 3 * 4500 + 30 * 75 + 15}, 7 * 4500 + 150));
    ASSERT_TRUE(d.drive->Open());
    EXPECT_EQ(d.drive->Mode(), mpStopped);
    EXPECT_EQ(d.drive->Tracks(), 2);
    EXPECT_TRUE(d.drive->MediaPresent());
    EXPECT_TRUE(d.drive->TrackIsAudio(1));
    EXPECT_EQ(d.drive->TrackPosition(1), MciMakeMSF(0, 2, 0));
    EXPECT_EQ(d.drive->TrackPosition(2), MciMakeMSF(3, 30, 15));
    // Lengths are differences of frame addresses: 15765 - 150 = 15615, which is 3:28:15.
    EXPECT_EQ(d.drive->TrackLength(1), MciMakeMSF(3, 28, 15));
    // The last track ends where the disc does: 31650 - 15765 = 15885 frames, or 3:31:60.
    EXPECT_EQ(d.drive->TrackLength(2), MciMakeMSF(3, 31, 60));
    // Counted from the first track, not from address 0: 31650 - 150 = 31500 frames.
    EXPECT_EQ(d.drive->Length(), MciMakeMSF(7, 0, 0));
    EXPECT_EQ(d.drive->Position(), MciMakeTMSF(1, 0, 0, 0));
    // A track number past the last one answers 0 instead of failing.
    EXPECT_EQ(d.drive->TrackPosition(3), 0u);
}

TEST(CdDrive, PlayPauseResumeFollowTheClock) {
    SimDrive d(TSimulatedCdBackend::AudioDisc(3, 100));
    ASSERT_TRUE(d.drive->Open());
    d.drive->Play();
    EXPECT_EQ(d.drive->Mode(), mpPlaying);
    d.advanceSeconds(2.5);
    // 2.5 s is 187.5 frames; the half frame is dropped, leaving 2 s and 37 frames.
    EXPECT_EQ(d.drive->Position(), MciMakeTMSF(1, 0, 2, 37));
    d.drive->Pause();
    EXPECT_EQ(d.drive->Mode(), mpPaused);
    d.advanceSeconds(10);
    // The ten seconds spent paused do not count.
    EXPECT_EQ(d.drive->Position(), MciMakeTMSF(1, 0, 2, 37));
    d.drive->Pause();  // resumes
    EXPECT_EQ(d.drive->Mode(), mpPlaying);
    d.advanceSeconds(100);  // into track 2
    // 2.5 s before the pause and 100 s after it make 102.5 s; track 1 takes 100 of them.
    EXPECT_EQ(d.drive->Position(), MciMakeTMSF(2, 0, 2, 37));
    d.drive->Stop();
    EXPECT_EQ(d.drive->Mode(), mpStopped);
}

TEST(CdDrive, StartPosIsUsedOnceByPlayOrResume) {
    SimDrive d(TSimulatedCdBackend::AudioDisc(12));
    ASSERT_TRUE(d.drive->Open());
    d.drive->Play();
    d.drive->Pause();
    // Set while paused, the start position makes the next Pause() resume there and not at the
    // place of the pause.
    d.drive->SetStartPos(MciMakeTMSF(4, 2, 30, 0));
    d.drive->Pause();
    EXPECT_EQ(d.drive->Mode(), mpPlaying);
    EXPECT_EQ(d.drive->Position(), MciMakeTMSF(4, 2, 30, 0));
    d.drive->Stop();
    d.drive->SetStartPos(MciMakeTMSF(1, 0, 0, 0));
    d.drive->Play();
    EXPECT_EQ(d.drive->Position(), MciMakeTMSF(1, 0, 0, 0));
    d.advanceSeconds(4);
    d.drive->Stop();
    d.drive->Play();  // no start position: from where it stopped
    // The 1:0:0:0 given earlier was used up by the previous Play; otherwise this would be back at
    // 0 s.
    EXPECT_EQ(d.drive->Position(), MciMakeTMSF(1, 0, 4, 0));
}

TEST(CdDrive, NextAndPreviousMoveByTracks) {
    SimDrive d(TSimulatedCdBackend::AudioDisc(3, 100));
    ASSERT_TRUE(d.drive->Open());
    d.drive->Next();
    // Skipping on a stopped drive moves the position without starting to play.
    EXPECT_EQ(d.drive->Mode(), mpStopped);
    EXPECT_EQ(MciTMSFTrack(d.drive->Position()), 2);
    d.drive->Play();
    d.drive->Next();
    d.drive->Next();  // already at the last track
    EXPECT_EQ(d.drive->Mode(), mpPlaying);
    EXPECT_EQ(d.drive->Position(), MciMakeTMSF(3, 0, 0, 0));
    d.advanceSeconds(5);
    // Five seconds into track 3, so the first Previous goes back to its start; the second, given
    // right at that start, goes to track 2.
    d.drive->Previous();  // later than the first second: to the track's start
    EXPECT_EQ(d.drive->Position(), MciMakeTMSF(3, 0, 0, 0));
    d.drive->Previous();
    EXPECT_EQ(d.drive->Position(), MciMakeTMSF(2, 0, 0, 0));
    EXPECT_EQ(d.drive->Mode(), mpPlaying);
}

TEST(CdDrive, TheDiscEndingStopsAtTheTop) {
    SimDrive d(TSimulatedCdBackend::AudioDisc(2, 10));
    ASSERT_TRUE(d.drive->Open());
    d.drive->Play();
    // The disc lasts 2 * 10 s, so 30 s is well past its end.
    d.advanceSeconds(30);
    EXPECT_EQ(d.drive->Mode(), mpStopped);
    EXPECT_EQ(d.drive->Position(), MciMakeTMSF(1, 0, 0, 0));
}

TEST(CdDrive, EjectKeepsTheHandleSoTheDoorClosingIsSeen) {
    SimDrive d(TSimulatedCdBackend::AudioDisc(5));
    ASSERT_TRUE(d.drive->Open());
    d.drive->Play();
    d.drive->OpenDoor();
    EXPECT_TRUE(d.sim->TrayOpen());
    EXPECT_EQ(d.drive->Mode(), mpOpen);
    EXPECT_EQ(d.drive->Tracks(), 0);
    EXPECT_FALSE(d.drive->MediaPresent());
    d.sim->InsertDisc(TSimulatedCdBackend::AudioDisc(7));
    d.sim->SetTrayOpen(false);  // pushed in by hand
    d.drive->Refresh();
    // The drive was never closed by the eject, so Refresh alone finds the new disc; no second Open
    // is needed.
    EXPECT_TRUE(d.drive->IsOpen());
    EXPECT_EQ(d.drive->Mode(), mpStopped);
    EXPECT_EQ(d.drive->Tracks(), 7);
    d.drive->OpenDoor();
    d.drive->CloseDoor();
    EXPECT_FALSE(d.sim->TrayOpen());
    // Closing the door reads the disc again, since opening it had set the track count to 0.
    EXPECT_EQ(d.drive->Tracks(), 7);
}

TEST(CdDrive, NoDiscDataDiscAndClosedDeviceAnswerEmpty) {
    SimDrive none(std::nullopt);
    ASSERT_TRUE(none.drive->Open());
    EXPECT_EQ(none.drive->Mode(), mpNotReady);
    EXPECT_EQ(none.drive->Tracks(), 0);
    none.drive->Play();
    // With no disc the play is dropped before it gets to the backend.
    EXPECT_EQ(none.sim->PlayCount(), 0);

    // The last argument makes the first track a data track; the second stays audio.
    SimDrive data(TSimulatedCdBackend::Disc({150, 20000}, 40000, true));
    ASSERT_TRUE(data.drive->Open());
    EXPECT_FALSE(data.drive->TrackIsAudio(1));
    EXPECT_TRUE(data.drive->TrackIsAudio(2));
    data.drive->Close();
    EXPECT_FALSE(data.drive->IsOpen());
    EXPECT_EQ(data.drive->Tracks(), 0);
    EXPECT_EQ(data.drive->Mode(), mpNotReady);
}

TEST(CdDrive, MissingDevicesGiveNoDrive) {
    TCdDrive noDrive(std::make_unique<TNoCdBackend>(), true);
    EXPECT_FALSE(noDrive.Open());
    EXPECT_FALSE(noDrive.IsOpen());
    noDrive.Play();  // ignored
    EXPECT_EQ(noDrive.Tracks(), 0);

    // A path that does not exist, and a file that is no CD drive.
    for (const char* path : {"/nonexistent/velmaro-cd", "/dev/null"}) {
        // The first path fails to open at all; /dev/null exists but does not answer as a CD drive.
        TCdDrive d(std::make_unique<TLinuxCdBackend>(path), true);
        EXPECT_FALSE(d.Open()) << path;
        EXPECT_EQ(d.Mode(), mpNotReady);
    }

    auto b = std::make_unique<TSimulatedCdBackend>();
    b->SetPresent(false);
    TCdDrive unplugged(std::move(b), false);
    EXPECT_FALSE(unplugged.Open());
}

}  // namespace
}  // namespace velmaro

namespace velmaro {
namespace {

TEST(CdDrive, OnItsOwnThreadCommandsRunInOrderAndTheStateIsPublished) {
    TManualClock clock;
    auto b = std::make_unique<TSimulatedCdBackend>(&clock);
    TSimulatedCdBackend* sim = b.get();
    sim->InsertDisc(TSimulatedCdBackend::AudioDisc(12));
    // Here the poll period is 5, not the 60000 of SimDrive, so the thread reads the drive often by
    // itself.
    TCdDrive drive(std::move(b), true, 5);
    ASSERT_TRUE(drive.Open());
    ASSERT_TRUE(drive.WaitIdle(10000));
    EXPECT_EQ(drive.Tracks(), 12);
    drive.SetStartPos(MciMakeTMSF(4, 1, 0, 0));
    drive.Play();
    drive.Pause();
    ASSERT_TRUE(drive.WaitIdle(10000));
    EXPECT_EQ(drive.Mode(), mpPaused);
    // Play took the start position and Pause came after it. The clock is never advanced, so the
    // position is exact.
    EXPECT_EQ(drive.Position(), MciMakeTMSF(4, 1, 0, 0));
    sim->SetTrayOpen(true);  // the thread notices the door by itself
    ASSERT_TRUE(drive.WaitIdle(10000));
    EXPECT_EQ(drive.Mode(), mpOpen);
    // Neither the pause nor the opened tray led to a second play.
    EXPECT_EQ(sim->PlayCount(), 1);
}

}  // namespace
}  // namespace velmaro

namespace velmaro {
namespace {

// One row of the refusal table: the request the backend will refuse, the errno it gives, and how
// to get there.
struct RefusalCase {
    const char* name;
    TCdRequest request;
    int error;
    // Brings the drive to where the command is given; gives it.
    std::function<void(SimDrive&)> before;
    // Returns the command's ticket, by which its failure is later recognised.
    std::function<uint64_t(TCdDrive&)> command;
    TMPModes modeAfter;  // what the drive really does then
};

TEST(CdDrive, EveryRefusalIsReportedWithItsReasonAndTheStateStaysTrue) {
    // The request is what the backend is asked, not the method called: Pause() on a paused drive
    // is refused as Resume, and Next() on a playing one as Play.
    const RefusalCase cases[] = {
        {"play", TCdRequest::Play, EBUSY, nullptr, [](TCdDrive& d) { return d.Play(); }, mpStopped},
        {"pause", TCdRequest::Pause, EIO, [](SimDrive& t) { t.drive->Play(); },
         [](TCdDrive& d) { return d.Pause(); }, mpPlaying},
        {"resume", TCdRequest::Resume, EIO,
         [](SimDrive& t) {
             t.drive->Play();
             t.drive->Pause();
         },
         [](TCdDrive& d) { return d.Pause(); }, mpPaused},
        {"next while playing", TCdRequest::Play, EBUSY,
         [](SimDrive& t) {
             t.drive->Play();
             t.step();
             t.sim->Refuse(TCdRequest::Play, EBUSY);
         },
         [](TCdDrive& d) { return d.Next(); }, mpPlaying},
        {"stop", TCdRequest::Stop, EIO, [](SimDrive& t) { t.drive->Play(); },
         [](TCdDrive& d) { return d.Stop(); }, mpPlaying},
        {"eject", TCdRequest::Eject, EBUSY, nullptr, [](TCdDrive& d) { return d.OpenDoor(); }, mpStopped},
        {"close", TCdRequest::CloseTray, EPERM, [](SimDrive& t) { t.sim->SetTrayOpen(true); },
         [](TCdDrive& d) { return d.CloseDoor(); }, mpOpen},
    };
    for (const RefusalCase& c : cases) {
        SimDrive t(TSimulatedCdBackend::AudioDisc(5), true);
        ASSERT_TRUE(t.drive->Open());
        // Null where the command is given to a freshly opened, stopped drive.
        if (c.before) c.before(t);
        // Lets the thread finish the set-up commands first, so that the refusal set next meets the
        // command under test.
        t.step();
        t.sim->Refuse(c.request, c.error);
        const uint64_t ticket = c.command(*t.drive);
        t.step();
        EXPECT_TRUE(t.drive->Finished(ticket)) << c.name;
        const std::vector<TCdFailure> failures = t.drive->TakeFailures();
        ASSERT_EQ(failures.size(), 1u) << c.name;
        EXPECT_EQ(failures[0].ticket, ticket) << c.name;
        EXPECT_EQ(failures[0].request, c.request) << c.name;
        EXPECT_EQ(failures[0].error, c.error) << c.name;
        // The mode must come from the drive's real state, not from the command's intent: a refused
        // stop leaves it playing.
        EXPECT_EQ(t.drive->Mode(), c.modeAfter) << c.name;
        // Taking the failures empties the list, so a refusal is reported once.
        EXPECT_TRUE(t.drive->TakeFailures().empty()) << c.name;
    }
}

TEST(CdDrive, APlayGivenWithTheEjectNeverStartsTheLeavingDisc) {
    SimDrive t(TSimulatedCdBackend::AudioDisc(5), true);
    ASSERT_TRUE(t.drive->Open());
    t.step();
    // Both reach the thread in one batch, before it read the drive again.
    t.sim->HoldNext(TCdRequest::Stop);
    t.drive->Stop();
    // The eject and the play may be queued only once the thread is stuck in the stop. Earlier, it
    // could finish the eject and read the drive before the play arrives, and the case would not be
    // tested.
    ASSERT_TRUE(t.sim->WaitHeld(10000));
    t.drive->OpenDoor();
    const uint64_t play = t.drive->Play();
    t.sim->Release();
    t.step();
    EXPECT_EQ(t.sim->PlayCount(), 0);
    EXPECT_EQ(t.drive->Mode(), mpOpen);
    const std::vector<TCdFailure> failures = t.drive->TakeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].ticket, play);
    // The play is not silently dropped: its own ticket fails with ENOMEDIUM, while the eject
    // succeeds and leaves no failure.
    EXPECT_EQ(failures[0].error, ENOMEDIUM);
}

TEST(CdDrive, ADiscTakenOutAndPutBackWithoutATrayIsReadAgain) {
    SimDrive d(TSimulatedCdBackend::AudioDisc(5));
    d.sim->SetSlotLoading(true);
    ASSERT_TRUE(d.drive->Open());
    const uint32_t first = d.drive->DiscSerial();
    d.drive->Refresh();
    EXPECT_EQ(d.drive->DiscSerial(), first);  // the same disc, read once

    d.drive->OpenDoor();  // a slot gives the disc out; no tray is seen open
    EXPECT_FALSE(d.sim->TrayOpen());
    EXPECT_EQ(d.drive->Mode(), mpNotReady);
    d.sim->InsertDisc(TSimulatedCdBackend::AudioDisc(5));
    d.drive->Refresh();
    EXPECT_EQ(d.drive->Tracks(), 5);
    // The new disc has the same five tracks, so only the serial tells that it was read anew.
    EXPECT_NE(d.drive->DiscSerial(), first);

    // Another disc in its place between two reads.
    const uint32_t second = d.drive->DiscSerial();
    d.sim->InsertDisc(TSimulatedCdBackend::AudioDisc(9));
    d.drive->Open();  // asks for the disc to be read afresh
    EXPECT_EQ(d.drive->Tracks(), 9);
    EXPECT_NE(d.drive->DiscSerial(), second);
}

TEST(CdDrive, AnEnhancedDiscPlaysOnlyItsAudio) {
    // Three tracks of 100 s, then a data session of 300 s.
    SimDrive d(TSimulatedCdBackend::EnhancedDisc(3, 100, 300));
    ASSERT_TRUE(d.drive->Open());
    EXPECT_EQ(d.drive->Tracks(), 4);
    EXPECT_EQ(d.drive->AudioTracks(), 3);
    EXPECT_FALSE(d.drive->TrackIsAudio(4));
    EXPECT_EQ(d.drive->TrackLength(3), MciMakeMSF(1, 40, 0));
    // 3 * 100 s of audio; the 300 s data session is left out.
    EXPECT_EQ(d.drive->Length(), MciMakeMSF(5, 0, 0));

    d.drive->Play();
    d.drive->Next();
    d.drive->Next();
    d.drive->Next();  // the data track is no next track
    EXPECT_EQ(d.drive->Position(), MciMakeTMSF(3, 0, 0, 0));
    d.advanceSeconds(99);
    EXPECT_EQ(d.drive->Mode(), mpPlaying);
    // 101 s into a track of 100 s: playback stops at the end of the audio and does not run into
    // track 4.
    d.advanceSeconds(2);
    EXPECT_EQ(d.drive->Mode(), mpStopped);
    EXPECT_EQ(d.drive->Position(), MciMakeTMSF(1, 0, 0, 0));

    // A start beyond the audio starts in its last frame.
    d.drive->SetStartPos(MciMakeTMSF(3, 4, 0, 0));
    d.drive->Play();
    // Four minutes into a track of 100 s lies past the audio, yet the play stays in track 3.
    EXPECT_EQ(MciTMSFTrack(d.drive->Position()), 3);
}

TEST(CdDrive, UnpolledTheDriveIsSentNothing) {
    SimDrive t(TSimulatedCdBackend::AudioDisc(5), true);
    t.drive->SetPolling(false);
    ASSERT_TRUE(t.drive->Open());
    t.step();
    t.step();
    // Even opening the drive sent no command while polling was off.
    EXPECT_EQ(t.sim->CommandCount(), 0);
    EXPECT_EQ(t.drive->Mode(), mpNotReady);

    t.drive->SetPolling(true);
    t.step();
    EXPECT_EQ(t.drive->Tracks(), 5);
    EXPECT_GT(t.sim->CommandCount(), 0);

    // Turned off again, it forgets the disc, which may change unseen.
    t.drive->SetPolling(false);
    // The thread has to take in the switch before the count is read, or a late poll could still
    // raise it.
    t.step();
    const int seen = t.sim->CommandCount();
    t.step();
    t.step();
    EXPECT_EQ(t.sim->CommandCount(), seen);
    EXPECT_EQ(t.drive->Tracks(), 0);
}

TEST(CdDrive, DestroyingItNeverWaitsForASlowCommand) {
    auto t = std::make_unique<SimDrive>(TSimulatedCdBackend::AudioDisc(5), true);
    testing::TCdShutdown shutdown;
    // Kept apart from the drive, which is gone while the backend is still finishing the held
    // eject.
    TSimulatedCdBackend& sim = *t->sim;
    shutdown.Watch(sim);
    ASSERT_TRUE(t->drive->Open());
    t->step();
    sim.HoldNext(TCdRequest::Eject);
    t->drive->OpenDoor();
    // The thread must be inside the eject before the drive is destroyed, or there would be no slow
    // command to leave behind.
    ASSERT_TRUE(sim.WaitHeld(10000));
    // The eject still runs; the drive object goes all the same.
    EXPECT_TRUE(shutdown.EndsWhileHeld(sim, [&] { t->drive.reset(); }));
    // The thread finishes the eject on state that is still there, then lets
    // the backend go.
    EXPECT_TRUE(shutdown.BackendGone());
}

TEST(CdDrive, ADeviceThatMayNotBeOpenedSaysWhyAndWhoMay) {
    auto b = std::make_unique<TSimulatedCdBackend>();
    b->SetOpenError(EACCES, "cdrom");
    TCdDrive d(std::move(b), true);
    EXPECT_FALSE(d.Open());
    EXPECT_EQ(d.OpenError(), EACCES);
    // The group comes from the backend along with the error, so a user can be told which group has
    // access.
    EXPECT_EQ(d.AccessGroup(), "cdrom");
    EXPECT_EQ(d.Name(), "simulated drive");

    TCdDrive missing(std::make_unique<TLinuxCdBackend>("/nonexistent/velmaro-cd"), true);
    EXPECT_FALSE(missing.Open());
    EXPECT_EQ(missing.OpenError(), ENOENT);
    EXPECT_EQ(missing.Name(), "/nonexistent/velmaro-cd");
}

}  // namespace
}  // namespace velmaro
