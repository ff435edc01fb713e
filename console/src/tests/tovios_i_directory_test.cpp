// Directory enumeration, filtered and sorted lists and the current directory
// on small temporary trees, with '\' separators.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/src/tovios_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace tovios_i_directory_test {

namespace fs = std::filesystem;

// Takes its argument by value, so the caller's path stays as it was. The Tovi calls get the '\'
// form from here, while the std::filesystem checks keep using root_ with '/'.
std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

const std::string kLongName = std::string(96, 'n') + ".bin";  // 100 characters

// A temporary folder of its own; the process's directory is put back after.
class TempTree : public testing::Test {
 protected:
  // The process id and the test's name keep concurrent runs apart. A parameterized test's name
  // contains a '/', as in "OrdersEntries/0", so the root can be two levels deep and
  // create_directories is needed.
  void SetUp() override {
    const char* base = std::getenv("TEST_TMPDIR");
    const fs::path parent = base != nullptr ? fs::path(base) : fs::temp_directory_path();
    root_ = parent / ("tovios-" + std::to_string(::getpid()) + "-" +
                      testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Links in the temporary path are resolved here, because the process's current directory reads
    // back resolved and is compared with root_. The folder must exist by now, or canonical throws.
    root_ = fs::canonical(root_);
    saved_ = fs::current_path();
  }
  void TearDown() override {
    // Leave the tree before deleting it: a test may have moved into it, and reading the current
    // directory in the next SetUp would fail if that folder were gone.
    fs::current_path(saved_);
    fs::remove_all(root_);
  }
  // The temporary stream closes at the end of the statement, so the file is on disk on return. It
  // does not create folders: the parent must exist already.
  void File(const std::string& name) { std::ofstream(root_ / name) << "x"; }
  void Folder(const std::string& name) { fs::create_directories(root_ / name); }
  // The standard tree: two files and a file in a folder, a '%' name and a
  // 100-character name, and a folder that sorts after the files only in
  // byte order.
  void StandardTree() {
    File("a.BIN");
    File("b.txt");
    File("100%.bin");
    File(kLongName);
    Folder("sub");
    // 'Z' (0x5A) comes before 'a' (0x61) in byte order but after "sub" when case is ignored, so
    // this name tells the two orders apart.
    Folder("Zeta");
    // Needs "sub" to exist. No expected list contains it, so a listing that went down into
    // subfolders would fail.
    File("sub/a.bin");
  }
  std::string Root() const { return Backslashed(root_.string()); }

  fs::path root_;
  fs::path saved_;
};

// The names are copied, so the result outlives ToviFreeDirectoryList. With a count of 0 the list
// is not touched and may be null.
std::vector<std::string> Names(TOVI_DIRECTORY_ENTRY* list, std::uint32_t count) {
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < count; ++i) names.emplace_back(list[i].Name);
  return names;
}

TEST_F(TempTree, EnumerationGivesDotsThenNamesAndRewinds) {
  File("one");
  Folder("Two");
  for (const std::string& path : {Root(), Root() + "\\"}) {
    TOVI_DIRECTORY* d = ToviOpenDirectory(path.c_str());
    ASSERT_NE(d, nullptr) << path;
    EXPECT_EQ(std::string(d->Pattern), path + (path.back() == '\\' ? "*" : "/*"));
    EXPECT_EQ(std::string(d->Path), path);
    EXPECT_EQ(d->Name, nullptr);
    EXPECT_EQ(d->Kind, TOVI_ENTRY_NONE);
    std::vector<std::pair<std::string, std::int32_t>> read;
    // Each read returns the same handle with Name and Kind overwritten, so the loop has to copy
    // both before it reads again.
    while (TOVI_DIRECTORY* entry = ToviReadDirectory(d)) {
      EXPECT_EQ(entry, d);
      read.emplace_back(entry->Name, entry->Kind);
    }
    // After the two dots the names come in byte order: 'T' (0x54) is below 'o' (0x6F), so "Two"
    // precedes "one".
    const std::vector<std::pair<std::string, std::int32_t>> expected = {
        {".", TOVI_ENTRY_DIRECTORY}, {"..", TOVI_ENTRY_DIRECTORY}, {"Two", TOVI_ENTRY_DIRECTORY},
        {"one", TOVI_ENTRY_FILE}};
    EXPECT_EQ(read, expected);
    EXPECT_EQ(ToviReadDirectory(d), nullptr);  // stays at the end
    // Rewinding works after the end was reached, and it brings back the dot entries too, not just
    // the names on disk.
    EXPECT_EQ(ToviRewindDirectory(d), OXA_SUCCESS);
    ASSERT_EQ(ToviReadDirectory(d), d);
    EXPECT_STREQ(d->Name, ".");
    ASSERT_EQ(ToviReadDirectory(d), d);
    EXPECT_STREQ(d->Name, "..");
    EXPECT_EQ(ToviCloseDirectory(d), OXA_SUCCESS);
  }
}

TEST_F(TempTree, EnumerationRefusals) {
  EXPECT_EQ(ToviOpenDirectory((Root() + "\\missing").c_str()), nullptr);
  EXPECT_EQ(ToviOpenDirectory(""), nullptr);
  EXPECT_EQ(ToviOpenDirectory(nullptr), nullptr);
  EXPECT_EQ(ToviReadDirectory(nullptr), nullptr);
  EXPECT_EQ(ToviCloseDirectory(nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(ToviRewindDirectory(nullptr), OXA_INVALID_PARAMETER);
  // The root lists no "." and "..".
  TOVI_DIRECTORY* d = ToviOpenDirectory("\\");
  ASSERT_NE(d, nullptr);
  // The number of entries depends on the machine, so the loop checks only that neither dot name
  // turns up.
  while (ToviReadDirectory(d) != nullptr) {
    EXPECT_STRNE(d->Name, ".");
    EXPECT_STRNE(d->Name, "..");
  }
  EXPECT_EQ(ToviCloseDirectory(d), OXA_SUCCESS);
}

// An empty pattern list is passed as a null pointer, which means no pattern test at all, not as an
// array holding only the terminator.
struct FilterCase {
  std::uint32_t kind;
  std::vector<const char*> patterns;  // null-terminated when used
  std::vector<std::string> names;     // in name order
};

class FilterCases : public TempTree, public testing::WithParamInterface<FilterCase> {};

TEST_P(FilterCases, AdmitsTheseEntries) {
  StandardTree();
  // A copy, because the parameter is const and the terminating null has to be appended to its
  // patterns.
  FilterCase c = GetParam();
  const char* const* patterns = nullptr;
  if (!c.patterns.empty()) {
    c.patterns.push_back(nullptr);
    patterns = c.patterns.data();
  }
  // A non-null start value: when nothing is admitted, the check for null below proves that the
  // call itself cleared the pointer.
  TOVI_DIRECTORY_ENTRY* list = reinterpret_cast<TOVI_DIRECTORY_ENTRY*>(1);
  const std::uint32_t count = ToviListDirectory(Root().c_str(), &list, c.kind, TOVI_SORT_BY_NAME, patterns);
  EXPECT_EQ(Names(list, count), c.names);
  if (count == 0) EXPECT_EQ(list, nullptr);
  // Also runs for the empty results, so the free call has to accept a null list with a count of 0.
  ToviFreeDirectoryList(list, count);
}

// One matching pattern is enough, and case is ignored: "*.bin" admits "a.BIN". With the plain
// kinds the patterns also apply to the dots, so "z*" on directories leaves only "Zeta". The kinds
// that add "." or ".." admit them whatever the patterns say: FILES_AND_PARENT with "*.bin" still
// gives "..". Kind 6 admits nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterCases,
    testing::Values(
        FilterCase{TOVI_FILTER_ALL, {}, {".", "..", "100%.bin", "a.BIN", "b.txt", kLongName, "sub", "Zeta"}},
        FilterCase{TOVI_FILTER_ALL, {"*.txt", "s*"}, {"b.txt", "sub"}},
        FilterCase{TOVI_FILTER_DIRECTORIES, {"*"}, {".", "..", "sub", "Zeta"}},
        FilterCase{TOVI_FILTER_DIRECTORIES, {"z*"}, {"Zeta"}},
        FilterCase{TOVI_FILTER_FILES, {"*.bin"}, {"100%.bin", "a.BIN", kLongName}},
        FilterCase{TOVI_FILTER_FILES, {"!*.txt"}, {"100%.bin", "a.BIN", kLongName}},
        FilterCase{TOVI_FILTER_FILES, {}, {"100%.bin", "a.BIN", "b.txt", kLongName}},
        FilterCase{TOVI_FILTER_FILES_AND_PARENT, {"*.bin"}, {"..", "100%.bin", "a.BIN", kLongName}},
        FilterCase{TOVI_FILTER_FILES_AND_SELF, {"*.bin"}, {".", "100%.bin", "a.BIN", kLongName}},
        FilterCase{TOVI_FILTER_FILES_AND_DOTS, {"*.txt"}, {".", "..", "b.txt"}},
        FilterCase{TOVI_FILTER_FILES, {"*.none"}, {}}, FilterCase{6, {}, {}}));

struct SortCase {
  std::uint32_t kind;
  std::vector<std::string> names;
};

class SortCases : public TempTree, public testing::WithParamInterface<SortCase> {};

TEST_P(SortCases, OrdersEntries) {
  StandardTree();
  TOVI_DIRECTORY_ENTRY* list = nullptr;
  const std::uint32_t count = ToviListDirectory(Root().c_str(), &list, TOVI_FILTER_ALL, GetParam().kind, nullptr);
  EXPECT_EQ(Names(list, count), GetParam().names);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Kind is checked after sorting because a sort that moved names without their kinds would
    // still pass the name check. In this tree only the two dot entries start with '.'.
    const bool folder = std::string(list[i].Name) == "sub" || std::string(list[i].Name) == "Zeta" ||
                        list[i].Name[0] == '.';
    EXPECT_EQ(list[i].Kind, folder ? TOVI_ENTRY_DIRECTORY : TOVI_ENTRY_FILE) << list[i].Name;
  }
  ToviFreeDirectoryList(list, count);
}

// Inside each group the entries stay in name order without regard to case. The PARENT_LAST kinds
// take only ".." out of the folder group and put it at the very end; "." stays with the folders.
INSTANTIATE_TEST_SUITE_P(
    Table, SortCases,
    testing::Values(
        SortCase{TOVI_SORT_DIRECTORIES_FIRST, {".", "..", "sub", "Zeta", "100%.bin", "a.BIN", "b.txt", kLongName}},
        SortCase{TOVI_SORT_FILES_FIRST, {"100%.bin", "a.BIN", "b.txt", kLongName, ".", "..", "sub", "Zeta"}},
        SortCase{TOVI_SORT_PARENT_LAST_DIRECTORIES_FIRST,
                 {".", "sub", "Zeta", "100%.bin", "a.BIN", "b.txt", kLongName, ".."}},
        SortCase{TOVI_SORT_PARENT_LAST_FILES_FIRST,
                 {"100%.bin", "a.BIN", "b.txt", kLongName, ".", "sub", "Zeta", ".."}},
        SortCase{TOVI_SORT_BY_NAME, {".", "..", "100%.bin", "a.BIN", "b.txt", kLongName, "sub", "Zeta"}}));

// Names of any length and bytes come back whole.
TEST_F(TempTree, ListsNamesWhole) {
  const std::string longest = std::string(251, 'L') + ".bin";  // 255, the most a name holds here
  // The first byte, 0xC9, is -55 as a signed character, below every letter. The "%d" would come
  // back changed if a name were ever used as a format string.
  const std::string highBytes = "\xC9\xCD\xBB%d.bin";
  File(longest);
  File(highBytes);
  TOVI_DIRECTORY_ENTRY* list = nullptr;
  // An upper-case pattern against lower-case extensions: matching in lists ignores case.
  const char* const patterns[] = {"*.BIN", nullptr};
  const std::uint32_t count = ToviListDirectory((Root() + "\\").c_str(), &list, TOVI_FILTER_FILES, TOVI_SORT_BY_NAME,
                                                patterns);
  // Bytes above 127 compare as negative characters: that name sorts first.
  EXPECT_EQ(Names(list, count), (std::vector<std::string>{highBytes, longest}));
  ToviFreeDirectoryList(list, count);
}

// A filter that admits fewer entries on the second pass than on the first.
std::int32_t AdmitFirstPassOnly(void* userData, const TOVI_DIRECTORY* entry) {
  // The counter lives in the caller, so it runs on across both passes. Calls 1 to 4 cover ".",
  // "..", "a" and "b" and admit them all; calls 5 to 8 admit only "b".
  int* calls = static_cast<int*>(userData);
  ++*calls;
  return *calls <= 4 || std::string(entry->Name) == "b" ? 1 : 0;
}

TEST_F(TempTree, ListWithCallbacks) {
  File("a");
  File("b");
  TOVI_DIRECTORY_ENTRY* list = reinterpret_cast<TOVI_DIRECTORY_ENTRY*>(1);
  int calls = 0;
  // No filter: nothing happens.
  EXPECT_EQ(ToviListDirectoryEx(Root().c_str(), &list, nullptr, nullptr, &calls), 0u);
  // The next call relies on this: the counter must still be 0, or the first pass would use up
  // fewer than four admissions.
  EXPECT_EQ(calls, 0);
  // Four admitted first (., .., a, b), one on the second pass: one entry.
  const std::uint32_t count = ToviListDirectoryEx(Root().c_str(), &list, AdmitFirstPassOnly, nullptr, &calls);
  // The returned count has to be that of the second pass. Returning the first pass's 4 would make
  // Names read three entries that were not filled.
  EXPECT_EQ(Names(list, count), std::vector<std::string>{"b"});
  ToviFreeDirectoryList(list, count);
  // A missing folder: an empty list.
  list = reinterpret_cast<TOVI_DIRECTORY_ENTRY*>(1);
  EXPECT_EQ(ToviListDirectory((Root() + "\\none").c_str(), &list, TOVI_FILTER_ALL, TOVI_SORT_BY_NAME, nullptr), 0u);
  EXPECT_EQ(list, nullptr);
}

TEST_F(TempTree, OpenOutOfMemoryGivesNull) {
  const std::string path = Root();
  const std::uint32_t sizes[] = {
      sizeof(TOVI_DIRECTORY),                          // the record
      static_cast<std::uint32_t>(path.size() + 1),     // the path's copy
      static_cast<std::uint32_t>(path.size() + 3),     // the pattern
  };
  for (const std::uint32_t size : sizes) {
    _OxaFailAllocationsOfSize(size, 0, 1);
    EXPECT_EQ(ToviOpenDirectory(path.c_str()), nullptr) << size;
    // A last argument of 0 switches the failure off again, so that it cannot reach the next size
    // or the final open.
    _OxaFailAllocationsOfSize(size, 0, 0);
  }
  TOVI_DIRECTORY* d = ToviOpenDirectory(path.c_str());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ToviCloseDirectory(d), OXA_SUCCESS);
}

// Without a compare callback (or with a sort kind that has none) the list
// keeps the enumeration's order.
TEST_F(TempTree, ListWithoutOrderKeepsEnumerationOrder) {
  StandardTree();
  TOVI_DIRECTORY_ENTRY* list = nullptr;
  // Sort kind 5 has no compare callback. The result is byte order after the dots, which puts
  // "Zeta" between "100%.bin" and "a.BIN".
  const std::uint32_t count = ToviListDirectory(Root().c_str(), &list, TOVI_FILTER_ALL, 5, nullptr);
  EXPECT_EQ(Names(list, count),
            (std::vector<std::string>{".", "..", "100%.bin", "Zeta", "a.BIN", "b.txt", kLongName, "sub"}));
  ToviFreeDirectoryList(list, count);
}

// Three names of three characters make every copied name exactly 4 bytes with its terminator, so
// size and skip together select one particular copy.
TEST_F(TempTree, ListOutOfMemoryGivesEmptyList) {
  File("abc");
  File("abd");
  File("abe");
  const char* const patterns[] = {"ab*", nullptr};
  struct Case {
    std::uint32_t size;  // the allocation that fails
    std::uint32_t skip;  // allocations of that size that succeed first
  };
  const Case cases[] = {
      {3 * sizeof(TOVI_DIRECTORY_ENTRY), 0},  // the array
      {4, 0},                                 // the first name
      {4, 2},                                 // the last name, after two were copied
  };
  for (const Case& c : cases) {
    _OxaFailAllocationsOfSize(c.size, c.skip, 1);
    TOVI_DIRECTORY_ENTRY* list = reinterpret_cast<TOVI_DIRECTORY_ENTRY*>(1);
    // The result is all or nothing: when the third name fails, the count is 0 and the list null,
    // although two names were already copied.
    EXPECT_EQ(ToviListDirectory(Root().c_str(), &list, TOVI_FILTER_FILES, TOVI_SORT_BY_NAME, patterns), 0u)
        << c.size << "/" << c.skip;
    EXPECT_EQ(list, nullptr);
    _OxaFailAllocationsOfSize(c.size, 0, 0);
  }
  TOVI_DIRECTORY_ENTRY* list = nullptr;
  const std::uint32_t count = ToviListDirectory(Root().c_str(), &list, TOVI_FILTER_FILES, TOVI_SORT_BY_NAME, patterns);
  EXPECT_EQ(Names(list, count), (std::vector<std::string>{"abc", "abd", "abe"}));
  ToviFreeDirectoryList(list, count);
}

TEST_F(TempTree, ChangeAndReadCurrentDirectory) {
  StandardTree();
  // The call edits the text in place, so it needs a writable buffer, not a literal or c_str().
  std::string path = Root() + "\\sub\\";
  EXPECT_EQ(ToviChangeDirectory(path.data()), OXA_SUCCESS);
  // Compared as C strings because the std::string keeps its old size; only a terminator was
  // written over the last '\'.
  EXPECT_STREQ(path.c_str(), (Root() + "\\sub").c_str());  // one trailing '\' dropped in place
  EXPECT_EQ(fs::current_path(), root_ / "sub");
  EXPECT_EQ(std::string(ToviGetCurrentDirectory()), Root() + "\\sub\\");
  std::string missing = Root() + "\\none";
  EXPECT_EQ(ToviChangeDirectory(missing.data()), OXA_INVALID_PARAMETER);
  // A failed change leaves the process where it was.
  EXPECT_EQ(fs::current_path(), root_ / "sub");
  EXPECT_EQ(ToviChangeDirectory(nullptr), OXA_INVALID_PARAMETER);
  // The root: one '\'.
  std::string top = "\\";
  EXPECT_EQ(ToviChangeDirectory(top.data()), OXA_SUCCESS);
  EXPECT_EQ(fs::current_path(), fs::path("/"));
  // The root is the exception to both rules above: its only '\' is neither dropped on the way in
  // nor doubled when read back.
  EXPECT_STREQ(ToviGetCurrentDirectory(), "\\");
}

// The result is an error flag: zero means the folder was made. An existing folder counts as a
// failure, and so does a missing parent, since only the last level is created.
TEST_F(TempTree, MakeDirectoryAnswersTrueOnFailure) {
  const std::string path = Root() + "\\made";
  EXPECT_FALSE(ToviMakeDirectory(path.c_str()));
  EXPECT_TRUE(fs::is_directory(root_ / "made"));
  EXPECT_TRUE(ToviMakeDirectory(path.c_str()));  // exists already
  EXPECT_TRUE(ToviMakeDirectory((Root() + "\\no\\such").c_str()));
}

TEST(NormalizeSlashes, TurnsEverySlash) {
  char text[] = "/a/b\\c/";
  _ToviNormalizeSlashes(text);
  EXPECT_STREQ(text, "\\a\\b\\c\\");
  // Null is accepted; returning at all is what is tested here.
  _ToviNormalizeSlashes(nullptr);
}

// A current directory of `length` characters: whole with its '\' while that
// fits the 1026-character buffer, else empty (never a cut path).
class LongCurrentDirectory : public TempTree, public testing::WithParamInterface<std::size_t> {};

TEST_P(LongCurrentDirectory, FitsOrReadsEmpty) {
  const std::size_t length = GetParam();
  fs::path deep = root_;
  // The value is unsigned, so the temporary root must not be longer than the requested length.
  std::size_t remaining = length - deep.string().size();  // each part takes a '/' and its name
  while (remaining > 0) {
    ASSERT_GE(remaining, 2u);
    // Parts stay at 200 characters or fewer, well under the 255 a single name may have.
    std::size_t part = remaining <= 201 ? remaining - 1 : 200;
    // A leftover of 1 could hold a '/' but no name. With 202 remaining, a part of 200 would leave
    // 1, so 199 is used and the 2 left become "/d".
    if (remaining - (part + 1) == 1) --part;  // leave room for one more part
    deep /= std::string(part, 'd');
    remaining -= part + 1;
  }
  ASSERT_EQ(deep.string().size(), length);
  fs::create_directories(deep);
  std::string path = Backslashed(deep.string());
  ASSERT_EQ(ToviChangeDirectory(path.data()), OXA_SUCCESS);
  const std::string current = ToviGetCurrentDirectory();
  // One place is for the added '\' and one for the terminator. Length 1024 needs 1026 characters
  // and just fits; 1025 needs 1027 and reads as empty.
  if (length + 1 < TOVI_CURRENT_DIRECTORY_SIZE) {
    EXPECT_EQ(current, path + "\\");
  } else {
    EXPECT_EQ(current, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongCurrentDirectory, testing::Values(1024, 1025, 1026, 1100));

}  // namespace tovios_i_directory_test
