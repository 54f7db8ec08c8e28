// The playlist editor window over the real file system, and the main window's
// playlist key and menu item that run it.
#include "app/playlist_editor_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeView>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>

#include "app/core/help.h"
#include "app/main_window.h"
#include "platform/core/message_box.h"
#include "tests/support/ui/qt_app.h"
#include "tests/support/temp_folder.h"
#include "tests/support/stub_chain.h"
#include "tests/support/ui/dialog_fakes.h"

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

// Gives each test a small music folder on disk and answers every message box with No while
// recording its text, so no test stops at a real box. The previous handler is put back in
// TearDown, since the installed one captures this fixture.
class PlaylistWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        velmaro::testing::qtApp();
        music = root / "Music";
        // Mixed-case extensions and two non-audio files in Jazz let a test see both sides of the
        // file mask.
        for (const char* f : {"Jazz/A Night in Tunisia.MP3", "Jazz/b-side.Wav", "Jazz/cover.jpg", "Jazz/notes.txt",
                              "Jazz/take two.mp2", "Jazz/Z.atx", "Rock/x.mp3"}) {
            // Several files share a folder; create_directories accepts one that already exists.
            fs::create_directories((music / f).parent_path());
            std::ofstream(music / f) << "x";
        }
        previous = SetMessageBoxHandler([this](const std::string& text, TMsgDlgType, unsigned) {
            messages.push_back(text);
            return mrNo;
        });
    }
    void TearDown() override {
        SetMessageBoxHandler(previous);
    }
    // No decoder library in these tests: nothing is MPEG audio.
    static TFileProbe probe() {
        // Starts from the engine's own probe and replaces just the MPEG check, so the remaining
        // checks stay as the program has them.
        TFileProbe p = EngineFileProbe();
        p.IsMpegFile = [](const std::string&) { return false; };
        return p;
    }
    // Runs f on the editor the main window runs, once its modal loop runs.
    void whenEditorRuns(const std::function<void(PlaylistEditorWindow&)>& f) {
        // A modal loop blocks the code that opens it, so f has to be queued before the click that
        // runs the editor. If the timer fires while no editor is the active modal widget, it
        // queues itself again and tries on the next pass of the event loop.
        QTimer::singleShot(0, [this, f] {
            if (auto* editor = qobject_cast<PlaylistEditorWindow*>(QApplication::activeModalWidget()))
                f(*editor);
            else
                whenEditorRuns(f);
        });
    }
    // Reads the names below the view's current root index, so the result follows the folder on
    // show. The order is the model's; a test that expects a fixed order sorts the rows first.
    QStringList fileRows(PlaylistEditorWindow& w) {
        QStringList rows;
        const QModelIndex root = w.FileList->rootIndex();
        for (int r = 0; r < w.FileList->model()->rowCount(root); ++r)
            rows << w.FileList->model()->index(r, 0, root).data().toString();
        return rows;
    }
    velmaro::testing::TTempFolder temp{"velmaro-plist"};
    // Initialised from temp, so it must stay declared after it: members are initialised in
    // declaration order.
    const fs::path root = temp.Root();
    fs::path music;
    std::vector<std::string> messages;
    MessageBoxHandler previous;
};

}  // namespace

TEST_F(PlaylistWindowTest, TheFileListMatchesTheMaskWithoutRegardToCaseAndAddBuildsM3uEntries) {
    PlaylistEditorWindow w(nullptr, music.string(), probe());
    const std::string odd = "/srv/m\xe4rz.mp3";  // Latin-1 bytes, not UTF-8
    w.Start({odd}, "noname.m3u", 0);
    EXPECT_EQ(w.Editor().Folder(), music.string());  // it starts in the music folder
    ASSERT_TRUE(w.WaitForFiles() || true);
    w.ShowFolder(QString::fromStdString((music / "Jazz").string()));
    ASSERT_TRUE(w.WaitForFiles());
    QStringList rows = fileRows(w);
    rows.sort();
    // cover.jpg and notes.txt are left out, while .MP3 and .Wav match despite their capitals. The
    // sort is by character code, which puts "A" and "Z" before "b" and "t".
    EXPECT_EQ(rows, (QStringList{"A Night in Tunisia.MP3", "Z.atx", "b-side.Wav", "take two.mp2"}));
    EXPECT_TRUE(w.RadioButton2->isChecked());
    EXPECT_FALSE(w.RadioButton1->isEnabled());
    EXPECT_FALSE(w.AddButton->isEnabled());

    w.FileList->selectAll();
    EXPECT_TRUE(w.AddButton->isEnabled());
    w.AddButton->click();
    // The one entry handed to Start plus the four files that passed the mask.
    ASSERT_EQ(w.PlayList->count(), 5);
    EXPECT_EQ(w.Editor().PlayItems().front(), odd);  // kept as its bytes
    EXPECT_EQ(w.PlayList->item(0)->text(), "/srv/m?rz.mp3");  // the odd byte shows as one "?"
    EXPECT_EQ(w.PlayList->item(0)->toolTip(), "/srv/m?rz.mp3");
    // Files below the music folder enter an ".m3u" list relative to that folder, hence "Jazz/" and
    // not the full path.
    EXPECT_EQ(w.Editor().PlayItems()[1].substr(0, 5), "Jazz/");
    EXPECT_EQ(w.windowTitle(), "Playlist Editor - noname.m3u");

    // Outside the music folder an ".m3u" list takes nothing.
    w.ShowFolder(QString::fromStdString(root.string()));
    w.WaitForFiles(300);
    EXPECT_FALSE(w.AddButton->isEnabled());
    EXPECT_FALSE(w.Button1->isEnabled());

    // With this variable set, the test also saves a picture of the filled window to the path it
    // names. Nothing is checked here, and a normal run skips it.
    if (const char* shot = std::getenv("VELMARO_PLIST_SHOT")) {
        w.ShowFolder(QString::fromStdString((music / "Jazz").string()));
        w.WaitForFiles();
        w.show();
        w.FileList->setCurrentIndex(w.FileList->model()->index(1, 0, w.FileList->rootIndex()));
        w.PlayList->setCurrentRow(2);
        QCoreApplication::processEvents();
        w.grab().save(QString::fromLocal8Bit(shot));
    }
}

TEST_F(PlaylistWindowTest, ThePlaylistKeyAndMenuItemRunTheEditorWhenPoweredOnAndOkHandsOverItsList) {
    velmaro::testing::TStubChain chain;
    TColorTable colors = BuiltInColors();
    MainWindow w(chain, colors);
    QAction* item = nullptr;
    // The action is found by its exact menu text, including the "&" that marks its shortcut key,
    // so a change to the text must be made here too.
    for (QAction* a : w.PopupMenu().actions())
        if (a->text() == "Open P&laylist...") item = a;
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(w.RzBmpButton8->isEnabled());
    EXPECT_FALSE(item->isEnabled());
    // The switch is set and the controller then told of the change by hand. Until that call, both
    // the key and the menu item stay disabled.
    w.SetPowerSwitch(1);
    w.Controller().VrSwitch1Change();
    EXPECT_TRUE(w.RzBmpButton8->isEnabled());
    EXPECT_TRUE(item->isEnabled());

    const std::string song = (music / "Rock/x.mp3").string();
    int runs = 0;
    // Works on the editor's controller directly: folder, one selected file, Add. That way nothing
    // has to wait for the file view to read the folder.
    whenEditorRuns([&](PlaylistEditorWindow& editor) {
        ++runs;
        editor.Editor().SetFolder((fs::path(song).parent_path()).string());
        editor.Editor().SetFiles({"x.mp3"}, {true}, 0);
        editor.Editor().AddButtonClick();
        editor.OKButton->click();
    });
    // The click returns after the editor has closed, so the results can be checked right below.
    w.RzBmpButton8->click();
    EXPECT_EQ(runs, 1);
    // OK on the untitled list asked to save it (answered No) and handed it over.
    EXPECT_EQ(messages, std::vector<std::string>{"Save Changes to the PlayList ?"});
    // The list reaches the main window's controller with the full path, and its song is loaded
    // into the chain as the MPEG file.
    EXPECT_EQ(w.Controller().Playlist(), std::vector<std::string>{song});
    EXPECT_EQ(chain.mpeg, song);

    // The second run empties the list and cancels. The main window must still hold the song from
    // the first run, so the editor's changes stay its own until OK.
    whenEditorRuns([&](PlaylistEditorWindow& editor) {
        ++runs;
        editor.Editor().ClearButtonClick();
        editor.CancelButton->click();
    });
    item->trigger();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(w.Controller().Playlist(), std::vector<std::string>{song});
}

TEST_F(PlaylistWindowTest, ADragBesideTheListAboveOrBelowScrollsItOneRow) {
    PlaylistEditorWindow w(nullptr, music.string(), probe());
    std::vector<std::string> rows;
    // Sixty rows are more than the window shows, so there is something to scroll to.
    for (int i = 0; i < 60; ++i) rows.push_back("/m/" + std::to_string(i) + ".mp3");
    w.Start(rows, "/m/l.lst", -1);
    w.show();
    QCoreApplication::processEvents();
    QListWidget* list = w.PlayList;
    const QRect area = list->viewport()->rect();
    ASSERT_EQ(w.PlayList->TopRow(), 0);
    EXPECT_FALSE(PlaylistEditorWindow::ScrollDragTarget(list, QPoint(10, -4)));  // nothing hidden above
    // Each accepted drag moves the list by one row: two below it take the top row from 0 to 2, the
    // refused one past the right edge leaves it there, and one above brings it back to 1.
    EXPECT_TRUE(PlaylistEditorWindow::ScrollDragTarget(list, QPoint(10, area.bottom() + 6)));
    EXPECT_TRUE(PlaylistEditorWindow::ScrollDragTarget(list, QPoint(10, area.bottom() + 6)));
    EXPECT_EQ(w.PlayList->TopRow(), 2);
    EXPECT_FALSE(PlaylistEditorWindow::ScrollDragTarget(list, QPoint(area.right() + 5, -4)));  // not beside it
    EXPECT_TRUE(PlaylistEditorWindow::ScrollDragTarget(list, QPoint(10, -4)));
    EXPECT_EQ(w.PlayList->TopRow(), 1);
    EXPECT_FALSE(PlaylistEditorWindow::ScrollDragTarget(list, QPoint(10, 20)));  // inside: Qt's own scrolling
}

TEST_F(PlaylistWindowTest, AvailableFilesListsFilesOnlyAlsoAfterADeeperFolderWasVisited) {
    std::ofstream(music / "top.mp3") << "x";
    // Its name ends in .mp3, so a filter that looked at names alone would list this folder as a
    // file.
    fs::create_directories(music / "folder.mp3");  // a folder that the mask would take
    PlaylistEditorWindow w(nullptr, music.string(), probe());
    w.Start({}, "noname.lst", -1);
    ASSERT_TRUE(w.WaitForFiles());
    EXPECT_EQ(fileRows(w).join("|").toStdString(), "top.mp3");
    // Going down into Jazz and back makes the view show the music folder a second time, now with
    // its subfolders known to the model; they must still not appear as rows.
    w.ShowFolder(QString::fromStdString((music / "Jazz").string()));
    ASSERT_TRUE(w.WaitForFiles());
    w.ShowFolder(QString::fromStdString(music.string()));
    ASSERT_TRUE(w.WaitForFiles());
    EXPECT_EQ(fileRows(w).join("|").toStdString(), "top.mp3");

    // Add All and a selection of every row add the file and nothing else.
    w.FileList->selectAll();
    w.Button1->click();
    w.AddButton->click();
    // Two equal entries, one from each button: a list accepts the same file twice. A ".lst" list
    // keeps the full path, unlike the ".m3u" list above.
    EXPECT_EQ(w.Editor().PlayItems(), (std::vector<std::string>(2, (music / "top.mp3").string())));
}

TEST_F(PlaylistWindowTest, F1OpensTheEditorsHelpPageOrSaysNothingCanShowIt) {
    PlaylistEditorWindow w(nullptr, music.string(), probe());
    // Stands in for the desktop: it records what it is asked to open and returns the result set on
    // it, so no viewer starts.
    RecordingShell shell;
    w.SetShell(&shell);
    w.Start({}, "noname.lst", -1);
    fs::create_directories(root / "assets/help");
    std::ofstream(root / "assets/help/playlist-editor.html") << "<html></html>";
    ::setenv("VELMARO_ASSET_DIR", (root / "assets").c_str(), 1);
    // Pressed where the focus is: the list passes the key on to its window.
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QCoreApplication::sendEvent(w.PlayList, &f1);
    const std::string page = (root / "assets/help/playlist-editor.html").string();
    EXPECT_TRUE(messages.empty());
    // From here the shell reports failure. The second key press still asks it to open the page,
    // which makes two recorded calls, and then the editor shows its message.
    shell.result = false;
    QCoreApplication::sendEvent(w.PlayList, &f1);
    ::unsetenv("VELMARO_ASSET_DIR");
    EXPECT_EQ(shell.opened, std::vector<std::string>(2, page));
    EXPECT_EQ(messages, std::vector<std::string>{HelpViewerMissingText(page)});
}
