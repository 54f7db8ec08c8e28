/*
 * Exercises playlist text at three levels: splitting it into entries or records and writing it
 * back, loading and saving it on disk, and turning an entry into a path. The plain tests hand
 * strings to the parsers and formatters, and give path resolution a callback that looks names up
 * in a set, so they need no files. The fixture tests work on real files below root_, where the
 * ending of the list's name decides whether "#" lines are remarks. Reading and writing are tied
 * together: an entry the parser would alter is written with "./" in front, and one that cannot be
 * read back makes the save fail.
 */
#include "app/core/playlist_file.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <set>

#include "tests/support/temp_xdg.h"

using namespace velmaro;
namespace fs = std::filesystem;

class PlaylistFile : public velmaro::testing::TempStoreTest {};

TEST(PlaylistText, ReadsEveryKindOfLineEndAndSkipsOnlyEmptyLines) {
    struct Case {
        const char* what;
        // A std::string rather than a char pointer, because a case may hold zero bytes. The NUL
        // case passes its length, 11, since a plain literal would end at the first zero.
        std::string text;
        TStrings entries;
        bool m3u = false;
    };
    // Some literals are split after "\xBF" or "\x1a" because a hex escape takes in every hex digit
    // that follows: "\xBF" joined to "a" would be read as one escape that is too large for a char.
    const Case cases[] = {
        {"CR LF", "C:\\a.mp3\r\nC:\\b.mp3\r\n", {"C:\\a.mp3", "C:\\b.mp3"}},
        {"LF alone", "/m/a.mp3\n/m/b.mp3\n", {"/m/a.mp3", "/m/b.mp3"}},
        {"CR alone", "a\rb\r", {"a", "b"}},
        {"mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"LF CR is two ends", "a\n\rb", {"a", "b"}},
        {"no final line end", "a\r\nb", {"a", "b"}},
        {"blank lines skipped", "\r\n\r\na\r\n\n\r\nb\r\n\r\n", {"a", "b"}},
        {"a line of blanks is an entry", "  \r\n\t\r\n", {"  ", "\t"}},
        {"kept as it stands", " Mixed Case.MP3 \r\n", {" Mixed Case.MP3 "}},
        {"0x1A ends the file", "a\r\nb\x1a\r\nc\r\n", {"a", "b"}},
        {"0x1A first", "\x1a" "a\r\n", {}},
        {"no comment lines", "#EXTM3U\r\n#EXTINF:1,x\r\na.mp3\r\n", {"#EXTM3U", "#EXTINF:1,x", "a.mp3"}},
        {"m3u remarks", "#EXTM3U\r\n#EXTINF:1,x\r\na.mp3\r\n #b.mp3\r\n", {"a.mp3", " #b.mp3"}, true},
        {"byte-order mark", "\xEF\xBB\xBF" "a.mp3\r\nb\r\n", {"a.mp3", "b"}},
        {"byte-order mark before a remark", "\xEF\xBB\xBF#EXTM3U\na\n", {"a"}, true},
        {"a mark after blank lines", "\r\n\xEF\xBB\xBF" "a\r\n", {"a"}},
        {"a mark inside is kept", "a\r\n\xEF\xBB\xBF" "b\r\n", {"a", "\xEF\xBB\xBF" "b"}},
        {"relative and absolute", "\\music\\a.mp3\r\nmusic\\a.mp3\r\nc:\\a.mp3\r\n/home/u/a.mp3\r\n",
         {"\\music\\a.mp3", "music\\a.mp3", "c:\\a.mp3", "/home/u/a.mp3"}},
        {"8-bit bytes", "caf\xe9.mp3\r\n", {"caf\xe9.mp3"}},
        // The system would take such a name only up to the zero byte.
        {"NUL inside is no entry", std::string("a\0b\r\nc\r\n\0\r\n", 11), {"c"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        // The list must be new for each case, since the parser appends to what it is given.
        TStrings list;
        EXPECT_EQ(ParsePlaylistText(c.text, list, c.m3u), int(c.entries.size())) << c.what;
        EXPECT_EQ(list, c.entries) << c.what;
    }
}

TEST(PlaylistText, WritesCrLfAfterEveryLine) {
    EXPECT_EQ(FormatPlaylistText({"a", " b", "c:\\d.mp3"}), "a\r\n b\r\nc:\\d.mp3\r\n");
    EXPECT_EQ(FormatPlaylistText({}), "");
    // An entry that would read back as a remark, or lose its first bytes as a
    // byte-order mark, is written as the same file behind "./".
    EXPECT_EQ(FormatPlaylistText({"#a", " #b", "#c"}, true), "./#a\r\n #b\r\n./#c\r\n");
    // Without the m3u flag "#" starts an ordinary entry, so nothing needs the "./".
    EXPECT_EQ(FormatPlaylistText({"#a"}, false), "#a\r\n");
    // Only the first entry is guarded: the reader strips a byte-order mark there and keeps one
    // further down, as the "a mark inside is kept" case above shows.
    EXPECT_EQ(FormatPlaylistText({"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "b"}), "./\xEF\xBB\xBF" "a\r\n\xEF\xBB\xBF" "b\r\n");
}

TEST_F(PlaylistFile, LoadingAppendsToTheListAndReportsWhetherAnythingCame) {
    writeFile(path("a.lst"), "/m/1.mp3\n/m/2.mp3\n");
    writeFile(path("empty.lst"), "\r\n\n\r\n");
    TStrings list = {"kept"};
    EXPECT_TRUE(LoadPlaylistFile(path("a.lst"), list));
    EXPECT_EQ(list, (TStrings{"kept", "/m/1.mp3", "/m/2.mp3"}));
    // False covers a file that was read but held no entries as well as one that could not be read;
    // in both cases the list stays as it was.
    EXPECT_FALSE(LoadPlaylistFile(path("empty.lst"), list));
    EXPECT_FALSE(LoadPlaylistFile(path("missing.lst"), list));
    EXPECT_FALSE(LoadPlaylistFile("", list));
    EXPECT_EQ(list.size(), 3u);
}

// Remarks are ".m3u" syntax only: a ".lst" keeps every line.
TEST_F(PlaylistFile, AnM3uListAsOtherPlayersWriteItGivesItsEntriesOnly) {
    const std::string text = "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:12,Artist - Title\r\nsub\\..\\a.mp2\r\n"
                             "#EXTINF:3,B\r\nb.mp3\r\n";
    // The upper-case ending checks that the remark syntax is chosen without regard to case.
    writeFile(path("other.M3U"), text);
    writeFile(path("other.lst"), text);
    TStrings m3u, lst;
    EXPECT_TRUE(LoadPlaylistFile(path("other.M3U"), m3u));
    EXPECT_EQ(m3u, (TStrings{"sub\\..\\a.mp2", "b.mp3"}));
    EXPECT_TRUE(LoadPlaylistFile(path("other.lst"), lst));
    // The same text gives five entries here: both "#EXTINF" lines, the "#EXTM3U" line and the two
    // names. Just the byte-order mark is gone.
    EXPECT_EQ(lst.size(), 5u);
    writeFile(path("a.mp2"), "x");
    // No folder "sub" was made, so the ".." has to be worked out on the text: "sub\..\a.mp2"
    // becomes "a.mp2" next to the list.
    EXPECT_EQ(ResolvePlaylistEntry(m3u[0], root_.string(), "/nowhere"), (root_ / "a.mp2").string());
}

TEST_F(PlaylistFile, AFolderOrAFifoIsNeverOpened) {
    fs::create_directory(path("dir.lst"));
    // An assertion, because without the FIFO the load below would fail merely for a missing file
    // and prove nothing.
    ASSERT_EQ(::mkfifo(path("fifo.lst").c_str(), 0600), 0);
    TStrings list;
    EXPECT_FALSE(LoadPlaylistFile(path("dir.lst"), list));
    EXPECT_FALSE(LoadPlaylistFile(path("fifo.lst"), list));  // would block if opened
    EXPECT_TRUE(list.empty());
}

TEST_F(PlaylistFile, SavingWritesCrLfLinesAndReadsBack) {
    const TStrings entries = {"\\music\\a.mp3", "c:\\b.mp3", " blank start"};
    ASSERT_TRUE(SavePlaylistFile(path("x.m3u"), entries));
    EXPECT_EQ(readFile(path("x.m3u")), "\\music\\a.mp3\r\nc:\\b.mp3\r\n blank start\r\n");
    TStrings back;
    ASSERT_TRUE(LoadPlaylistFile(path("x.m3u"), back));
    EXPECT_EQ(back, entries);
    // An entry that would not read back is not written.
    EXPECT_FALSE(SavePlaylistFile(path("nul.lst"), {std::string("a\0b", 3)}));
    // The refusal must leave nothing behind, not even an empty file under the target name.
    EXPECT_FALSE(fs::exists(path("nul.lst")));
}

TEST_F(PlaylistFile, SavingAnEmptyListMakesAnEmptyFileAndAnEmptyNameWritesNothing) {
    EXPECT_TRUE(SavePlaylistFile(path("e.lst"), {}));
    EXPECT_TRUE(fs::exists(path("e.lst")));
    EXPECT_EQ(fs::file_size(path("e.lst")), 0u);
    // Saving under an empty name counts as success although nothing is written, while loading from
    // an empty name reports false.
    EXPECT_TRUE(SavePlaylistFile("", {"a"}));
}

TEST_F(PlaylistFile, AFailedSaveKeepsTheOldListAndLeavesNoTemporaryFile) {
    writeFile(path("old.lst"), "old\r\n");
    // A file size limit makes the write fail part way, even for root.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past the size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored the write returns an error instead, and that is the path under test.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Each line takes 30 bytes plus CR LF, so the list needs 2000 * 32 = 64000 bytes, far beyond
    // the 4096 allowed.
    const TStrings big(2000, "/music/a long enough entry.mp3");
    // The result is kept and checked later, because the limit holds for the whole process and
    // would also hit test output written to a file.
    const bool ok = SavePlaylistFile(path("old.lst"), big);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(readFile(path("old.lst")), "old\r\n");
    for (const auto& e : fs::directory_iterator(root_))
        EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
    // A missing folder is not created on the way; the save just fails.
    EXPECT_FALSE(SavePlaylistFile(path("no-such-folder/x.lst"), {"a"}));
}

// Leftovers are recognised by name: a dot, the list's name, ".tmp." and two numbers. Those of
// another list in the same folder go too, but the name that ends in "notes" does not fit the
// pattern and must survive.
TEST_F(PlaylistFile, SavingRemovesTheTemporaryFilesACrashLeftInTheFolder) {
    writeFile(path(".l.lst.tmp.99999.0"), "half a li");
    writeFile(path(".other.m3u.tmp.99999.7"), "half");
    writeFile(path(".other.m3u.tmp.notes"), "not ours");
    ASSERT_TRUE(SavePlaylistFile(path("l.lst"), {"/m/a.mp3"}));
    // A set makes the comparison independent of the order in which the directory is read.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root_))
        if (e.is_regular_file()) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"l.lst", ".other.m3u.tmp.notes"}));
}

// Putting a new file in place of the given name would turn the link into a plain file and lose the
// old mode. The save therefore has to follow the link and carry the target's permissions over.
TEST_F(PlaylistFile, SavingThroughALinkReplacesItsTargetAndKeepsThePermissions) {
    writeFile(path("real.lst"), "old\r\n");
    // This is mode 0640, which differs from the 0644 a new file gets under the common umask 022,
    // so a mode that was not carried over shows up.
    fs::permissions(path("real.lst"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(path("real.lst"), path("link.lst"));
    ASSERT_TRUE(SavePlaylistFile(path("link.lst"), {"new"}));
    EXPECT_TRUE(fs::is_symlink(path("link.lst")));
    EXPECT_EQ(readFile(path("real.lst")), "new\r\n");
    EXPECT_EQ(fs::status(path("real.lst")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// An entry is tried against the list's folder and the program's folder, and comes back unchanged
// when neither gives a file. A leading separator does not make it absolute by itself: "/abs/e.mp3"
// is not found as written and ends up as "/prog/abs/e.mp3".
TEST(PlaylistEntry, ResolvesLikeTheListOrTheProgramFolderSays) {
    const std::set<std::string> files = {"/lists/music/a.mp3", "/prog/music/a.mp3", "/lists/b.mp3",
                                         "/prog/c.mp3", "/abs/d.mp3", "/prog/abs/e.mp3"};
    // The lookup compares whole strings, so the paths tried must already be tidy: "/prog//c.mp3"
    // or "/lists/sub/../b.mp3" would not be found. That also checks that the slash ending "/prog/"
    // is not doubled.
    auto exists = [&](const std::string& p) { return files.count(p) > 0; };
    struct Case {
        const char* entry;
        const char* resolved;
    };
    const Case cases[] = {
        // Both folders hold it: the program's folder, tried last, wins.
        {"\\music\\a.mp3", "/prog/music/a.mp3"},
        {"music\\a.mp3", "/prog/music/a.mp3"},
        {"music/a.mp3", "/prog/music/a.mp3"},
        {"b.mp3", "/lists/b.mp3"},
        {"\\c.mp3", "/prog/c.mp3"},
        {"c:\\a.mp3", "c:\\a.mp3"},          // a drive letter: absolute, never combined
        {"\\c:\\music\\a.mp3", "\\c:\\music\\a.mp3"},
        {"/abs/d.mp3", "/abs/d.mp3"},        // a native absolute path
        {"/abs/e.mp3", "/prog/abs/e.mp3"},   // ".m3u" form written with "/"
        {"missing.mp3", "missing.mp3"},
        {"\\\\server\\x.mp3", "\\\\server\\x.mp3"},
        // ".." and "." by the text: "sub" need not exist.
        {"sub\\..\\b.mp3", "/lists/b.mp3"},
        {".\\music\\.\\a.mp3", "/prog/music/a.mp3"},
        {"..\\prog\\c.mp3", "/prog/c.mp3"},
        {"/abs/x/../d.mp3", "/abs/d.mp3"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolvePlaylistEntry(c.entry, "/lists", "/prog/", exists), c.resolved) << c.entry;
}

TEST_F(PlaylistFile, ResolutionTakesOnlyRegularFiles) {
    fs::create_directories(path("music"));
    writeFile(path("music/a.mp3"), "x");
    fs::create_directory(path("music/dir.mp3"));
    EXPECT_EQ(ResolvePlaylistEntry("music\\a.mp3", root_.string(), "/nowhere"), (root_ / "music/a.mp3").string());
    // The folder exists under that name but is no regular file, so the entry counts as not found
    // and is returned with its backslash.
    EXPECT_EQ(ResolvePlaylistEntry("music\\dir.mp3", root_.string(), "/nowhere"), "music\\dir.mp3");
}

// A "\" is a character of a name: the file named as written is taken first,
// and the reading of a list written on Windows only when that finds nothing.
TEST(PlaylistEntry, ABackslashIsPartOfTheNameBeforeItSeparatesLevels) {
    // Names with a backslash mostly have a twin with "/" in its place, so trying the two readings
    // in the wrong order gives a different path and fails.
    const std::set<std::string> files = {
        "/lists/a\\b.mp3",     "/lists/a/b.mp3",       "/prog/c\\d.mp3", "/prog/c/d.mp3",
        "/abs/e\\f.mp3",       "/abs/e/f.mp3",         "/prog/\\lead.mp3", "/prog/lead.mp3",
        "/lists/sub/x.mp3",    "/my\\lists/g.mp3",     "/my/lists/g.mp3", "/lists/x\\y/h.mp3",
        "/lists/x/y/h.mp3",
    };
    auto exists = [&](const std::string& p) { return files.count(p) > 0; };
    struct Case {
        const char* entry;
        const char* listFolder;
        const char* resolved;
    };
    // The second reading turns all backslashes of the entry at once. For "/abs\e\f.mp3" the set
    // also holds "/abs/e\f.mp3", yet the answer is "/abs/e/f.mp3", as a half-converted name is not
    // tried.
    const Case cases[] = {
        {"a\\b.mp3", "/lists", "/lists/a\\b.mp3"},
        {"c\\d.mp3", "/lists", "/prog/c\\d.mp3"},
        {"/abs/e\\f.mp3", "/lists", "/abs/e\\f.mp3"},
        {"\\lead.mp3", "/lists", "/prog/\\lead.mp3"},
        {"x\\y/h.mp3", "/lists", "/lists/x\\y/h.mp3"},
        {"./a\\b.mp3", "/lists", "/lists/a\\b.mp3"},
        {"g.mp3", "/my\\lists", "/my\\lists/g.mp3"},  // the list's own folder is a path of this system
        // Written on another system: no file has the name as written.
        {"sub\\x.mp3", "/lists", "/lists/sub/x.mp3"},
        {"\\sub\\x.mp3", "/lists", "/lists/sub/x.mp3"},
        {"sub\\..\\sub\\x.mp3", "/lists", "/lists/sub/x.mp3"},
        {"/abs\\e\\f.mp3", "/lists", "/abs/e/f.mp3"},
        {"sub\\none.mp3", "/lists", "sub\\none.mp3"},
        {"c:\\d.mp3", "/lists", "c:\\d.mp3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolvePlaylistEntry(c.entry, c.listFolder, "/prog/", exists), c.resolved) << c.entry;
}

TEST(PlaylistRecords, RemarkLinesOfAnM3uListStayWithTheEntryAfterThem) {
    struct Case {
        const char* what;
        std::string text;
        bool m3u;
        // Filled only when "#EXTM3U" is the first line of the text; after "#x" the same line is an
        // ordinary remark.
        std::string header;
        std::vector<TPlaylistRecord> records;
        // Remarks with no entry after them, which would otherwise have no record to belong to.
        TStrings trailer;
    };
    const Case cases[] = {
        {"extended", "#EXTM3U\r\n#EXTINF:10,One\r\none.mp3\r\n#EXTINF:20,Two\r\n# note\r\ntwo.mp3\r\nthree.mp3\r\n",
         true, "#EXTM3U",
         {{{"#EXTINF:10,One"}, "one.mp3"}, {{"#EXTINF:20,Two", "# note"}, "two.mp3"}, {{}, "three.mp3"}}, {}},
        {"remarks after the last entry", "a.mp3\n#EXTINF:1,x\n# end\n", true, "", {{{}, "a.mp3"}},
         {"#EXTINF:1,x", "# end"}},
        {"a mark before the header", "\xEF\xBB\xBF#EXTM3U x\r\n\r\na.mp3\r\n", true, "#EXTM3U x", {{{}, "a.mp3"}}, {}},
        {"a header further down is a remark", "#x\r\n#EXTM3U\r\na.mp3\r\n", true, "", {{{"#x", "#EXTM3U"}, "a.mp3"}},
         {}},
        {"a mark on the first entry goes, after a remark too", "#x\r\n\xEF\xBB\xBF" "a\r\n", true, "",
         {{{"#x"}, "a"}}, {}},
        {"a \".lst\" has no remarks", "#EXTM3U\r\n#EXTINF:1,x\r\na.mp3\r\n", false, "",
         {{{}, "#EXTM3U"}, {{}, "#EXTINF:1,x"}, {{}, "a.mp3"}}, {}},
    };
    for (const auto& c : cases) {
        TPlaylistRecords r;
        EXPECT_EQ(ParsePlaylistRecords(c.text, r, c.m3u), int(c.records.size())) << c.what;
        EXPECT_EQ(r.Header, c.header) << c.what;
        // Must stop the test on a mismatch, because the loop below uses the same index for both
        // vectors.
        ASSERT_EQ(r.Records.size(), c.records.size()) << c.what;
        for (size_t i = 0; i < r.Records.size(); ++i) {
            EXPECT_EQ(r.Records[i].Entry, c.records[i].Entry) << c.what;
            EXPECT_EQ(r.Records[i].Remarks, c.records[i].Remarks) << c.what << " " << c.records[i].Entry;
        }
        EXPECT_EQ(r.Trailer, c.trailer) << c.what;
        // Written again, the text reads back the same.
        TPlaylistRecords back;
        ParsePlaylistRecords(FormatPlaylistRecords(r, c.m3u), back, c.m3u);
        // The two written forms are compared with each other and not with the original text, since
        // blank lines, a byte-order mark and bare LF ends are not kept.
        EXPECT_EQ(FormatPlaylistRecords(back, c.m3u), FormatPlaylistRecords(r, c.m3u)) << c.what;
    }
}

TEST(PlaylistRecords, AppendedTextFollowsTheListAndOnlyAnM3uListIsWrittenWithItsRemarks) {
    TPlaylistRecords list;
    // "# after a" is the trailer at this point. The next parse puts it in front of the remarks of
    // "b.mp3", the first entry it adds, so the lines keep their order.
    ParsePlaylistRecords("a.mp3\r\n# after a\r\n", list, true);
    ParsePlaylistRecords("#EXTM3U\r\n#EXTINF:2,B\r\nb.mp3\r\n# end\r\n", list, true);
    // The header is taken from the second text, although the list already had an entry by then.
    EXPECT_EQ(list.Header, "#EXTM3U");
    EXPECT_EQ(list.Records[1].Remarks, (TStrings{"# after a", "#EXTINF:2,B"}));
    EXPECT_EQ(list.Trailer, TStrings{"# end"});
    // One list has one header.
    ParsePlaylistRecords("#EXTM3U again\r\nc.mp3\r\n", list, true);
    EXPECT_EQ(list.Header, "#EXTM3U");
    // The second header line is dropped altogether: it neither replaces the first nor turns up
    // among the remarks here.
    EXPECT_EQ(list.Records[2].Remarks, TStrings{"# end"});
    EXPECT_EQ(FormatPlaylistRecords(list, true),
              "#EXTM3U\r\na.mp3\r\n# after a\r\n#EXTINF:2,B\r\nb.mp3\r\n# end\r\nc.mp3\r\n");
    // Without the m3u flag header, remarks and trailer are all left out, because a reader of such
    // a list would take them for entries.
    EXPECT_EQ(FormatPlaylistRecords(list, false), "a.mp3\r\nb.mp3\r\nc.mp3\r\n");
    // The reader takes a mark off the first entry, after the header too.
    EXPECT_EQ(FormatPlaylistRecords({"#EXTM3U", {{{"#x"}, "\xEF\xBB\xBF" "a"}, {{}, "#b"}}, {}}, true),
              "#EXTM3U\r\n#x\r\n./\xEF\xBB\xBF" "a\r\n./#b\r\n");
}

TEST_F(PlaylistFile, SavingRecordsRefusesALineThatCannotBeHeldAndWritesRemarksOnlyToAnM3u) {
    const TPlaylistRecords list{"#EXTM3U", {{{"#EXTINF:1,A"}, "a.mp3"}}, {"# end"}};
    ASSERT_TRUE(SavePlaylistRecords(path("x.m3u"), list));
    EXPECT_EQ(readFile(path("x.m3u")), "#EXTM3U\r\n#EXTINF:1,A\r\na.mp3\r\n# end\r\n");
    TPlaylistRecords back;
    ASSERT_TRUE(LoadPlaylistRecords(path("x.m3u"), back));
    EXPECT_EQ(FormatPlaylistRecords(back, true), readFile(path("x.m3u")));
    // The same records go to a ".lst", so the name alone decides that the remarks are left out.
    ASSERT_TRUE(SavePlaylistRecords(path("x.lst"), list));
    EXPECT_EQ(readFile(path("x.lst")), "a.mp3\r\n");
    // The line feed would split this remark on reading: "#a" would stay a remark and "b" would
    // become an extra entry before "a.mp3".
    EXPECT_FALSE(SavePlaylistRecords(path("y.m3u"), {"", {{{"#a\nb"}, "a.mp3"}}, {}}));
    EXPECT_FALSE(fs::exists(path("y.m3u")));
}
