// Machine folders: BAR placement and overlaps, folders that cannot be used,
// lazy NVM images, saves that fail, stale temporary files, and the two
// programs (torq-machine, wickmor) on such folders.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A temporary folder that is removed with its contents at the end of the scope, also when a failed
// ASSERT returns early. Pass it by reference: a copy would remove the same folder when it ends.
class Folder {
 public:
  Folder() : path_(sim::MakeTempDirectory("torq-folder-")) {}
  ~Folder() {
    std::error_code ec;
    // Some tests take away the folder's write permission, and an ordinary user could then not
    // delete the entries in it. Errors go into ec because an exception must not leave a
    // destructor.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Replaces the whole content but keeps an existing file's inode and mode. The stream closes within
// the statement, so the text is on disk on return.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A missing file and an empty one both read as an empty string; use fs::exists where the
// difference matters.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names only, without descending into subfolders. The set sorts them, so listings compare equal
// whatever order the directory gives.
std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The default machine with a second 40G adapter made as the README says:
// its entry copied, with another bus, MAC and image file.
json TwoAdapters() {
  json d = sim::DefaultMachineDescription();
  // Has to be a copy: through a reference the lines below would change the first adapter, and
  // push_back could leave the reference dangling.
  json second = d["pci"]["functions"][1];
  second["name"] = "fjelk1";
  second["bus"] = 25;
  second["model"]["mac"] = "02 1f 5a 40 00 19";
  second["nvm"]["file"] = "fjelk1.nvm";
  d["pci"]["functions"].push_back(second);
  return d;
}

// Builds a machine from the JSON value alone. The folder named does not exist, which is no
// obstacle here because kDescribe neither locks the folder nor writes to it. Returns null with the
// reason in error when the description is refused.
std::unique_ptr<sim::Machine> Describe(const json& d, std::string* error) {
  return sim::BuildMachine(d, "/nonexistent-torq-folder", "machine.json", error, sim::LoadPurpose::kDescribe);
}

struct Window {
  std::uint64_t base, size;
  bool io;
  std::string owner;
};

// Collects the windows in the order of the functions and, within one, of its own list, so two
// machines can be compared by position. Windows with a negative index carry no BAR number and are
// left out.
std::vector<Window> WindowsOf(sim::Machine& m) {
  std::vector<Window> out;
  for (auto& f : m.functions)
    for (const sim::BarWindow& w : f->Windows())
      if (w.index >= 0) out.push_back({w.base, w.size, w.kind == sim::BarDescription::Kind::kIo, f->name});
  return out;
}

// --- BAR placement ---

TEST(BarPlacement, CopiedAdapterEntryGetsItsOwnWindowsAndMovesNoneOfTheOthers) {
  std::string error;
  auto one = Describe(sim::DefaultMachineDescription(), &error);
  ASSERT_NE(one, nullptr) << error;
  auto two = Describe(TwoAdapters(), &error);
  ASSERT_NE(two, nullptr) << error;
  const std::vector<Window> before = WindowsOf(*one);
  const std::vector<Window> after = WindowsOf(*two);
  // The copied adapter brings two windows. It is the last function, so its windows come last and
  // the earlier positions in both lists belong to the same BARs.
  ASSERT_EQ(after.size(), before.size() + 2);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].base, before[i].base) << after[i].owner;
  for (std::size_t i = 0; i < after.size(); ++i) {
    const Window& a = after[i];
    // A BAR's base must be a multiple of its size, as PCI decodes addresses that way: 0x80120000
    // suits a size of 0x20000, 0x80110000 does not.
    EXPECT_EQ(a.base % a.size, 0u) << a.owner;
    // The end is exclusive and may equal 4 GB: a 128 KB window at 0xFFFE0000 ends at exactly
    // 0x100000000 and passes.
    if (!a.io) EXPECT_LE(a.base + a.size, 0x100000000ull) << a.owner << ": the tools use BARs below 4 GB only";
    for (std::size_t j = 0; j < i; ++j) {
      const Window& b = after[j];
      // I/O ports and memory are separate address spaces, so only windows of one kind can collide.
      // Ends are exclusive: 0x1000 with size 0x20 ends at 0x1020, where the next window may begin.
      EXPECT_FALSE(a.io == b.io && a.base < b.base + b.size && b.base < a.base + a.size)
          << a.owner << " overlaps " << b.owner;
    }
  }
  // Placed BARs keep clear of the ECAM window.
  for (const Window& w : after)
    if (!w.io && w.owner.rfind("fjelk", 0) == 0) EXPECT_FALSE(w.base < 0xF0000000ull && w.base + w.size > 0xE0000000ull);
}

TEST(BarPlacement, PlacesAroundRamRegionsAndFixedBars) {
  json d = sim::DefaultDescription();
  // RAM from 0x80000000 with 1 MB ends at 0x80100000, which is also a multiple of 128 KB, so the
  // first placed BAR can start right there.
  d["memory"] = json::array({{{"base", "0x80000000"}, {"size", "0x100000"}}});
  json f = d["pci"]["functions"][0];
  f["name"] = "second";
  f["bus"] = 2;
  f.erase("nvm");
  // A BAR without a base is placed by the loader. If the copies kept their bases they would claim
  // the addresses of function 0 and be refused as overlapping.
  for (json& bar : f["bars"]) bar.erase("base");
  d["pci"]["functions"].push_back(f);
  json g = f;
  g["name"] = "third";
  g["bus"] = 3;
  d["pci"]["functions"].push_back(g);
  std::string error;
  auto m = Describe(d, &error);
  ASSERT_NE(m, nullptr) << error;
  // 128 KB memory BARs: past the 1 MB RAM region, one after the other; the
  // 32-byte I/O BARs from 0x1000 on.
  EXPECT_EQ(m->functions[1]->Windows()[0].base, 0x80100000u);
  // One 128 KB BAR further on: 0x80100000 + 0x20000. The I/O BARs below step the same way, 0x1000
  // + 0x20 = 0x1020.
  EXPECT_EQ(m->functions[2]->Windows()[0].base, 0x80120000u);
  EXPECT_EQ(m->functions[1]->Windows()[2].base, 0x1000u);
  EXPECT_EQ(m->functions[2]->Windows()[2].base, 0x1020u);
  EXPECT_EQ(m->functions[0]->Windows()[0].base, 0xF0000000u);  // given bases stay
}

TEST(BarPlacement, NoRoomIsRefused) {
  json d = sim::DefaultDescription();
  // Below 4 GB a 2 GB BAR can be aligned only at 0 or 0x80000000. The upper place would cover the
  // ECAM window from 0xE0000000, and the refusal expected here means that the lower one is not
  // offered either.
  d["pci"]["functions"][0]["bars"][0] = {{"index", 0}, {"kind", "memory32"}, {"size", "0x80000000"}};
  std::string error;
  EXPECT_EQ(Describe(d, &error), nullptr);
  EXPECT_NE(error.find("field 'pci.functions[0].bars': no free memory space left for BAR 0 of generic0"),
            std::string::npos)
      << error;
}

struct OverlapCase {
  const char* name;
  const char* kind;
  const char* first_base;
  const char* second_base;
  const char* size;
  bool refused;
};

class BarOverlap : public testing::TestWithParam<OverlapCase> {};

TEST_P(BarOverlap, RefusedWithOneMessageNamingBothFunctions) {
  const OverlapCase& c = GetParam();
  json d = sim::DefaultDescription();
  json& first = d["pci"]["functions"][0];
  // One BAR replaces whatever the default function had, so no other window can cause or hide an
  // overlap. The second function is copied after this and differs in its base, with kind and size
  // the same.
  first["bars"] = json::array({{{"index", 0}, {"kind", c.kind}, {"base", c.first_base}, {"size", c.size}}});
  json second = first;
  second["name"] = "adapter2";
  second["bus"] = 7;
  second.erase("nvm");
  second["bars"][0]["base"] = c.second_base;
  d["pci"]["functions"].push_back(second);
  std::string error;
  auto m = Describe(d, &error);
  // Cases that do not overlap must load; they keep the check from refusing neighbours.
  if (!c.refused) {
    EXPECT_NE(m, nullptr) << error;
    return;
  }
  EXPECT_EQ(m, nullptr);
  // The field points at the later function, the one that came into conflict, and the text names
  // the earlier one as the owner of the range.
  EXPECT_NE(error.find("field 'pci.functions[1].bars': BAR 0 of adapter2"), std::string::npos) << error;
  EXPECT_NE(error.find("overlaps BAR 0 of generic0"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

// The size counts for both BARs of a case. In Adjacent the first covers 0xD0000000-0xD000FFFF and
// the second starts at 0xD0010000, so they touch without sharing a byte; in AdjacentIo 0xE000 +
// 0x20 = 0xE020 does the same for ports. BARs of different sizes are left to the test that
// follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, BarOverlap,
    testing::Values(OverlapCase{"SameMemoryBase", "memory64", "0xD0000000", "0xD0000000", "0x1000000", true},
                    OverlapCase{"SmallInsideLarge", "memory32", "0xD0000000", "0xD0FF0000", "0x10000", false},
                    OverlapCase{"Adjacent", "memory32", "0xD0000000", "0xD0010000", "0x10000", false},
                    OverlapCase{"LastByteShared", "memory32", "0xD0000000", "0xD0000000", "0x10", true},
                    OverlapCase{"SameIoPorts", "io", "0xE000", "0xE000", "0x20", true},
                    OverlapCase{"AdjacentIo", "io", "0xE000", "0xE020", "0x20", false}),
    [](const testing::TestParamInfo<OverlapCase>& info) { return info.param.name; });

TEST(BarOverlap, SmallBarInsideALargeOneIsRefused) {
  json d = sim::DefaultDescription();
  json second = d["pci"]["functions"][0];
  second["name"] = "inside";
  second["bus"] = 9;
  second.erase("nvm");
  // Lies wholly within the 128 KB BAR of generic0. The message gives inclusive ends: 0xF0010000 +
  // 0x1000 - 1 = 0xF0010FFF.
  second["bars"] = json::array({{{"index", 0}, {"kind", "memory32"}, {"base", "0xF0010000"}, {"size", "0x1000"}}});
  d["pci"]["functions"].push_back(second);
  std::string error;
  EXPECT_EQ(Describe(d, &error), nullptr);
  EXPECT_NE(error.find("BAR 0 of inside (memory 0xF0010000-0xF0010FFF) overlaps BAR 0 of generic0 "
                       "(memory 0xF0000000-0xF001FFFF)"),
            std::string::npos)
      << error;
}

// --- Folders that cannot be used ---

struct FolderCase {
  const char* name;
  // A plain function pointer, to which a lambda without captures converts. It returns void, so
  // ASSERT macros can be used inside.
  void (*make)(const fs::path& dir);
  const char* message;  // part of the one-line message
};

void WriteDefault(const fs::path& dir) {
  std::string error;
  ASSERT_TRUE(sim::WriteDescription(dir, sim::DefaultDescription(), &error)) << error;
}

// The order matters: the test of the two programs picks entries 1, 3 and 7 by position, so add new
// cases at the end. The FIFO case would hang a loader that simply opened the file for reading, as
// nothing ever writes to it. The binary case gives its length of 4 because the text contains a
// zero byte.
const FolderCase kUnusableFolders[] = {
    {"MachineJsonMissing", [](const fs::path&) {}, "machine.json: cannot be read: No such file or directory"},
    {"MachineJsonIsADirectory", [](const fs::path& d) { fs::create_directory(d / "machine.json"); },
     "machine.json: cannot be read: not a regular file"},
    {"MachineJsonIsAFifo", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "machine.json").c_str(), 0600), 0); },
     "machine.json: cannot be read: not a regular file"},
    {"MachineJsonMalformed", [](const fs::path& d) { WriteText(d / "machine.json", "{\"pci\": [1,"); },
     "machine.json: not valid JSON"},
    {"MachineJsonNotAnObject", [](const fs::path& d) { WriteText(d / "machine.json", "[1]"); },
     "field '(top)': expected an object"},
    {"MachineJsonBinary", [](const fs::path& d) { WriteText(d / "machine.json", std::string("\xff\xfe\0{", 4)); },
     "machine.json: not valid JSON"},
    {"FolderIsAFile", [](const fs::path&) {}, "cannot be read: Not a directory"},
    {"ImageIsADirectory",
     [](const fs::path& d) {
       WriteDefault(d);
       fs::create_directory(d / "generic0.nvm");
     },
     "field 'pci.functions[0].nvm.file': NVM image"},
    {"ImageOfAnotherSize",
     [](const fs::path& d) {
       WriteDefault(d);
       WriteText(d / "generic0.nvm", "abc");
     },
     "holds 3 bytes, expected 4096"},
};

class UnusableFolder : public testing::TestWithParam<FolderCase> {
 protected:
  // The machine folder of the case: "FolderIsAFile" names a plain file.
  fs::path MachineDir(const Folder& folder) {
    // Turned into a std::string because comparing two char pointers would compare addresses. The
    // make function of this case does nothing, so the plain file is created here.
    if (std::string(GetParam().name) == "FolderIsAFile") {
      WriteText(folder.path() / "plain", "x");
      return folder.path() / "plain";
    }
    GetParam().make(folder.path());
    return folder.path();
  }
};

TEST_P(UnusableFolder, LoaderGivesOneLineNamingTheFile) {
  Folder folder;
  const fs::path dir = MachineDir(folder);
  std::string error;
  EXPECT_EQ(sim::LoadMachine(dir, &error), nullptr);
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
  // The path of the folder must appear as well, so that a user with several machines can tell
  // which one is meant.
  EXPECT_NE(error.find(dir.string()), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableFolder, testing::ValuesIn(kUnusableFolders),
                         [](const testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

// --- The programs ---

struct ProgramRun {
  // Stays -1 unless the shell that runs the program ended by exiting.
  int exit_code = -1;
  std::string out, err;
};

// Runs a program of the build with its own state folder; standard output
// goes to output when one is named.
ProgramRun Program(const std::string& name, const std::string& arguments, const std::string& environment = "",
            const std::string& output = "") {
  // The command goes through the shell. Paths are put in single quotes here, while arguments and
  // environment are inserted as they are, so callers must quote what they put into them.
  const fs::path program = fs::path(TORQ_BINARY_DIR) / name;
  const fs::path scratch = sim::MakeTempDirectory("torq-run-");
  const std::string launcher = TORQ_TOOL_LAUNCHER;
  // The caller's assignments come after the default XDG_STATE_HOME, and env lets the later one
  // win, so a test can name a state folder of its own. A launcher, when the build defines one, is
  // put before the program.
  const std::string command = "env -u TORQ_DEBUG_LOG XDG_STATE_HOME='" + scratch.string() + "' " + environment + " " +
                              (launcher.empty() ? "" : "'" + launcher + "' ") + "'" + program.string() + "' " +
                              arguments + " >'" + (output.empty() ? (scratch / "out").string() : output) + "' 2>'" +
                              (scratch / "err").string() + "'";
  ProgramRun r;
  const int status = std::system(command.c_str());
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // When output names another target, scratch/out is never created and out is returned empty.
  r.out = ReadText(scratch / "out");
  r.err = ReadText(scratch / "err");
  fs::remove_all(scratch);
  return r;
}

// Every kind of unusable folder ends both programs with the loader's
// message and exit code 3.
TEST(UnusableFolderPrograms, BothProgramsExitWith3AndTheLoadersMessage) {
  // The entries are a directory in place of machine.json, malformed JSON and a directory in place
  // of the image. Their make functions do all the work, unlike FolderIsAFile, which needs the
  // fixture's MachineDir.
  for (const FolderCase& c : {kUnusableFolders[1], kUnusableFolders[3], kUnusableFolders[7]}) {
    Folder folder;
    c.make(folder.path());
    const ProgramRun show = Program("torq-machine", "show --dir '" + folder.path().string() + "'");
    EXPECT_EQ(show.exit_code, 3) << c.name << show.err;
    // Position 0 means that torq-machine prints nothing ahead of the message; for wickmor, which
    // gets the folder through the variable, the message may stand anywhere.
    EXPECT_EQ(show.err.rfind("torq-machine: machine description ", 0), 0u) << c.name << show.err;
    EXPECT_NE(show.err.find(c.message), std::string::npos) << c.name << show.err;
    const ProgramRun wickmor = Program("wickmor", "/DEVICES", "TORQ_SIM_MACHINE='" + folder.path().string() + "'");
    EXPECT_EQ(wickmor.exit_code, 3) << c.name << wickmor.err;
    EXPECT_NE(wickmor.err.find("torq: machine description "), std::string::npos) << c.name << wickmor.err;
    EXPECT_NE(wickmor.err.find(c.message), std::string::npos) << c.name << wickmor.err;
  }
}

TEST(TorqMachine, ShowWritesNothingAndCreateKeepsAnExistingMachine) {
  Folder folder;
  // Not there yet, so create has to make the folder as well as the file.
  const fs::path dir = folder.path() / "m";
  const ProgramRun create = Program("torq-machine", "create --dir '" + dir.string() + "'");
  ASSERT_EQ(create.exit_code, 0) << create.err;
  EXPECT_EQ(create.out, "machine: " + dir.string() + "\n");
  const std::set<std::string> files = Listing(dir);
  // No image file is expected yet. The listing is also the baseline for the check that show adds
  // nothing.
  EXPECT_EQ(files, std::set<std::string>{"machine.json"});

  const ProgramRun show = Program("torq-machine", "show --dir '" + dir.string() + "'");
  EXPECT_EQ(show.exit_code, 0) << show.err;
  EXPECT_NE(show.out.find("pci 0000:18:00.0 fjelk0 vendor 1f5a device 4a01\n  bar 0 memory64 base 0x80000000"),
            std::string::npos)
      << show.out;
  // The size comes from the description, 4194304 bytes being 4 MB; the listing above has shown
  // that the image file itself does not exist.
  EXPECT_NE(show.out.find("nvm " + (dir / "fjelk0.nvm").string() + " (4194304 bytes)"), std::string::npos);
  EXPECT_EQ(Listing(dir), files) << "show wrote into the folder it describes";

  // create on an existing machine keeps it; on a broken one it says so.
  WriteText(dir / "machine.json", sim::DefaultDescription().dump());
  // The file now holds a description in a different form from the one create wrote, so an unwanted
  // overwrite would change the text compared below.
  const std::string kept = ReadText(dir / "machine.json");
  const ProgramRun again = Program("torq-machine", "create --dir '" + dir.string() + "'");
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "machine: " + dir.string() + " (kept: a machine is there already)\n");
  EXPECT_EQ(ReadText(dir / "machine.json"), kept);
  WriteText(dir / "machine.json", "{");
  const ProgramRun broken = Program("torq-machine", "create --dir '" + dir.string() + "'");
  EXPECT_EQ(broken.exit_code, 3);
  EXPECT_NE(broken.err.find("not valid JSON"), std::string::npos) << broken.err;
  EXPECT_EQ(Program("torq-machine", "list").exit_code, 2);
}

// Command lines torq-machine refuses with its usage text (exit 2), touching
// no machine: not the default one (an empty --dir, as an unset variable
// gives, must not mean it) and none of two folders named.
struct RefusedMachineLine {
  const char* name;
  const char* arguments;  // %A and %B: two machine folders
  const char* reason;     // the line before the usage text; empty: none
};
// GoogleTest finds PrintTo by argument-dependent lookup and shows the case by name; without it a
// failure would print the bytes of the struct.
void PrintTo(const RefusedMachineLine& c, std::ostream* os) { *os << c.name; }

class TorqMachineRefuses : public testing::TestWithParam<RefusedMachineLine> {};

TEST_P(TorqMachineRefuses, UsageAndNoMachineTouched) {
  const RefusedMachineLine& c = GetParam();
  Folder folder;
  const fs::path state = folder.path() / "state";
  const fs::path default_machine = state / "torq" / "default-machine";  // where XDG_STATE_HOME puts it
  const fs::path a = folder.path() / "a";
  const fs::path b = folder.path() / "b";
  std::string error;
  // Machines that differ from the built-in one, each with an NVM image that
  // a reset would remove.
  for (const fs::path& dir : {default_machine, a}) {
    ASSERT_TRUE(sim::WriteDescription(dir, sim::DefaultDescription(), &error)) << error;
    WriteText(dir / "fjelk0.nvm", "image");
  }
  // Both machines were written from the same description, so the text of one serves to check both.
  const std::string description = ReadText(a / "machine.json");
  std::string arguments = c.arguments;
  // Replaces the first occurrence of each two-character mark with the path in shell quotes. A line
  // that used a mark twice would keep the second one.
  for (const auto& [mark, path] : {std::pair{"%A", a}, std::pair{"%B", b}}) {
    const std::size_t at = arguments.find(mark);
    if (at != std::string::npos) arguments.replace(at, 2, "'" + path.string() + "'");
  }
  // The empty variable makes the default machine the one a wrongly accepted line would touch. The
  // second XDG_STATE_HOME overrides the one Program sets and leads to the default machine prepared
  // above, where damage would show.
  const ProgramRun run =
      Program("torq-machine", arguments, "TORQ_SIM_MACHINE= XDG_STATE_HOME='" + state.string() + "'");
  EXPECT_EQ(run.exit_code, 2) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string(c.reason) + "usage: torq-machine create|show|reset [--dir DIRECTORY]\n");
  for (const fs::path& dir : {default_machine, a}) {
    EXPECT_EQ(ReadText(dir / "machine.json"), description) << dir;
    EXPECT_EQ(Listing(dir), (std::set<std::string>{"fjelk0.nvm", "machine.json"})) << dir;
  }
  EXPECT_FALSE(fs::exists(b));
}

// In the two cases with two folders, the first one named is the one where acting too early would
// show: reset names %A, which has an image to lose, and create names %B, which does not exist.
INSTANTIATE_TEST_SUITE_P(
    Lines, TorqMachineRefuses,
    testing::Values(
        RefusedMachineLine{"ResetEmptyDir", "reset --dir ''", "torq-machine: --dir with an empty directory name\n"},
        RefusedMachineLine{"CreateEmptyDir", "create --dir ''", "torq-machine: --dir with an empty directory name\n"},
        RefusedMachineLine{"ResetTwoDirs", "reset --dir %A --dir %B", "torq-machine: --dir given more than once\n"},
        RefusedMachineLine{"CreateTwoDirs", "create --dir %B --dir %A", "torq-machine: --dir given more than once\n"},
        RefusedMachineLine{"NoCommand", "", ""},
        RefusedMachineLine{"DirWithoutName", "reset --dir", ""},
        RefusedMachineLine{"UnknownCommand", "list --dir %A", ""}),
    [](const testing::TestParamInfo<RefusedMachineLine>& info) { return info.param.name; });

// Without --dir the machine is the one the variable names, else (unset or
// empty) the default machine of the state folder.
TEST(TorqMachine, WithoutDirTheVariablesMachineOrTheDefaultOne) {
  Folder folder;
  const fs::path state = folder.path() / "state";
  const fs::path named = folder.path() / "named";
  const std::string home = "XDG_STATE_HOME='" + state.string() + "'";
  // Both variables are set, and the output must name the folder of TORQ_SIM_MACHINE. The second
  // call empties that variable and keeps the state folder, which then decides.
  const ProgramRun create = Program("torq-machine", "create", home + " TORQ_SIM_MACHINE='" + named.string() + "'");
  EXPECT_EQ(create.exit_code, 0) << create.err;
  EXPECT_EQ(create.out, "machine: " + named.string() + "\n");
  EXPECT_TRUE(fs::exists(named / "machine.json"));
  const fs::path default_machine = state / "torq" / "default-machine";
  const ProgramRun fallback = Program("torq-machine", "create", home + " TORQ_SIM_MACHINE=");
  EXPECT_EQ(fallback.exit_code, 0) << fallback.err;
  EXPECT_EQ(fallback.out, "machine: " + default_machine.string() + "\n");
  EXPECT_TRUE(fs::exists(default_machine / "machine.json"));
}

// Output that cannot be written fails the run with 3 and says so, as the
// tools do; what the command does is done all the same.
struct FullOutputCase {
  const char* name;
  const char* command;
  bool existing;  // a machine is in the folder beforehand
};
void PrintTo(const FullOutputCase& c, std::ostream* os) { *os << c.name; }

class TorqMachineFullOutput : public testing::TestWithParam<FullOutputCase> {};

TEST_P(TorqMachineFullOutput, WriteErrorAndExit3) {
  const FullOutputCase& c = GetParam();
  Folder folder;
  const fs::path dir = folder.path() / "m";
  std::string error;
  // CreateNew starts with no folder, so finding machine.json at the end proves that create did its
  // work although its output was lost.
  if (c.existing) ASSERT_TRUE(sim::WriteDescription(dir, sim::DefaultDescription(), &error)) << error;
  const ProgramRun run =
      Program("torq-machine", std::string(c.command) + " --dir '" + dir.string() + "'", "", "/dev/full");
  EXPECT_EQ(run.exit_code, 3) << run.err;
  EXPECT_EQ(run.err, "torq-machine: write error: No space left on device\n");
  EXPECT_TRUE(fs::exists(dir / "machine.json"));
}

INSTANTIATE_TEST_SUITE_P(Commands, TorqMachineFullOutput,
                         testing::Values(FullOutputCase{"Show", "show", true},
                                         FullOutputCase{"CreateNew", "create", false},
                                         FullOutputCase{"CreateKept", "create", true},
                                         FullOutputCase{"Reset", "reset", true}),
                         [](const testing::TestParamInfo<FullOutputCase>& info) { return info.param.name; });

// A run that must save (the first run writes the adapter's factory image)
// on a folder that cannot take the file: the save failure is reported with
// the file and the reason, and the run ends with 3. The folder is made
// "full" with a file size limit, which holds for every user.
TEST(SaveFailure, WickmorReportsTheImageAndExitsWith3) {
  Folder folder;
  std::string error;
  ASSERT_TRUE(sim::WriteDescription(folder.path(), sim::DefaultMachineDescription(), &error)) << error;
  const std::string program = (fs::path(TORQ_BINARY_DIR) / "wickmor").string();
  const std::string launcher = TORQ_TOOL_LAUNCHER;
  // The limit of 1024 blocks, 1 MB in bash, is below the adapter's 4 MB image but ample for out
  // and err. Going over it normally kills the process with SIGXFSZ; the trap ignores the signal,
  // exec passes that on, and the write fails with EFBIG, "File too large", instead.
  const std::string command = "cd '" + folder.path().string() + "' && env -u TORQ_DEBUG_LOG TORQ_SIM_MACHINE='" +
                              folder.path().string() + "' bash -c \"trap '' XFSZ; ulimit -f 1024; exec " +
                              (launcher.empty() ? "" : "'" + launcher + "' ") + "'" + program +
                              "' /DEVICES\" >out 2>err";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  const std::string err = ReadText(folder.path() / "err");
  EXPECT_NE(err.find("torq: cannot save " + (folder.path() / "fjelk0.nvm").string() + ": cannot write "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("File too large"), std::string::npos) << err;
  // The listing of the devices must arrive even though the save fails.
  EXPECT_NE(ReadText(folder.path() / "out").find("1F5A-4A01 021F5A400018 YES"), std::string::npos);
  // A new image is built in a temporary file, so a failed save must leave neither a partial image
  // nor, as checked next, the temporary file.
  EXPECT_FALSE(fs::exists(folder.path() / "fjelk0.nvm"));
  for (const std::string& name : Listing(folder.path()))
    EXPECT_EQ(name.find(".tmp."), std::string::npos) << name << " left behind";
}

TEST(OutputFailure, WickmorOnAFullDeviceSaysWriteErrorAndFails) {
  Folder folder;
  std::string error;
  ASSERT_TRUE(sim::WriteDescription(folder.path(), sim::DefaultMachineDescription(), &error)) << error;
  const std::string machine = "TORQ_SIM_MACHINE='" + folder.path().string() + "'";
  // The first run writes the factory image; its output arrives.
  const ProgramRun fine = Program("wickmor", "/DEVICES", machine);
  EXPECT_EQ(fine.exit_code, 0) << fine.err;
  EXPECT_EQ(fine.err.find("write error"), std::string::npos);
  const ProgramRun full = Program("wickmor", "/DEVICES", machine, "/dev/full");
  // The image was saved by the first run, so the lost output is the only thing left to fail this
  // one.
  EXPECT_EQ(full.exit_code, 3);
  EXPECT_NE(full.err.find("wickmor: write error"), std::string::npos) << full.err;
  // A failure code of the run itself is kept.
  const ProgramRun bad = Program("wickmor", "/BOGUS", machine, "/dev/full");
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("wickmor: write error"), std::string::npos) << bad.err;
}

// --- NVM images ---

std::string Pattern(std::size_t size) {
  // Each 4096-byte block repeats the steps of 7 but starts one higher than the block before: byte
  // 0 is 0, and byte 4096 is 28672 + 1, which is 1 modulo 256. Data taken from the wrong block
  // therefore does not match.
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 12));
  return bytes;
}

json WithImages(std::size_t size) {
  json d = sim::DefaultDescription();
  d["pci"]["functions"][0]["nvm"] = {{"file", "a.nvm"}, {"size", size}};
  json second = d["pci"]["functions"][0];
  second["name"] = "second";
  second["bus"] = 2;
  second["nvm"]["file"] = "b.nvm";
  // The copy needs windows of its own, so its bases are dropped and the loader places it.
  for (json& bar : second["bars"]) bar.erase("base");
  d["pci"]["functions"].push_back(second);
  return d;
}

TEST(LazyNvm, LoadingReadsNothingAndAReadTouchesOnePiece) {
  constexpr std::size_t kSize = 1u << 20;
  Folder folder;
  std::string error;
  ASSERT_TRUE(sim::WriteDescription(folder.path(), WithImages(kSize), &error));
  const std::string pattern = Pattern(kSize);
  WriteText(folder.path() / "a.nvm", pattern);
  WriteText(folder.path() / "b.nvm", pattern);
  auto m = sim::LoadMachine(folder.path(), &error);
  ASSERT_NE(m, nullptr) << error;
  sim::NvmImage& a = *m->functions[0]->nvm;
  sim::NvmImage& b = *m->functions[1]->nvm;
  EXPECT_EQ(a.loaded_bytes(), 0u);
  EXPECT_EQ(b.loaded_bytes(), 0u);
  // A read across a piece boundary gives the file's bytes and loads two pieces.
  std::string got(100, '\0');
  // Starts 50 bytes before the end of the third piece, so the 100 bytes take 50 from it and 50
  // from the fourth.
  const std::size_t at = 3 * sim::NvmImage::kPieceSize - 50;
  a.Read(at, got.data(), got.size());
  EXPECT_EQ(got, pattern.substr(at, 100));
  EXPECT_EQ(a.loaded_bytes(), 2 * sim::NvmImage::kPieceSize);
  EXPECT_EQ(b.Read8(kSize - 1), static_cast<std::uint8_t>(pattern[kSize - 1]));
  EXPECT_EQ(b.loaded_bytes(), sim::NvmImage::kPieceSize);
  // Past the end: 0xFF, and nothing more is read.
  std::uint8_t tail[4];
  // Two bytes are inside the image and two beyond it. The last piece was loaded by Read8 just
  // before, so the count stays at one piece.
  b.Read(kSize - 2, tail, 4);
  EXPECT_EQ(tail[2], 0xFF);
  EXPECT_EQ(tail[3], 0xFF);
  EXPECT_EQ(b.loaded_bytes(), sim::NvmImage::kPieceSize);
}

TEST(LazyNvm, WritingAPartlyReadImageKeepsTheBytesNeverRead) {
  constexpr std::size_t kSize = 5 * sim::NvmImage::kPieceSize + 100;  // a short last piece
  Folder folder;
  const std::string pattern = Pattern(kSize);
  WriteText(folder.path() / "x.nvm", pattern);
  std::string error;
  auto image = sim::NvmImage::Open(folder.path() / "x.nvm", kSize, 0xFF, &error);
  ASSERT_NE(image, nullptr) << error;
  const std::uint8_t same = static_cast<std::uint8_t>(pattern[10]);
  image->Write(10, &same, 1);
  EXPECT_FALSE(image->dirty()) << "writing the bytes already there changes nothing";
  // The inode number is taken before the changes: a save through a new file and a rename would
  // give the path another inode.
  struct stat before {};
  ASSERT_EQ(::stat((folder.path() / "x.nvm").c_str(), &before), 0);
  const std::string change = "CHANGED";
  // Seven bytes across a boundary, three in the second piece and four in the third, so both must
  // be loaded before they change.
  image->Write(2 * sim::NvmImage::kPieceSize - 3, change.data(), change.size());
  image->Write(kSize - 2, change.data(), change.size());  // cut at the end
  // Each write is in the file at once, written in place (the same file).
  EXPECT_FALSE(image->dirty());
  std::string expected = pattern;
  expected.replace(2 * sim::NvmImage::kPieceSize - 3, change.size(), change);
  // Only the first two characters, CH, fit before the end; the file must not grow.
  expected.replace(kSize - 2, 2, change.substr(0, 2));
  EXPECT_EQ(ReadText(folder.path() / "x.nvm"), expected);
  struct stat after {};
  ASSERT_EQ(::stat((folder.path() / "x.nvm").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // With nothing left to save, Flush succeeds and must leave the file as it is.
  ASSERT_TRUE(image->Flush(&error)) << error;
  EXPECT_EQ(ReadText(folder.path() / "x.nvm"), expected);
  EXPECT_EQ(Listing(folder.path()), std::set<std::string>{"x.nvm"});
  // A missing image starts as its fill; reading it creates nothing, its
  // first write creates it whole.
  auto fresh = sim::NvmImage::Open(folder.path() / "y.nvm", 3, 0x5A, &error);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->Read8(2), 0x5A);
  EXPECT_FALSE(fs::exists(folder.path() / "y.nvm"));
  const std::uint8_t one = 1;
  fresh->Write(0, &one, 1);
  // The length is given with the text, and the whole file must be there: the written byte followed
  // by the fill in the two bytes never written.
  EXPECT_EQ(ReadText(folder.path() / "y.nvm"), std::string("\x01\x5A\x5A", 3));
  const std::uint8_t two = 2;
  fresh->Write(2, &two, 1);
  EXPECT_EQ(ReadText(folder.path() / "y.nvm"), std::string("\x01\x5A\x02", 3));
  EXPECT_EQ(Listing(folder.path()), (std::set<std::string>{"x.nvm", "y.nvm"}));
}

// A file with other names (a hard link to a shared image) is copied on its
// first write: the change stays with this name, the others keep the bytes.
TEST(LazyNvm, AHardLinkedImageIsCopiedOnItsFirstWrite) {
  constexpr std::size_t kSize = 3 * sim::NvmImage::kPieceSize;
  Folder folder;
  const std::string pattern = Pattern(kSize);
  const fs::path shared = folder.path() / "shared.nvm";
  const fs::path file = folder.path() / "x.nvm";
  WriteText(shared, pattern);
  // An unusual mode, so that the later check shows whether the copy took it over from the shared
  // file.
  ASSERT_EQ(::chmod(shared.c_str(), 0640), 0);
  fs::create_hard_link(shared, file);
  std::string error;
  auto image = sim::NvmImage::Open(file, kSize, 0xFF, &error);
  ASSERT_NE(image, nullptr) << error;
  // The complement always differs from the byte in the file. An equal byte would count as no
  // change, and no copy would be made.
  const std::uint8_t first = static_cast<std::uint8_t>(~pattern[5]);
  image->Write(5, &first, 1);
  const std::uint8_t second = static_cast<std::uint8_t>(~pattern[kSize - 1]);
  image->Write(kSize - 1, &second, 1);  // in place, in the copy
  EXPECT_FALSE(image->dirty());
  std::string expected = pattern;
  expected[5] = static_cast<char>(first);
  expected[kSize - 1] = static_cast<char>(second);
  EXPECT_EQ(ReadText(file), expected);
  EXPECT_EQ(ReadText(shared), pattern);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // One link means that x.nvm is now a file of its own and no longer another name for the shared
  // one.
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Listing(folder.path()), (std::set<std::string>{"shared.nvm", "x.nvm"}));
}

// An image the user cannot write is write-protected: writable() says so
// before any write, a write the device makes anyway changes only what the
// device sees and is reported as unsaved, factory contents stay in memory
// without a report, and the file (and its mode) stays as it was.
struct ProtectedCase {
  const char* name;
  bool file_exists;
  mode_t file_mode;    // when it exists
  mode_t folder_mode;
  const char* reason;  // in the save failure
};
void PrintTo(const ProtectedCase& c, std::ostream* os) { *os << c.name; }

class ProtectedImage : public testing::TestWithParam<ProtectedCase> {};

TEST_P(ProtectedImage, WritesNeverReachTheFileAndAreReported) {
  const ProtectedCase& c = GetParam();
  constexpr std::size_t kSize = 2 * sim::NvmImage::kPieceSize;
  Folder folder;
  const fs::path file = folder.path() / "p.nvm";
  const std::string pattern = Pattern(kSize);
  if (c.file_exists) {
    WriteText(file, pattern);
    ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
  }
  // Done last, because in a folder of mode 0555 an ordinary user could not create the file above.
  ASSERT_EQ(::chmod(folder.path().c_str(), c.folder_mode), 0);
  std::string error;
  auto image = sim::NvmImage::Open(file, kSize, 0xFF, &error);
  ASSERT_NE(image, nullptr) << error;
  EXPECT_FALSE(image->writable());
  const std::uint8_t seed[2] = {0x11, 0x22};
  // Unlike Write, Seed must not leave the image dirty when the file cannot take the contents. A
  // Flush after it would otherwise report a failure for something the device never wrote.
  image->Seed(0, seed, 2);
  EXPECT_FALSE(image->dirty()) << "factory contents are not a failed save";
  const std::uint8_t word[2] = {0xA5, 0x5A};
  image->Write(sim::NvmImage::kPieceSize + 6, word, 2);
  EXPECT_EQ(image->Read8(sim::NvmImage::kPieceSize + 6), 0xA5) << "the device sees what it wrote";
  EXPECT_TRUE(image->dirty());
  EXPECT_FALSE(image->Flush(&error));
  EXPECT_NE(error.find("cannot save " + file.string() + ": "), std::string::npos) << error;
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  ::chmod(folder.path().c_str(), 0700);
  if (c.file_exists) {
    EXPECT_EQ(ReadText(file), pattern);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.file_mode);
  } else {
    EXPECT_FALSE(fs::exists(file));
  }
  // Counting the entries also catches a temporary file under a name this test does not know.
  EXPECT_EQ(Listing(folder.path()).size(), c.file_exists ? 1u : 0u) << "no temporary file left";
}

// Both read-only files are in a folder with mode 0700, where putting a new file in their place
// would succeed. The image must refuse all the same and not get round the file's mode that way.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProtectedImage,
    testing::Values(ProtectedCase{"ReadOnlyFile", true, 0444, 0700, "cannot write"},
                    ProtectedCase{"NoWriteBitsAtAll", true, 0400, 0700, "Permission denied"},
                    ProtectedCase{"MissingInAReadOnlyFolder", false, 0, 0555, "cannot create"}),
    [](const testing::TestParamInfo<ProtectedCase>& info) { return info.param.name; });

// Images that can be written say so, and a file created or written in place
// keeps the permissions it has.
TEST(WritableImage, ModeKeptAndMemoryOnlyImagesWriteNothing) {
  Folder folder;
  const fs::path file = folder.path() / "w.nvm";
  WriteText(file, std::string(16, '\xFF'));
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  std::string error;
  auto image = sim::NvmImage::Open(file, 16, 0xFF, &error);
  ASSERT_NE(image, nullptr) << error;
  EXPECT_TRUE(image->writable());
  const std::uint8_t b = 0;
  image->Write(3, &b, 1);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadText(file)[3], '\0');
  // Described only: read, never written.
  auto described = sim::NvmImage::Open(file, 16, 0xFF, &error, sim::NvmImage::Access::kMemoryOnly);
  ASSERT_NE(described, nullptr) << error;
  const std::uint8_t c = 0x77;
  // The change lives in memory only: the next read returns it, the image does not count as dirty,
  // and the file keeps 0xFF at that offset.
  described->Write(4, &c, 1);
  EXPECT_EQ(described->Read8(4), 0x77);
  EXPECT_FALSE(described->dirty());
  EXPECT_EQ(ReadText(file)[4], '\xFF');
  auto missing = sim::NvmImage::Open(folder.path() / "m.nvm", 16, 0xFF, &error, sim::NvmImage::Access::kMemoryOnly);
  ASSERT_NE(missing, nullptr) << error;
  missing->Write(0, &c, 1);
  EXPECT_FALSE(fs::exists(folder.path() / "m.nvm"));
  // machine.json rewritten keeps its mode too.
  ASSERT_TRUE(sim::WriteDescription(folder.path(), sim::DefaultDescription(), &error)) << error;
  // Set after the first write and before the second, so the second has to carry over a mode it did
  // not choose.
  ASSERT_EQ(::chmod((folder.path() / "machine.json").c_str(), 0600), 0);
  ASSERT_TRUE(sim::WriteDescription(folder.path(), sim::DefaultDescription(), &error)) << error;
  ASSERT_EQ(::stat((folder.path() / "machine.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A long read takes the pieces it has not read yet from the file and keeps
// those it holds: a changed piece in the middle of the range stays changed.
TEST(LazyNvm, ALongReadLoadsOnlyThePiecesNotReadYet) {
  constexpr std::size_t kPiece = sim::NvmImage::kPieceSize;
  constexpr std::size_t kSize = 6 * kPiece + 10;
  Folder folder;
  const std::string pattern = Pattern(kSize);
  WriteText(folder.path() / "x.nvm", pattern);
  std::string error;
  auto image = sim::NvmImage::Open(folder.path() / "x.nvm", kSize, 0xFF, &error);
  ASSERT_NE(image, nullptr) << error;
  const std::string change = "HELD";
  image->Write(2 * kPiece + 5, change.data(), change.size());  // piece 2 loaded and changed
  EXPECT_EQ(image->Read8(4 * kPiece), static_cast<std::uint8_t>(pattern[4 * kPiece]));  // piece 4
  ASSERT_EQ(image->loaded_bytes(), 2 * kPiece);
  // Three bytes longer than the image, so one read covers pieces already held, pieces not yet
  // read, the short last piece and the space past the end.
  std::string got(kSize + 3, '\0');
  image->Read(0, got.data(), got.size());
  std::string expected = pattern;
  expected.replace(2 * kPiece + 5, change.size(), change);
  EXPECT_EQ(got.substr(0, kSize), expected);
  EXPECT_EQ(got.substr(kSize), std::string(3, '\xFF'));
  // Six whole pieces and the 10 bytes of the last add up to kSize. Reading pieces 2 and 4 again
  // would make the sum larger, and would also lose HELD if the file did not have it.
  EXPECT_EQ(image->loaded_bytes(), kSize) << "every byte read from the file once";
  image->Read(0, got.data(), kSize);
  EXPECT_EQ(image->loaded_bytes(), kSize);
}

// An image file cut short while the run holds it: the pieces past its end
// read as the fill, and the image is never saved over the file, whose unread
// bytes are unknown.
TEST(LazyNvm, AnImageCutShortUnderTheRunIsNotSaved) {
  constexpr std::size_t kPiece = sim::NvmImage::kPieceSize;
  constexpr std::size_t kSize = 4 * kPiece;
  Folder folder;
  const std::string pattern = Pattern(kSize);
  const fs::path file = folder.path() / "x.nvm";
  WriteText(file, pattern);
  std::string error;
  auto image = sim::NvmImage::Open(file, kSize, 0xFF, &error);
  ASSERT_NE(image, nullptr) << error;
  // Loads piece 0 while the file is still whole; the change made to it later is thus based on
  // known bytes.
  EXPECT_EQ(image->Read8(0), static_cast<std::uint8_t>(pattern[0]));
  // Leaves piece 0 and the first 10 bytes of piece 1. The read of pieces 1 and 2 below must give
  // those 10 bytes and then 2 * kPiece - 10 bytes of fill.
  fs::resize_file(file, kPiece + 10);
  std::string got(2 * kPiece, '\0');
  image->Read(kPiece, got.data(), got.size());
  EXPECT_EQ(got.substr(0, 10), pattern.substr(kPiece, 10));
  EXPECT_EQ(got.substr(10), std::string(2 * kPiece - 10, '\xFF'));
  const std::uint8_t change = static_cast<std::uint8_t>(~pattern[1]);
  // Falls in the piece that was loaded completely, and must still not be saved: one short read
  // bars the whole image from its file.
  image->Write(1, &change, 1);
  EXPECT_FALSE(image->Flush(&error));
  EXPECT_NE(error.find("cannot read NVM image " + file.string() + ": the file is shorter"), std::string::npos)
      << error;
  EXPECT_EQ(ReadText(file), pattern.substr(0, kPiece + 10));
}

TEST(SaveFailure, ReportedOnceNamingTheFileAndTriedAgainLater) {
  Folder folder;
  const fs::path dir = folder.path() / "m";
  std::string error;
  ASSERT_TRUE(sim::WriteDescription(dir, sim::DefaultDescription(), &error));
  auto m = sim::LoadMachine(dir, &error);
  ASSERT_NE(m, nullptr) << error;
  // Renamed and not deleted, so that the folder can come back under its old path and the retry can
  // succeed.
  fs::rename(dir, folder.path() / "away");  // the folder is gone
  const std::uint8_t data[2] = {0x12, 0x34};
  m->functions[0]->nvm->Write(8, data, 2);  // its image file cannot be created
  testing::internal::CaptureStderr();
  // Both calls try the save and fail. The captured text must hold the message once, while
  // save_failures counts both attempts.
  EXPECT_FALSE(m->FlushNvm(&error));
  EXPECT_FALSE(m->FlushNvm());
  const std::string reported = testing::internal::GetCapturedStderr();
  const std::string expected = "torq: cannot save " + (dir / "generic0.nvm").string() + ": cannot create " +
                               (dir / "generic0.nvm").string() + ".tmp." + std::to_string(::getpid()) +
                               ": No such file or directory\n";
  EXPECT_EQ(reported, expected);
  // The returned error is the printed line without its first six characters, "torq: ", and without
  // the newline.
  EXPECT_EQ(error + "\n", expected.substr(6));
  EXPECT_EQ(m->save_failures(), 2u);
  // Staying dirty is what makes a later flush try again; if the flag were cleared on failure, the
  // two bytes would be lost.
  EXPECT_TRUE(m->functions[0]->nvm->dirty());
  fs::rename(folder.path() / "away", dir);
  EXPECT_TRUE(m->FlushNvm());
  EXPECT_EQ(ReadText(dir / "generic0.nvm").substr(8, 2), "\x12\x34");
}

TEST(SaveFailure, DescribedMachineWritesNothing) {
  Folder folder;
  std::string error;
  ASSERT_TRUE(sim::WriteDescription(folder.path(), sim::DefaultDescription(), &error));
  {
    // The inner scope ends the machine before the folder is listed, so a save made on destruction
    // would be noticed too.
    auto m = sim::LoadMachine(folder.path(), &error, sim::LoadPurpose::kDescribe);
    ASSERT_NE(m, nullptr) << error;
    const std::uint8_t data = 1;
    m->functions[0]->nvm->Write(0, &data, 1);
  }
  EXPECT_EQ(Listing(folder.path()), std::set<std::string>{"machine.json"});
}

// --- Temporary files of stopped saves ---

pid_t DeadProcess() {
  // The child ends at once and waitpid collects it, so the number returned no longer names a
  // process; an uncollected child would still count as existing. The child uses _exit to skip exit
  // handlers and buffered output inherited from the test.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

TEST(StaleTemporaryFiles, RemovedWhenARunLoadsTheFolderKeptOtherwise) {
  Folder folder;
  std::string error;
  ASSERT_TRUE(sim::WriteDescription(folder.path(), sim::DefaultDescription(), &error));
  const std::string dead = std::to_string(DeadProcess());
  // The parent of the test serves as a process that is running and is not this one.
  const std::string live = std::to_string(::getppid());
  const std::string own = std::to_string(::getpid());
  // The number after .tmp. is the process that was saving. The last two names carry no such number
  // and must survive, as they may not come from a save at all.
  for (const std::string& name : {"generic0.nvm.tmp." + dead, "machine.json.tmp." + dead, "generic0.nvm.tmp." + live,
                                  "generic0.nvm.tmp." + own, std::string("notes.tmp.x1"), std::string("generic0.nvm.tmp.")})
    WriteText(folder.path() / name, "partial");
  const std::set<std::string> all = Listing(folder.path());
  ASSERT_NE(sim::LoadMachine(folder.path(), &error, sim::LoadPurpose::kDescribe), nullptr) << error;
  EXPECT_EQ(Listing(folder.path()), all) << "describing removes nothing";
  ASSERT_NE(sim::LoadMachine(folder.path(), &error), nullptr) << error;
  // Just the two files of the ended process go. Those of the running parent and of this process
  // stay, since such a save could still be under way.
  std::set<std::string> expected = all;
  expected.erase("generic0.nvm.tmp." + dead);
  expected.erase("machine.json.tmp." + dead);
  EXPECT_EQ(Listing(folder.path()), expected);
}

// --- Runs on one folder take turns ---

namespace folder_lock {

// Exit code of a child that tries the folder's lock without waiting: 0 when
// it got it, 1 when another process holds it.
int TryLockInChild(const fs::path& dir) {
  // A flock belongs to the open file description. The child therefore opens the folder anew to
  // compete with the parent, where an inherited descriptor would share the parent's lock. Whatever
  // it obtains is released when it exits. A folder that cannot be opened also gives 1.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FolderLock, HeldWhileAMachineOfTheFolderLivesSharedWithinTheProcess) {
  Folder folder;
  std::string error;
  ASSERT_TRUE(sim::WriteDescription(folder.path(), sim::DefaultDescription(), &error));
  // Shows that the folder is free beforehand, so the 1 expected later comes from the loaded
  // machines.
  EXPECT_EQ(TryLockInChild(folder.path()), 0);
  auto first = sim::LoadMachine(folder.path(), &error);
  ASSERT_NE(first, nullptr) << error;
  // A second machine of this process on the folder does not wait for the first.
  auto second = sim::LoadMachine(folder.path(), &error);
  ASSERT_NE(second, nullptr) << error;
  EXPECT_EQ(TryLockInChild(folder.path()), 1);
  // Ending one of two machines must not release the lock; it goes with the last one.
  first.reset();
  EXPECT_EQ(TryLockInChild(folder.path()), 1) << "the second machine still holds the folder";
  second.reset();
  EXPECT_EQ(TryLockInChild(folder.path()), 0);
  // Describing a machine takes no lock.
  auto described = sim::LoadMachine(folder.path(), &error, sim::LoadPurpose::kDescribe);
  ASSERT_NE(described, nullptr) << error;
  EXPECT_EQ(TryLockInChild(folder.path()), 0);
}

// Two processes change one counter of one image at once, twenty times: each
// loads the machine, reads the counter, takes a moment and writes it back
// one higher. Taking turns, every increment lands.
TEST(FolderLock, TwoProcessesChangingOneFolderLoseNoChange) {
  Folder folder;
  std::string error;
  json d = sim::DefaultDescription();
  d["pci"]["functions"][0]["nvm"] = {{"file", "c.nvm"}, {"size", 4096}};
  ASSERT_TRUE(sim::WriteDescription(folder.path(), d, &error));
  WriteText(folder.path() / "c.nvm", std::string(4096, '\0'));
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    pid_t children[2];
    for (pid_t& child : children) {
      child = ::fork();
      // The parent goes on to start the other child, while the child falls through to the work
      // below and leaves through _exit, never returning to the loop.
      if (child != 0) continue;
      std::string why;
      // Waits here while the other child has the folder, so the read below sees the value that
      // child saved. Exit code 2 means the load failed, 3 that the save did.
      auto m = sim::LoadMachine(folder.path(), &why);
      if (!m) ::_exit(2);
      std::uint32_t counter = 0;
      m->functions[0]->nvm->Read(0, &counter, sizeof(counter));
      ::usleep(2000);  // the other process runs meanwhile
      ++counter;
      m->functions[0]->nvm->Write(0, &counter, sizeof(counter));
      // Saved before the machine is released: in the opposite order the other process could read
      // the old counter and one increment would be lost.
      const bool saved = m->FlushNvm();
      m.reset();
      ::_exit(saved ? 0 : 3);
    }
    for (pid_t child : children) {
      int status = 0;
      // Both children are collected before the next round, so at most two processes compete at a
      // time.
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
  }
  const std::string bytes = ReadText(folder.path() / "c.nvm");
  ASSERT_EQ(bytes.size(), 4096u);
  std::uint32_t counter = 0;
  std::memcpy(&counter, bytes.data(), sizeof(counter));
  // Two increments in each of 20 rounds make 40; a smaller number means that one process overwrote
  // the other's change.
  EXPECT_EQ(counter, 2u * kRounds);
}

}  // namespace folder_lock

}  // namespace
