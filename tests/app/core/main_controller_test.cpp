/*
 * Drives the player's main form through fakes for the window, the playback chain, two timers, the
 * recent-files store and the dialogs, so no device or window is needed. A test makes real files in
 * a temporary folder, calls the form's handlers as the window would, and reads what the form left
 * in the fakes. The fake chain calls back into the form when the device starts or stops. Time is
 * played by the test: it sets the chain's position, ticks the timers by hand and declares the data
 * ended.
 */
#include "app/core/main_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "tests/support/temp_folder.h"
#include "tests/support/ui/dialog_fakes.h"
#include "tests/support/unreadable_file.h"

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

// Keeps the last value given to each display, so a test sees the final state and not the steps
// before it. Errors are the exception: they are appended, which lets a test count the boxes shown.
struct FakeView : IMainView {
    // Index 1 of the matrix receives the file name and index 2 the tag text. There is no range
    // check, so an index above 2 would write past the arrays.
    std::string caption, matrix[3];
    bool scroll[3] = {};
    int elapsedH = 0, elapsedM = 0, totalH = 0, totalM = 0, index = 0, count = 0, bitRate = 0, rate = 0;
    std::string bitCaption, layerText;
    bool layerLit = false, stereoEnabled = false, stereo = false, barEnabled = false, wheel = false;
    bool lit[3] = {};
    // Reading a command that was not set yet inserts false, so a check for a disabled command also
    // passes when the form did not mention it.
    std::map<TPlayerCommand, bool> enabled;
    int32_t max = 0, pos = 0;
    int power = 0;
    std::vector<std::string> errors;
    void SetCaption(const std::string& t) override { caption = t; }
    void SetMatrix(int w, const std::string& t, bool s) override { matrix[w] = t, scroll[w] = s; }
    // The digit pairs named for hours and minutes receive minutes and seconds: an elapsed time of
    // 60000 ms arrives here as 1 and in the next method as 0.
    void SetElapsedHoursDigits(int v) override { elapsedH = v; }
    void SetElapsedMinutesDigits(int v) override { elapsedM = v; }
    void SetTotalClock(int h, int m) override { totalH = h, totalM = m; }
    void SetIndexLed(int v) override { index = v; }
    void SetCountLed(int v) override { count = v; }
    void SetBitRateLed(int v, const std::string& c) override { bitRate = v, bitCaption = c; }
    void SetRateLed(int v) override { rate = v; }
    void SetLedPanelsEnabled(bool) override {}
    void SetLayer(bool l, const std::string& t) override {
        layerLit = l;
        // An empty text switches the lamp and leaves the last caption in place, so a test can
        // still read "III" after a call that carried no text.
        if (!t.empty()) layerText = t;
    }
    void SetStereoIndicator(bool e, bool s) override { stereoEnabled = e, stereo = s; }
    void SetStateLabel(TStateLabel l, bool on) override { lit[int(l)] = on; }
    void SetCommandEnabled(TPlayerCommand c, bool on) override { enabled[c] = on; }
    void SetPositionBarEnabled(bool on) override { barEnabled = on; }
    // Lowering the maximum pulls the thumb back with it: a position of 60000 becomes 5000 when a
    // five-second wave file is loaded.
    void SetPositionMax(int32_t m) override { max = m, pos = std::min(pos, m); }
    // The maximum starts at 0, so a position set before a file is loaded ends as 0. Tests that
    // move the thumb must open a file first.
    void SetPosition(int32_t p) override { pos = std::clamp(p, 0, max); }
    int32_t Position() const override { return pos; }
    void SetVolumeWheelEnabled(bool on) override { wheel = on; }
    void SetPowerSwitch(int p) override { power = p; }
    // What arrives while a command lets messages run (a hand-over).
    std::function<void()> pendingMessages;
    void ProcessPendingMessages() override {
        // The hook is emptied before it runs. Opening a file from inside it may process messages
        // again, and that nested call then finds nothing to run instead of recursing.
        if (auto run = std::exchange(pendingMessages, nullptr)) run();
    }
    void ShowError(const std::string& t) override { errors.push_back(t); }
    void SetColors() override {}
    // The view counts its items from 1, while the stored list counts from 0: entry 0 of the list
    // arrives here as item 1.
    void SetRecentItem(int k, const std::string& path) override { recent[k] = path; }
    std::map<int, std::string> recent;
};

// The recent-files list held in memory; a missing key is an unset list.
struct FakeRecentStore : IRecentStore {
    std::optional<TRecentList> list;
    // Lets a test tell a list that was left alone from one written again with the same content.
    int writes = 0;
    std::optional<TRecentList> Read() override { return list; }
    bool Write(const TRecentList& l) override {
        list = l;
        ++writes;
        return true;
    }
};

// Files ending in ".mp3" are MPEG, ".wav" are wave, ".mpw" are both (a wave
// file carrying MPEG data); anything else is a list.
struct FakeChain : IPlayerChain {
    // Device calls, source changes and seeks in the order they came. Setting a file name is not
    // logged, so a test reads the names from the two fields below.
    std::vector<std::string> log;
    // A paused device still counts as playing; paused has a meaning only while playing is true.
    bool playing = false, paused = false;
    uint32_t position = 0;
    std::string mpeg, wave;
    std::string id3;  // the ID3v1 block, "TAG" first; none when empty
    double frameTime = 26.122448979591837;
    void OpenDevice() override { log.push_back("open"); }
    void CloseDevice() override { log.push_back("close"); }
    void ResetDevice() override { log.push_back("reset"); }
    // A start while playing is logged but changes nothing and does not call the form. Otherwise
    // the state is set before the callback, so the form finds Playing() true inside WaveOutStart.
    // If the callback throws, playing stays true and the test has to clear it.
    void StartDevice() override {
        log.push_back("start");
        if (!playing) playing = true, paused = false, onStart();
    }
    void PauseDevice() override {
        log.push_back("pause");
        if (playing && !paused) paused = true;
    }
    // Ends a pause and does no more: a stopped device stays stopped, because playing is not
    // touched.
    void RestartDevice() override {
        log.push_back("restart");
        paused = false;
    }
    // Both flags fall before the callback runs, so the form finds an idle device there, and a
    // second stop from within the callback is logged without calling the form again.
    void StopDevice() override {
        log.push_back("stop");
        if (playing) playing = paused = false, onStop();
    }
    bool Playing() const override { return playing; }
    bool Paused() const override { return paused; }
    uint32_t GetPosition() override { return position; }
    static bool ends(const std::string& s, const char* e) {
        // The length test has to come first. For a name shorter than the ending the unsigned
        // subtraction would wrap around, and compare would throw for a start beyond the string.
        return s.size() >= std::strlen(e) && s.compare(s.size() - std::strlen(e), std::string::npos, e) == 0;
    }
    bool IsMpegFile(const std::string& p) override { return ends(p, ".mp3") || ends(p, ".mpw"); }
    bool IsWaveFile(const std::string& p) override { return ends(p, ".wav") || ends(p, ".mpw"); }
    void SetMpegFileName(const std::string& p) override { mpeg = p; }
    bool MpegEmpty() const override { return mpeg.empty(); }
    // The same data for whatever MPEG file is set. The time of 3665000 ms is 61 minutes and 5
    // seconds, long enough to show what the clock does past one hour.
    TMpegFileInfo MpegInfo() const override {
        TMpegFileInfo i{};
        i.Layer = 3;
        i.PlayBackRate = 22050;
        i.BitRate = 128;
        i.Mode = smDualChannel;
        i.Time = 3665000;
        i.FrameTime = frameTime;
        // Copies no more than the tag field holds. The structure starts zeroed, so a shorter block
        // is followed by zero bytes and an empty one leaves no "TAG" mark at all.
        std::memcpy(i.ID3Tag, id3.data(), std::min(id3.size(), sizeof i.ID3Tag));
        return i;
    }
    void MpegSeekFrame(int32_t f) override { log.push_back("mpegframe " + std::to_string(f)); }
    void SetWaveFileName(const std::string& p) override { wave = p; }
    bool WaveEmpty() const override { return wave.empty(); }
    std::string WaveFileName() const override { return wave; }
    int32_t WaveLengthMs() const override { return 5000; }
    uint32_t WaveSampleRate() const override { return 44100; }
    int WaveBits() const override { return 16; }
    bool WaveStereo() const override { return true; }
    void WaveSeekMs(int32_t ms) override { log.push_back("waveseek " + std::to_string(ms)); }
    void UseMpegSource() override { log.push_back("use mpeg"); }
    // A file whose name holds "refused" has a format the chain cannot play:
    // the equalizer refuses it when the source is linked.
    void UseWaveSource() override {
        // The attempt is logged before the refusal, and the name stays in the wave field. It is up
        // to the form to clear the source afterwards, which a test below checks.
        log.push_back("use wave");
        if (wave.find("refused") != std::string::npos) throw std::runtime_error("Invalid WaveFormat");
    }
    void TriggerDisplays() override {}
    // Empty functions by default, so a chain that is not wired to a form can still be started and
    // stopped.
    std::function<void()> onStart = [] {}, onStop = [] {};
};

// Does not fire by itself. A test reads whether the form switched it on and then calls the
// matching handler, which makes gaps and ticks exact.
struct FakeTimer : IPlayerTimer {
    bool on = false;
    void SetEnabled(bool e) override { on = e; }
    bool Enabled() const override { return on; }
};

// Gives each test a form that is wired to its fakes and already powered on, with helpers that
// write real files, since the form looks at the disk before it asks the chain.
class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The chain reports back through these two calls, as the real output would. Without them
        // the form would not learn that the device started or stopped.
        chain.onStart = [this] { form.WaveOutStart(); };
        chain.onStop = [this] { form.WaveOutStop(); };
        // The switch toggles and the form begins powered off. One call here turns it on, so the
        // next call in a test turns it off.
        form.VrSwitch1Change();  // power on
    }
    // Missing parent folders are made, so a name may contain one. The single byte of content keeps
    // the file from being empty; its type comes from the ending of its name.
    std::string file(const std::string& name) {
        const fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p.string();
    }
    // Parent folders are not made here: a list inside a folder needs a file written there first.
    // Binary mode keeps the CR LF ends and odd bytes of an entry exactly as given.
    std::string list(const std::string& name, const std::vector<std::string>& entries) {
        const fs::path p = dir / name;
        std::ofstream out(p, std::ios::binary);
        for (auto& e : entries) out << e << "\r\n";
        return p.string();
    }
    // The output reaches the end of its data: the device stops by itself.
    void endOfData() {
        // The flags are cleared directly instead of through StopDevice. No "stop" appears in the
        // log, and the form hears of the end in the way it would from a device that ran dry.
        chain.playing = chain.paused = false;
        form.WaveOutStop();
    }
    // The order of these members matters, because they are built from top to bottom: dir is taken
    // from temp, and the form is handed the fakes, so it comes last and is destroyed first.
    velmaro::testing::TTempFolder temp{"velmaro-main-form"};
    const fs::path dir = temp.Root();
    FakeView view;
    FakeChain chain;
    // The first timer drives the position display while a file plays; the second measures the
    // pause between two entries of a list.
    FakeTimer hi, gap;
    TMainForm form{view, chain, hi, gap};
};

}  // namespace

TEST(SplitTime, SplitsMillisecondsAndGivesZerosBelowOne) {
    // The value 7322500 is 2 hours (7200000), 2 minutes (120000), 2 seconds (2000) and 500 ms.
    // 3599999 is the last millisecond before the hour carries.
    struct Case {
        int32_t t;
        int h, m, s, ms;
    } cases[] = {{0, 0, 0, 0, 0}, {-5, 0, 0, 0, 0}, {1, 0, 0, 0, 1}, {61 * 60000 + 5000, 1, 1, 5, 0},
                 {3599999, 0, 59, 59, 999}, {7322500, 2, 2, 2, 500}};
    for (auto& c : cases) {
        // Left without a value on purpose of the check: SplitTime has to write all four, also for
        // 0 and for negative times.
        int16_t h, m, s, ms;
        SplitTime(c.t, h, m, s, ms);
        EXPECT_EQ(h, c.h) << c.t;
        EXPECT_EQ(m, c.m) << c.t;
        EXPECT_EQ(s, c.s) << c.t;
        EXPECT_EQ(ms, c.ms) << c.t;
    }
}

TEST_F(MainFormTest, OpeningAMissingFileShowsNoFileAndTheError) {
    form.OPN((dir / "missing.mp3").string());
    EXPECT_EQ(view.matrix[1], "NO FILE");
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0], (dir / "missing.mp3").string() + " is not a valid Audiofile");
}

TEST_F(MainFormTest, TheOpenCommandOpensWhatTheOpenDialogChose) {
    RecordingDialogs dialogs;
    form.btnOpenClick();  // no dialogs: nothing happens
    form.SetDialogs(&dialogs);
    const std::string f = file("chosen.wav");
    // One answer is queued for two openings. The second finds none and counts as cancelled. The
    // click made before SetDialogs reached no dialog, which is why two calls are recorded and not
    // three.
    dialogs.fileAnswers.push_back(TFileDialogResult{f, 2});
    form.btnOpenClick();
    EXPECT_EQ(chain.wave, f);
    form.btnOpenClick();  // cancelled: the file stays
    EXPECT_EQ(chain.wave, f);
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[0].kind, "open");
    EXPECT_EQ(dialogs.calls[0].file.Title, "Open");
    // The first filter gathers the audio and list patterns in one choice, and the last one admits
    // whatever name the others hide.
    const auto filters = SplitDialogFilter(dialogs.calls[0].file.Filter);
    ASSERT_EQ(filters.size(), 7u);
    EXPECT_EQ(filters[0].second, (std::vector<std::string>{"*.wav", "*.mp2", "*.mp3", "*.l2", "*.l3", "*.atx",
                                                           "*.lst", "*.m3u"}));
    EXPECT_EQ(filters[6].first, "All Files (*)");
}

// Whatever gives nothing to play says why, in one box; the display never
// stays at "LOADING...", and the caption names no file that is gone. Data
// that is neither audio nor a list naming a file leaves the list as it was.
TEST_F(MainFormTest, EveryPathThatGivesNothingToPlaySaysWhyOnce) {
    // Loaded anew ahead of each case, so a list that was kept can be told from one that was
    // emptied or replaced.
    const std::string before = file("before.mp3");
    const std::string noise = (dir / "noise.bin").string();
    {
        std::string bytes;
        // The factor is odd, so the bytes run through all 256 values before they repeat, 16 times
        // over in 4096 bytes: 13, 252 and so on. Zero bytes and line ends are among them, which
        // gives a line reader something to trip over.
        for (int i = 0; i < 4096; ++i) bytes += char((i * 7919 + 13) % 256);
        std::ofstream(noise, std::ios::binary) << bytes;
    }
    const std::string junk = (dir / "junk.bin").string();
    std::ofstream(junk) << "no audio";
    const std::string unreadable = file("locked.mp3");
    const std::string empty = (dir / "empty.lst").string();
    // The braces make a temporary stream that creates the file and closes it. With parentheses the
    // line would declare a second variable named empty and not compile.
    std::ofstream{empty};
    fs::create_directories(dir / "folder.mp3");
    // The list is lost in one case alone: there its entries exist, so it replaces the old list
    // before the walk finds that none of them is audio. Where no entry exists, the old list stays.
    struct Case {
        const char* what;
        std::string path;
        std::string box;
        bool listKept;
    } cases[] = {
        {"other data", noise, noise + " is not a valid Audiofile", true},
        {"an empty file", empty, empty + " is not a valid Audiofile", true},
        {"a folder", (dir / "folder.mp3").string(), (dir / "folder.mp3").string() + " is not a valid Audiofile", true},
        {"a list whose entries are all missing",
         list("gone.lst", {(dir / "gone1.mp3").string(), (dir / "gone2.wav").string()}),
         (dir / "gone.lst").string() + " is not a valid Audiofile", true},
        {"a list whose files are no audio", list("junk.lst", {junk, junk}),
         (dir / "junk.lst").string() + " is not a valid Audiofile", false},
        {"a file that cannot be read", unreadable, unreadable + ": Permission denied", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The errors are cleared after this opening, so the box compared below can come only from
        // the case itself.
        form.OPN(before);
        view.errors.clear();
        // Optional because one case needs it; it covers just the one opening, and the reset after
        // it ends it before the checks.
        std::optional<velmaro::testing::TUnreadableFile> locked;
        if (c.path == unreadable) {
            locked.emplace(unreadable);
            // A privileged user can read a file whatever its mode says. The case then fails
            // openly, since passing without a real refusal would prove nothing.
            if (!locked->Unreadable()) {
                ADD_FAILURE() << "this thread can read a file without permission";
                continue;
            }
        }
        form.OPN(c.path);
        locked.reset();
        // Comparing the whole vector checks the text and the number of boxes together, so a second
        // message for the same file fails too.
        EXPECT_EQ(view.errors, std::vector<std::string>{c.box});
        EXPECT_EQ(view.matrix[1], "NO FILE");
        EXPECT_EQ(view.caption, kMainWindowCaption);
        EXPECT_FALSE(view.enabled[TPlayerCommand::Play]);
        if (c.listKept) {
            EXPECT_EQ(form.Playlist(), std::vector<std::string>{before});
        }
    }
}

// A file of a list that cannot be read says so and is skipped.
TEST_F(MainFormTest, AListEntryThatCannotBeReadIsSkippedWithTheSystemsReason) {
    const std::string locked = file("locked.mp3"), good = file("good.mp3");
    velmaro::testing::TUnreadableFile unreadable(locked);
    ASSERT_TRUE(unreadable.Unreadable());
    form.OPN(list("l.lst", {locked, good}));
    EXPECT_EQ(view.errors, std::vector<std::string>{locked + ": Permission denied"});
    // The index counts the entries of the list as opened. The skipped file keeps its place at 0,
    // so the one that plays is at 1.
    EXPECT_EQ(form.PlaylistIndex(), 1);
    EXPECT_EQ(chain.mpeg, good);
}

// The system takes a name up to its first zero byte: such a line would show
// one file and play another.
TEST_F(MainFormTest, AListLineHoldingAZeroByteIsNoEntry) {
    const std::string played = file("played.mp3"), next = file("next.mp3");
    // The zero byte is added as a string of length 1, because a literal would end there. Opened by
    // its C string, the line would give played.mp3, while its last part reads shown.mp3. The whole
    // line is dropped, not cut at the zero.
    form.OPN(list("l.lst", {played + std::string(1, '\0') + "/shown.mp3", next}));
    EXPECT_EQ(form.Playlist(), std::vector<std::string>{next});
    EXPECT_EQ(chain.mpeg, next);
    EXPECT_EQ(view.matrix[1], "next.mp3");
}

// A "\\" is part of a file's name: the matrix shows the whole name, and a
// list's relative entries are found beside it.
TEST_F(MainFormTest, ABackslashInANameIsNoFolder) {
    file("a.mp3");
    // If the backslash counted as a separator, the folder of the list would be "x" and a.mp3 would
    // be looked for there and not found.
    form.OPN(list("x\\y.lst", {"a.mp3"}));
    EXPECT_TRUE(view.errors.empty());
    EXPECT_EQ(chain.mpeg, (dir / "a.mp3").string());
    form.OPN(file("b\\c.wav"));
    EXPECT_EQ(view.matrix[1], "b\\c.wav");
}

// A refused format is a file that did not load: one message naming it, the
// walk goes on, and the display never stays at "LOADING...".
TEST_F(MainFormTest, AFileTheChainRefusesIsSkippedWithItsError) {
    const std::string refused = file("refused_4ch.wav");
    // The refused file is entry 0, so the walk has a good one left to reach at index 1.
    form.OPN(list("mixed.lst", {refused, file("good.wav")}));
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0], refused + ": Invalid WaveFormat");
    EXPECT_EQ(view.matrix[1], "good.wav");
    EXPECT_EQ(form.PlaylistIndex(), 1);
    EXPECT_TRUE(view.enabled[TPlayerCommand::Play]);

    view.errors.clear();
    // Opened alone, the same file leaves the walk nothing to go on to, so the one error comes with
    // "NO FILE" and a disabled Play.
    form.OPN(refused);
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.matrix[1], "NO FILE");
    EXPECT_FALSE(view.enabled[TPlayerCommand::Play]);
    EXPECT_TRUE(chain.wave.empty()) << "the refused file stays in its source";
}

TEST_F(MainFormTest, OpeningAnMpegFileFillsTheDisplays) {
    const std::string f = file("Sunrise_01.mp3");  // 14 characters: scrolls
    form.OPN(f);
    // A single audio file becomes a list of one entry under this default name.
    EXPECT_EQ(form.PlaylistName(), "noname.lst");
    EXPECT_EQ(view.caption, f);
    EXPECT_EQ(view.matrix[1], "Sunrise_01.mp3");
    EXPECT_TRUE(view.scroll[1]);
    // A file without a tag still shows the three captions over blank fields.
    EXPECT_EQ(view.matrix[2], "TITLE: " + std::string(30, ' ') + " ARTIST: " + std::string(30, ' ') + " ALBUM: " +
                                  std::string(30, ' '));
    EXPECT_TRUE(view.scroll[2]);
    EXPECT_EQ(view.totalH, 1);  // 61:05 shows 01:05
    EXPECT_EQ(view.totalM, 5);
    // The rate is shown in whole thousands: 22050 gives 22, with the rest cut off.
    EXPECT_EQ(view.rate, 22);
    EXPECT_EQ(view.layerText, "III");
    EXPECT_TRUE(form.LayerLit());
    EXPECT_TRUE(view.stereoEnabled);
    EXPECT_FALSE(view.stereo);  // dual channel shows mono
    EXPECT_EQ(view.bitRate, 128);
    EXPECT_EQ(view.bitCaption, "KBit/s");
    // The index LED counts from 1, while PlaylistIndex counts from 0.
    EXPECT_EQ(view.index, 1);
    EXPECT_EQ(view.count, 1);
    EXPECT_TRUE(view.enabled[TPlayerCommand::Play]);
    // With one entry there is nothing before or after it, so both step commands stay off.
    EXPECT_FALSE(view.enabled[TPlayerCommand::Previous]);
    EXPECT_FALSE(view.enabled[TPlayerCommand::Next]);
    EXPECT_TRUE(form.StateLabelLit(TStateLabel::Stop));
}

TEST_F(MainFormTest, AFileNameOfTwelveCharactersDoesNotScroll) {
    // Eight letters and the four of ".wav" make 12 characters, which still fit. The name opened
    // further down has 13, so the two pin the limit from both sides.
    form.OPN(file("abcdefgh.wav"));
    EXPECT_EQ(view.matrix[1], "abcdefgh.wav");
    EXPECT_FALSE(view.scroll[1]);
    EXPECT_EQ(view.bitCaption, "Bit");
    EXPECT_EQ(view.rate, 44);
    form.OPN(file("abcdefghi.wav"));
    EXPECT_TRUE(view.scroll[1]);
}

// Names go to the displays as the bytes they are (the view shows a byte
// that is not UTF-8 as "?"); whether they scroll counts characters.
TEST_F(MainFormTest, NamesOpenAsTheirBytesAndScrollByTheirCharacters) {
    struct Case {
        const char* name;
        bool scrolls;
    };
    const Case cases[] = {
        {"Evening.mp3", false},
        {"Ünïcödé!.mp3", false},  // 12 characters, 16 bytes
        {"Ünïcödé!!.mp3", true},  // 13 characters
        {"Пісня.mp3", false},
        {"東京の夜.mp3", false},
        {"🎵 Café Noir.mp3", true},  // 15 characters
        {"Caf\xe9\xff.mp3", false},  // Latin-1 and a stray byte: 9 characters shown
    };
    for (const Case& c : cases) {
        const std::string f = file(c.name);
        form.OPN(f);
        EXPECT_EQ(chain.mpeg, f) << c.name;
        EXPECT_EQ(view.caption, f) << c.name;
        EXPECT_EQ(view.matrix[1], c.name);
        EXPECT_EQ(view.scroll[1], c.scrolls) << c.name;
    }
}

// ID3v1 fields have no encoding of their own: UTF-8 where they are that,
// else the Windows code page's Latin-1.
TEST_F(MainFormTest, TagFieldsReadAsUtf8WhereValidElseAsLatin1) {
    // Pads a field to its 30 bytes with zeros. The text must not be longer than that: the unsigned
    // subtraction would wrap to a huge count.
    auto field = [](const std::string& s) { return s + std::string(30 - s.size(), '\0'); };
    chain.id3 = "TAG" + field("Caf\xe9") + field("東京") + field("Über");
    form.OPN(file("tagged.mp3"));
    // Each field keeps its 30 places, zero bytes shown as blanks.
    EXPECT_EQ(view.matrix[2], "TITLE: Café" + std::string(26, ' ') + " ARTIST: 東京" +
                                  std::string(24, ' ') + " ALBUM: Über" + std::string(25, ' '));
}

TEST_F(MainFormTest, AWaveFileCarryingMpegDataPlaysThroughTheWaveSource) {
    form.OPN(file("both.mpw"));
    // Both sources hold the file, since it passes both type tests. The wave source is linked last
    // and is therefore the one that plays.
    EXPECT_FALSE(chain.mpeg.empty());
    EXPECT_FALSE(chain.wave.empty());
    EXPECT_EQ(chain.log.back(), "use wave");
    EXPECT_EQ(view.bitCaption, "Bit");  // the wave's information is shown last
}

TEST_F(MainFormTest, TheCaptionNamesTheFileThatPlaysWaveFilesToo) {
    // The kinds alternate, so a caption that only one kind of file updates would still show the
    // previous name.
    for (const char* name : {"first.wav", "second.mp3", "third.wav", "fourth.mpw"}) {
        const std::string path = file(name);
        form.OPN(path);
        EXPECT_EQ(view.caption, path);
    }
    // Through a list as well: each entry names the window as it plays.
    const std::string a = file("list/a.mp3"), b = file("list/b.wav");
    // The two files were written first, which created the folder this list goes into.
    form.OPN(list("list/songs.lst", {a, b}));
    EXPECT_EQ(view.caption, a);
    form.btnNextClick();
    EXPECT_EQ(view.caption, b);
}

TEST_F(MainFormTest, APathWithListInItsNameKeepsTheListNameWhenItOpensAsAudio) {
    form.OPN(list("first.m3u", {file("a.mp3")}));
    const std::string before = form.PlaylistName();
    // The path holds ".lst" only in a folder's name and the file itself opens as audio, so the
    // name of the list opened before it has to survive.
    form.OPN(file("songs.lst.d/b.mp3"));
    EXPECT_EQ(form.PlaylistName(), before);
}

TEST_F(MainFormTest, EntriesThatAreNotRegularFilesAreSkipped) {
    // Opening a pipe for reading waits for a writer. If the entry were opened like a file, the
    // test would hang here instead of failing.
    const std::string fifo = (dir / "pipe.mp3").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir / "folder.mp3");
    const std::string good = file("good.mp3");
    // Both odd entries end in ".mp3", so the chain would accept them by name; what skips them is
    // the check for a regular file.
    form.OPN(list("l.lst", {fifo, (dir / "folder.mp3").string(), good}));
    EXPECT_EQ(form.PlaylistIndex(), 2);
    EXPECT_EQ(chain.mpeg, good);
}

TEST_F(MainFormTest, TheEndOfAnEntryPlaysTheNextLoadableOneAfterTheGap) {
    const std::string a = file("a.mp3"), c = file("c.mp3");
    // Entry 1 is missing, so the step at the end of the first file has to go from 0 straight to 2.
    form.OPN(list("l.lst", {a, (dir / "missing.mp3").string(), c}));
    form.btnPlayClick();
    EXPECT_TRUE(chain.playing);
    EXPECT_TRUE(hi.on);
    EXPECT_TRUE(form.StateLabelLit(TStateLabel::Play));

    endOfData();
    // The next entry is already loaded when the gap begins. Only its start waits for the timer, so
    // the displays show the coming file during the pause.
    EXPECT_EQ(form.PlaylistIndex(), 2);
    EXPECT_EQ(chain.mpeg, c);
    EXPECT_TRUE(gap.on);
    EXPECT_FALSE(chain.playing);
    EXPECT_FALSE(hi.on);

    form.MMPauseTimerTimer();
    EXPECT_FALSE(gap.on);
    EXPECT_TRUE(chain.playing);

    // The end of the last entry loads the first and stays stopped.
    endOfData();
    // The wrap to the first entry loads it but sets no gap, which is what keeps a list from
    // playing round and round.
    EXPECT_EQ(form.PlaylistIndex(), 0);
    EXPECT_EQ(chain.mpeg, a);
    EXPECT_FALSE(gap.on);
    EXPECT_FALSE(chain.playing);
}

TEST_F(MainFormTest, StopOpenAndPowerOffCancelTheGap) {
    const std::string l = list("l.lst", {file("a.mp3"), file("b.mp3")});
    // Plays the first entry to its end, which leaves the second loaded and the gap running. An
    // ASSERT inside the lambda leaves just the lambda, so the test itself would go on.
    auto intoGap = [&] {
        form.OPN(l);
        form.btnPlayClick();
        endOfData();
        ASSERT_TRUE(gap.on);
    };
    intoGap();
    form.btnStopClick();
    EXPECT_FALSE(gap.on);
    intoGap();
    // Were the gap left on, its end would start the newly opened file without a press of Play.
    form.OPN(file("c.mp3"));
    EXPECT_FALSE(gap.on);
    intoGap();
    // The list is emptied as well, so a late tick of the gap timer would have no entry to start.
    form.VrSwitch1Change();  // power off
    EXPECT_FALSE(gap.on);
    EXPECT_TRUE(form.Playlist().empty());
    EXPECT_FALSE(view.enabled[TPlayerCommand::Open]);
}

TEST_F(MainFormTest, PreviousAndNextStepOverEntriesThatFailAndRestartPlay) {
    const std::string a = file("a.mp3"), c = file("c.mp3");
    form.OPN(list("l.lst", {a, (dir / "b-missing.mp3").string(), c}));
    form.btnNextClick();  // stopped: loads c, stays stopped
    EXPECT_EQ(form.PlaylistIndex(), 2);
    EXPECT_FALSE(chain.playing);
    // The step sets the flag although nothing plays.
    EXPECT_TRUE(form.AutoAdvance());

    // Next does not wrap around, unlike the end of the data, which goes back to the first entry.
    form.btnNextClick();  // on the last entry: nothing but the flag
    EXPECT_EQ(form.PlaylistIndex(), 2);
    EXPECT_TRUE(form.AutoAdvance());

    form.btnPlayClick();
    // Cleared so that the first and last entries checked below belong to the step back alone.
    chain.log.clear();
    form.btnPrevClick();  // playing: stop, load a, start
    EXPECT_EQ(form.PlaylistIndex(), 0);
    EXPECT_EQ(chain.mpeg, a);
    EXPECT_TRUE(chain.playing);
    EXPECT_EQ(chain.log.front(), "stop");
    EXPECT_EQ(chain.log.back(), "start");
    EXPECT_TRUE(form.AutoAdvance());
}

TEST_F(MainFormTest, NextThatFindsNothingReloadsTheCurrentEntryAndStaysStopped) {
    const std::string a = file("a.mp3");
    form.OPN(list("l.lst", {a, (dir / "gone.mp3").string()}));
    form.btnPlayClick();
    form.btnNextClick();
    // The search past index 0 met only a missing file and came back. Output was stopped for the
    // search and is not started again, even though a file was playing when the button was pressed.
    EXPECT_EQ(form.PlaylistIndex(), 0);
    EXPECT_EQ(chain.mpeg, a);
    EXPECT_FALSE(chain.playing);
    EXPECT_FALSE(form.AutoAdvance());
}

// The press itself moves the thumb to the mouse before the controller hears
// of it, so a press anywhere on a stopped file starts the output paused and
// seeks there; a release without a move plays from that point.
TEST_F(MainFormTest, PressingTheBarOnAStoppedFileAnywhereStartsPausedAndPlaysFromThere) {
    // An MPEG file is sought by frame: 60000 / 26.1224... = 2296.875, cut to 2296. A wave file is
    // sought by milliseconds. The last case presses at the very beginning, where the thumb does
    // not move, and still has to seek.
    struct Case {
        const char* file;
        int32_t press;
        const char* seek;
    } cases[] = {{"a.mp3", 60000, "mpegframe 2296"}, {"a.wav", 3000, "waveseek 3000"}, {"b.mp3", 0, "mpegframe 0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + std::string(" at ") + std::to_string(c.press));
        form.OPN(file(c.file));
        // The case before this one left a device position behind, which would otherwise be counted
        // into the new file.
        chain.position = 0;
        chain.log.clear();
        view.SetPosition(c.press);
        form.RzTrackBar1MouseDown();
        // The whole log is compared, so the three steps must come in this order with no other
        // device call between them.
        EXPECT_EQ(chain.log, (std::vector<std::string>{"start", "pause", c.seek}));
        EXPECT_TRUE(chain.playing && chain.paused);
        EXPECT_TRUE(form.Seeking());
        EXPECT_EQ(form.ElapsedMs(), c.press);

        chain.log.clear();
        form.RzTrackBar1MouseUp();
        // After the reset the device counts from zero again, so the form has to remember the
        // chosen point and add it to what the device reports.
        EXPECT_EQ(chain.log, (std::vector<std::string>{"reset", "restart"}));
        EXPECT_FALSE(form.Seeking());
        // The bar and the clock go on from the chosen point.
        chain.position = 1500;
        // The display moves on the fifth tick, so five calls make one update: for the first case
        // 60000 + 1500 = 61500.
        for (int i = 0; i < 5; ++i) form.HiTimerTimer();
        EXPECT_EQ(view.pos, c.press + 1500);
        EXPECT_EQ(form.ElapsedMs(), c.press + 1500);

        // Play restarts the output, and the sound with it, from the
        // beginning: the bar and the clock count from there too.
        form.btnPlayClick();
        // With the point of the press still added, the first case would show 61000 here instead of
        // 1000.
        chain.position = 1000;
        for (int i = 0; i < 5; ++i) form.HiTimerTimer();
        EXPECT_EQ(view.pos, 1000);
        EXPECT_EQ(form.ElapsedMs(), 1000);
        // 1000 ms is 0 minutes and 1 second, given to the pairs named for hours and minutes.
        EXPECT_EQ(view.elapsedH, 0);
        EXPECT_EQ(view.elapsedM, 1);
        // The next case needs a stopped file, and a press on a playing one takes another path.
        form.btnStopClick();
    }
}

TEST_F(MainFormTest, DraggingTheBarSeeksByTheExactFrameTime) {
    form.OPN(file("a.mp3"));
    // The press comes with the thumb still at 0, so the seek checked below stems from the move.
    form.RzTrackBar1MouseDown();
    view.SetPosition(60000);
    form.RzTrackBar1MouseMove();
    // 60000 / 26.1224... = 2296.875: frame 2296 (a rounded 26 ms would say 2307).
    EXPECT_EQ(chain.log.back(), "mpegframe 2296");
    EXPECT_EQ(view.elapsedH, 1);
    EXPECT_EQ(view.elapsedM, 0);
    form.RzTrackBar1MouseUp();
    chain.position = 1500;
    for (int i = 0; i < 5; ++i) form.HiTimerTimer();
    // The device's 1500 ms are added to the point where the bar was released.
    EXPECT_EQ(view.pos, 61500);
    EXPECT_EQ(form.ElapsedMs(), 61500);
}

// A press whose start the device refused leaves nothing behind: the file
// played afterwards shows its own position.
TEST_F(MainFormTest, AFileLoadedAfterAFailedPressCountsFromItsBeginning) {
    form.OPN(file("a.mp3"));
    // The chain sets its state before it calls back, so after this throw it still says it is
    // playing. The test clears that by hand further down, as a device that refused to open is not
    // playing.
    chain.onStart = [] { throw std::runtime_error("WaveOutOpen: no device"); };
    view.SetPosition(60000);
    EXPECT_THROW(form.RzTrackBar1MouseDown(), std::runtime_error);
    chain.playing = false;
    // The button comes up even after a failed press, and this release has to end the seek without
    // a device to restart.
    form.RzTrackBar1MouseUp();
    // Put back before Play, which would otherwise throw in the same way.
    chain.onStart = [this] { form.WaveOutStart(); };
    form.btnPlayClick();
    chain.position = 900;
    for (int i = 0; i < 5; ++i) form.HiTimerTimer();
    // A point left over from the press would give 60900.
    EXPECT_EQ(view.pos, 900);
    EXPECT_EQ(form.ElapsedMs(), 900);
}

TEST_F(MainFormTest, ThePositionMovesOnEveryFifthTickOnly) {
    form.OPN(file("a.wav"));
    form.btnPlayClick();
    chain.position = 900;
    // Four ticks leave the bar alone although the device has already moved on; the fifth one
    // brings it to the position of that moment.
    for (int i = 0; i < 4; ++i) form.HiTimerTimer();
    EXPECT_EQ(view.pos, 0);
    form.HiTimerTimer();
    EXPECT_EQ(view.pos, 900);
    EXPECT_EQ(form.ElapsedMs(), 900);
}

TEST_F(MainFormTest, ShowingTheWindowAgainDoesNotReopenTheStartUpFile) {
    // A form of its own, because the one in the fixture is already powered on. Here the first
    // showing has to switch the power on and open the file it is given.
    FakeView v2;
    FakeChain c2;
    FakeTimer t1, t2;
    TMainForm f2(v2, c2, t1, t2);
    const std::string a = file("a.mp3"), b = file("b.mp3");
    f2.FormShow(a);
    EXPECT_TRUE(f2.PoweredOn());
    EXPECT_EQ(v2.power, 1);
    EXPECT_EQ(c2.mpeg, a);
    f2.OPN(b);
    // The same path is passed again, as when the window returns from being hidden. The file opened
    // in between must stay.
    f2.FormShow(a);
    EXPECT_EQ(c2.mpeg, b);
}

TEST_F(MainFormTest, TheCountLedsShowNinetyNineAboveNinetyNine) {
    std::vector<std::string> entries;
    const std::string a = file("a.mp3");
    // The same path 120 times over: repeated entries count one by one, otherwise the LED would
    // show 1.
    for (int i = 0; i < 120; ++i) entries.push_back(a);
    form.OPN(list("big.lst", entries));
    EXPECT_EQ(view.count, 99);
}

TEST_F(MainFormTest, PowerOffWhilePlayingStopsWithoutAdvancingAndPowerOnWaitsForAFile) {
    // The second entry is there to make a wrong advance visible. Stopping the device reaches the
    // form through the same callback as the end of the data, and the form has to tell the two
    // apart.
    form.OPN(list("l.lst", {file("a.mp3"), file("b.mp3")}));
    form.btnPlayClick();
    form.VrSwitch1Change();  // off
    EXPECT_FALSE(chain.playing);
    EXPECT_FALSE(gap.on);  // no advance to the next entry
    EXPECT_TRUE(form.Playlist().empty());
    EXPECT_FALSE(view.wheel);
    EXPECT_FALSE(view.barEnabled);
    EXPECT_EQ(view.matrix[1], "");
    EXPECT_FALSE(form.StateLabelLit(TStateLabel::Stop));
    for (auto c : {TPlayerCommand::Play, TPlayerCommand::Pause, TPlayerCommand::Stop, TPlayerCommand::Previous,
                   TPlayerCommand::Next, TPlayerCommand::Open, TPlayerCommand::Playlist, TPlayerCommand::RecentFiles})
        EXPECT_FALSE(view.enabled[c]) << int(c);

    // The power comes back without the list, so Open is offered and Play is not.
    form.VrSwitch1Change();  // on
    EXPECT_TRUE(view.wheel);
    EXPECT_TRUE(view.enabled[TPlayerCommand::Open]);
    EXPECT_FALSE(view.enabled[TPlayerCommand::Play]);
    form.btnPlayClick();  // an empty list plays nothing
    EXPECT_FALSE(chain.playing);
}

TEST_F(MainFormTest, LoadedFilesGoToTheRecentListAndItsItemsOpenThem) {
    FakeRecentStore store;
    form.SetRecentStore(&store);
    // The ampersand marks a shortcut key in many menus. The path has to reach the view unchanged
    // all the same.
    const std::string a = file("a.mp3"), w = file("Tom & Jerry.wav");
    form.OPN(list("l.lst", {a}));  // a file loaded through a list is added by its full name
    form.OPN(w);
    form.OPN(a);  // already listed: the order stays
    // The two new files were each written once, with the newest in front. The third opening found
    // its file listed and caused no write, so the count stays at 2.
    ASSERT_TRUE(store.list);
    EXPECT_EQ((*store.list)[0], w);
    EXPECT_EQ((*store.list)[1], a);
    EXPECT_EQ(store.writes, 2);
    EXPECT_EQ(view.recent[1], w);
    EXPECT_EQ(view.recent[2], a);
    EXPECT_TRUE(view.enabled[TPlayerCommand::RecentFiles]);

    // Counts from 0, while the view's items and RecentPath count from 1: item 1 on the view is
    // opened by 0.
    form.mrud(0);
    EXPECT_EQ(chain.wave, w);
    form.mrud(5);  // an item never shown does nothing
    EXPECT_EQ(chain.wave, w);

    // An item once shown keeps its path when its value is found empty.
    (*store.list)[1].clear();
    // Reads the store again. The emptied value must not wipe the item already shown, so both the
    // path and the click still lead to the old file.
    form.mrud_read();
    EXPECT_EQ(form.RecentPath(2), a);
    form.mrud(1);
    EXPECT_EQ(chain.mpeg, a);
}

TEST_F(MainFormTest, PowerOnEnablesRecentFilesOnlyWhenThereIsAnEntry) {
    FakeRecentStore store;
    form.SetRecentStore(&store);
    form.VrSwitch1Change();  // off
    form.VrSwitch1Change();  // on, no key at all
    EXPECT_FALSE(view.enabled[TPlayerCommand::RecentFiles]);
    // A list that exists but holds only empty paths counts the same as no list.
    store.list = TRecentList{};
    form.VrSwitch1Change();
    form.VrSwitch1Change();
    EXPECT_FALSE(view.enabled[TPlayerCommand::RecentFiles]);
    (*store.list)[3] = "/music/x.mp3";
    form.VrSwitch1Change();
    // The entry is in the store by now, but the power is off, and that alone keeps the command
    // disabled.
    EXPECT_FALSE(view.enabled[TPlayerCommand::RecentFiles]);
    form.VrSwitch1Change();
    EXPECT_TRUE(view.enabled[TPlayerCommand::RecentFiles]);
    // Index 3 of the list is item 4 on the view.
    EXPECT_EQ(view.recent[4], "/music/x.mp3");
}

TEST_F(MainFormTest, TheVolumeWheelReachesTheVolumeStageOnlyPoweredOnInFileMode) {
    std::vector<int> volumes;
    form.SetMasterVolume = [&](int v) { volumes.push_back(v); };
    // The fixture leaves the form powered on and in file mode, so this value is the one that
    // passes. The two later ones are dropped, not kept for when the mode or the power returns.
    form.MMWheel1Change(100);
    form.SetSourceMode(TSourceMode::Cd);
    form.MMWheel1Change(200);  // CD mode: the CD player's wheel governs
    form.SetSourceMode(TSourceMode::File);
    form.VrSwitch1Change();  // off: the wheel is disabled
    form.MMWheel1Change(300);
    EXPECT_EQ(volumes, std::vector<int>{100});
}

namespace {

// The open dialog, answering with a file or as cancelled; while it is up,
// time passes (the test's hook).
struct TimedDialogs : DialogPort {
    // Has to be set before OpenFile is called, since calling an empty function throws.
    std::function<void()> whileOpen;
    std::optional<std::string> answer;
    std::optional<TFileDialogResult> OpenFile(const TFileDialogOptions&) override {
        whileOpen();
        if (!answer) return std::nullopt;
        return TFileDialogResult{*answer};
    }
    std::optional<TFileDialogResult> SaveFile(const TFileDialogOptions&) override { return std::nullopt; }
    // Hands back the proposed text, as if the user had accepted it without a change.
    std::string InputBox(const std::string&, const std::string&, const std::string& v) override { return v; }
    std::optional<std::string> InputQuery(const std::string&, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<int32_t> PickColor(int32_t) override { return std::nullopt; }
};

}  // namespace

// Crosses four windows with three playback states and with the user's answer. Ordinary windows let
// playback run on behind them; what the user confirms takes effect at the close. The preferences
// differ: they do not open while a file plays, and they hold back the start of an entry until they
// are closed.
TEST_F(MainFormTest, PlaybackGoesOnBehindModalWindowsUntilTheUserConfirmsAChange) {
    // The values of both enums index the name tables below, so the order has to match there.
    enum Window { About, OpenDialog, Editor, Preferences };
    enum State { Playing, InGap, Stopped };
    static const char* const kWindows[] = {"about", "open dialog", "editor", "preferences"};
    static const char* const kStates[] = {"playing", "in the gap", "stopped"};
    const std::string a = file("a.mp3"), b = file("b.mp3"), c = file("c.mp3"), x = file("x.mp3");
    const std::string d = file("d.mp3"), e = file("e.mp3");
    const std::string l = list("l.lst", {a, b, c});
    TimedDialogs dialogs;
    form.SetDialogs(&dialogs);

    struct Case {
        Window window;
        bool confirmed;  // OK with a list, a file chosen; the preferences' OK and Cancel alike
        State state;
        bool opens;
        bool startsBehind;      // the next entry starts while the window is up
        std::string loaded;     // after the window closed
        bool playing, autoAdvance;
    } cases[] = {
        // The file that plays ends while the window is up; the gap ends there too.
        {About, true, Playing, true, true, b, true, true},
        {About, true, InGap, true, true, b, true, true},
        {About, true, Stopped, true, false, a, false, false},
        {OpenDialog, false, Playing, true, true, b, true, true},
        {OpenDialog, false, InGap, true, true, b, true, true},
        {OpenDialog, false, Stopped, true, false, a, false, false},
        {OpenDialog, true, Playing, true, true, x, false, false},
        {OpenDialog, true, InGap, true, true, x, false, false},
        {OpenDialog, true, Stopped, true, false, x, false, false},
        {Editor, false, Playing, true, true, b, true, true},
        {Editor, false, InGap, true, true, b, true, true},
        {Editor, false, Stopped, true, false, a, false, false},
        // The taken list plays on from the same index when something played.
        {Editor, true, Playing, true, true, e, true, true},
        {Editor, true, InGap, true, true, e, true, true},
        {Editor, true, Stopped, true, false, d, false, false},
        // Never opened while a file plays; in the gap the entry waits for the close.
        {Preferences, true, Playing, false, false, a, true, true},
        {Preferences, false, Playing, false, false, a, true, true},
        {Preferences, true, InGap, true, false, b, true, true},
        {Preferences, false, InGap, true, false, b, true, true},
        {Preferences, true, Stopped, true, false, a, false, false},
        {Preferences, false, Stopped, true, false, a, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(kWindows[k.window]) + (k.confirmed ? ", confirmed, " : ", cancelled, ") +
                     kStates[k.state]);
        // Each case begins with entry 0 loaded and stopped, whatever the one before it left.
        form.OPN(l);
        if (k.state != Stopped) form.btnPlayClick();
        // The end of the data loads entry 1 and switches the gap on, so in this state b is loaded
        // before the window opens.
        if (k.state == InGap) endOfData();
        ASSERT_EQ(gap.on, k.state == InGap);

        bool opened = false, startedBehind = false;
        // Lets time pass while the window is up. A playing file ends first, which switches the gap
        // on, and the next line then ends that gap. So a playing state goes through both steps, a
        // gap through the second and a stopped player through neither.
        auto whileOpen = [&] {
            opened = true;
            if (chain.playing) endOfData();
            if (gap.on) form.MMPauseTimerTimer();
            startedBehind = chain.playing;
        };
        // The hook refers to variables of this round of the loop, so it is given to each window
        // anew for each case.
        dialogs.whileOpen = whileOpen;
        dialogs.answer = k.confirmed ? std::optional<std::string>(x) : std::nullopt;
        form.RunAbout = whileOpen;
        form.RunPreferences = whileOpen;
        // The list and the name are filled in even when the answer is no, which shows that the
        // form goes by the return value. When confirmed, the index is kept: playback had moved on
        // to 1, so e is loaded, while a stopped player is at 0 and gets d.
        form.RunPlaylistEditor = [&](std::vector<std::string>& items, std::string& name) {
            whileOpen();
            items = {d, e};
            name = (dir / "edited.lst").string();
            return k.confirmed;
        };
        switch (k.window) {
            case About: form.Info1Click(); break;
            case OpenDialog: form.btnOpenClick(); break;
            case Editor: form.btnPlayListClick(); break;
            case Preferences: form.PreferencesClick(); break;
        }
        EXPECT_EQ(opened, k.opens);
        // For the preferences this is false in the gap as well: the timer ended behind the window,
        // yet the start waits for the close.
        EXPECT_EQ(startedBehind, k.startsBehind);
        EXPECT_EQ(chain.mpeg, k.loaded);
        EXPECT_EQ(chain.playing, k.playing);
        EXPECT_EQ(form.AutoAdvance(), k.autoAdvance);
        EXPECT_FALSE(gap.on);
        form.btnStopClick();
    }
}

TEST_F(MainFormTest, PreferencesClosedBeforeTheGapEndsLeaveTheGapRunning) {
    // Returns at once, so the gap timer has no chance to fire while the window is up. Closing it
    // must then not start the entry early.
    form.RunPreferences = [] {};
    form.OPN(list("l.lst", {file("a.mp3"), file("b.mp3")}));
    form.btnPlayClick();
    endOfData();
    form.PreferencesClick();
    EXPECT_TRUE(gap.on);
    EXPECT_FALSE(chain.playing);
    form.MMPauseTimerTimer();
    EXPECT_TRUE(chain.playing);
    EXPECT_EQ(form.PlaylistIndex(), 1);

    form.RunPreferences = nullptr;
    form.btnStopClick();
    form.PreferencesClick();  // no window yet: nothing happens
    EXPECT_FALSE(chain.playing);
}

TEST_F(MainFormTest, TheEditorsListReplacesThePlayersAndPlayResumes) {
    form.OPN(file("a.mp3"));
    form.btnPlayClick();
    const std::string b = file("b.mp3");
    form.RunPlaylistEditor = [&](std::vector<std::string>& items, std::string& name) {
        // The first entry does not exist and stays in the list all the same. The form walks on to
        // index 1 and, since a file was playing, starts it.
        items = {"missing.mp3", b};
        name = (dir / "l.lst").string();
        return true;
    };
    form.btnPlayListClick();
    EXPECT_EQ(form.Playlist(), (std::vector<std::string>{"missing.mp3", b}));
    EXPECT_EQ(form.PlaylistName(), (dir / "l.lst").string());
    EXPECT_EQ(form.PlaylistIndex(), 1);
    EXPECT_EQ(chain.mpeg, b);
    EXPECT_TRUE(chain.playing);
    // Cancel changes nothing.
    form.RunPlaylistEditor = [](std::vector<std::string>& items, std::string&) {
        // A different list that is then refused: if it were taken anyway, the size below would be
        // 1 instead of 2.
        items = {"x.mp3"};
        return false;
    };
    form.btnPlayListClick();
    EXPECT_EQ(form.Playlist().size(), 2u);
}

TEST_F(MainFormTest, AHandOverWhileTheEditorIsOpenOpensAfterTheEditorsListWasTaken) {
    const std::string handed = file("handed.mp3"), edited = file("edited.mp3");
    std::vector<std::string> seenWhileOpen;
    // The answer of the editor must make no difference to the file handed over. It opens last in
    // both rounds and so replaces either list.
    for (bool ok : {true, false}) {
        form.RunPlaylistEditor = [&](std::vector<std::string>& items, std::string& name) {
            // Arrives while the editor is up. Opening it now would change the list the editor is
            // working on, so the form keeps it, and the list read on the next line is still the
            // old one.
            form.OpenHandedOver(handed);
            seenWhileOpen = form.Playlist();
            items = {edited};
            name = "noname.lst";
            return ok;
        };
        form.OPN(edited);
        const std::vector<std::string> before = form.Playlist();
        form.btnPlayListClick();
        EXPECT_EQ(seenWhileOpen, before) << ok;
        EXPECT_EQ(form.Playlist(), std::vector<std::string>{handed}) << ok;
        EXPECT_EQ(chain.mpeg, handed) << ok;
    }
    // Without the editor the hand-over opens at once.
    form.OpenHandedOver(edited);
    EXPECT_EQ(chain.mpeg, edited);
}

// Opening lets messages run so that "LOADING..." is drawn; files handed over
// then open after the opening, in the order they came, so the last one plays.
TEST_F(MainFormTest, FilesHandedOverWhileAListOpensOpenAfterItInTheirOrder) {
    // The first file handed over does not exist. Its error proves that it was tried in its turn
    // and not skipped in favour of the last one.
    const std::string listed = file("listed.mp3"), first = (dir / "gone.mp3").string(), last = file("last.wav");
    const std::string l = list("l.lst", {listed});
    struct Case {
        const char* what;
        std::function<void()> open;
    } cases[] = {
        {"opened", [&] { form.OPN(l); }},
        {"the start-up file", [&] { form.FormShow(l); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view.errors.clear();
        // The view forgets this hook once it has run, so each case sets it again. It fires while
        // the list is still being opened.
        view.pendingMessages = [&] {
            form.OpenHandedOver(first);
            form.OpenHandedOver(last);
        };
        c.open();
        EXPECT_EQ(view.errors, std::vector<std::string>{first + " is not a valid Audiofile"});
        EXPECT_EQ(form.Playlist(), std::vector<std::string>{last});
        EXPECT_EQ(chain.wave, last);
        // Loading the wave file cleared the MPEG source, which had held the file from the list.
        EXPECT_TRUE(chain.mpeg.empty());
        EXPECT_EQ(view.matrix[1], "last.wav");
    }
}
