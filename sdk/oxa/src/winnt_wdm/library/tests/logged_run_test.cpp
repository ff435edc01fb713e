// A logged run compared with its recorded log: a small scenario with every
// debug mask selected (OS layer start, adapter list, opening the 40G adapter,
// a few EEPROM reads, release, shut-down; the log file opened with the
// environment block) must write exactly the recorded
// lines. It guards the debug print's own output (prefixes, cutting, the
// environment block) and every family's messages against changes made for
// speed or tidiness. The milliseconds of the line prefix and values that
// differ from run to run (heap addresses) are masked.
//
// After a deliberate change of the logged text, the record is rewritten with
// TORQ_RECORD_LOGGED_RUN=1 in the environment; the test then fails once to
// show that it recorded instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/winnt_wdm/library/tests/read_file.h"
#include "sim/clock.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace {

namespace fs = std::filesystem;

const fs::path kRecord = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/src/winnt_wdm/library/tests/data/logged_run.log";

// The milliseconds of "%08x:%05d: " become "-----"; the process's own
// addresses (virtual addresses of mappings and DMA blocks) become "<address>".
std::string Masked(const std::string& log) {
  static const std::regex stamp("^([0-9a-f]{8}):[0-9]{5}: ", std::regex::multiline);
  static const std::regex address("(VirtualAddress ?= ?|Virtual: |virtual address )(0x)*[0-9A-Fa-f]+");
  std::string text = std::regex_replace(log, stamp, "$1:-----: ");
  return std::regex_replace(text, address, "$1<address>");
}

TEST(LoggedRun, EveryMaskSelectedWritesTheRecordedLog) {
  // The record is of a 64-bit build: pointers print with 16 digits there.
  if (sizeof(void*) != 8) GTEST_SKIP() << "the recorded log is a 64-bit build's";
  sim::TempMachine machine(sim::DefaultMachineDescription());
  const fs::path log = machine.directory() / "logged_run.log";
  _OxaResetDebugState();
  sim::set_ns(0);
  setenv("TORQ_DEBUG_LOG", "0xFFFFFFFF", 1);
  OxaSetDebugPrintMask(0xFFFFFFFF);  // the log opens with the environment block
  ASSERT_EQ(OxaOpenDebugLogFile(log.c_str()), 0u);
  OXA_OS_LAYER_OPTIONS options = {};
  ASSERT_EQ(OxaInitializeOsLayer(&options), 0u);

  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list), 0u);
  VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list, 0);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(VoskInitializeAdapter(0x68001820, node), 0u);
  for (std::uint32_t word : {0x00u, 0x03u, 0x3Fu}) {
    std::uint16_t value = 0;
    EXPECT_EQ(OxaReadEeprom16(VoskGetAdapterHandle(node), word, &value), 0u) << word;
  }
  EXPECT_EQ(VoskReleaseAdapter(node), 0u);
  VoskFreeAdapterList(&list);
  (void)OxaExitOsLayer();
  OxaCloseDebugLogFile();
  _OxaResetDebugState();
  unsetenv("TORQ_DEBUG_LOG");

  const std::string written = Masked(ReadFile(log));
  const char* record = std::getenv("TORQ_RECORD_LOGGED_RUN");
  if (record != nullptr && std::string(record) == "1") {
    fs::create_directories(kRecord.parent_path());
    std::ofstream(kRecord, std::ios::binary) << written;
    FAIL() << "recorded " << kRecord << "; run again without TORQ_RECORD_LOGGED_RUN";
  }
  const std::string expected = ReadFile(kRecord);
  ASSERT_FALSE(expected.empty()) << kRecord << " is missing";
  if (written == expected) return;
  // The first line that differs, for a readable failure.
  std::istringstream a(written), b(expected);
  std::string got, want;
  int line = 1;
  while (std::getline(a, got) && std::getline(b, want) && got == want) ++line;
  FAIL() << "line " << line << " differs\n  written:  " << got << "\n  recorded: " << want;
}

}  // namespace
