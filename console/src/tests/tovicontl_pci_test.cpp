// The PCI configuration displays on the headless console over the PCI test
// topology: the configuration writes that reach the adapter function are
// recorded by a model that leaves every access to the configuration space.
// A changed header dword is written alone; leaving without a change, by
// Escape or with a no-commit view writes nothing; two changes of the
// extended space on different pages are both written, in index order; a
// function without the PCI Express capability is warned about and shown;
// without the memory-mapped configuration table one message ends it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "console/src/tests/headless_screen.h"
#include "console/src/tovicontl.h"
#include "console/src/tovicontl_memory.h"
#include "host/console.h"
#include "sdk/oxa/src/tests/pci_fixture.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sim/device_model.h"

namespace tovicontl_pci_test {

constexpr std::uint8_t kPciF11 = 133;

host::HeadlessConsole* g_pciConsole = nullptr;
std::vector<std::string> g_pciPictures;

void PciTakePicture(std::uint64_t) { g_pciPictures.push_back(g_pciConsole->ScreenText()); }

bool PciHas(const std::string& picture, const std::string& text) { return picture.find(text) != std::string::npos; }

std::string PciRow(const std::string& picture, int r) {
  std::size_t at = 0;
  for (int i = 0; i < r; ++i) at = picture.find('\n', at) + 1;
  return picture.substr(at, picture.find('\n', at) - at);
}

// Records the configuration writes of its function and serves nothing.
class PciWriteRecorder : public sim::DeviceModel {
 public:
  std::uint64_t Read(int, std::uint64_t, unsigned) override { return 0; }
  void Write(int, std::uint64_t, unsigned, std::uint64_t) override {}
  bool WriteConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t value) override {
    writes.emplace_back(offset, width, value);
    return false;
  }
  std::vector<std::tuple<std::uint32_t, unsigned, std::uint32_t>> writes;
};

using PciWrites = std::vector<std::tuple<std::uint32_t, unsigned, std::uint32_t>>;

std::vector<std::string> PciTyped(const std::string& text) {
  std::vector<std::string> keys;
  for (char c : text) keys.emplace_back(1, c);
  return keys;
}

class PciDisplayTest : public PciTest {
 protected:
  void StartDisplay(const nlohmann::json& description = pci_test::Description()) {
    Start(description);
    recorder_ = std::make_shared<PciWriteRecorder>();
    Function(3, 0).model = recorder_;
    g_pciConsole = &host::UseHeadlessConsole();
    ASSERT_EQ(ToviInitializeLibraryEx(FALSE, TRUE), OXA_SUCCESS);
    opened_ = true;
    g_pciPictures.clear();
    ASSERT_EQ(ToviAddKeyHook(kPciF11, PciTakePicture, 0), OXA_SUCCESS);
  }
  void TearDown() override {
    if (opened_) {
      (void)ToviRemoveKeyHook(kPciF11);
      ToviStopKeyRecording();
      ToviUninitializeLibrary(FALSE);
      _ToviSetCurrentColorScheme(nullptr);
      host::UseTerminalConsole();
    }
    PciTest::TearDown();
  }
  void Keys(const std::vector<std::string>& keys) { ASSERT_TRUE(g_pciConsole->QueueKeys(keys)); }
  // Keys that move from the first cell to dword `index` of a page of four
  // dwords a row, edit it to `text` and accept it.
  static std::vector<std::string> Edit(std::uint32_t index, const std::string& text) {
    std::vector<std::string> keys;
    for (std::uint32_t r = 0; r < index / 4; ++r) keys.push_back("Down");
    for (std::uint32_t c = 0; c < index % 4; ++c) keys.push_back("Right");
    keys.push_back("Enter");
    for (const std::string& k : PciTyped(text)) keys.push_back(k);
    keys.push_back("Enter");
    return keys;
  }
  std::shared_ptr<PciWriteRecorder> recorder_;
  bool opened_ = false;
};

TEST_F(PciDisplayTest, RawDisplayWritesExactlyTheChangedDwords) {
  StartDisplay();
  OXA_DEVICE_LOCATION a = At(3, 0);
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::uint8_t noCommit;
    PciWrites writes;
  };
  std::vector<std::string> commit = Edit(4, "FFFE000C");
  commit.insert(commit.begin(), "F11");
  commit.push_back("F6");
  std::vector<std::string> escaped = Edit(4, "FFFE000C");
  escaped.push_back("Escape");
  std::vector<std::string> readOnly = Edit(4, "FFFE000C");
  readOnly.push_back("F6");
  const Case cases[] = {
      {"dword 4 changed and committed", commit, 0, {{0x10, 4, 0xFFFE000C}}},
      {"committed without a change", {"F6"}, 0, {}},
      {"changed, then Escape", escaped, 0, {}},
      {"a no-commit view does not edit", readOnly, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_->writes.clear();
    g_pciPictures.clear();
    Keys(c.keys);
    ToviShowPciRawRegisters(&a, c.noCommit);
    EXPECT_EQ(recorder_->writes, c.writes);
    TOVI_KEY left = {};
    ASSERT_NE(ToviGetKeyNoWait(&left), OXA_SUCCESS) << "keys left over";
  }
  // The first case's picture: a centred window of 49 columns, one row
  // below the top, with the title and the function's first dwords.
  ToviClearScreen();
  Keys({"F11", "Escape"});
  ToviShowPciRawRegisters(&a, 0);
  ASSERT_EQ(g_pciPictures.size(), 1u);
  const std::string& p = g_pciPictures[0];
  EXPECT_TRUE(PciHas(PciRow(p, 1), "[ PCI Raw Register Display ]")) << p;
  EXPECT_EQ(PciRow(p, 3).substr(16, 19), "0x00000000 12341F5A") << p;
  EXPECT_EQ(PciRow(p, 18).substr(16, 10), "0x000000F0") << p;
}

TEST_F(PciDisplayTest, ExpressDisplayWritesChangesOfEveryPageInIndexOrder) {
  StartDisplay();
  OXA_DEVICE_LOCATION a = At(3, 0);
  // Dword 57 on the first page, then dword 0x101 four pages on; committed
  // from there.
  std::vector<std::string> keys = Edit(57, "CAFEF00D");
  keys.insert(keys.end(), {"PageDown", "PageDown", "PageDown", "PageDown", "Down", "F11"});
  const std::vector<std::string> second = Edit(1, "0BADBEEF");
  keys.insert(keys.end(), second.begin(), second.end());
  keys.push_back("F6");
  Keys(keys);
  ToviShowPciExpressRegisters(&a, 0);
  EXPECT_EQ(recorder_->writes, (PciWrites{{57 * 4, 4, 0xCAFEF00D}, {0x404, 4, 0x0BADBEEF}}));
  ASSERT_EQ(g_pciPictures.size(), 1u);
  // Four digits, an address before every dword but the first of a row.
  EXPECT_TRUE(PciHas(g_pciPictures[0], "[ PCI Express Raw Display ]")) << g_pciPictures[0];
  EXPECT_TRUE(PciHas(g_pciPictures[0], "0x0400 00000000 0404 00000000 0408 00000000 040C")) << g_pciPictures[0];
  std::uint32_t v = 0;
  ASSERT_EQ(OxaReadPciConfig32(&a, 57, &v), OXA_SUCCESS);
  EXPECT_EQ(v, 0xCAFEF00Du);
}

TEST_F(PciDisplayTest, AConventionalFunctionIsWarnedAboutAndShown) {
  StartDisplay();
  OXA_DEVICE_LOCATION plain = At(0, 2);
  Keys({"F11", "Enter", "F11", "Escape"});
  ToviShowPciExpressRegisters(&plain, 0);
  ASSERT_EQ(g_pciPictures.size(), 2u);
  // The box wraps the warning over two lines.
  EXPECT_TRUE(PciHas(g_pciPictures[0], "Warning: This Adapter does not contain PCI-Express capability,"))
      << g_pciPictures[0];
  EXPECT_TRUE(PciHas(g_pciPictures[0], "possibly a PCI adapter")) << g_pciPictures[0];
  EXPECT_TRUE(PciHas(g_pciPictures[1], "[ PCI Express Raw Display ]")) << g_pciPictures[1];
  EXPECT_TRUE(PciHas(g_pciPictures[1], "0x0000 56781234")) << g_pciPictures[1];
}

TEST_F(PciDisplayTest, WithoutTheMappingTableOneMessageEndsTheDisplay) {
  nlohmann::json d = pci_test::Description();
  d["firmware"] = {{"mcfg", false}};
  d["driver"]["pci_config_status"] = "0xC86A4009";
  StartDisplay(d);
  OXA_DEVICE_LOCATION a = At(3, 0);
  Keys({"F11", "Enter", "F11"});
  ToviShowPciExpressRegisters(&a, 0);
  ASSERT_EQ(g_pciPictures.size(), 1u);
  EXPECT_TRUE(PciHas(g_pciPictures[0], "This System does not support OS independent memory mapping for"))
      << g_pciPictures[0];
  EXPECT_FALSE(PciHas(g_pciConsole->ScreenText(), "PCI Express Raw Display"));
  // The last key was not read: nothing else was shown.
  TOVI_KEY key = {};
  EXPECT_EQ(ToviGetKeyNoWait(&key), OXA_SUCCESS);
  EXPECT_TRUE(recorder_->writes.empty());
}

TEST_F(PciDisplayTest, BuffersThatCannotBeAllocatedAreReportedAndNothingIsWritten) {
  StartDisplay();
  OXA_DEVICE_LOCATION a = At(3, 0);
  struct Case {
    bool express;
    std::uint32_t size;
    std::uint32_t skip;  // the first buffer made, the second refused
    const char* message;
  };
  const Case cases[] = {
      {false, 256, 0, "Error allocating memory for PCI Device Read"},
      {false, 256, 1, "Error allocating memory for PCI Device Read"},
      {true, 4096, 0, "Error allocating memory for PCI Express Device Read"},
      {true, 4096, 1, "Error allocating memory for PCI Express Device Read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.message) + " skip " + std::to_string(c.skip));
    g_pciPictures.clear();
    recorder_->writes.clear();
    Keys({"F11", "Enter"});
    _OxaFailAllocationsOfSize(c.size, c.skip, 1);
    if (c.express) {
      ToviShowPciExpressRegisters(&a, 0);
    } else {
      ToviShowPciRawRegisters(&a, 0);
    }
    _OxaFailAllocationsOfSize(0, 0, 0);
    ASSERT_EQ(g_pciPictures.size(), 1u);
    EXPECT_TRUE(PciHas(g_pciPictures[0], c.message)) << g_pciPictures[0];
    EXPECT_FALSE(PciHas(g_pciPictures[0], "Raw")) << g_pciPictures[0];
    TOVI_KEY left = {};
    EXPECT_NE(ToviGetKeyNoWait(&left), OXA_SUCCESS) << "keys left over";
    EXPECT_TRUE(recorder_->writes.empty());
  }
}

}  // namespace tovicontl_pci_test
