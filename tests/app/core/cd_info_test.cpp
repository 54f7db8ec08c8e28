/*
 * Checks how the disc's identifier, names and play order are found, and how the poll reports the
 * door. Most tests open a simulated drive, attach it to the info object and call Poll by hand in
 * place of a timer; the poll reads a new disc and raises the events. The identifier comes from the
 * table of contents and names the section of the ini text from which the entries are taken, so a
 * disc has to be read before its section can be written. The last test covers the ini parser
 * alone.
 */
#include <gtest/gtest.h>

#include "app/core/cd_info.h"
#include "app/core/paths.h"
#include "cd_fixture.h"

namespace velmaro {
namespace {

using testing::Frames;
using testing::SimulatedDrive;

// A disc, or none, and the identifier expected for it in hexadecimal.
struct IdCase {
    const char* name;
    std::optional<TCdToc> disc;
    const char* id;
};

TEST(CdInfo, DiscIdentifierFromTheTableOfContents) {
    // Each track start is packed as minute, second and frame bytes, and the starts are summed:
    // 0:02:00 is 512 and 3:30:15 is 204303. With three tracks, 4:26:50 adds 268850, giving 473665,
    // which is 73a41 in hexadecimal. One track adds the length as two do: 512 + 4500 is 5012, or
    // 1394.
    const IdCase cases[] = {
        // 512 + 204303 + the length 7:00:00 in frames, 31500.
        {"two tracks add the length", TSimulatedCdBackend::Disc({Frames(0, 2, 0), Frames(3, 30, 15)}, Frames(7, 2, 0)),
         "39b1b"},
        {"three tracks do not", TSimulatedCdBackend::Disc({Frames(0, 2, 0), Frames(3, 30, 15), Frames(4, 26, 50)},
                                                          Frames(9, 0, 0)),
         "73a41"},
        {"one track", TSimulatedCdBackend::Disc({Frames(0, 2, 0)}, Frames(1, 2, 0)), "1394"},
        {"no disc", std::nullopt, "No Disc"},
        {"data first track", TSimulatedCdBackend::Disc({Frames(0, 2, 0), Frames(3, 0, 0)}, Frames(9, 0, 0), true),
         "No Disc"},
    };
    for (const IdCase& c : cases) {
        SimulatedDrive d(c.disc);
        ASSERT_TRUE(d.drive->Open());
        TMMCDInfo info;
        info.SetPlayer(d.drive.get());
        int ready = 0;
        info.OnReady = [&] { ++ready; };
        info.Poll();
        EXPECT_EQ(info.DiscID, c.id) << c.name;
        // Wrapped in a string to compare the text; two char pointers would compare by address.
        // Without a usable disc OnReady stays silent and the read remains due.
        EXPECT_EQ(ready, std::string(c.id) == "No Disc" ? 0 : 1) << c.name;
        EXPECT_EQ(info.NeedRead(), ready == 0) << c.name;
    }
}

// An ini text and what should come of it for the same disc. The length of order is also the
// expected NumPlay.
struct EntryCase {
    const char* name;
    const char* ini;
    const char* artist;
    int numTracks;
    std::vector<std::string> titles;
    std::vector<uint8_t> order;
};

// The disc of these cases has three tracks and the identifier 73a41.
TEST(CdInfo, EntriesFromCdplayerIni) {
    const std::vector<std::string> defaults = {"Track 1", "Track 2", "Track 3"};
    // Tracks count from 0. An order entry that is no track of the disc leaves its slot at the
    // slot's own index, so "2 5 1" gives 2 1 1 and "3 0 1" gives 0 0 1; slots past the last entry
    // do the same, so "1" gives 1 1 2. With numplay but no order key the slots are 0 instead. An
    // EntryType of 2 discards the whole section, and a numtracks above the disc's does not raise
    // the count. Values that are not numbers fall back to the defaults.
    const EntryCase cases[] = {
        {"order 2 0 1", "[73a41]\nartist=A\nnumplay=3\norder=2 0 1\n", "A", 3, defaults, {2, 0, 1}},
        {"out of range", "[73a41]\nnumplay=3\norder=2 5 1\n", "New Artist", 3, defaults, {2, 1, 1}},
        {"two blanks", "[73a41]\nnumplay=3\norder=2  1\n", "New Artist", 3, defaults, {2, 1, 2}},
        {"a lone entry", "[73a41]\nnumplay=3\norder=1\n", "New Artist", 3, defaults, {1, 1, 2}},
        {"3 is no track", "[73a41]\nnumplay=3\norder=3 0 1\n", "New Artist", 3, defaults, {0, 0, 1}},
        {"EntryType 2", "[73a41]\nEntryType=2\nartist=A\n0=x\norder=2 0 1\n", "New Artist", 3, defaults, {0, 1, 2}},
        {"missing section", "[1234]\nartist=A\n", "New Artist", 3, defaults, {0, 1, 2}},
        {"titles", "[73a41]\nEntryType=1\nartist=A\n0=One\n2=Three\n", "A", 3, {"One", "Track 2", "Three"}, {0, 1, 2}},
        {"numtracks above the disc's", "[73a41]\nnumtracks=5\n3=Four\n4=Five\n", "New Artist", 3, defaults, {0, 1, 2}},
        {"fewer tracks keep the other titles", "[73a41]\nnumtracks=2\n0=One\n2=Three\n", "New Artist", 2,
         {"One", "Track 2", "Track 3"}, {0, 1, 2}},
        {"numplay without order", "[73a41]\nnumplay=2\n", "New Artist", 3, defaults, {0, 0}},
        {"not numbers", "[73a41]\nnumtracks=three\nnumplay=x\nEntryType=one\norder=a b c\n", "New Artist", 3,
         defaults, {0, 1, 2}},
        {"key and section case", "[73A41]\nARTIST = Big\nNumTracks=3\n", "Big", 3, defaults, {0, 1, 2}},
        {"latin-1 line", "[73a41]\nartist=Caf\xe9\n; a comment\n", "Caf\xc3\xa9", 3, defaults, {0, 1, 2}},
        {"no file", "", "New Artist", 3, defaults, {0, 1, 2}},
    };
    for (const EntryCase& c : cases) {
        SimulatedDrive d(TSimulatedCdBackend::Disc({Frames(0, 2, 0), Frames(3, 30, 15), Frames(4, 26, 50)},
                                                   Frames(9, 0, 0)));
        ASSERT_TRUE(d.drive->Open());
        TMMCDInfo info;
        info.SetPlayer(d.drive.get());
        // Set before the poll, because the poll that finds the disc also reads its entries.
        info.SetIniText(c.ini);
        info.Poll();
        // The sections are named after this identifier, so with another one the checks below would
        // mean nothing.
        ASSERT_EQ(info.DiscID, "73a41");
        EXPECT_EQ(info.Artist, c.artist) << c.name;
        EXPECT_EQ(info.NumTracks, c.numTracks) << c.name;
        EXPECT_EQ(info.TrackTitles, c.titles) << c.name;
        EXPECT_EQ(info.PlayOrder, c.order) << c.name;
        EXPECT_EQ(info.NumPlay, c.order.size()) << c.name;
    }
}

TEST(CdInfo, NamesAreCutToHundredCharacters) {
    SimulatedDrive d(TSimulatedCdBackend::AudioDisc(3));
    ASSERT_TRUE(d.drive->Open());
    TMMCDInfo info;
    info.SetPlayer(d.drive.get());
    // Needed first to learn the identifier that the section below has to carry.
    info.Poll();
    std::string longName;
    for (int i = 0; i < 120; ++i) longName += "\xc3\xa9";  // two bytes each
    info.SetIniText("[" + info.DiscID + "]\ntitle=" + longName + "\n");
    // Reads the entries again for the disc already known, which a further poll is not relied on to
    // do.
    info.ReadDiscInfo();
    // The limit counts characters: 100 of the 120 are kept, which is 200 bytes. A cut at 100 bytes
    // would keep just 50.
    EXPECT_EQ(info.Title, longName.substr(0, 200));
}

TEST(CdInfo, DoorEventsFireOnceAndTheDiscIsReadAgainAfterClosing) {
    SimulatedDrive d(TSimulatedCdBackend::AudioDisc(5));
    ASSERT_TRUE(d.drive->Open());
    TMMCDInfo info;
    info.SetPlayer(d.drive.get());
    int opened = 0, closed = 0, ready = 0, ticks = 0;
    info.OnDoorOpen = [&] {
        ++opened;
        info.Poll();  // a handler that lets messages run: the poll must not run inside itself
    };
    info.OnDoorClose = [&] { ++closed; };
    info.OnReady = [&] { ++ready; };
    info.OnTimer = [&] { ++ticks; };
    info.Poll();
    EXPECT_EQ(ready, 1);
    const std::string first = info.DiscID;

    d.sim->SetTrayOpen(true);
    // Polled twice in each state of the door, to show that the event belongs to the change and is
    // not repeated while the state lasts.
    info.Poll();
    info.Poll();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(info.DoorOpen());
    // The disc is changed while the tray is open, so the poll after closing has a new one to read.
    d.sim->InsertDisc(TSimulatedCdBackend::AudioDisc(9));
    d.sim->SetTrayOpen(false);
    info.Poll();
    info.Poll();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(ready, 2);
    // One tick for each of the five polls made by the test; the one nested in OnDoorOpen adds
    // none.
    EXPECT_EQ(ticks, 5);
    EXPECT_NE(info.DiscID, first);
    EXPECT_EQ(info.NumTracks, 9);
}

TEST(CdInfo, WithoutADriveTheDefaultsStandAndTheTimerStillTicks) {
    TMMCDInfo info;
    int ticks = 0;
    info.OnTimer = [&] { ++ticks; };
    // No player was set, so the poll has no drive to ask.
    info.Poll();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(info.DiscID, "No Disc");
    EXPECT_EQ(info.Artist, "New Artist");
    EXPECT_EQ(info.Title, "New Title");
    EXPECT_EQ(info.NumTracks, 0);
    EXPECT_TRUE(info.TrackTitles.empty());
}

TEST(CdInfo, IniFileNames) {
    TMMCDInfo info;
    EXPECT_EQ(info.IniFile(), UserConfigFolder() / "cdplayer.ini");
    info.SetIniFile("");
    EXPECT_EQ(info.IniFile(), UserConfigFolder() / "cdplayer.ini");
    // A relative name is looked up in the user's configuration folder, while the absolute path
    // below is used as it stands.
    info.SetIniFile("other.ini");
    EXPECT_EQ(info.IniFile(), UserConfigFolder() / "other.ini");
    info.SetIniFile("/nonexistent/velmaro/cd.ini");
    EXPECT_EQ(info.IniFile(), "/nonexistent/velmaro/cd.ini");
}

TEST(IniText, ReadsUtf8AndFallsBackToLatin1PerLine) {
    // The encoding is decided line by line: the first value is valid UTF-8 and stays, the second
    // is not and is converted from Latin-1. The lone byte C3 begins a UTF-8 sequence that does not
    // end, so it too is read as Latin-1 and becomes C3 83.
    const TIniText ini = TIniText::FromText(
        "[S]\r\nutf=\xc3\xa9t\xc3\xa9\r\nlatin=\xe9t\xe9\r\nbad=\xc3\r\nn= -12 \r\nbig=99999999999\r\nk=first\r\nk=second\r\n"
        "noequals\r\n[other\r\n");
    // The section is written S and the key utf, so both are matched without regard to case.
    EXPECT_EQ(ini.ReadString("s", "UTF", ""), "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(ini.ReadString("s", "latin", ""), "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(ini.ReadString("s", "bad", ""), "\xc3\x83");
    // The blanks around the number are ignored.
    EXPECT_EQ(ini.ReadInteger("s", "n", 0), -12);
    // Too large for a 32-bit integer, so the default is returned and not a clipped or wrapped
    // value.
    EXPECT_EQ(ini.ReadInteger("s", "big", 7), 7);
    // Of two lines with the same key the first one counts.
    EXPECT_EQ(ini.ReadString("s", "k", ""), "first");
    // A line without an equals sign defines no key, so the default comes back, as it does for an
    // unknown section.
    EXPECT_EQ(ini.ReadString("s", "noequals", "d"), "d");
    EXPECT_EQ(ini.ReadString("x", "k", "d"), "d");
}

}  // namespace
}  // namespace velmaro
