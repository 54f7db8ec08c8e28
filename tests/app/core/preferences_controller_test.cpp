/*
 * Drives TPreferencesForm through its event methods, with recording fakes in place of dialogs,
 * message boxes and the shell, and checks what reaches the shared settings, the scheme folder and
 * the hooks. A test fills settings_ and env_, then calls open(), which builds the form and runs
 * FormShow to load the pages. Edits on the pages stay in the form until Apply or OK, while
 * choosing a colour scheme changes the settings at once. OK also calls the Write hook, and
 * FormClose puts back whatever was not confirmed. The two plain tests check the buffer label and
 * the device names without a form.
 */
#include "app/core/preferences_controller.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "app/core/help.h"
#include "tests/support/message_fakes.h"
#include "tests/support/ui/dialog_fakes.h"
#include "tests/support/wave/scripted_driver.h"
#include "tests/support/temp_xdg.h"

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

// Block size and byte rate follow from the arguments: 44100 Hz, 16 bits and 2 channels give 4
// bytes per block and 176400 bytes per second. The playing times expected below rest on that rate.
WAVEFORMATEX pcm(uint32_t rate, uint16_t bits, uint16_t channels) {
    const uint16_t block = uint16_t(bits / 8 * channels);
    return WAVEFORMATEX{1, channels, rate, rate * block, block, bits, 0};
}

class Preferences : public velmaro::testing::TempStoreTest {
protected:
    void SetUp() override {
        TempStoreTest::SetUp();
        schemes_ = path("schemes");
        fs::create_directories(schemes_);
        env_.SchemeFolder = schemes_;
        env_.OutputDevices = {"Card A", "Card B"};
        // The hooks capture the fixture and only count calls, so any change seen in settings_ was
        // made by the form itself. Apply reads refusals_ when it runs, which lets a test set
        // refusals after the form is open.
        hooks_.Apply = [this] {
            ++applies_;
            return refusals_;
        };
        hooks_.SetColors = [this] { ++colorSets_; };
        hooks_.Reload = [this] { ++reloads_; };
        hooks_.Write = [this] { ++writes_; };
    }
    // Settings must be filled in before this call, because FormShow loads the pages from them.
    // Calling it again destroys the previous form and builds a new one in its place, so work only
    // with the latest returned reference.
    TPreferencesForm& open() {
        form_.emplace(settings_, env_, hooks_, dialogs_, shell_, messages_);
        form_->FormShow();
        return *form_;
    }
    // Gives each slot its own value (first, first + 1, ...), so a colour that lands in the wrong
    // slot shows up in a comparison.
    static TColorTable table(TColor first) {
        TColorTable t{};
        for (int i = 0; i < kColorCount; ++i) t[size_t(i)] = first + i;
        return t;
    }

    fs::path schemes_;
    TPlayerSettings settings_;
    TPreferencesEnvironment env_;
    TPreferencesHooks hooks_;
    RecordingDialogs dialogs_;
    RecordingShell shell_;
    RecordingMessages messages_;
    std::optional<TPreferencesForm> form_;
    std::vector<TRefusal> refusals_;
    int applies_ = 0, colorSets_ = 0, reloads_ = 0, writes_ = 0;
};

}  // namespace

TEST(BufferSizeLabel, ShowsKilobytesAndThePlayingTimeWithTheLocalesDecimalPoint) {
    // The size is bytes / 1024 and the time is bytes / byte rate. 132 * 2048 = 270336 bytes gives
    // 264 Kb, and 270336 / 176400 gives 1.53 seconds. For the 8000 bytes per second format, 4096
    // bytes last 0.51 seconds.
    const WAVEFORMATEX cd = pcm(44100, 16, 2), phone = pcm(8000, 8, 1);
    struct Case {
        int32_t bytes;
        const WAVEFORMATEX* format;
        char point;
        const char* label;
    } cases[] = {
        {132 * 2048, &cd, '.', "264 Kb - 1.53 seconds"},
        {132 * 2048, &cd, ',', "264 Kb - 1,53 seconds"},
        {200 * 2048, nullptr, '.', "400 Kb"},  // no file loaded yet: the size alone
        {2 * 2048, &phone, '.', "4 Kb - 0.51 seconds"},
        {2 * 32, &cd, '.', "0 Kb - 0.00 seconds"},
    };
    for (const Case& c : cases) EXPECT_EQ(BufferSizeLabel(c.bytes, c.format, c.point), c.label) << c.label;
}

TEST_F(Preferences, ThePagesShowTheSettingsInForce) {
    // Item 0 is the default device, so device 1 is expected at index 2 of the list.
    settings_.DeviceID = 1;
    settings_.NumBuffers = 132;
    settings_.CallBackMode = kCBWindow;
    settings_.Colors = table(100);
    env_.OutputFormat = pcm(44100, 16, 2);
    env_.DecimalPoint = ',';
    writeFile(schemes_ / "Ocean.sc", "1\r\n");
    writeFile(schemes_ / "Standard.sc", "1\r\n");
    TPreferencesForm& f = open();
    EXPECT_EQ(f.ActivePage(), TPreferencesForm::pgColors);
    EXPECT_EQ(f.HelpContext(), 2);
    EXPECT_EQ(f.DeviceItems(), (std::vector<std::string>{"default", "Card A", "Card B"}));
    EXPECT_EQ(f.DeviceIndex(), 2);
    EXPECT_EQ(f.Callback(), TPreferencesForm::ccWindow);
    EXPECT_FALSE(f.InterruptEnabled());
    EXPECT_EQ(f.BufferPosition(), 132);
    EXPECT_EQ(f.BufferLabel(), "264 Kb - 1,53 seconds");
    // Buttons count from 1 and table slots from 0: button 30 shows slot 29, which table(100)
    // filled with 129.
    EXPECT_EQ(f.ButtonColor(30), 129);
    // "Standard" is the built-in table, listed once whatever lies in the folder.
    EXPECT_EQ(f.SchemeItems(), (std::vector<std::string>{"Standard", "Ocean"}));
    EXPECT_EQ(f.SchemeText(), " ");
    EXPECT_FALSE(f.DeleteEnabled());

    // The wave mapper is item 0; a device that is gone (-2) selects nothing;
    // without devices the list stays empty.
    struct Case {
        int32_t id;
        std::vector<std::string> devices;
        int index;
        size_t items;
    } cases[] = {{-1, {"Card A"}, 0, 2}, {-2, {"Card A"}, -1, 2}, {0, {}, -1, 0}};
    // The form is reopened for each case because the device list and selection are set up when it
    // is shown.
    for (const Case& c : cases) {
        settings_.DeviceID = c.id;
        env_.OutputDevices = c.devices;
        TPreferencesForm& g = open();
        EXPECT_EQ(g.DeviceIndex(), c.index) << c.id;
        EXPECT_EQ(g.DeviceItems().size(), c.items) << c.id;
    }
}

TEST_F(Preferences, TheBufferCountStaysWithinWhatTheDeviceKeepsAndTheLabelFollowsIt) {
    // 300 is above the upper end of the range, so the position comes up as 200. The label carries
    // no playing time here because no output format was set.
    settings_.NumBuffers = 300;
    TPreferencesForm& f = open();
    EXPECT_EQ(f.BufferPosition(), 200);
    f.BufferSizeChange(1);  // the device ignores a single buffer: never shown
    EXPECT_EQ(f.BufferPosition(), 2);
    EXPECT_EQ(f.BufferLabel(), "4 Kb");
    f.BufferSizeChange(200);
    EXPECT_EQ(f.BufferBytes(), 200 * 2048);
    EXPECT_EQ(f.BufferLabel(), "400 Kb");
}

TEST_F(Preferences, SaveAsWritesOnlyAcceptedNamesAndCancelWritesNothing) {
    const TColorTable ocean = table(7);
    struct Case {
        const char* name;
        std::string boxText;
        std::vector<std::optional<std::string>> answers;  // nullopt: Cancel
        std::vector<std::string> proposals;
        std::vector<std::string> boxes;
        std::vector<std::string> items;  // after "Standard" and "Ocean"
        std::vector<std::string> files;  // scheme files afterwards
        bool oceanRewritten;
    } cases[] = {
        {"new name", " ", {"Night"}, {""}, {}, {"Night"}, {"Night", "Ocean"}, false},
        {"cancel over a chosen scheme", "Ocean", {std::nullopt}, {"Ocean"}, {}, {}, {"Ocean"}, false},
        {"existing name", "Ocean", {"Ocean"}, {"Ocean"}, {}, {}, {"Ocean"}, true},
        {"Standard, then a name",
         "Standard",
         {"Standard", "Night"},
         {"", ""},
         {"Standard Scheme can not be edited."},
         {"Night"},
         {"Night", "Ocean"},
         false},
        {"Standard, then cancel", " ", {"Standard", std::nullopt}, {"", ""}, {"Standard Scheme can not be edited."}, {}, {"Ocean"}, false},
        {"blank", " ", {" "}, {""}, {"Invalid Scheme Name."}, {}, {"Ocean"}, false},
        {"empty", " ", {""}, {""}, {"Invalid Scheme Name."}, {}, {"Ocean"}, false},
        {"a path", " ", {"a/b"}, {""}, {"Invalid Scheme Name."}, {}, {"Ocean"}, false},
        {"a parent", " ", {"../x"}, {""}, {"Invalid Scheme Name."}, {}, {"Ocean"}, false},
    };
    // The scheme folder and the colours in force are rebuilt for each case, since choosing a
    // scheme writes to settings_.Colors and a save leaves files behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(schemes_);
        fs::create_directories(schemes_);
        ASSERT_TRUE(SaveColorScheme(schemes_, "Ocean", ocean));
        settings_.Colors = table(500);
        TPreferencesForm& f = open();
        if (c.boxText != " ") f.ComboBox1Change(c.boxText);
        // One colour is changed after the scheme was chosen. Without it, saving "Ocean" over
        // itself would write the same table, and oceanRewritten could not tell a rewrite from no
        // write.
        dialogs_.colorAnswers = {0x00FF00};
        f.RzButtonClick(1);
        // The colour pick was recorded as a dialog call too, so the list is emptied to leave just
        // the name prompts for the checks below.
        dialogs_.calls.clear();
        messages_.errors.clear();
        for (const auto& a : c.answers) dialogs_.inputAnswers.push_back(a);

        f.Button1Click();

        std::vector<std::string> proposals;
        // Each prompt adds one proposal, so the length of the list shows how often the name was
        // asked for. "Standard" leads to a second prompt after the error box, while an invalid
        // name ends the save after one.
        for (const auto& call : dialogs_.calls) {
            EXPECT_EQ(call.caption, "Save Color Scheme as...");
            EXPECT_EQ(call.prompt, "Scheme &name:");  // the field says what it takes
            proposals.push_back(call.value);
        }
        EXPECT_EQ(proposals, c.proposals);
        EXPECT_EQ(messages_.errors, c.boxes);
        // A new name goes to the end of the box list, after "Ocean", whereas ListColorSchemes
        // returns "Night" before "Ocean". Saving under an existing name adds no second item.
        std::vector<std::string> items = {"Standard", "Ocean"};
        items.insert(items.end(), c.items.begin(), c.items.end());
        EXPECT_EQ(f.SchemeItems(), items);
        EXPECT_EQ(ListColorSchemes(schemes_), c.files);
        EXPECT_EQ(LoadColors(schemes_, "Ocean") != ocean, c.oceanRewritten);
        // These are the places where "../x" and "a/b" would leave traces if the name were joined
        // to the folder unchecked.
        EXPECT_FALSE(fs::exists(path("x.sc")));
        EXPECT_FALSE(fs::exists(schemes_ / "a"));
        // An answer left over would mean that the form asked fewer times than the case expects.
        EXPECT_TRUE(dialogs_.inputAnswers.empty());
    }
}

// A scheme that cannot be written says where, or why there is no folder for it;
// nothing is written anywhere else.
TEST_F(Preferences, ASchemeThatCannotBeSavedSaysWhy) {
    const std::string problem = "The folder \"/nowhere/Velmaro\" cannot be made: Permission denied.";
    const fs::path blocked = path("blocked");
    // A regular file stands where the folder should be, so nothing can be created below it. The
    // temporary stream closes at the end of the statement, before the form tries to save.
    std::ofstream(blocked) << "a file where the folder should be";
    struct Case {
        fs::path folder;
        std::string problem;
        std::string box;
    } cases[] = {
        {blocked, "", "Cannot create file \"" + (blocked / "Night.sc").string() + "\"."},
        {{}, problem, "Cannot create file \"Night.sc\". " + problem},
        {{}, "", "Cannot create file \"Night.sc\". There is no folder for the program's data."},
    };
    const fs::path before = fs::current_path();
    // With an empty folder the target would be the relative name "Night.sc". Working inside the
    // temporary folder keeps such a stray file there, where the check in the loop looks for it.
    // The loop uses only EXPECT checks, which do not return early, so the old directory is
    // restored after a failure too.
    fs::current_path(path(""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        env_.SchemeFolder = c.folder;
        env_.SchemeFolderProblem = c.problem;
        messages_.errors.clear();
        TPreferencesForm& f = open();
        dialogs_.inputAnswers = {"Night"};
        f.Button1Click();
        EXPECT_EQ(messages_.errors, std::vector<std::string>{c.box});
        EXPECT_EQ(f.SchemeItems(), std::vector<std::string>{"Standard"});
        EXPECT_FALSE(fs::exists("Night.sc"));
    }
    fs::current_path(before);
}

TEST_F(Preferences, SaveAsWritesTheColoursPickedSoFar) {
    TPreferencesForm& f = open();
    // The answers are used up in order: the first click gets a colour, the second gets nullopt,
    // which stands for Cancel.
    dialogs_.colorAnswers = {0x123456, std::nullopt};
    f.RzButtonClick(4);
    f.RzButtonClick(5);  // cancelled: slot 5 keeps its colour
    EXPECT_EQ(f.ButtonColor(4), 0x123456);
    EXPECT_EQ(f.ButtonColor(5), BuiltInColors()[4]);
    // The dialog is opened with the slot's current colour, button 5 being slot 4.
    EXPECT_EQ(dialogs_.calls.back().color, BuiltInColors()[4]);
    // Picking changes no window and nothing in force.
    EXPECT_EQ(settings_.Colors, BuiltInColors());
    EXPECT_EQ(colorSets_ + applies_, 0);

    dialogs_.inputAnswers = {std::string("Mine")};
    f.Button1Click();
    TColorTable expected = BuiltInColors();
    expected[3] = 0x123456;
    EXPECT_EQ(LoadColors(schemes_, "Mine"), expected);
}

TEST_F(Preferences, AChosenSchemeShowsInEveryWindowAndDeletingOneDropsWhatWasNotConfirmed) {
    ASSERT_TRUE(SaveColorScheme(schemes_, "Ocean", table(7)));
    TPreferencesForm& f = open();
    // Unlike a single picked colour, a chosen scheme goes straight into settings_ and calls
    // SetColors, with no Apply needed.
    f.ComboBox1Change("Ocean");
    EXPECT_TRUE(f.DeleteEnabled());
    EXPECT_EQ(f.ButtonColor(1), 7);
    EXPECT_EQ(settings_.Colors, table(7));
    EXPECT_EQ(colorSets_, 1);

    f.ComboBox1Change("Standard");
    EXPECT_FALSE(f.DeleteEnabled());
    EXPECT_EQ(settings_.Colors, BuiltInColors());
    f.ComboBox1Change("Ocean");

    // Deleting removes the file and also undoes the unconfirmed choice. The colours return to
    // those in force when the form opened, and the box goes back to " ", meaning no scheme chosen.
    f.Button2Click();
    EXPECT_FALSE(fs::exists(schemes_ / "Ocean.sc"));
    EXPECT_EQ(reloads_, 1);
    EXPECT_EQ(writes_, 0);
    EXPECT_EQ(settings_.Colors, BuiltInColors());  // back to what was confirmed
    EXPECT_EQ(f.SchemeItems(), std::vector<std::string>{"Standard"});
    EXPECT_EQ(f.SchemeText(), " ");
    EXPECT_EQ(f.ButtonColor(1), BuiltInColors()[0]);
}

TEST_F(Preferences, ApplyPutsThePagesInForceAndTheCloseTakesThemBackUnlessOkConfirmedThem) {
    settings_.DeviceID = -1;
    settings_.NumBuffers = 132;
    settings_.CallBackMode = kCBThread;
    TPreferencesForm& f = open();
    // List item 2 is device 1, because item 0 is the default device. In the same way button 14
    // below fills slot 13.
    f.PlayComboChange(2);
    f.BufferSizeChange(50);
    f.RadioClick(TPreferencesForm::ccWindow);
    dialogs_.colorAnswers = {0xABCDEF};
    f.RzButtonClick(14);

    // Apply copies all pages into settings_ and calls the Apply hook, but not Write, so the values
    // are in force without being confirmed.
    f.btnApplyClick();
    EXPECT_EQ(applies_, 1);
    EXPECT_EQ(settings_.DeviceID, 1);
    EXPECT_EQ(settings_.NumBuffers, 50);
    EXPECT_EQ(settings_.CallBackMode, kCBWindow);
    EXPECT_EQ(settings_.Colors[13], 0xABCDEF);
    EXPECT_EQ(writes_, 0);

    // Cancel just asks for the close; the rollback happens in FormClose. The second FormClose must
    // not call Reload again, so the count stays at 1.
    f.btnCancelClick();
    EXPECT_TRUE(f.CloseRequested());
    f.FormClose();
    f.FormClose();  // once only
    EXPECT_EQ(reloads_, 1);
    EXPECT_EQ(writes_, 0);
    EXPECT_EQ(settings_.DeviceID, -1);
    EXPECT_EQ(settings_.NumBuffers, 132);
    EXPECT_EQ(settings_.CallBackMode, kCBThread);
    EXPECT_EQ(settings_.Colors, BuiltInColors());

    // The new form starts from the rolled-back settings. OK applies and writes, and that
    // confirmation is what stops FormClose from restoring 132 buffers.
    TPreferencesForm& g = open();
    g.BufferSizeChange(64);
    g.btnOkClick();
    EXPECT_EQ(writes_, 1);
    EXPECT_TRUE(g.CloseRequested());
    g.FormClose();
    EXPECT_EQ(settings_.NumBuffers, 64);  // confirmed: the close keeps it
}

TEST_F(Preferences, ARefusedDeviceValueShowsTheDevicesErrorAndOkThenSavesNothing) {
    TPreferencesForm& f = open();
    // Any refusal returned by the Apply hook makes OK stop: its text goes to an error box, nothing
    // is written and the form stays open for another try.
    refusals_ = {{"DeviceID", "Change to property while device was open"}};
    f.PlayComboChange(1);
    f.btnOkClick();
    EXPECT_EQ(messages_.errors, std::vector<std::string>{"Change to property while device was open"});
    EXPECT_EQ(writes_, 0);
    EXPECT_FALSE(f.CloseRequested());
}

TEST_F(Preferences, HelpOpensTheSectionOfThePageShownWhenTheHelpFileExists) {
    TPreferencesForm& f = open();
    f.HelpRequested();  // no help file: nothing
    env_.HelpFile = path("preferences.html");
    writeFile(env_.HelpFile, "<html></html>");
    TPreferencesForm& g = open();
    // The colours page is shown first, so this request opens "#colors"; after the page change the
    // next one opens "#audio".
    g.HelpRequested();
    g.PageControl1Change(TPreferencesForm::pgAudio);
    EXPECT_EQ(g.HelpContext(), 1);
    g.HelpRequested();
    const std::string url = "file://" + env_.HelpFile.string();
    EXPECT_EQ(shell_.opened, (std::vector<std::string>{url + "#colors", url + "#audio"}));
    EXPECT_TRUE(messages_.errors.empty());
    // Nothing on the desktop shows it: said in a box, with where the page is.
    shell_.result = false;
    g.HelpRequested();
    EXPECT_EQ(messages_.errors, std::vector<std::string>{HelpViewerMissingText(env_.HelpFile.string())});
}

TEST(OutputDeviceNames, AreTheWaveLayersDevicesOnEveryDriver) {
    struct Case {
        const char* name;
        std::unique_ptr<WaveDriver> driver;
        std::vector<std::string> names;
    };
    // Each case owns its driver through a unique_ptr, so cases cannot be copied and the loop takes
    // them by reference.
    Case cases[3] = {
        {"null", makeWaveDriver("null"), {"Null wave output"}},
        {"scripted", std::make_unique<ScriptedWaveDriver>(std::vector<std::string>{"Card A", "Card B"}),
         {"Card A", "Card B"}},
        {"none", std::make_unique<ScriptedWaveDriver>(std::vector<std::string>{}), {}},
    };
    for (Case& c : cases) {
        ASSERT_TRUE(c.driver) << c.name;
        // The wave layer gets a plain pointer while the case keeps ownership. It is reset after
        // the check so that no pointer is left to a driver that is destroyed with the array.
        setWaveDriver(c.driver.get());
        EXPECT_EQ(OutputDeviceNames(), c.names) << c.name;
        setWaveDriver(nullptr);
    }
}
