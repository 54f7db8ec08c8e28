/*
 * Drives the playlist editor without a window: tests call the handlers a form would call, then
 * read the rows, buttons, panes and files that result. Recording fakes stand in for dialogs and
 * message boxes. A test queues its answers before the click that needs them and afterwards checks
 * what was asked. The free functions for building entries, moving rows, finding a drop row and
 * describing MPEG files are tested directly with tables. Most of the remaining tests save real
 * lists below a temporary root and compare their bytes or open them again.
 */
#include "app/core/playlist_editor_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "app/core/paths.h"
#include "engine/sources/wave_format_text.h"
#include "tests/support/message_fakes.h"
#include "tests/support/ui/dialog_fakes.h"
#include "tests/support/riff_builder.h"
#include "tests/support/temp_xdg.h"

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

constexpr TPlaylistType LST = TPlaylistType::ptLST;
constexpr TPlaylistType M3U = TPlaylistType::ptM3U;

// Puts rows on one line for easy comparison. An empty list gives "", and a name that holds a comma
// would be hard to tell from two rows.
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v) s += (s.empty() ? "" : ",") + e;
    return s;
}

// A 16-bit stereo PCM RIFF WAVE file of 100 silent frames.
std::string pcmWave() {
    // 100 frames of 2 channels with 2 bytes each make the 400 zero bytes.
    const velmaro::testing::Bytes f = velmaro::testing::PcmWave(2, 44100, 16, velmaro::testing::Bytes(400, 0));
    return std::string(f.begin(), f.end());
}

class PlaylistEditorTest : public velmaro::testing::TempStoreTest {
protected:
    // The base class must run first, because the music folder is made below its temporary root.
    void SetUp() override {
        TempStoreTest::SetUp();
        base = path("Music").string();
        fs::create_directories(base);
    }
    // An editor whose MPEG probe knows files ending in ".mp3" and gives them
    // the record mpegInfo; the wave probe is the real one.
    TPlaylistEditor& editor() {
        // Built on first use, when SetUp has already filled in the music folder. Later calls
        // return the same editor, so its state carries on through a test.
        if (!editor_) {
            // Starts from the real probe and replaces three of its functions, which keeps wave
            // files going through the engine's own code.
            TFileProbe probe = EngineFileProbe();
            probe.IsMpegFile = [this](const std::string& f) {
                // Keeps the names the probe was asked about, so that a test can prove a file was
                // never touched.
                probed.push_back(f);
                // The length check comes first because size() - 4 would wrap round for a shorter
                // name and make compare throw. A bare ".mp3" is not accepted either.
                return f.size() > 4 && f.compare(f.size() - 4, 4, ".mp3") == 0;
            };
            // The record is read at the time of the call, so a test may fill in mpegInfo before or
            // after the editor is built.
            probe.GetMpegFileInfo = [this](const std::string&, TMpegFileInfo& i) {
                i = mpegInfo;
                return true;
            };
            // A fixed comma makes the MPEG texts independent of the machine's locale. Wave texts
            // take their separator from the profile reader instead.
            probe.DecimalSeparator = [] { return ','; };
            editor_ = std::make_unique<TPlaylistEditor>(dialogs, messages, base, probe);
        }
        return *editor_;
    }
    // Shows a folder as the file box would: the folder first, then its names, with the first one
    // as the current file.
    void showFiles(const std::string& folder, const std::vector<std::string>& names, std::vector<bool> selected) {
        editor().SetFolder(folder);
        editor().SetFiles(names, std::move(selected), 0);
    }
    // Writes a file below the temporary root, making its parent folders, and returns the full
    // path. A file already there gets the new content, which the list tests use to reset a list.
    std::string file(const std::string& rel, const std::string& data = "x") {
        const fs::path p = path(rel);
        fs::create_directories(p.parent_path());
        writeFile(p, data);
        return p.string();
    }

    // Declared before editor_ and so destroyed after it: the editor works with these objects as
    // long as it lives.
    RecordingDialogs dialogs;
    RecordingMessages messages;
    std::vector<std::string> probed;
    TMpegFileInfo mpegInfo{};
    std::string base;

private:
    std::unique_ptr<TPlaylistEditor> editor_;
};

}  // namespace

// An ".lst" entry is a full path. An ".m3u" entry is relative to the base folder, and a folder
// outside the base yields no entry at all. A closing slash on either folder makes no difference.
TEST(PlaylistEntryFor, FollowsTheTypeAndTheBaseFolderByWholeComponents) {
    const std::string music = "/home/u/Music";
    struct Case {
        std::string folder, base;
        TPlaylistType type;
        std::optional<std::string> entry;
    } cases[] = {
        {"/", music, LST, "/a.mp3"},  // the root: no doubled separator
        {"/a", music, LST, "/a/a.mp3"},
        {"/srv/audio/", music, LST, "/srv/audio/a.mp3"},
        {music, music, M3U, "a.mp3"},
        {music + "/", music, M3U, "a.mp3"},
        {music + "/Jazz/Live", music + "/", M3U, "Jazz/Live/a.mp3"},
        {"/", "/", M3U, "a.mp3"},
        {"/srv/audio", "/", M3U, "srv/audio/a.mp3"},
        {music + "2", music, M3U, std::nullopt},  // a sibling whose name starts with the base's
        {"/home/u", music, M3U, std::nullopt},
        {"/srv/audio", music, M3U, std::nullopt},
        {music + "/../Videos", music, M3U, std::nullopt},
    };
    // The comparison goes by whole components, so /home/u/Music2 is not inside /home/u/Music. A
    // folder that leaves the base through ".." is refused too, although its text starts with the
    // base.
    for (const auto& c : cases)
        EXPECT_EQ(PlaylistEntryFor(c.folder, "a.mp3", c.type, c.base), c.entry) << c.folder << " under " << c.base;
}

TEST_F(PlaylistEditorTest, AddAndAddAllBuildEntriesOrAreDisabledOutsideTheBase) {
    struct Case {
        std::string folder;
        TPlaylistType type;
        bool addAll;
        std::string result;  // the entries, or "Add disabled"
    } cases[] = {
        {"/", LST, false, "/b.mp3"},
        {"/", LST, true, "/a.mp3,/b.mp3"},
        {"/a", LST, false, "/a/b.mp3"},
        {base + "/Jazz", M3U, false, "Jazz/b.mp3"},
        {base, M3U, true, "a.mp3,b.mp3"},
        {base + "2", M3U, false, "Add disabled"},
        {base + "2", M3U, true, "Add disabled"},
        {"/", M3U, true, "Add disabled"},
    };
    for (const auto& c : cases) {
        // A new editor for each case, because the type can't be switched once a list has entries.
        TPlaylistEditor ed(dialogs, messages, base);
        ed.FormShow({}, "noname.lst", -1);
        // Switched before a file is added, while the list is still empty and the type free.
        if (c.type == M3U) ed.RadioButton2Click();
        ed.SetFolder(c.folder);
        // Only b.mp3 is selected, which tells the two buttons apart: Add takes that one, Add All
        // takes both.
        ed.SetFiles({"a.mp3", "b.mp3"}, {false, true}, 1);
        if (c.addAll)
            ed.Button1Click();
        else
            ed.AddButtonClick();
        const bool enabled = c.addAll ? ed.Buttons().AddAll : ed.Buttons().Add;
        EXPECT_EQ(enabled ? joined(ed.PlayItems()) : "Add disabled", c.result) << c.folder << " add all " << c.addAll;
        // Dragging out of the file box follows the same condition as the button: what can't be
        // added can't be dragged either.
        EXPECT_EQ(ed.Buttons().DragFromFiles, enabled) << c.folder;
    }
}

TEST_F(PlaylistEditorTest, AddAllNeedsASelectionAndAddsAtTheEndScrollingToIt) {
    auto& ed = editor();
    ed.FormShow({"/x/1.mp3"}, "/x/l.lst", -1);
    ed.SetRowsThatFit(2);
    showFiles("/d", {"a.mp3", "b.mp3", "c.mp3"}, {false, false, false});
    // Three files are shown but none is selected, so Add All is off and the click below must leave
    // the single row alone.
    EXPECT_FALSE(ed.Buttons().AddAll);
    ed.Button1Click();
    EXPECT_EQ(ed.PlayItems().size(), 1u);
    ed.SetFiles({"a.mp3", "b.mp3", "c.mp3"}, {false, true, false}, 1);
    ed.Button1Click();
    EXPECT_EQ(joined(ed.PlayItems()), "/x/1.mp3,/d/a.mp3,/d/b.mp3,/d/c.mp3");
    EXPECT_EQ(ed.TopRow(), 3);  // the last entry at the bottom of the box
    EXPECT_TRUE(ed.Modified());
    // Dropped files go in where they were dropped.
    ed.DropFilesOnPlayList(1);
    // The second file is still selected from the step before, so b.mp3 goes in ahead of row 1 and
    // the rows from there on move down. An entry may stand in the list twice.
    EXPECT_EQ(joined(ed.PlayItems()), "/x/1.mp3,/d/b.mp3,/d/a.mp3,/d/b.mp3,/d/c.mp3");
}

// The destination is a row in the old order. Unselected rows before it stay in front, the selected
// ones follow in their own order, then the rest: for rows 0, 2 and 4 dropped on 2, that is 1, then
// 0, 2, 4, then 3. A destination of -1 puts them first, and 5 puts them last.
TEST(MoveSelected, SelectedRowsMoveToTheDestinationInOrderWithTheirSelection) {
    struct Case {
        std::vector<int> selected;
        int dest;
        std::string order;
    } cases[] = {
        {{0, 1}, 3, "2,0,1,3,4"},
        {{0, 1}, -1, "0,1,2,3,4"},
        {{1, 3}, -1, "1,3,0,2,4"},
        {{0, 2}, 5, "1,3,4,0,2"},
        {{1, 2, 3}, 2, "0,1,2,3,4"},  // the selection spans the destination
        {{0, 2, 4}, 2, "1,0,2,4,3"},
        {{4}, 0, "4,0,1,2,3"},
        {{}, 2, "0,1,2,3,4"},
    };
    for (const auto& c : cases) {
        // Each item is named after its old row, so the checks below can tell where a row came
        // from.
        std::vector<std::string> items{"0", "1", "2", "3", "4"};
        std::vector<bool> sel(5, false);
        for (int i : c.selected) sel[i] = true;
        MoveSelectedItems(items, sel, c.dest);
        EXPECT_EQ(joined(items), c.order) << "dest " << c.dest;
        for (size_t i = 0; i < items.size(); ++i) {
            // The flags must travel with their rows: an item is selected afterwards exactly if its
            // old row was.
            const bool wasSelected = std::count(c.selected.begin(), c.selected.end(), std::stoi(items[i])) > 0;
            EXPECT_EQ(sel[i], wasSelected) << "item " << items[i] << " dest " << c.dest;
        }
    }
}

TEST_F(PlaylistEditorTest, MovingRowsMarksTheListChangedAndLeavesNoRowSelected) {
    auto& ed = editor();
    ed.FormShow({"0", "1", "2", "3", "4"}, "/x/l.lst", 4);
    EXPECT_FALSE(ed.Modified());
    ed.SetPlayListSelection({true, true, false, false, false}, 1);
    // The second argument is the focused row; the flags need one element for each row of the list.
    ed.DropRowsOnPlayList(3);
    EXPECT_EQ(joined(ed.PlayItems()), "2,0,1,3,4");
    EXPECT_TRUE(ed.Modified());
    EXPECT_EQ(ed.TopRow(), 0);
    // MoveSelectedItems hands the selection on with the rows, but the editor clears it after the
    // drop, which also turns Remove off.
    EXPECT_EQ(std::count(ed.Selected().begin(), ed.Selected().end(), true), 0);
    EXPECT_FALSE(ed.Buttons().Remove);
}

TEST(DropIndex, TheRowUnderThePointOrTheOneAfterTheLastVisibleRow) {
    // Rows of 16 pixels in a box of 160: ten fit.
    struct Case {
        // The height of the point in the box, the first visible row, the number of rows and the
        // row expected.
        int y, top, count, row;
    } cases[] = {
        {0, 0, 20, 0},    {40, 0, 20, 2},  {500, 0, 5, 5},    {100, 0, 5, 5},
        {150, 0, 20, 9},  {155, 0, 20, 10}, {155, 0, 5, 5},   {155, 10, 30, 20},
        {155, 10, 20, 20}, {-3, 4, 20, 4},
    };
    // Height 40 falls in row 40 / 16 = 2. Height 150 is still row 9, but 155, close to the lower
    // edge, already means the row after the last visible one: 10, or 20 when the box starts at row
    // 10. The result never passes the count, so 100 in a list of five gives 5, and a point above
    // the box gives the top row.
    for (const auto& c : cases) EXPECT_EQ(DropIndexAt(c.y, 16, 160, c.top, c.count), c.row) << c.y << " top " << c.top;
}

TEST_F(PlaylistEditorTest, RemoveAndDropOnTheFileListDeleteTheSelectedRows) {
    auto& ed = editor();
    ed.FormShow({"a", "b", "c", "d"}, "/x/l.lst", 0);
    ed.SetPlayListSelection({false, true, false, true}, 3);
    // Dragging rows back onto the file box removes them, just as the Remove button does below.
    ed.DropRowsOnFileList();
    EXPECT_EQ(joined(ed.PlayItems()), "a,c");
    // No row is selected after the removal, so there is nothing left to describe.
    EXPECT_TRUE(ed.RightPane().empty());
    EXPECT_TRUE(ed.Modified());
    // Two rows are left, so the new selection has two flags.
    ed.SetPlayListSelection({true, true}, 0);
    ed.RemoveButtonClick();
    EXPECT_TRUE(ed.PlayItems().empty());
    // Opening needs an empty list and saving under a name needs entries, so emptying the list
    // flips both.
    EXPECT_TRUE(ed.Buttons().OpenList);
    EXPECT_FALSE(ed.Buttons().SaveAs);
}

TEST_F(PlaylistEditorTest, TheTypeIsFixedWhileTheListHasEntriesAndTheUntitledNameFollowsIt) {
    auto& ed = editor();
    ed.FormShow({}, "noname.lst", 0);
    EXPECT_EQ(ed.Caption(), "Playlist Editor - noname.lst");
    EXPECT_TRUE(ed.Modified());  // untitled counts as changed
    ed.RadioButton2Click();
    // As long as the list is untitled, switching the type also changes the extension of its name.
    EXPECT_EQ(ed.PlaylistFileName(), "noname.m3u");
    showFiles(base, {"a.mp3"}, {true});
    ed.AddButtonClick();
    EXPECT_TRUE(ed.Buttons().M3u);
    EXPECT_FALSE(ed.Buttons().Lst);
    // The button is off while the list has an entry, and a click that comes anyway changes
    // nothing.
    ed.RadioButton1Click();
    EXPECT_EQ(ed.Type(), M3U);
    ed.ClearButtonClick();
    // An empty list frees the type again, so the next click takes effect and the name follows.
    EXPECT_TRUE(ed.Buttons().Lst);
    ed.RadioButton1Click();
    EXPECT_EQ(ed.PlaylistFileName(), "noname.lst");
}

TEST_F(PlaylistEditorTest, RandomizeMovesEachEntryToARandomPlace) {
    auto& ed = editor();
    ed.FormShow({"a", "b", "c"}, "/x/l.lst", -1);
    // The source of chance is passed in, so the result is fixed here. With 0 each time, the
    // entries go to the front in turn: a,b,c, then b,a,c, then c,b,a.
    ed.RandomizeButtonClick([](int) { return 0; });
    EXPECT_EQ(joined(ed.PlayItems()), "c,b,a");
    EXPECT_TRUE(ed.Modified());
}

// ---- dialogs and messages ---------------------------------------------------

TEST_F(PlaylistEditorTest, OkOnAnUntitledListAsksAndSavesUnderTheChosenName) {
    auto& ed = editor();
    ed.FormShow({"/m/a.mp3"}, "noname.lst", 0);
    // The answers are queued beforehand: yes to the question, then the file chosen in the dialog.
    messages.answers = {true};
    const std::string target = path("mine.lst").string();
    dialogs.fileAnswers.push_back(TFileDialogResult{target, 1});
    ed.FormHideOk();
    EXPECT_EQ(messages.questions, std::vector<std::string>{"Save Changes to the PlayList ?"});
    EXPECT_TRUE(messages.errors.empty());
    // An assertion that ends the test, since the first call is read right after it.
    ASSERT_EQ(dialogs.calls.size(), 1u);
    const auto& o = dialogs.calls[0].file;
    EXPECT_EQ(dialogs.calls[0].kind, "save");
    // Saving offers the list's own type alone, while opening offers both.
    EXPECT_EQ(o.Filter, "Playlist Files (*.lst)|*.lst");
    EXPECT_EQ(o.FileName, "noname.lst");
    EXPECT_EQ(o.InitialDir, base);
    EXPECT_TRUE(o.OverwritePrompt);
    // Each entry ends in CR LF on disk, whatever the system. The file it names doesn't have to
    // exist to be saved.
    EXPECT_EQ(readFile(target), "/m/a.mp3\r\n");
    EXPECT_EQ(ed.PlaylistFileName(), target);
    EXPECT_FALSE(ed.Modified());
}

// Whatever the files are called, a list saved by the editor and opened again
// holds the same entries, and each names its file. A "\\" is part of a name:
// the file its Windows reading names ("a/b.mp3" for "a\\b.mp3") is never taken.
TEST_F(PlaylistEditorTest, SavedListsOpenWithTheSameEntriesWhateverTheFileNames) {
    struct File {
        std::string folder, name;  // the folder relative to the music folder
    };
    // Names that a careless reader would take for something else: a remark, an "#EXTM3U" line, a
    // drive letter, a server path, or text with blanks to trim.
    const std::vector<File> files = {
        {"", "\xEF\xBB\xBF" "mark first.mp3"},  // first: a mark at the start of a list is dropped
        {"", "#a.mp3"}, {"", "# a.mp3"}, {"", "#EXTM3U.mp3"}, {"", " lead.mp3"}, {"", "a;b.mp3"},
        {"", "\xCE\xA9\xCE\xBC\xC3\xA9ga.mp3"}, {"", "c:x.mp3"},
        {"", "a\\b.mp3"}, {"", "\\lead.mp3"}, {"", "trail\\.mp3"}, {"", "c:\\x.mp3"}, {"", "\\\\srv\\x.mp3"},
        {"", "sub\\..\\up.mp3"}, {"x\\y", "in.mp3"}, {"x\\y", "#in\\b.mp3"},
    };
    std::vector<std::string> paths;
    for (const auto& f : files) {
        const std::string rel = "Music/" + (f.folder.empty() ? "" : f.folder + "/") + f.name;
        paths.push_back(file(rel));
        std::string windows = rel;
        std::replace(windows.begin(), windows.end(), '\\', '/');
        // Puts a decoy where the name would lead if its backslashes were read as slashes, so that
        // a wrong reading finds a file and shows up as a wrong path.
        if (windows != rel) file(windows, "another file");
    }
    for (const TPlaylistType type : {LST, M3U}) {
        const bool m3u = type == M3U;
        SCOPED_TRACE(m3u ? "m3u" : "lst");
        TPlaylistEditor ed(dialogs, messages, base);
        ed.FormShow({}, "noname.lst", -1);
        if (m3u) ed.RadioButton2Click();
        // The files lie in different folders, so they are added one at a time, each after its own
        // SetFolder.
        for (const auto& f : files) {
            ed.SetFolder(f.folder.empty() ? base : base + "/" + f.folder);
            ed.SetFiles({f.name}, {true}, 0);
            ed.AddButtonClick();
        }
        ASSERT_EQ(ed.PlayItems().size(), files.size());
        // Saved where the music folder is not the list's folder.
        const std::string list = file(m3u ? "lists/l.m3u" : "lists/l.lst", "");
        dialogs.fileAnswers.push_back(TFileDialogResult{list, 1});
        ed.SavePlaylistAs1Click();
        ASSERT_FALSE(ed.Modified());

        TPlaylistEditor opened(dialogs, messages, base);
        opened.FormShow({}, "noname.lst", -1);
        // The open dialog lists ".lst" first and ".m3u" second. The save dialog has a single
        // filter, which is why 1 was right for both types above.
        dialogs.fileAnswers.push_back(TFileDialogResult{list, m3u ? 2 : 1});
        opened.OpenPlaylist1Click();
        EXPECT_EQ(opened.PlayItems(), ed.PlayItems());
        // Bounded by both sizes, so a list that came back short fails the comparison above without
        // reading past its end.
        for (size_t i = 0; i < files.size() && i < opened.PlayItems().size(); ++i)
            EXPECT_EQ(ResolvePlaylistEntry(opened.PlayItems()[i], path("lists").string(), base), paths[i])
                << opened.PlayItems()[i];
    }
    EXPECT_TRUE(messages.errors.empty());
    EXPECT_TRUE(messages.questions.empty());
}

// Entries relative to the folder of their list name their files wherever the
// editor takes them: appended to a list of another folder, saved into a third.
TEST_F(PlaylistEditorTest, EntriesKeepTheirFilesAcrossAppendAndSaveAs) {
    // In the order of the entries: the first three belong to list A, the last three to list B.
    const std::vector<std::string> played = {
        file("A/a1.mp3"), file("A/sub/a2.mp3"), file("Music/Jazz/m.mp3"),
        file("B/b1.mp3"), file("B/sub/b2.mp3"), file("Music/Jazz/n.mp3"),
    };
    const std::string root = root_.string();
    // In the ".m3u" case Jazz/m.mp3 isn't in A, so it is found in the music folder. Saved into C,
    // files in the music folder stay relative to it and the others get full paths. The ".lst" case
    // writes full paths throughout.
    struct Case {
        TPlaylistType type;
        std::string a, b;  // the texts of the two lists
        std::string saved;  // the list saved into C
    } cases[] = {
        {M3U, "a1.mp3\r\nsub/a2.mp3\r\nJazz/m.mp3\r\n",
         // Another system's separators, and a full path in the music folder.
         "b1.mp3\r\nsub\\b2.mp3\r\n" + base + "/Jazz/n.mp3\r\n",
         root + "/A/a1.mp3\r\n" + root + "/A/sub/a2.mp3\r\nJazz/m.mp3\r\n" + root + "/B/b1.mp3\r\n" + root +
             "/B/sub/b2.mp3\r\nJazz/n.mp3\r\n"},
        {LST, "a1.mp3\r\nsub/a2.mp3\r\n" + base + "/Jazz/m.mp3\r\n", "b1.mp3\r\nsub\\b2.mp3\r\n../Music/Jazz/n.mp3\r\n",
         root + "/A/a1.mp3\r\n" + root + "/A/sub/a2.mp3\r\n" + base + "/Jazz/m.mp3\r\n" + root + "/B/b1.mp3\r\n" +
             root + "/B/sub/b2.mp3\r\n" + base + "/Jazz/n.mp3\r\n"},
    };
    for (const auto& c : cases) {
        const std::string ext = c.type == M3U ? ".m3u" : ".lst";
        SCOPED_TRACE(ext);
        const std::string listA = file("A/list" + ext, c.a), listB = file("B/more" + ext, c.b);
        const std::string listC = path("C/out" + ext).string(), listD = path("D/moved" + ext).string();
        fs::create_directories(path("C"));
        fs::create_directories(path("D"));
        // Checks that each entry, read from the folder of the given list, still leads to the file
        // it named at first. The assertion leaves only this lambda, not the test.
        auto plays = [&](const std::vector<std::string>& entries, const std::string& list, size_t count) {
            ASSERT_EQ(entries.size(), count);
            for (size_t i = 0; i < count; ++i)
                EXPECT_EQ(ResolvePlaylistEntry(entries[i], FolderOf(list), base), played[i])
                    << entries[i] << " in " << list;
        };
        // Reads the list with a new editor, so the result comes from the disk and not from rows
        // still held in memory.
        auto reopened = [&](const std::string& list) {
            TPlaylistEditor ed(dialogs, messages, base);
            ed.FormShow({}, "noname.lst", -1);
            dialogs.fileAnswers.push_back(TFileDialogResult{list, 1});
            ed.OpenPlaylist1Click();
            return ed.PlayItems();
        };

        TPlaylistEditor ed(dialogs, messages, base);
        ed.FormShow({}, "noname.lst", -1);
        dialogs.fileAnswers.push_back(TFileDialogResult{listA, 1});
        ed.OpenPlaylist1Click();
        dialogs.fileAnswers.push_back(TFileDialogResult{listB, 1});
        // The entries of B are relative to B, but from now on the list counts as A's. They must be
        // rewritten here, or "b1.mp3" would be looked for in folder A.
        ed.AppendPlaylist1Click();
        // What the main window takes on OK plays from the list's own folder.
        plays(ed.PlayItems(), listA, 6);
        dialogs.fileAnswers.push_back(TFileDialogResult{listC, 1});
        ed.SavePlaylistAs1Click();
        EXPECT_EQ(ed.PlaylistFileName(), listC);
        EXPECT_EQ(readFile(listC), c.saved);
        plays(ed.PlayItems(), listC, 6);
        plays(reopened(listC), listC, 6);

        // Opened and saved elsewhere, without an append.
        TPlaylistEditor moved(dialogs, messages, base);
        moved.FormShow({}, "noname.lst", -1);
        dialogs.fileAnswers.push_back(TFileDialogResult{listA, 1});
        moved.OpenPlaylist1Click();
        dialogs.fileAnswers.push_back(TFileDialogResult{listD, 1});
        moved.SavePlaylistAs1Click();
        // List A holds three entries, which match the first three files in played.
        plays(reopened(listD), listD, 3);
        // Saved in its own folder, the list keeps the entries as they were.
        moved.ClearButtonClick();
        dialogs.fileAnswers.push_back(TFileDialogResult{listA, 1});
        moved.OpenPlaylist1Click();
        // Takes out the third entry, so the list counts as changed and has something new to save.
        moved.SetPlayListSelection({false, false, true}, 2);
        moved.RemoveButtonClick();
        moved.SavePlaylist1Click();
        // The folder is the same as before, so the two remaining entries are written back
        // relative, just as they were read.
        EXPECT_EQ(readFile(listA), "a1.mp3\r\nsub/a2.mp3\r\n");
    }
    EXPECT_TRUE(messages.errors.empty());
}

// An ".m3u" list as other players write it keeps its "#EXTM3U" line first and
// every remark with the entry after it, whether the editor opened the list
// itself or was shown the main window's.
TEST_F(PlaylistEditorTest, RemarkLinesOfAnM3uListTravelWithTheirEntries) {
    // Holds the three kinds of line that matter: the header, remarks in front of an entry (two of
    // them for "two") and a last remark with no entry after it.
    const std::string extended = "#EXTM3U\r\n#EXTINF:10,One\r\none.mp3\r\n#EXTINF:20,Two\r\n# a note\r\ntwo.mp3\r\n"
                                 "#EXTINF:30,Three\r\nthree.mp3\r\n#EXTINF:40,Four\r\nfour.mp3\r\n# the end\r\n";
    struct Case {
        const char* what;
        std::string text;
        bool shown;  // handed over by the main window, else opened in the editor
        std::string saved;
    } cases[] = {
        {"opened", extended, false,
         "#EXTM3U\r\n#EXTINF:20,Two\r\n# a note\r\ntwo.mp3\r\n#EXTINF:10,One\r\none.mp3\r\n#EXTINF:40,Four\r\n"
         "four.mp3\r\n# the end\r\n"},
        {"shown", extended, true,
         "#EXTM3U\r\n#EXTINF:20,Two\r\n# a note\r\ntwo.mp3\r\n#EXTINF:10,One\r\none.mp3\r\n#EXTINF:40,Four\r\n"
         "four.mp3\r\n# the end\r\n"},
        {"plain", "one.mp3\r\ntwo.mp3\r\nthree.mp3\r\nfour.mp3\r\n", false, "two.mp3\r\none.mp3\r\nfour.mp3\r\n"},
        {"plain shown", "one.mp3\nthree.mp3\ntwo.mp3\nthree.mp3\nfour.mp3\n", true,
         "two.mp3\r\none.mp3\r\nthree.mp3\r\nfour.mp3\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string list = file("lists/mine.m3u", c.text);
        TStrings entries;
        ASSERT_TRUE(LoadPlaylistFile(list, entries));
        TPlaylistEditor ed(dialogs, messages, base);
        if (c.shown) {
            // Only the entries and the file name are handed over here, yet the remarks must still
            // be in the saved file.
            ed.FormShow(entries, list, 0);
        } else {
            ed.FormShow({}, "noname.lst", -1);
            dialogs.fileAnswers.push_back(TFileDialogResult{list, 2});
            ed.OpenPlaylist1Click();
        }
        // "one" after "three", then "three" removed.
        std::vector<bool> one(entries.size(), false);
        // One flag for each entry, with the first row selected.
        one[0] = true;
        ed.SetPlayListSelection(one, 0);
        // Row 3 of the old order lies behind "three" in the lists of four: one, two, three, four
        // becomes two, three, one, four.
        ed.DropRowsOnPlayList(3);
        const auto rows = ed.PlayItems();
        std::vector<bool> three(rows.size(), false);
        // Finds the first match only. The "plain shown" list holds "three.mp3" twice, and the
        // second one must survive the removal with its place unchanged.
        three[std::find(rows.begin(), rows.end(), "three.mp3") - rows.begin()] = true;
        ed.SetPlayListSelection(three, 1);
        ed.RemoveButtonClick();
        messages.answers = {true};
        ed.FormHideOk();
        // The remark of the removed entry goes with it, "# a note" stays with "two", and "# the
        // end" stays last.
        EXPECT_EQ(readFile(list), c.saved);
    }
    EXPECT_EQ(dialogs.calls.size(), 2u);  // the two opens: saved in place
    EXPECT_TRUE(messages.errors.empty());
}

TEST_F(PlaylistEditorTest, AnAppendedExtendedListBringsItsLinesAndAnEmptiedListLosesThem) {
    const std::string list = file("lists/l.m3u", "a.mp3\r\n# after a\r\n");
    const std::string more = file("lists/more.m3u", "#EXTM3U\r\n#EXTINF:2,B\r\nb.mp3\r\n");
    auto& ed = editor();
    // Shown as the main window's list, whose file has a remark after its only entry but no header.
    ed.FormShow({"a.mp3"}, list, 0);
    dialogs.fileAnswers.push_back(TFileDialogResult{more, 1});
    ed.AppendPlaylist1Click();
    EXPECT_EQ(joined(ed.PlayItems()), "a.mp3,b.mp3");
    ed.SavePlaylist1Click();
    // The header comes from the appended list and still goes to the top. The remark that closed
    // the old list keeps its place after a.mp3, which is now ahead of the new entry's own line.
    EXPECT_EQ(readFile(list), "#EXTM3U\r\na.mp3\r\n# after a\r\n#EXTINF:2,B\r\nb.mp3\r\n");
    // Clearing drops the header and the remarks along with the rows, so the list saved next holds
    // nothing but its new entry.
    ed.ClearButtonClick();
    showFiles(base, {"c.mp3"}, {true});
    ed.AddButtonClick();
    ed.SavePlaylist1Click();
    EXPECT_EQ(readFile(list), "c.mp3\r\n");
}

// A line end in a name cannot be written into a list: such a file is not
// added, and a list holding such an entry is not saved.
TEST_F(PlaylistEditorTest, ANameWithALineEndIsNeitherAddedNorSaved) {
    auto& ed = editor();
    ed.FormShow({}, "noname.lst", -1);
    // All four are selected, but just the last can be written as one line. The name that begins
    // with the byte 0x1a is left out like the two with a line end.
    showFiles("/d", {"a\nb.mp3", "c\r.mp3", "\x1a.mp3", "ok.mp3"}, {true, true, true, true});
    ed.AddButtonClick();
    EXPECT_EQ(joined(ed.PlayItems()), "/d/ok.mp3");
    // One bad entry refuses the whole list, and no half-written file is left behind.
    EXPECT_FALSE(SavePlaylistFile(path("x.lst"), {"/d/ok.mp3", "/d/a\nb.mp3"}));
    EXPECT_FALSE(fs::exists(path("x.lst")));
}

// A folder never becomes an entry, also when it is handed over as a file.
TEST_F(PlaylistEditorTest, AFolderAmongTheFilesIsNotAdded) {
    file("d/a.mp3");
    // Named like a music file, so that its name alone can't give it away.
    fs::create_directories(path("d/folder.mp3"));
    auto& ed = editor();
    ed.FormShow({}, "noname.lst", -1);
    showFiles(path("d").string(), {"a.mp3", "folder.mp3"}, {true, true});
    ed.AddButtonClick();
    ed.Button1Click();
    ed.DropFilesOnPlayList(0);
    // Add, Add All and the drop each contribute a.mp3 once and pass over the folder, which makes
    // three equal entries.
    EXPECT_EQ(ed.PlayItems(), std::vector<std::string>(3, path("d/a.mp3").string()));
}

TEST_F(PlaylistEditorTest, ACancelledSaveAsKeepsTheUntitledListChanged) {
    auto& ed = editor();
    // "noname.m3u" counts as untitled just like the ".lst" name, and it sets the type the save
    // dialog offers.
    ed.FormShow({"/m/a.mp3"}, "noname.m3u", 0);
    messages.answers = {true};
    ed.FormHideOk();  // the dialog's queue is empty: cancelled
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].file.Filter, "Playlist Files (*.m3u)|*.m3u");
    EXPECT_EQ(ed.PlaylistFileName(), "noname.m3u");
    // With no file chosen nothing was written, so the name, the rows and the changed mark must
    // stay as they were.
    EXPECT_TRUE(ed.Modified());
    EXPECT_EQ(joined(ed.PlayItems()), "/m/a.mp3");
}

TEST_F(PlaylistEditorTest, OkSavesANamedChangedListInPlaceAndAsksNothingWhenUnchanged) {
    const std::string list = file("lists/l.lst", "/m/a.mp3\r\n");
    auto& ed = editor();
    ed.FormShow({"/m/a.mp3"}, list, 0);
    // A list with a name of its own starts out unchanged, so OK neither asks nor writes.
    ed.FormHideOk();
    EXPECT_TRUE(messages.errors.empty());
    EXPECT_TRUE(messages.questions.empty());
    ed.ClearButtonClick();
    messages.answers = {true};
    ed.FormHideOk();
    // The list already has a name, so yes to the question saves it there without a dialog.
    EXPECT_TRUE(dialogs.calls.empty());
    // An empty list may be saved: the file stays and holds nothing.
    EXPECT_EQ(readFile(list), "");
    // A list that cannot be written says so and stays changed.
    ed.FormShow({"/m/a.mp3"}, path("gone/l.lst").string(), 0);
    // Clearing marks the list as changed, without which OK would not try to save. The folder
    // "gone" was never made, so the write fails.
    ed.ClearButtonClick();
    messages.errors.clear();
    messages.answers = {true};
    ed.FormHideOk();
    EXPECT_EQ(messages.errors, std::vector<std::string>{"Unable to save Playlist!"});
    EXPECT_TRUE(ed.Modified());
}

TEST_F(PlaylistEditorTest, OpenTakesTheTypeFromTheFileAndAFailedOpenLeavesTheListEmpty) {
    // The extension is in capitals, so the type must be told from it without regard to case.
    const std::string m3u = file("lists/Road.M3U", "a.mp3\r\nJazz/b.mp3\r\n");
    auto& ed = editor();
    ed.FormShow({}, "noname.lst", -1);
    dialogs.fileAnswers.push_back(TFileDialogResult{m3u, 1});  // picked under the ".lst" filter
    ed.OpenPlaylist1Click();
    EXPECT_EQ(dialogs.calls[0].file.Filter, "Playlist Files (*.lst)|*.lst|Playlist Files (*.m3u)|*.m3u");
    EXPECT_EQ(joined(ed.PlayItems()), "a.mp3,Jazz/b.mp3");
    EXPECT_EQ(ed.Type(), M3U);
    EXPECT_EQ(ed.PlaylistFileName(), m3u);
    EXPECT_FALSE(ed.Modified());
    // Opening is for an empty list; with entries in place, only appending is left.
    EXPECT_FALSE(ed.Buttons().OpenList);

    // Blank lines give no entries, and a list without entries counts as one that could not be
    // loaded.
    const std::string empty = file("lists/empty.lst", "\r\n\r\n");
    ed.ClearButtonClick();
    dialogs.fileAnswers.push_back(TFileDialogResult{empty, 2});
    ed.OpenPlaylist1Click();
    EXPECT_EQ(messages.errors, std::vector<std::string>{"Unable to load Playlist!"});
    EXPECT_TRUE(ed.PlayItems().empty());
    EXPECT_TRUE(ed.Buttons().OpenList);
}

TEST_F(PlaylistEditorTest, AppendAddsTheFilesLinesOrSaysItCannot) {
    const std::string more = file("lists/more.lst", "/m/b.mp3\r\n/m/c.mp3\r\n");
    auto& ed = editor();
    ed.FormShow({"/m/a.mp3"}, path("lists/l.lst").string(), 0);
    dialogs.fileAnswers.push_back(TFileDialogResult{more, 1});
    ed.AppendPlaylist1Click();
    EXPECT_EQ(dialogs.calls[0].file.Filter, "Playlist Files (*.lst)|*.lst");
    EXPECT_EQ(joined(ed.PlayItems()), "/m/a.mp3,/m/b.mp3,/m/c.mp3");
    // Appending brings in rows only: the list keeps its own name and now differs from its file.
    EXPECT_EQ(ed.PlaylistFileName(), path("lists/l.lst").string());
    EXPECT_TRUE(ed.Modified());
    dialogs.fileAnswers.push_back(TFileDialogResult{path("lists/none.lst").string(), 1});
    ed.AppendPlaylist1Click();
    EXPECT_EQ(messages.errors, std::vector<std::string>{"Unable to append Playlist!"});
    // A file that can't be read leaves the rows as they were.
    EXPECT_EQ(ed.PlayItems().size(), 3u);
}

// ---- information lines ------------------------------------------------------

TEST(MpegInfoText, DescribesVersionLayerRatesAndModeWithTheUsersSeparator) {
    // The rate is shown in kHz with three decimals, so 44100 becomes "44,100" and 8000 becomes
    // "8.000". A layer or mode outside the known ones is left out of the text, while the rest,
    // including a bit rate of 0, is still shown.
    struct Case {
        TMpegVersion version;
        int layer, rate, bitRate;
        TSampleMode mode;
        char sep;
        std::string text;
    } cases[] = {
        {v1, 3, 44100, 128, smJointStereo, ',', "ISO MPEG 1 - Layer III; 44,100 kHz; 128 KBit/s; Joint Stereo;"},
        {v2LSF, 2, 22050, 64, smSingleChannel, '.', "ISO MPEG 2 - Layer II; 22.050 kHz; 64 KBit/s; Mono;"},
        {v1, 1, 8000, 32, smDualChannel, '.', "ISO MPEG 1 - Layer I; 8.000 kHz; 32 KBit/s; Dual Channel;"},
        {v1, 4, 48000, 0, TSampleMode(7), '.', "ISO MPEG 1 - 48.000 kHz; 0 KBit/s; "},
    };
    for (const auto& c : cases) {
        TMpegFileInfo i{};
        i.Version = c.version, i.Layer = c.layer, i.SampleRate = c.rate, i.BitRate = c.bitRate, i.Mode = c.mode;
        EXPECT_EQ(MpegInfoText(i, c.sep), c.text);
    }
}

TEST_F(PlaylistEditorTest, InformationLinesForWaveMpegUnknownAndFifo) {
    mpegInfo.Version = v1, mpegInfo.Layer = 3, mpegInfo.SampleRate = 44100, mpegInfo.BitRate = 192;
    mpegInfo.Mode = smStereo;
    file("d/tone.wav", pcmWave());
    file("d/song.mp3");
    file("d/notes.txt", "hello");
    // The name ends in ".mp3", so the fake probe would claim it at once. Only a check of the
    // file's kind beforehand can keep the editor from asking.
    ASSERT_EQ(::mkfifo(path("d/x.mp3").c_str(), 0600), 0);
    auto& ed = editor();
    ed.FormShow({}, "noname.lst", -1);
    ed.SetFolder(path("d").string());
    // No file is current yet, so the information lines are asked for one by one below.
    ed.SetFiles({"notes.txt", "song.mp3", "tone.wav", "x.mp3"}, {}, -1);
    struct Case {
        int current;
        std::string text;
    } cases[] = {
        {2, "WAVE -  PCM 44.100 kHz, 16 Bit, Stereo"},
        {1, "ISO MPEG 1 - Layer III; 44,100 kHz; 192 KBit/s; Stereo;"},
        {0, "Unknown File"},
        {3, "Unknown File"},
    };
    // The reader is replaced for the whole process, so the wave text doesn't depend on the
    // machine. The MPEG text ignores it and uses the probe's comma, hence 44.100 in one and 44,100
    // in the other.
    wioSetIntlProfileReader([] { return TIntlProfile{std::string(","), std::string(".")}; });
    for (const auto& c : cases) {
        ed.SetFiles({"notes.txt", "song.mp3", "tone.wav", "x.mp3"}, {}, c.current);
        ed.SetFileListInfo();
        EXPECT_EQ(ed.LeftPane(), c.text) << c.current;
    }
    // Takes the replacement away again, so that later tests don't run with it.
    wioSetIntlProfileReader({});
    // The FIFO was never opened to be probed: that would block the window.
    for (const auto& p : probed) EXPECT_EQ(p.find("x.mp3"), std::string::npos) << p;
}

TEST_F(PlaylistEditorTest, TheRowInformationResolvesEntriesAgainstTheListOpenInTheEditor) {
    const std::string list = file("elsewhere/lists/mine.m3u", "tone.wav\r\n");
    // The file lies beside the opened list alone, neither in the music folder nor beside the main
    // window's list.
    file("elsewhere/lists/tone.wav", pcmWave());
    auto& ed = editor();
    // The main window's list lies in another folder.
    ed.FormShow({}, path("other/main.lst").string(), -1);
    dialogs.fileAnswers.push_back(TFileDialogResult{list, 2});
    ed.OpenPlaylist1Click();
    wioSetIntlProfileReader([] { return TIntlProfile{std::string(","), std::string(".")}; });
    // Selecting a row fills the right pane at once, so the fixed separators are needed for just
    // this call.
    ed.SetPlayListSelection({true}, 0);
    wioSetIntlProfileReader({});
    // An entry looked up from the folder of the main window's list would not be found, and the
    // pane could not describe it.
    EXPECT_EQ(ed.RightPane(), "WAVE -  PCM 44.100 kHz, 16 Bit, Stereo");
}

TEST_F(PlaylistEditorTest, ShowingSelectsTheCurrentEntryAndDescribesIt) {
    file("Music/song.mp3");
    mpegInfo.Version = v2LSF, mpegInfo.Layer = 2, mpegInfo.SampleRate = 24000, mpegInfo.BitRate = 96;
    mpegInfo.Mode = smSingleChannel;
    auto& ed = editor();
    // Set before the list is shown, because the first visible row is worked out from it.
    ed.SetRowsThatFit(4);
    // The folder of this list doesn't exist, so the last entry, the current one, can be found in
    // the music folder only.
    ed.FormShow({"a", "b", "c", "d", "e", "song.mp3"}, "/nowhere/x.m3u", 5);
    EXPECT_EQ(ed.Type(), M3U);
    EXPECT_EQ(ed.FocusedRow(), 5);
    EXPECT_TRUE(ed.Selected()[5]);
    // Row 5 has to be the last of four visible rows, so the first is 5 - 4 + 1 = 2.
    EXPECT_EQ(ed.TopRow(), 2);
    EXPECT_EQ(ed.RightPane(), "ISO MPEG 2 - Layer II; 24,000 kHz; 96 KBit/s; Mono;");  // found in the music folder
    EXPECT_TRUE(ed.Buttons().Remove);
}
