/*
 * Exercises the registry store through TRegistry objects and checks the result both through their
 * reads and in the file underneath. The fixture points the process-wide store directory at a
 * scratch folder and collects the notices the store gives, then puts both settings back. A second
 * writer is played either by renaming a new file over the store or by a forked child. Whether a
 * save took place is often judged by the inode, since a save puts a new file in place of the old
 * one. The last test stands apart from the fixture and looks at how the directory is chosen from
 * the environment.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "tests/support/temp_folder.h"

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

// dir_ is only named here, not created, so a test that places files in it before the first write
// has to create it. The directory and the notice handler are settings of the whole process and
// would outlive the test.
class RegistryTest : public velmaro::testing::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        dir_ = root_ / "store";
        SetRegistryDirectory(dir_);
        // The handler captures this, so it must be taken out before the object goes away; the
        // returned handler is kept for that.
        previous_ = SetRegistryNoticeHandler([this](const std::string& t) { notices_.push_back(t); });
    }
    void TearDown() override {
        SetRegistryNoticeHandler(previous_);
        SetRegistryDirectory({});
        TempFolderTest::TearDown();
    }
    // Gives an empty string when the file does not exist.
    std::string fileText(HKEY root = HKEY_CURRENT_USER) {
        std::ifstream in(RegistryFileFor(root), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Replaces the store file as another process would: a new file renamed in.
    void replaceOnDisk(const std::string& text, HKEY root = HKEY_CURRENT_USER) {
        fs::create_directories(dir_);
        // The temporary file lies in the same folder, so the rename stays on one file system and
        // swaps the file in a single step.
        const fs::path file = RegistryFileFor(root), tmp = dir_ / "other-writer";
        // The unnamed stream closes at the end of this statement, so the text is complete before
        // the rename.
        std::ofstream(tmp, std::ios::binary) << text;
        fs::rename(tmp, file);
    }
    std::vector<fs::path> filesMatching(const std::string& part) {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string().find(part) != std::string::npos) found.push_back(e.path());
        return found;
    }
    // 0 means there is no file. A different number after an operation means the file was replaced.
    static ino_t inode(const fs::path& p) {
        struct stat st{};
        return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    fs::path dir_;
    std::vector<std::string> notices_;
    RegistryNoticeHandler previous_;
};

// Without a leading separator the path is relative: it opens below the current key, or from the
// root when none is open.
constexpr char kKey[] = "Software\\Quellmor\\Velmaro\\2.0";

}  // namespace

TEST_F(RegistryTest, EveryValueTypeComesBackAsItWasWrittenInAFreshObject) {
    struct Case {
        const char* name;
        TRegValue value;
    };
    // Each value spells out its C++ type because the stored type follows from it. The floats
    // include the smallest positive double and the most negative finite one, so the text form has
    // to keep full precision to compare equal.
    const Case cases[] = {
        {"str", std::string("Y")},
        {"empty", std::string()},
        {"quotes and escapes", std::string("a \"b\" \\c\\ =[x]")},
        {"lines", std::string("one\r\ntwo\tthree\x01\x7f")},
        {"utf8", std::string("Gr\xc3\xbc\xc3\x9f" "e \xe2\x99\xab")},
        {"int", int32_t(132)},
        {"minus one", int32_t(-1)},
        {"int min", std::numeric_limits<int32_t>::min()},
        {"int max", std::numeric_limits<int32_t>::max()},
        {"true", true},
        {"false", false},
        {"float", 0.1},
        {"float tiny", 4.9e-324},
        {"float huge", -1.7976931348623157e308},
        {"currency", TCurrency{-922337203685477580LL}},
        {"date", TDateTime{45123.75}},
        {"", std::string("default value")},
    };
    {
        // The writing object is gone before the reading one is made, so nothing can come from
        // state kept in the first.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        for (const auto& c : cases) reg.WriteValue(c.name, c.value);
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    for (const auto& c : cases) {
        auto v = reg.ReadValue(c.name);
        ASSERT_TRUE(v.has_value()) << c.name;
        EXPECT_EQ(*v, c.value) << c.name;
    }
    EXPECT_EQ(reg.ReadInteger("minus one"), -1);
    EXPECT_EQ(reg.ReadString("str"), "Y");
    EXPECT_TRUE(reg.ReadBool("true"));
    EXPECT_EQ(reg.ReadFloat("float"), 0.1);
    EXPECT_EQ(reg.ReadCurrency("currency").scaled, -922337203685477580LL);
    EXPECT_EQ(reg.ReadDateTime("date").days, 45123.75);
}

// A NaN is not equal even to itself, so it cannot sit in the table of the test above and needs
// isnan.
TEST_F(RegistryTest, NotANumberAndInfinitiesRoundTrip) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteFloat("nan", std::nan(""));
    reg.WriteFloat("inf", -INFINITY);
    EXPECT_TRUE(std::isnan(reg.ReadFloat("nan")));
    EXPECT_EQ(reg.ReadFloat("inf"), -INFINITY);
}

TEST_F(RegistryTest, ReadingAValueAsAnotherTypeThrowsAndMissingValuesFollowTheirType) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteString("s", "12");
    reg.WriteInteger("i", 12);
    reg.WriteBool("b", true);
    reg.WriteFloat("f", 1.0);
    EXPECT_THROW(reg.ReadInteger("s"), ERegistryException);
    EXPECT_THROW(reg.ReadString("i"), ERegistryException);
    // There is no conversion between types, not even between integer and bool, or from a float to
    // a currency or a date.
    EXPECT_THROW(reg.ReadBool("i"), ERegistryException);
    EXPECT_THROW(reg.ReadInteger("b"), ERegistryException);
    EXPECT_THROW(reg.ReadCurrency("f"), ERegistryException);
    EXPECT_THROW(reg.ReadDateTime("f"), ERegistryException);
    EXPECT_EQ(reg.GetDataType("s"), rdString);
    EXPECT_EQ(reg.GetDataType("i"), rdInteger);
    EXPECT_EQ(reg.GetDataType("missing"), rdUnknown);
    // A missing string reads as empty, but a missing integer throws. Callers with optional numbers
    // have to ask ValueExists first.
    EXPECT_EQ(reg.ReadString("missing"), "");
    EXPECT_THROW(reg.ReadInteger("missing"), ERegistryException);
}

TEST_F(RegistryTest, KeysAndValueNamesIgnoreCaseAndExtraSeparators) {
    TRegistry reg;
    // The leading separator starts at the root, and the doubled and trailing ones are dropped, so
    // this is the same key that the lower and upper case path opens below.
    ASSERT_TRUE(reg.OpenKey("\\Software\\\\Quellmor\\Velmaro\\2.0\\", true));
    reg.WriteInteger("Buffers", 10);
    reg.WriteInteger("BUFFERS", 20);  // the same value
    reg.CloseKey();
    ASSERT_TRUE(reg.OpenKey("software\\QUELLMOR\\velmaro\\2.0", false));
    EXPECT_EQ(reg.GetValueNames().size(), 1u);
    EXPECT_EQ(reg.ReadInteger("buffers"), 20);
    // Creating the deepest key makes its parents exist as well. Names match as whole parts, so
    // "Soft" does not find "Software".
    EXPECT_TRUE(reg.KeyExists("\\Software"));
    EXPECT_TRUE(reg.KeyExists("\\Software\\Quellmor"));
    EXPECT_FALSE(reg.KeyExists("\\Soft"));
}

TEST_F(RegistryTest, OpenKeyWithoutCreatingFailsForAMissingKeyAndWritesNothing) {
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKey(kKey, false));
    EXPECT_FALSE(reg.HasCurrentKey());
    EXPECT_THROW(reg.WriteInteger("x", 1), ERegistryException);
    // Neither the failed open nor the refused write may leave a file behind.
    EXPECT_FALSE(fs::exists(RegistryFileFor(HKEY_CURRENT_USER)));
}

TEST_F(RegistryTest, RelativeKeysOpenBelowTheOpenKey) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software", true));
    ASSERT_TRUE(reg.OpenKey("Quellmor", true));
    EXPECT_EQ(reg.CurrentPath(), "Software\\Quellmor");
    // A leading separator leaves the open key aside, so this gives "Other" and not
    // "Software\Quellmor\Other".
    ASSERT_TRUE(reg.OpenKey("\\Other", true));
    EXPECT_EQ(reg.CurrentPath(), "Other");
}

TEST_F(RegistryTest, DeleteValueAndDeleteKeyRemoveOnlyWhatTheyName) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("A\\B", true));
    reg.WriteInteger("x", 1);
    reg.WriteInteger("y", 2);
    // "AB" begins with the same letter as "A" but is a sibling. Deleting by plain text prefix
    // would take it along, which the last check would show.
    ASSERT_TRUE(reg.OpenKey("\\AB", true));
    reg.WriteInteger("z", 3);
    ASSERT_TRUE(reg.OpenKey("\\A\\B", false));
    EXPECT_TRUE(reg.DeleteValue("X"));
    EXPECT_FALSE(reg.DeleteValue("x"));
    EXPECT_FALSE(reg.ValueExists("x"));
    EXPECT_TRUE(reg.ValueExists("y"));
    EXPECT_TRUE(reg.DeleteKey("\\A"));
    // Deleting A removes A\B with it, and that was the open key, so the object is left with none.
    EXPECT_FALSE(reg.HasCurrentKey());
    EXPECT_FALSE(reg.KeyExists("\\A\\B"));
    EXPECT_TRUE(reg.KeyExists("\\AB"));
}

TEST_F(RegistryTest, EachRootHasAFileOfItsOwn) {
    // The same key path and value name are used under both roots, so a shared file would let the
    // second write overwrite the first.
    TRegistry user(HKEY_CURRENT_USER), classes(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(user.OpenKey(".mp3", true));
    user.WriteString("", "user");
    ASSERT_TRUE(classes.OpenKey(".mp3", true));
    classes.WriteString("", "classes");
    EXPECT_EQ(user.ReadString(""), "user");
    EXPECT_EQ(classes.ReadString(""), "classes");
    EXPECT_NE(RegistryFileFor(HKEY_CURRENT_USER), RegistryFileFor(HKEY_CLASSES_ROOT));
    EXPECT_TRUE(fs::exists(RegistryFileFor(HKEY_CLASSES_ROOT)));
}

TEST_F(RegistryTest, TheStoreFileIsPrivateAndNoTemporaryFileStaysBehind) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    for (int i = 0; i < 20; ++i) reg.WriteInteger("v" + std::to_string(i), i);
    struct stat st{};
    ASSERT_EQ(::stat(RegistryFileFor(HKEY_CURRENT_USER).c_str(), &st), 0);
    // The mask 077 picks the permission bits of group and others; all of them must be off.
    EXPECT_EQ(st.st_mode & 077, 0u);
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

TEST_F(RegistryTest, AFailedWriteThrowsAndKeepsTheOldFile) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("kept", 7);
    const std::string before = fileText();
    // A folder where the lock file belongs makes every write fail, even as root.
    fs::path lock = RegistryFileFor(HKEY_CURRENT_USER);
    lock += ".lock";
    // The write above left a lock file under this name, and a folder cannot be created until it is
    // gone.
    fs::remove(lock);
    fs::create_directory(lock);
    EXPECT_THROW(reg.WriteInteger("new", 1), ERegistryException);
    EXPECT_EQ(fileText(), before);
    // The failed value must not disturb what the object itself returns, just as the file stays
    // byte for byte the same.
    EXPECT_EQ(reg.ReadInteger("kept"), 7);
}

TEST_F(RegistryTest, DamagedLinesAreSkippedAndTheRestStillReads) {
    fs::create_directories(dir_);
    // Each faulty line breaks another rule: a value before the first key, text for a number,
    // 99999999999 beyond 32 bits, a missing quote, an unknown escape, an unknown type and a bool
    // of 2. Some lines end in CR LF, which must still read.
    std::ofstream(RegistryFileFor(HKEY_CURRENT_USER))
        << "garbage line\n\"orphan\"=int:1\n[Software\\Quellmor\\Velmaro\\2.0]\r\n"
        << "\"Buffers\"=int:not a number\n\"Top\"=int:99999999999\n\"Left\"=int:12\r\n"
        << "\"unterminated=str:\"x\n\"bad escape\"=str:\"\\q\"\n\"kind\"=blob:00\n@=str:\"ok\"\n\"b\"=bool:2\n";
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadInteger("Left"), 12);
    EXPECT_EQ(reg.ReadString(""), "ok");
    for (const char* n : {"Buffers", "Top", "unterminated", "bad escape", "kind", "b"}) EXPECT_FALSE(reg.ValueExists(n)) << n;
    // The next write keeps the values that did read.
    reg.WriteInteger("Buffers", 3);
    EXPECT_EQ(reg.ReadInteger("Left"), 12);
}

TEST_F(RegistryTest, ADamagedFileIsSetAsideBeforeItIsRewrittenAndSaidOnce) {
    // A file cut in the middle of its last line: the store wrote it whole.
    const std::string cut = "[Software\\Quellmor\\Velmaro\\2.0]\n\"Left\"=int:12\n\"Col1\"=in";
    replaceOnDisk(cut);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadInteger("Left"), 12);
    EXPECT_TRUE(filesMatching(".bad-").empty()) << "reading alone changes nothing";
    EXPECT_TRUE(notices_.empty());

    reg.WriteInteger("Top", 5);
    // The first write has set the damaged file aside and left a whole one, so this second write
    // finds nothing to copy. One copy and one notice result from the two.
    reg.WriteInteger("Top", 6);
    const auto copies = filesMatching(".bad-");
    ASSERT_EQ(copies.size(), 1u);
    // rfind with position 0 tests whether the name starts with the text.
    EXPECT_EQ(copies[0].filename().string().rfind("HKEY_CURRENT_USER.reg.bad-", 0), 0u);
    std::ifstream in(copies[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), cut);
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_NE(notices_[0].find(RegistryFileFor(HKEY_CURRENT_USER).string()), std::string::npos) << notices_[0];
    EXPECT_NE(notices_[0].find(copies[0].string()), std::string::npos) << notices_[0];
    EXPECT_EQ(reg.ReadInteger("Left"), 12);
    EXPECT_EQ(reg.ReadInteger("Top"), 6);

    // A file damaged again later is a new fault: it is kept and said again.
    replaceOnDisk(fileText() + "garbage\n");
    reg.WriteInteger("Top", 7);
    EXPECT_EQ(filesMatching(".bad-").size(), 2u);
    EXPECT_EQ(notices_.size(), 2u);
}

TEST_F(RegistryTest, AStoreThatCannotBeWrittenSaysSoOnce) {
    fs::create_directories(RegistryFileFor(HKEY_CURRENT_USER));  // a folder where the file belongs
    TRegistry reg;
    // Opening with creation reports a failed save as false and does not throw, unlike the write of
    // a value.
    EXPECT_FALSE(reg.OpenKey(kKey, true));
    EXPECT_FALSE(reg.OpenKey(kKey, true));
    {
        TRegistryBatch batch(HKEY_CURRENT_USER);
        reg.SetRootKey(HKEY_CURRENT_USER);
        EXPECT_TRUE(reg.OpenKey(kKey, true));  // the batch takes it; its commit fails
        reg.WriteInteger("x", 1);
        EXPECT_FALSE(batch.Commit());
    }
    // Two failed opens and one failed commit, three failures in all, produce a single notice that
    // names the file.
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_NE(notices_[0].find(RegistryFileFor(HKEY_CURRENT_USER).string()), std::string::npos) << notices_[0];
}

TEST_F(RegistryTest, AChangeOnDiskIsReadAgainAndAnUnchangedFileIsNot) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("x", 1);
    // The object has already read and written x = 1, so the 2 can only be seen if it notices that
    // the file was replaced.
    replaceOnDisk("[Software\\Quellmor\\Velmaro\\2.0]\n\"x\"=int:2\n");
    EXPECT_EQ(reg.ReadInteger("x"), 2);
    // Our own write merges into what is on disk now, not into what was read.
    replaceOnDisk("[Software\\Quellmor\\Velmaro\\2.0]\n\"x\"=int:3\n\"other\"=int:4\n");
    // The file now holds x = 3 and a value this object has never read. Saving from its own picture
    // would bring back x = 2 and lose "other".
    reg.WriteInteger("y", 5);
    EXPECT_EQ(reg.ReadInteger("x"), 3);
    EXPECT_EQ(reg.ReadInteger("other"), 4);
    EXPECT_EQ(reg.ReadInteger("y"), 5);
    // Writing what is stored already leaves the file alone.
    const ino_t before = inode(RegistryFileFor(HKEY_CURRENT_USER));
    reg.WriteInteger("y", 5);
    EXPECT_EQ(inode(RegistryFileFor(HKEY_CURRENT_USER)), before);
}

TEST_F(RegistryTest, ABatchIsOneWriteThatItsOwnReadsSeeAtOnce) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("kept", 1);
    const fs::path file = RegistryFileFor(HKEY_CURRENT_USER);
    const ino_t before = inode(file);
    {
        TRegistryBatch batch;
        TRegistryBatch joined;  // a batch inside a batch joins it
        for (int i = 0; i < 40; ++i) reg.WriteInteger("v" + std::to_string(i), i);
        ASSERT_TRUE(reg.OpenKey("\\New\\Key", true));
        reg.WriteString("s", "t");
        // Committing the inner batch succeeds without writing; the save belongs to the outer one,
        // as the inode check below shows.
        EXPECT_TRUE(joined.Commit());
        EXPECT_EQ(reg.ReadString("s"), "t");
        EXPECT_EQ(inode(file), before) << "nothing is written before the batch ends";
        // Another process writes meanwhile: the batch merges into its file.
        replaceOnDisk(fileText() + "[Elsewhere]\n\"z\"=int:9\n");
        EXPECT_TRUE(batch.Commit());
    }
    TRegistry fresh;
    ASSERT_TRUE(fresh.OpenKey(kKey, false));
    // 41 is the forty values of the batch plus "kept" from before it.
    EXPECT_EQ(fresh.GetValueNames().size(), 41u);
    EXPECT_EQ(fresh.ReadInteger("v39"), 39);
    ASSERT_TRUE(fresh.OpenKey("\\Elsewhere", false));
    EXPECT_EQ(fresh.ReadInteger("z"), 9);
    ASSERT_TRUE(fresh.OpenKey("\\New\\Key", false));
    EXPECT_EQ(fresh.ReadString("s"), "t");
}

TEST_F(RegistryTest, TemporaryFilesOfADeadWriterAreRemovedByTheNextWrite) {
    fs::create_directories(dir_);
    const fs::path stale = dir_ / ".HKEY_CURRENT_USER.reg.tmp.99999.3";
    std::ofstream(stale) << "[half";
    TRegistry reg;
    // Creating the key is already a write, so no value is needed to clear the leftover file away.
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    EXPECT_FALSE(fs::exists(stale));
}

TEST_F(RegistryTest, AWriterKilledDuringItsSavesLeavesOneWholeSaveAndNoTemporaryFile) {
    // Each save writes the same number into every value; a torn or mixed
    // file would hold two numbers.
    constexpr int kValues = 40;
    for (int round = 0; round < 8; ++round) {
        const fs::path file = RegistryFileFor(HKEY_CURRENT_USER);
        // 0 in the first round, when there is no file yet. Any other number then tells the parent
        // that a save has happened.
        const ino_t before = inode(file);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TRegistry reg;
            for (int n = 0;; ++n) {
                // The batch is never committed by hand. Its destructor saves at the end of each
                // turn, so all forty values land in one save.
                TRegistryBatch batch;
                // _exit leaves without running the cleanup the child inherited from the test
                // program.
                if (!reg.OpenKey(kKey, true)) ::_exit(1);
                // The number differs for each save and each round: the third save (n = 2) of round
                // 5 writes 2005 everywhere. Values from two saves in one file would therefore
                // disagree with v0.
                for (int i = 0; i < kValues; ++i) reg.WriteInteger("v" + std::to_string(i), n * 1000 + round);
            }
        }
        // Kill it once it has saved at least once, at whatever point it is then.
        for (int spin = 0; spin < 1000000 && inode(file) == before; ++spin) ::sched_yield();
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        TRegistry reg;
        // This also fails if the wait above ran out before the child managed its first save.
        ASSERT_TRUE(reg.OpenKey(kKey, false)) << round;
        ASSERT_EQ(reg.GetValueNames().size(), size_t(kValues)) << round;
        const int32_t first = reg.ReadInteger("v0");
        for (int i = 1; i < kValues; ++i) EXPECT_EQ(reg.ReadInteger("v" + std::to_string(i)), first) << round;
        EXPECT_TRUE(notices_.empty());
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    // Killed children may have left temporary files; one ordinary write has to clear them.
    reg.WriteInteger("after", 1);
    EXPECT_TRUE(filesMatching(".tmp.").empty());
}

TEST_F(RegistryTest, TextFormatRoundTripsThroughParseAndFormat) {
    std::vector<TRegKeyData> keys = {
        {"A\\B]c", {{"x", int32_t(1)}, {"", std::string("d")}}},
        {"", {{"root value", true}}},
    };
    auto back = ParseRegistryText(FormatRegistryText(keys));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].path, "A\\B]c");
    EXPECT_EQ(back[0].values, keys[0].values);
    EXPECT_EQ(back[1].values, keys[1].values);
}

TEST_F(RegistryTest, AKeyNameWithALineBreakIsRefused) {
    TRegistry reg;
    // The store is made of lines, so a break inside a name would start a new line that reads as a
    // key of its own.
    EXPECT_FALSE(reg.OpenKey("Software\n[Evil]", true));
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNoValue) {
    constexpr int kPerProcess = 60;
    {
        // The key is created before the fork, because both writers open it without creating.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kKey, true));
    }
    auto writer = [](const char* prefix) {
        TRegistry reg;
        if (!reg.OpenKey(kKey, false)) return false;
        for (int i = 0; i < kPerProcess; ++i) reg.WriteInteger(prefix + std::to_string(i), i);
        return true;
    };
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = false;
        // An exception must not travel up into the copy of the test runner inside the child. It
        // becomes exit status 1, which the parent checks.
        try {
            ok = writer("child");
        } catch (...) {
        }
        ::_exit(ok ? 0 : 1);
    }
    bool parentOk = writer("parent");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(parentOk);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    // Each process makes 60 separate saves under names of its own, so 120 must remain. A save
    // based on an outdated read would drop some of the other's values.
    EXPECT_EQ(reg.GetValueNames().size(), size_t(2 * kPerProcess));
    for (int i = 0; i < kPerProcess; ++i) {
        EXPECT_EQ(reg.ReadInteger("child" + std::to_string(i)), i);
        EXPECT_EQ(reg.ReadInteger("parent" + std::to_string(i)), i);
    }
}

TEST(RegistryDirectory, FollowsXdgConfigHomeAndIgnoresARelativeValue) {
    SetRegistryDirectory({});
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The text is copied because setenv may invalidate the pointer from getenv. Afterwards old
    // serves only to tell whether the variable was set.
    std::string saved = old ? old : "";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    // EXPECT and not ASSERT, so that the lines restoring the environment still run after a
    // failure.
    EXPECT_EQ(RegistryDirectory(), fs::path("/somewhere/config/Velmaro/registry"));
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    ::setenv("HOME", "/home/someone", 1);
    // A relative XDG_CONFIG_HOME is passed over, and the path falls back to .config below HOME.
    EXPECT_EQ(RegistryDirectory(), fs::path("/home/someone/.config/Velmaro/registry"));
    ::setenv("HOME", home.c_str(), 1);
    if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}
