/*
 * Checks how a JSON machine description is loaded or refused, and which machine a process uses
 * when none has been set. The refusal tests spoil a default description or write a broken file,
 * load it from a temporary folder and search the error text for the file or field at fault. Steps
 * that end the process or change the current machine run in death-test children, so the parent
 * keeps its own state. The default-machine tests change XDG_STATE_HOME in this process and put it
 * back at their end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "sim/current_machine.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace {

using nlohmann::json;

// Returns the loader's message for a description that must be refused. EXPECT is used because
// ASSERT can only return from void functions; a failed check therefore still reaches the removal
// of the folder.
std::string LoadError(const json& description) {
  const auto dir = sim::MakeTempDirectory("torq-desc-");
  std::string error;
  EXPECT_TRUE(sim::WriteDescription(dir, description, &error)) << error;
  auto machine = sim::LoadMachine(dir, &error);
  EXPECT_EQ(machine, nullptr);
  std::filesystem::remove_all(dir);
  return error;
}

TEST(MachineDescription, DefaultDescriptionLoads) {
  sim::TempMachine temp(sim::DefaultDescription());
  sim::Machine& m = temp.machine();
  EXPECT_EQ(m.host.windows.major, 10u);
  EXPECT_EQ(m.host.windows.architecture, 9);
  EXPECT_TRUE(m.host.administrator);
  ASSERT_EQ(m.functions.size(), 1u);
  EXPECT_EQ(m.functions[0]->config.Read(0, 2), 0x1F5Au);
  EXPECT_EQ(m.host.driver_files.count("c:\\windows\\system32\\drivers\\kzdw64e.sys"), 1u);
  // Compared by address: the temporary machine must be the very object the process uses as its
  // current one.
  EXPECT_EQ(&sim::CurrentMachine(), &m);
}

// The place is written twice, as a JSON pointer for changing the description and in the loader's
// own form for the check: /pci/functions/0/bars/0/size is reported as
// pci.functions[0].bars[0].size.
struct MalformedCase {
  const char* name;
  const char* json_pointer;  // where to put the bad value
  json value;
  const char* field;         // the field the message must name
};

class MalformedDescription : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDescription, MessageNamesFileAndField) {
  const MalformedCase& c = GetParam();
  json d = sim::DefaultDescription();
  // A non-const json creates a member that the pointer does not find. UnknownHostField relies on
  // it to add the key adminstrator, which differs from administrator by one letter.
  d[json::json_pointer(c.json_pointer)] = c.value;
  const std::string error = LoadError(d);
  EXPECT_NE(error.find("machine.json"), std::string::npos) << error;
  // With both quotes in the searched text, a message that names only a parent, such as
  // pci.functions[0], does not pass.
  EXPECT_NE(error.find(std::string("field '") + c.field + "'"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedDescription,
    testing::Values(
        MalformedCase{"MajorNotNumber", "/host/windows/major", "ten", "host.windows.major"},
        MalformedCase{"ArchitectureTooLarge", "/host/windows/architecture", 70000, "host.windows.architecture"},
        MalformedCase{"AdminNotBoolean", "/host/administrator", "yes", "host.administrator"},
        MalformedCase{"UnknownHostField", "/host/adminstrator", true, "host.adminstrator"},
        MalformedCase{"BadDriverVersion", "/host/driver_files/kzdw64e.sys", "1.3", "host.driver_files.kzdw64e.sys"},
        MalformedCase{"BarSizeNotPowerOfTwo", "/pci/functions/0/bars/0/size", "0x3000", "pci.functions[0].bars[0].size"},
        MalformedCase{"UnknownModel", "/pci/functions/0/model/kind", "fancy", "pci.functions[0].model.kind"},
        MalformedCase{"RegisterUnaligned", "/pci/functions/0/model/registers/0/offset", 2,
                      "pci.functions[0].model.registers[0].offset"},
        MalformedCase{"NvmPathEscapes", "/pci/functions/0/nvm/file", "../x.nvm", "pci.functions[0].nvm.file"},
        MalformedCase{"ServicesNotList", "/host/services", 3, "host.services"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

TEST(MachineDescription, InvalidJsonNamesTheFile) {
  const auto dir = sim::MakeTempDirectory("torq-desc-");
  // The temporary stream closes at the end of the statement, so the cut-off text is on disk before
  // the load.
  std::ofstream(dir / "machine.json") << "{ \"host\": ";
  std::string error;
  EXPECT_EQ(sim::LoadMachine(dir, &error), nullptr);
  EXPECT_NE(error.find((dir / "machine.json").string()), std::string::npos) << error;
  EXPECT_NE(error.find("not valid JSON"), std::string::npos) << error;
  std::filesystem::remove_all(dir);
}

TEST(MachineDescription, DuplicateLocationRefused) {
  json d = sim::DefaultDescription();
  d["pci"]["functions"].push_back(d["pci"]["functions"][0]);
  EXPECT_NE(LoadError(d).find("pci.functions[1]"), std::string::npos);
}

TEST(CurrentMachineDeathTest, MalformedMachineStopsTheRunWithOneMessage) {
  const auto dir = sim::MakeTempDirectory("torq-desc-");
  std::ofstream(dir / "machine.json") << R"({"host": {"windows": {"major": "x"}}})";
  // The block runs in a child, which must exit with 3 and print the field on standard error.
  // Clearing the current machine first makes the child look at the variable it has just set.
  EXPECT_EXIT(
      {
        sim::SetCurrentMachine(nullptr);
        setenv(sim::kMachineVariable, dir.c_str(), 1);
        (void)sim::CurrentMachine();
      },
      testing::ExitedWithCode(3), "field 'host.windows.major'");
  std::filesystem::remove_all(dir);
}

// Without a machine named (the variable unset or empty), the first use makes
// and loads the default machine under the state directory.
TEST(CurrentMachineDeathTest, WithoutANamedMachineTheDefaultOneIsUsed) {
  const auto state = sim::MakeTempDirectory("torq-state-");
  for (const bool unset : {true, false}) {
    SCOPED_TRACE(unset ? "unset" : "empty");
    // A failed expectation in the child would not reach the parent, so the child's findings become
    // its exit code: 0 when the file exists and the returned machine is the current one, else 4.
    EXPECT_EXIT(
        {
          sim::SetCurrentMachine(nullptr);
          setenv("XDG_STATE_HOME", state.c_str(), 1);
          if (unset) {
            unsetenv(sim::kMachineVariable);
          } else {
            setenv(sim::kMachineVariable, "", 1);
          }
          sim::Machine& m = sim::CurrentMachine();
          const bool made = std::filesystem::is_regular_file(state / "torq" / "default-machine" / sim::kMachineFileName);
          std::exit(made && sim::PeekCurrentMachine() == &m ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
  }
  std::filesystem::remove_all(state);
}

TEST(DefaultMachine, CreatedOnFirstUseUnderTheStateDirectory) {
  const auto state = sim::MakeTempDirectory("torq-state-");
  const char* old = std::getenv("XDG_STATE_HOME");
  // Copied at once, because setenv may invalidate the pointer from getenv. Afterwards old serves
  // only to tell an unset variable from an empty one.
  const std::string saved = old ? old : "";
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  const auto dir = sim::DefaultMachineDirectory();
  EXPECT_EQ(dir, state / "torq" / "default-machine");
  std::string error;
  ASSERT_TRUE(sim::EnsureDefaultMachine(dir, &error)) << error;
  auto machine = sim::LoadMachine(dir, &error);
  ASSERT_NE(machine, nullptr) << error;
  machine.reset();  // closed before its folder is reset and removed
  // Reset brings back the built-in description and drops NVM images.
  std::ofstream(dir / "generic0.nvm") << "x";
  std::ofstream(dir / "machine.json") << "{}";
  ASSERT_TRUE(sim::ResetDefaultMachine(dir, &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(dir / "generic0.nvm"));
  EXPECT_NE(sim::LoadMachine(dir, &error), nullptr) << error;
  if (old) setenv("XDG_STATE_HOME", saved.c_str(), 1);
  else unsetenv("XDG_STATE_HOME");
  std::filesystem::remove_all(state);
}

TEST(DefaultMachine, FallsBackToHomeLocalState) {
  const char* old = std::getenv("XDG_STATE_HOME");
  const std::string saved = old ? old : "";
  unsetenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(sim::DefaultMachineDirectory(), std::filesystem::path(home) / ".local/state/torq/default-machine");
  // Nothing to undo when the variable was unset before, since the test leaves it unset.
  if (old) setenv("XDG_STATE_HOME", saved.c_str(), 1);
}

}  // namespace
