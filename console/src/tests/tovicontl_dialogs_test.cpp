// Register dialogs on the headless console over an adapter record whose
// slots are a register file with an access log: the PHY dialog's first
// field by family module, Enter in an address field re-reading at the new
// address, Escape from any field, the value written to the page, port or
// device the fields show, the sideband port's 16 bits, the I2C address
// taken after the detection, and the mPHY mode menu's boxes. A hook on F11
// takes a picture of the screen while a dialog waits for keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/src/tests/headless_screen.h"
#include "console/src/tests/register_file_adapter.h"
#include "console/src/tovicontl.h"
#include "console/src/tovicontl_dialogs.h"
#include "console/src/tovicontl_regs.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/tests/fake_family_adapter.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace tovicontl_dialogs_test {

using register_file_adapter::g_file;
using register_file_adapter::LogOf;

constexpr std::uint8_t kDialogF11 = 133;

host::HeadlessConsole* g_dialogConsole = nullptr;
std::vector<std::string> g_dialogPictures;
std::map<std::pair<std::uint8_t, std::uint16_t>, std::uint16_t> g_dialogI2c;  // device, register
OXA_ADAPTER_STRUCTURE* g_dialogRecord = nullptr;
OXA_STATUS g_dialogModeStatus = OXA_SUCCESS;
std::vector<std::string> g_dialogModes;

void DialogTakePicture(std::uint64_t) { g_dialogPictures.push_back(g_dialogConsole->ScreenText()); }

std::string DialogRow(const std::string& picture, int r) {
  std::size_t at = 0;
  for (int i = 0; i < r; ++i) at = picture.find('\n', at) + 1;
  return picture.substr(at, picture.find('\n', at) - at);
}

OXA_STATUS DialogReadI2c(OXA_ADAPTER_HANDLE, std::uint16_t reg, std::uint16_t* value, std::uint8_t device) {
  *value = g_dialogI2c[{device, reg}];
  return register_file_adapter::Logged("ReadI2C", register_file_adapter::Hex(device) + ":" +
                                                      register_file_adapter::Hex(reg));
}
OXA_STATUS DialogWriteI2c(OXA_ADAPTER_HANDLE, std::uint16_t reg, std::uint16_t value, std::uint8_t device) {
  g_dialogI2c[{device, reg}] = value;
  return register_file_adapter::Logged("WriteI2C", register_file_adapter::Hex(device) + ":" +
                                                       register_file_adapter::Hex(reg) + "=" +
                                                       register_file_adapter::Hex(value));
}
// The detection finds the PHY EEPROM at bus address 0x51.
OXA_STATUS DialogDetectEeprom(OXA_ADAPTER_HANDLE) {
  g_dialogRecord->ExternalPhyBusAddress = 0x51;
  return register_file_adapter::Logged("DetectPhyEeprom", "");
}
OXA_STATUS DialogGbeMode(OXA_ADAPTER_HANDLE) {
  g_dialogModes.push_back("GbE");
  return g_dialogModeStatus;
}
OXA_STATUS DialogSapisMode(OXA_ADAPTER_HANDLE) {
  g_dialogModes.push_back("SAPIS");
  return g_dialogModeStatus;
}
OXA_STATUS DialogLoopbackMode(OXA_ADAPTER_HANDLE) {
  g_dialogModes.push_back("Loopback");
  return g_dialogModeStatus;
}

std::vector<std::string> DialogTyped(const std::string& text) {
  std::vector<std::string> keys;
  for (char c : text) keys.emplace_back(1, c);
  return keys;
}

// Enter on the current field, the digits, Enter.
std::vector<std::string> DialogEdit(const std::string& digits) {
  std::vector<std::string> keys = {"Enter"};
  for (const std::string& k : DialogTyped(digits)) keys.push_back(k);
  keys.push_back("Enter");
  return keys;
}

class DialogTest : public FakeFamilyAdapterTest {
 protected:
  void SetUp() override {
    FakeFamilyAdapterTest::SetUp();
    g_file = register_file_adapter::RegisterFile{};
    g_dialogI2c.clear();
    g_dialogModes.clear();
    g_dialogModeStatus = OXA_SUCCESS;
    g_dialogRecord = record_;
    register_file_adapter::Install(record_->Operations);
    using Ops = OXA_ADAPTER_OPERATIONS;
    _OxaSetOperation<&Ops::ReadI2CCombined>(record_->Operations, DialogReadI2c);
    _OxaSetOperation<&Ops::WriteI2CCombined>(record_->Operations, DialogWriteI2c);
    _OxaSetOperation<&Ops::DetectPhyEeprom>(record_->Operations, DialogDetectEeprom);
    _OxaSetOperation<&Ops::SetMphyGbeMode>(record_->Operations, DialogGbeMode);
    _OxaSetOperation<&Ops::SetMphySapisMode>(record_->Operations, DialogSapisMode);
    _OxaSetOperation<&Ops::SetMphySapisLoopbackMode>(record_->Operations, DialogLoopbackMode);
    ToviSetPhyPage(0);
    ToviSetSidebandAddress(0);
    ToviSetI2cDeviceAddress(0);
    ToviSetLastAction(0);
    g_dialogConsole = &host::UseHeadlessConsole();
    ASSERT_EQ(ToviInitializeLibraryEx(FALSE, TRUE), OXA_SUCCESS);
    g_dialogPictures.clear();
    ASSERT_EQ(ToviAddKeyHook(kDialogF11, DialogTakePicture, 0), OXA_SUCCESS);
  }
  void TearDown() override {
    (void)ToviRemoveKeyHook(kDialogF11);
    ToviUninitializeLibrary(FALSE);
    _ToviSetCurrentColorScheme(nullptr);
    host::UseTerminalConsole();
    ToviSetPhyPage(0);
    FakeFamilyAdapterTest::TearDown();
  }
  void Keys(const std::vector<std::string>& keys) { ASSERT_TRUE(g_dialogConsole->QueueKeys(keys)); }
  void Keys(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    Keys(all);
  }
  const std::string& Picture(std::size_t i = 0) {
    static const std::string none;
    EXPECT_GT(g_dialogPictures.size(), i);
    return i < g_dialogPictures.size() ? g_dialogPictures[i] : none;
  }
  // Every key was read: the dialog ended on the last one.
  void ExpectAllKeysRead() {
    TOVI_KEY left = {};
    EXPECT_NE(ToviGetKeyNoWait(&left), OXA_SUCCESS) << "keys left over";
  }
};

TEST_F(DialogTest, PhyDialogStartsByFamilyModuleWithDeviceOrPage) {
  struct Case {
    std::uint32_t module;
    const char* label;
    const char* first;
    const char* read;  // the first read in the log
  };
  const Case cases[] = {
      {2, "Device ID", "0001", "ReadPhyPlain 0x1:0x0"},
      {3, "PHY Page", "0001", "ReadPhy 0x1:0x0"},
      {0, "PHY Page", "0000", "ReadPhy 0x0:0x0"},
      {5, "PHY Page", "0000", "ReadPhy 0x0:0x0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    g_file.log.clear();
    g_file.phy[{1, 0}] = 0x1140;
    g_file.phy[{0, 0}] = 0x2100;
    g_dialogPictures.clear();
    ToviSetPhyPage(7);
    g_file.module = c.module;
    Keys({"F11", "Escape"});
    ASSERT_EQ(ToviShowPhyRegisterDialog(handle_), OXA_SUCCESS);
    ExpectAllKeysRead();
    const std::string& p = Picture();
    const std::string label = c.label;
    // Labels end in column 44, the fields start in column 46.
    EXPECT_EQ(DialogRow(p, 9).substr(45 - label.size(), label.size() + 5), label + " " + c.first) << p;
    EXPECT_EQ(DialogRow(p, 11).substr(39, 11), "Offset 0000");
    EXPECT_EQ(DialogRow(p, 13).substr(31, 19), std::string("Register Value ") + (c.first[3] == '1' ? "1140" : "2100"));
    EXPECT_EQ(DialogRow(p, 15).substr(31, 13), "[ESC] to Exit");
    EXPECT_NE(DialogRow(p, 7).find("[PHY Register]"), std::string::npos);
    ASSERT_FALSE(g_file.log.empty());
    if (c.module == 2) {
      // Device 1 selected when the dialog opens and again before the read.
      EXPECT_EQ(g_file.log, (std::vector<std::string>{"SetMdioDevice 0x1", "SetMdioDevice 0x1", c.read}));
    } else {
      EXPECT_EQ(g_file.log, (std::vector<std::string>{c.read}));
    }
  }
}

TEST_F(DialogTest, EnterInAnAddressFieldReadsAgainAndEscapeEndsFromAnyField) {
  g_file.analog[{2, 7}] = 0x5A;
  // Page 2 on the first field, offset 7 on the second: each Enter reads
  // again; the focus goes back to the first field (Down, Down reaches the
  // value field and wraps to the first).
  Keys({DialogEdit("02"), {"Down"}, DialogEdit("07"), {"F11", "Down", "Down", "Down", "Escape"}});
  ASSERT_EQ(ToviShowAnalogRegisterDialog(handle_), OXA_SUCCESS);
  ExpectAllKeysRead();
  EXPECT_EQ(LogOf("ReadAnalog"), (std::vector<std::string>{"0x0:0x0", "0x2:0x0", "0x2:0x7"}));
  const std::string& p = Picture();
  EXPECT_EQ(DialogRow(p, 2).substr(13, 7), "Page 02");
  EXPECT_EQ(DialogRow(p, 4).substr(11, 9), "Offset 07");
  EXPECT_EQ(DialogRow(p, 6).substr(3, 17), "Register Value 5A");
  EXPECT_EQ(ToviGetPhyPage(), 2);
}

TEST_F(DialogTest, TheValueIsWrittenToTheAddressTheFieldsShow) {
  struct Case {
    const char* name;
    OXA_STATUS (*dialog)(OXA_ADAPTER_HANDLE);
    std::vector<std::string> keys;
    const char* slot;
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {"analog page 3", ToviShowAnalogRegisterDialog, {"Enter", "0", "3", "Enter", "Down", "Enter", "0", "9", "Enter",
        "Down", "Down", "Enter", "A", "5", "Enter", "Escape"}, "WriteAnalog", {"0x3:0x9=0xA5"}},
      // Left after the edit by an arrow and Tab: written once, to page 3.
      {"analog page 3, left by Up and Tab", ToviShowAnalogRegisterDialog, {"Enter", "0", "3", "Enter", "Down", "Enter",
        "0", "9", "Enter", "Down", "Down", "Enter", "5", "A", "Enter", "Up", "Tab", "Down", "Escape"}, "WriteAnalog",
       {"0x3:0x9=0x5A"}},
      {"PHY page 2", ToviShowPhyRegisterDialog, {"Enter", "0", "0", "0", "2", "Enter", "Down", "Enter", "0", "0", "1",
        "0", "Enter", "Down", "Down", "Enter", "B", "E", "E", "F", "Enter", "Escape"}, "WritePhy", {"0x2:0x10=0xBEEF"}},
      {"mPHY", ToviShowMphyRegisterDialog, {"Enter", "0", "0", "4", "0", "Enter", "Down", "Enter", "1", "2", "3",
        "4", "5", "6", "7", "8", "Enter", "Escape"}, "WriteMphy", {"0x40=0x12345678/0x0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_file.log.clear();
    g_file.module = 0;
    Keys(c.keys);
    ASSERT_EQ(c.dialog(handle_), OXA_SUCCESS);
    ExpectAllKeysRead();
    EXPECT_EQ(LogOf(c.slot), c.writes);
  }
}

TEST_F(DialogTest, TheSidebandPortKeepsItsLowSixteenBits) {
  g_file.sideband[{0x23C5, 0x10}] = 0xCAFEF00D;
  ToviSetSidebandAddress(0x77);  // the dialog starts at port 0
  Keys({DialogEdit("000123C5"), {"Down"}, DialogEdit("00000010"), {"F11", "Down", "Down", "Enter"},
        DialogTyped("0000BEEF"),
        {"Enter", "Escape"}});
  ASSERT_EQ(ToviShowSidebandRegisterDialog(handle_), OXA_SUCCESS);
  ExpectAllKeysRead();
  const std::string& p = Picture();
  EXPECT_EQ(DialogRow(p, 2).substr(2, 24), "GEMDRAK Address 000023C5");
  EXPECT_EQ(DialogRow(p, 6).substr(3, 23), "Register Value CAFEF00D");
  EXPECT_EQ(LogOf("ReadSideband").front(), "0x0:0x0");
  EXPECT_EQ(LogOf("WriteSideband"), (std::vector<std::string>{"0x23C5:0x10=0xBEEF"}));
  EXPECT_EQ(ToviGetSidebandAddress(), 0x23C5u);
}

TEST_F(DialogTest, TheI2cDialogTakesTheAddressTheDetectionFound) {
  g_dialogI2c[{0x51, 4}] = 0x0ABC;
  Keys({DialogEdit("0004"), {"F11", "Down", "Enter"}, DialogTyped("1234"), {"Enter", "Escape"}});
  ASSERT_EQ(ToviShowI2CCombinedRegisterDialog(handle_), OXA_SUCCESS);
  ExpectAllKeysRead();
  EXPECT_EQ(g_file.log.at(0), "DetectPhyEeprom ");
  const std::string& p = Picture();
  EXPECT_EQ(DialogRow(p, 4).substr(3, 19), "Register Value 0ABC");
  EXPECT_EQ(DialogRow(p, 6).substr(6, 14), "I2C Address 51");
  EXPECT_EQ(LogOf("WriteI2C"), (std::vector<std::string>{"0x51:0x4=0x1234"}));
}

TEST_F(DialogTest, MphyModeMenuReportsEachModeAndOpensAgainOnTheSameItem) {
  struct Case {
    const char* name;
    OXA_STATUS status;
    const char* box;
  };
  for (const Case& c : {Case{"configured", OXA_SUCCESS, "Mode configured successfully"},
                        Case{"failed", register_file_adapter::kFailure, "Mode configuration failed!"}}) {
    SCOPED_TRACE(c.name);
    g_dialogModes.clear();
    g_dialogPictures.clear();
    g_dialogModeStatus = c.status;
    // The second item, its box, then the menu again: Enter takes the same
    // item; Escape leaves.
    Keys({"Down", "Enter", "F11", "Enter", "F11", "Enter", "Enter", "Escape"});
    ASSERT_EQ(ToviShowMphyModeMenu(handle_), OXA_SUCCESS);
    ExpectAllKeysRead();
    EXPECT_EQ(g_dialogModes, (std::vector<std::string>{"SAPIS", "SAPIS"}));
    EXPECT_NE(Picture(0).find(c.box), std::string::npos) << Picture(0);
    EXPECT_NE(Picture(1).find("[mPHY Configuration Menu]"), std::string::npos) << Picture(1);
    EXPECT_NE(Picture(1).find("Configure mPHY in SAPIS Mode"), std::string::npos) << Picture(1);
  }
}

TEST_F(DialogTest, FieldsThatCannotBeAllocatedAreReportedAndNothingIsRead) {
  _OxaFailAllocationsOfSize(static_cast<std::uint32_t>(3 * sizeof(TOVI_CONTROL)), 0, 1);
  Keys({"F11", "Enter"});
  EXPECT_EQ(ToviShowAnalogRegisterDialog(handle_), 0xC86C0009u);
  _OxaFailAllocationsOfSize(0, 0, 0);
  ExpectAllKeysRead();
  EXPECT_NE(Picture().find("Memory Allocation Failed!"), std::string::npos) << Picture();
  EXPECT_TRUE(g_file.log.empty());
}

TEST_F(DialogTest, AnEmptyPhyAddressAnswerGivesZero) {
  // The answer starts as the current address, typed over from its first
  // digit; Backspace after one digit leaves it empty.
  Keys({"1", "Backspace", "Enter", "Enter"});
  EXPECT_EQ(ToviPromptPhyAddress(0x1F), 0);
  Keys({"1", "A", "Enter", "Enter"});
  EXPECT_EQ(ToviPromptPhyAddress(0x1F), 0x1A);
  Keys({"Enter", "Enter"});
  EXPECT_EQ(ToviPromptPhyAddress(0x1F), 0x1F);
  ExpectAllKeysRead();
}

}  // namespace tovicontl_dialogs_test
