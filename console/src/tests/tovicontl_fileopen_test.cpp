// The file-open dialog on small temporary trees: walking into a folder and
// up again, picking a folder as a file, typed names after F8, the repaint
// key, names with '%' and of 100 characters, and the endings that give no
// path (Escape, nothing admitted, a current directory or a result too long
// for the buffers). After every ending the process's directory is the one
// it had before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/src/tests/headless_screen.h"
#include "console/src/tovicontl.h"
#include "console/src/tovios_i.h"
#include "console/src/windows/toviwindows_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace tovicontl_fileopen_test {

namespace fs = std::filesystem;

// The dialog answers with backslashes while std::filesystem gives slashes here, so expected paths
// go through this before they are compared.
std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

const std::string kLongName = std::string(96, 'n') + ".bin";  // 100 characters

// Gives each test an empty folder of its own as the current directory, because the dialog lists
// whatever directory the process is in. The previous directory is put back afterwards.
class FileOpenTest : public HeadlessScreenTest {
 protected:
  void SetUp() override {
    HeadlessScreenTest::SetUp();
    const char* base = std::getenv("TEST_TMPDIR");
    const fs::path parent = base != nullptr ? fs::path(base) : fs::temp_directory_path();
    // Process number and test name keep parallel runs apart. The name of a parameterised test
    // contains a '/', so this can add two levels, which create_directories makes in one call.
    root_ = parent / ("tovi-open-" + std::to_string(::getpid()) + "-" +
                      testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Resolves symbolic links, so that root_ equals what current_path() reports later. The folder
    // must already exist for this, hence the order.
    root_ = fs::canonical(root_);
    saved_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    // Leave the folder before deleting it, so the process is not left in a directory that no
    // longer exists.
    fs::current_path(saved_);
    fs::remove_all(root_);
    HeadlessScreenTest::TearDown();
  }
  // The temporary stream closes at the end of the statement, so the file is complete when the
  // dialog lists it. Its folder must exist already: a stream creates none.
  void File(const fs::path& name) { std::ofstream(root_ / name) << "x"; }
  void Folder(const fs::path& name) { fs::create_directories(root_ / name); }
  // Listed directories first: "..", "sub", then "a.txt"; sub holds "..", "a.bin".
  void SmallTree() {
    Folder("sub");
    File("a.txt");
    File("sub/a.bin");
  }
  std::string Root() const { return Backslashed(root_.string()); }
  // Runs the dialog on the keys; the result as text ("<null>" for none).
  std::string Open(const std::vector<std::string>& keys, BOOLEAN enterDirectories = TRUE,
                   BOOLEAN noManualEntry = FALSE, std::uint32_t filterKind = TOVI_FILTER_ALL) {
    // EXPECT rather than ASSERT, since ASSERT needs a function without a return value.
    EXPECT_TRUE(console().QueueKeys(keys));
    const char* result =
        ToviOpenFileDialog(nullptr, filterKind, TOVI_SORT_DIRECTORIES_FIRST, nullptr, enterDirectories, TRUE,
                           noManualEntry);
    // Copied into a string at once, with null made a visible text, so that callers compare plain
    // strings and a mismatch prints readably.
    return result != nullptr ? std::string(result) : std::string("<null>");
  }

  fs::path root_;
  fs::path saved_;
};

TEST_F(FileOpenTest, WalksIntoAFolderAndReturnsThePathOfTheFileChosenThere) {
  SmallTree();
  const std::string before = console().ScreenText();
  // Down moves from ".." to "sub" and the first Enter walks in. The second Enter takes "a.bin"
  // without another Down, so the list of sub opens with its second entry highlighted.
  const std::string path = Open({"Down", "Enter", "Enter"});
  EXPECT_EQ(path, Root() + "\\sub\\a.bin");
  EXPECT_EQ(fs::current_path(), root_);
  EXPECT_TRUE(console().Keys.empty());
  EXPECT_EQ(console().ScreenText(), before);  // restored
  // The returned path has backslashes; opening it through the library shows that a caller can use
  // it as it is.
  std::FILE* file = OxaOpenFile(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
}

TEST_F(FileOpenTest, ParentEntryWalksUpOneLevel) {
  SmallTree();
  fs::current_path(root_ / "sub");
  // In sub ".." is first; back in the tree "a.txt" is two below it.
  EXPECT_EQ(Open({"Enter", "Down", "Down", "Enter"}), Root() + "\\a.txt");
  // Walking changes the process's directory, and the one restored is the starting one, sub, not
  // the folder where the choice was made.
  EXPECT_EQ(fs::current_path(), root_ / "sub");
}

// One key sequence and its result on the small tree. The two flags go straight to Open, so a row
// also chooses whether Enter walks into folders and whether F8 works.
struct KeysCase {
  const char* name;
  std::vector<std::string> keys;
  BOOLEAN enterDirectories;
  BOOLEAN noManualEntry;
  const char* expected;  // behind "<root>\", or a whole text when it starts with '='
};

class FileOpenKeysTest : public FileOpenTest, public testing::WithParamInterface<KeysCase> {};

TEST_P(FileOpenKeysTest, KeysGiveTheResult) {
  SmallTree();
  const KeysCase& c = GetParam();
  // "sub" becomes "<root>\sub", while "=x.bin" stands for just "x.bin" and "=<null>" for no
  // result.
  const std::string expected =
      c.expected[0] == '=' ? std::string(c.expected + 1) : Root() + "\\" + c.expected;
  EXPECT_EQ(Open(c.keys, c.enterDirectories, c.noManualEntry), expected);
  EXPECT_EQ(fs::current_path(), root_);
  // No key may be left over: this catches a dialog that ended early with the right result.
  EXPECT_TRUE(console().Keys.empty());
}

// A typed name comes back exactly as typed, without the directory in front, even after walking
// into sub. An empty name or Escape gives null. With enterDirectories FALSE, Enter on "sub"
// returns the folder itself.
INSTANTIATE_TEST_SUITE_P(
    Endings, FileOpenKeysTest,
    testing::Values(
        KeysCase{"FolderAsFile", {"Down", "Enter"}, FALSE, FALSE, "sub"},
        KeysCase{"RepaintShowsTheMenuAgain", {"R", "Down", "Down", "Enter"}, FALSE, FALSE, "a.txt"},
        KeysCase{"InsertShowsTheMenuAgain", {"Insert", "Down", "Enter"}, FALSE, FALSE, "sub"},
        KeysCase{"TypedName", {"F8", "x", ".", "b", "i", "n", "Enter", "Enter"}, TRUE, FALSE, "=x.bin"},
        KeysCase{"TypedNameAfterWalking", {"Down", "Enter", "F8", "y", "Enter", "Enter"}, TRUE, FALSE, "=y"},
        KeysCase{"EmptyTypedName", {"F8", "Enter", "Enter"}, TRUE, FALSE, "=<null>"},
        KeysCase{"EscapeOnTheTypedName", {"F8", "q", "Escape"}, TRUE, FALSE, "=<null>"},
        KeysCase{"EscapeInTheMenu", {"Down", "Escape"}, TRUE, FALSE, "=<null>"},
        KeysCase{"EscapeAfterWalking", {"Down", "Enter", "Escape"}, TRUE, FALSE, "=<null>"},
        KeysCase{"NoManualEntryIgnoresF8", {"F8", "Down", "Down", "Enter"}, TRUE, TRUE, "a.txt"}),
    [](const testing::TestParamInfo<KeysCase>& info) { return std::string(info.param.name); });

TEST_F(FileOpenTest, NamesWithPercentBytesAboveAsciiAndOfAHundredCharactersComeBackWhole) {
  // Two bytes above ASCII and a "%s", which would be replaced if the name were ever used as a
  // format string. The space after \xA9 ends the hexadecimal escape.
  const std::string accented = "caf\xC3\xA9 %s.bin";
  File("100%.bin");
  File(accented);
  File(kLongName);
  // Files only, in this order.
  EXPECT_EQ(Open({"Enter"}, TRUE, FALSE, TOVI_FILTER_FILES), Root() + "\\100%.bin");
  EXPECT_EQ(Open({"Down", "Enter"}, TRUE, FALSE, TOVI_FILTER_FILES), Root() + "\\" + accented);
  EXPECT_EQ(Open({"Down", "Down", "Enter"}, TRUE, FALSE, TOVI_FILTER_FILES), Root() + "\\" + kLongName);
}

// A key hook is a plain function with one integer argument, so the console and the pictures are
// reached through globals.
host::HeadlessConsole* g_console = nullptr;
std::vector<std::string> g_pictures;
void TakePicture(std::uint64_t) { g_pictures.push_back(g_console->ScreenText()); }

// F11 is hooked to copy the screen while the menu waits for a key; after the dialog ends its
// screen is gone. Both settings of noManualEntry are looked at, as they change the title and the
// contents of the lower box.
TEST_F(FileOpenTest, TheMenuShowsTheEntriesTheDirectoryAndTheControls) {
  File("100%.bin");
  File(kLongName);
  g_console = &console();
  g_pictures.clear();
  // 133 is the code under which F11 arrives.
  ASSERT_EQ(ToviAddKeyHook(133, TakePicture, 0), OXA_SUCCESS);
  for (const BOOLEAN noManualEntry : {FALSE, TRUE}) {
    SCOPED_TRACE(static_cast<int>(noManualEntry));
    // Emptied per pass, so that picture 0 below belongs to this pass and the size check counts one
    // F11.
    g_pictures.clear();
    EXPECT_EQ(Open({"F11", "Escape"}, TRUE, noManualEntry), "<null>");
    ASSERT_EQ(g_pictures.size(), 1u);
    const std::string& picture = g_pictures[0];
    EXPECT_NE(picture.find("[ Open File... ]"), std::string::npos);
    EXPECT_NE(picture.find("100%.bin"), std::string::npos);
    // The long name is listed as far as the window holds it.
    EXPECT_NE(picture.find(kLongName.substr(0, 77)), std::string::npos) << picture;
    // At most 40 characters are compared, since the temporary folder's path can be longer than the
    // row shows.
    const std::string directory = Root().substr(0, 40);
    if (noManualEntry) {
      EXPECT_NE(picture.find("[Current Directory]"), std::string::npos);
      EXPECT_EQ(picture.find("[F8] Manual Entry"), std::string::npos);
      EXPECT_NE(picture.find(directory), std::string::npos);
    } else {
      EXPECT_NE(picture.find("[Current Directory and Controls]"), std::string::npos);
      EXPECT_NE(picture.find("[F8] Manual Entry  " + directory), std::string::npos);
    }
  }
  // Hooks outlive the dialog, so F11 is released for the tests that follow.
  EXPECT_EQ(ToviRemoveKeyHook(133), OXA_SUCCESS);
}

TEST_F(FileOpenTest, WithoutAScreenBufferOrWhenNotAskedTheScreenIsNotRestored) {
  SmallTree();
  const std::string before = console().ScreenText();
  // Makes the next allocation of exactly the saved screen's size fail. The dialog must still
  // deliver the choice and can merely not put the old screen back.
  _OxaFailAllocationsOfSize(sizeof(TOVI_SCREEN), 0, 1);
  const std::string path = Open({"Down", "Down", "Enter"});
  // A count of 0 switches the failure off again before anything else allocates.
  _OxaFailAllocationsOfSize(sizeof(TOVI_SCREEN), 0, 0);
  EXPECT_EQ(path, Root() + "\\a.txt");
  EXPECT_NE(console().ScreenText(), before);
  // The first dialog is still on the screen, so a cleared one gives a fresh starting picture for
  // the second half.
  ToviClearScreen();
  const std::string cleared = console().ScreenText();
  EXPECT_TRUE(console().QueueKeys({"Down", "Down", "Enter"}));
  // Called directly because Open passes TRUE as the sixth argument, which asks for the screen to
  // be restored.
  const char* kept = ToviOpenFileDialog(nullptr, TOVI_FILTER_ALL, TOVI_SORT_DIRECTORIES_FIRST, nullptr, TRUE, FALSE,
                                        FALSE);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(std::string(kept), Root() + "\\a.txt");
  EXPECT_NE(console().ScreenText(), cleared);
}

// If the item of one entry cannot be allocated, the dialog gives up rather than show a shorter
// list. The small tree has three entries, so skipping 0 or 2 allocations hits the first or the
// last.
TEST_F(FileOpenTest, AMenuThatCannotBeBuiltIsNoChoice) {
  SmallTree();
  // The first entry's item, then the last one's.
  for (const std::uint32_t skip : {0u, 2u}) {
    SCOPED_TRACE(skip);
    _OxaFailAllocationsOfSize(sizeof(TOVI_CONTROL), skip, 1);
    EXPECT_EQ(Open({"Enter"}, FALSE), "<null>");
    _OxaFailAllocationsOfSize(sizeof(TOVI_CONTROL), 0, 0);
    EXPECT_EQ(console().Keys.size(), 1u);  // no menu took it
    // Drops the unread Enter, so that the count in the next pass starts from nothing.
    console().Keys.clear();
    EXPECT_EQ(fs::current_path(), root_);
  }
}

// The files-only filter also leaves out "..", so the list is empty and the dialog returns before
// waiting for a key.
TEST_F(FileOpenTest, NothingAdmittedGivesNullAtOnce) {
  Folder("only-folder");
  EXPECT_EQ(Open({"Enter"}, TRUE, FALSE, TOVI_FILTER_FILES), "<null>");
  EXPECT_EQ(console().Keys.size(), 1u);  // no key was read
  EXPECT_EQ(fs::current_path(), root_);
}

// A chain of folders whose path is about as long as the text asked for.
fs::path DeepFolder(const fs::path& root, std::size_t length) {
  // Each step adds a separator and 200 characters, which keeps a single name below the usual limit
  // of 255 while the whole path grows.
  fs::path deep = root;
  while (deep.string().size() + 201 < length) deep /= std::string(200, 'd');
  // Fills up the rest. With a root of 50 and a length of 1100 the loop stops at 1055, and 44 more
  // characters plus the separator make exactly 1100.
  deep /= std::string(length - deep.string().size() - 1, 'e');
  fs::create_directories(deep);
  return deep;
}

TEST_F(FileOpenTest, ACurrentDirectoryTooLongToReadGivesNullAtOnce) {
  const fs::path deep = DeepFolder(root_, 1100);
  // A file to choose is there, so null below comes from the length of the path and not from an
  // empty folder.
  std::ofstream(deep / "f.bin") << "x";
  fs::current_path(deep);
  EXPECT_EQ(Open({"Enter"}), "<null>");
  EXPECT_EQ(console().Keys.size(), 1u);
  EXPECT_EQ(fs::current_path(), deep);
}

TEST_F(FileOpenTest, AResultTooLongForTheBufferIsNullNotACutPath) {
  const fs::path deep = DeepFolder(root_, 1000);  // readable: under 1024 with its '\'
  std::ofstream(deep / kLongName) << "x";
  std::ofstream(deep / "short.bin") << "x";
  fs::current_path(deep);
  // The long name sorts first.
  EXPECT_EQ(Open({"Enter"}, TRUE, FALSE, TOVI_FILTER_FILES), "<null>");
  EXPECT_EQ(fs::current_path(), deep);
  // From the same folder the short name works: 1000 + 1 + 9 = 1010 characters fit.
  EXPECT_EQ(Open({"Down", "Enter"}, TRUE, FALSE, TOVI_FILTER_FILES), Backslashed(deep.string()) + "\\short.bin");
}

}  // namespace tovicontl_fileopen_test
