// The PHY panel of a register screen on a simulated 1G adapter, reached
// through the SDK over the bus: the panel names the model PHY's address,
// identifier parts and vendor, puts the maker's paged PHY back to page 0
// before it reads, and says "No PHY Found" when the board has no PHY.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "console/src/tests/headless_screen.h"
#include "console/src/tovicontl.h"
#include "console/src/tovicontl_phy_vendors.h"
#include "console/src/tovicontl_regs.h"
#include "host/console.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sim/devices/tolva_model.h"
#include "sim/devices/tolva_phy.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace tovicontl_regs_phy_panel_test {

using nlohmann::json;

constexpr std::uint8_t kPanelF11 = 133;
constexpr std::uint8_t kPanelBus = 6;
constexpr std::uint32_t kPanelOpenFlags = 0xA0000000;  // NVM access, transmit and receive
// Device ids of the 1G family (the simulated boards' own copy): a board
// whose PHY is the maker's paged one, and a later copper board.
constexpr std::uint16_t kPanelPagedPhyBoard = 0x1A38;
constexpr std::uint16_t kPanelCopperBoard = 0x1A31;

host::HeadlessConsole* g_panelConsole = nullptr;
std::vector<std::string> g_panelPictures;
void PanelTakePicture(std::uint64_t) { g_panelPictures.push_back(g_panelConsole->ScreenText()); }

// The text of a picture's row from a column on, trailing blanks cut.
std::string PanelCells(const std::string& picture, int r, std::size_t column) {
  std::size_t at = 0;
  for (int i = 0; i < r; ++i) at = picture.find('\n', at) + 1;
  std::string row = picture.substr(at, picture.find('\n', at) - at);
  row = column < row.size() ? row.substr(column) : "";
  // The panel ends at the screen's frame.
  const std::size_t frame = row.find('\xBA');
  if (frame != std::string::npos) row.erase(frame);
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

json PanelMachine(std::uint16_t device_id, const json& model_fields) {
  json model = model_fields;
  model["kind"] = "tolva";
  model["device_id"] = device_id;
  json d = sim::DefaultDescription();
  d["pci"]["functions"] = json::array({{
      {"name", "tolva0"},
      {"bus", kPanelBus},
      {"device", 0},
      {"function", 0},
      {"vendor_id", OXA_MAKER_VENDOR_ID},
      {"device_id", device_id},
      {"class_code", 0x020000},
      {"nvm", {{"file", "tolva0.nvm"}, {"size", 65536}}},
      {"model", model},
  }});
  return d;
}

class PhyPanelTest : public testing::Test {
 protected:
  void TearDown() override {
    if (opened_) {
      (void)ToviRemoveKeyHook(kPanelF11);
      ToviUninitializeLibrary(FALSE);
      _ToviSetCurrentColorScheme(nullptr);
      host::UseTerminalConsole();
    }
    if (handle_ != nullptr) EXPECT_EQ(OxaReleaseAdapter(handle_), OXA_SUCCESS);
    if (started_) EXPECT_EQ(OxaExitOsLayer(), OXA_SUCCESS);
    _OxaResetDebugState();
    machine_.reset();
  }
  void Start(std::uint16_t device_id, const json& model_fields = json::object()) {
    _OxaResetDebugState();
    machine_ = std::make_unique<sim::TempMachine>(PanelMachine(device_id, model_fields));
    ASSERT_EQ(OxaInitializeOsLayer(nullptr), OXA_SUCCESS);
    started_ = true;
    sim::PciFunction* f = machine_->machine().FindFunction(0, kPanelBus, 0, 0);
    ASSERT_NE(f, nullptr);
    OXA_DEVICE_LOCATION location = {};
    location.LocationWord = f->LocationWord();
    ASSERT_EQ(OxaInitializeAdapter(&location, nullptr, &handle_, kPanelOpenFlags), OXA_SUCCESS);
    g_panelConsole = &host::UseHeadlessConsole();
    ASSERT_EQ(ToviInitializeLibraryEx(FALSE, TRUE), OXA_SUCCESS);
    opened_ = true;
    g_panelPictures.clear();
    ASSERT_EQ(ToviAddKeyHook(kPanelF11, PanelTakePicture, 0), OXA_SUCCESS);
  }
  sim::TolvaModel& Model() {
    return dynamic_cast<sim::TolvaModel&>(*machine_->machine().FindFunction(0, kPanelBus, 0, 0)->model);
  }
  // The PHY screen of registers 0..3, a picture, Escape.
  std::string ShowPanel() {
    static const std::uint32_t offsets[] = {0, 1, 2, 3};
    EXPECT_TRUE(g_panelConsole->QueueKeys({"F11", "Escape"}));
    EXPECT_EQ(ToviShowPhyRegisters(handle_, offsets, 4, "PHY"), OXA_SUCCESS);
    EXPECT_EQ(g_panelPictures.size(), 1u);
    return g_panelPictures.empty() ? std::string() : g_panelPictures[0];
  }

  std::unique_ptr<sim::TempMachine> machine_;
  bool started_ = false;
  bool opened_ = false;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
};

// The identifier the model's PHY answers in registers 2 and 3.
std::uint32_t ModelPhyId(sim::TolvaModel& model, std::uint8_t address) {
  return static_cast<std::uint32_t>(model.phy()->Read(address, 2)) << 16 | model.phy()->Read(address, 3);
}

TEST_F(PhyPanelTest, PanelNamesTheModelPhyAndPutsThePagedPhyBackToPageZero) {
  Start(kPanelPagedPhyBoard);
  // The board's PHY is the one whose register 31 the panel clears first.
  ASSERT_EQ(ModelPhyId(Model(), 1), TOVI_PHY_PAGE_RESET_ID);
  // Register 31 is this PHY's page register: the model holds what was
  // written last (the SDK's own reads of registers above 15 write it too).
  ASSERT_EQ(OxaWritePhyRegister16(handle_, 31, 0x0040), OXA_SUCCESS);
  ASSERT_EQ(Model().phy()->Read(1, 31), 0x0040);

  const std::string picture = ShowPanel();
  EXPECT_EQ(PanelCells(picture, 4, 33), "PHY Address:  0x00000001") << picture;
  // 0x02A80310: OUI (0x0310 >> 10) | (0x02A8 << 6), model bits 9:4, revision bits 3:0.
  EXPECT_EQ(PanelCells(picture, 5, 33), "PHY OUI:      0x00AA00");
  EXPECT_EQ(PanelCells(picture, 6, 33), "PHY Model:    0x31");
  EXPECT_EQ(PanelCells(picture, 7, 33), "PHY Revision: 0x0");
  EXPECT_EQ(PanelCells(picture, 8, 33), std::string("PHY Vendor:   ") + TOVI_PHY_VENDOR_NAME);
  EXPECT_EQ(PanelCells(picture, 10, 33), "PHY Page:     0x0");
  // The id rows of the register list are the model's words.
  EXPECT_NE(picture.find("02A8"), std::string::npos) << picture;
  EXPECT_NE(picture.find("0310"), std::string::npos) << picture;
  EXPECT_EQ(Model().phy()->Read(1, 31), 0u);
}

struct PanelVendorCase {
  const char* name;
  std::uint32_t id;      // written to the model without its revision nibble
  std::uint8_t revision;
  const char* oui;
  const char* model;
  const char* vendor;
};

class PhyPanelVendorTest : public PhyPanelTest, public testing::WithParamInterface<PanelVendorCase> {};

// Other PHYs on a copper board: register 31 is left alone, the vendor line
// follows the vendor table.
TEST_P(PhyPanelVendorTest, PanelFollowsTheModelPhy) {
  const PanelVendorCase& c = GetParam();
  char id[16];
  std::snprintf(id, sizeof id, "0x%08X", c.id);
  Start(kPanelCopperBoard, {{"phy", {{"id", id}, {"revision", c.revision}}}});
  ASSERT_EQ(OxaWritePhyRegister16(handle_, 31, 0x0040), OXA_SUCCESS);
  ASSERT_EQ(Model().phy()->Read(1, 3) & 0xF, c.revision);
  // The 1G family hands over the identifier without its revision nibble
  // (it keeps the revision apart), so the panel's revision is 0 here.
  std::uint32_t sdk_id = 0;
  ASSERT_EQ(OxaGetPhyId(handle_, &sdk_id), OXA_SUCCESS);
  ASSERT_EQ(sdk_id, c.id & 0xFFFFFFF0u);

  const std::string picture = ShowPanel();
  EXPECT_EQ(PanelCells(picture, 4, 33), "PHY Address:  0x00000001") << picture;
  EXPECT_EQ(PanelCells(picture, 5, 33), std::string("PHY OUI:      ") + c.oui);
  EXPECT_EQ(PanelCells(picture, 6, 33), std::string("PHY Model:    ") + c.model);
  EXPECT_EQ(PanelCells(picture, 7, 33), "PHY Revision: 0x0");
  EXPECT_EQ(PanelCells(picture, 8, 33), std::string("PHY Vendor:   ") + c.vendor);
  EXPECT_EQ(Model().phy()->Read(1, 31), 0x0040);
}

INSTANTIATE_TEST_SUITE_P(
    Vendors, PhyPanelVendorTest,
    testing::Values(PanelVendorCase{"OtherVendor", 0x01410C20, 0, "0x005043", "0x02", "Other 0141"},
                    PanelVendorCase{"TableVendorWithSuffix", 0x01550C50, 2, "0x005543", "0x05", "Vemra-C"}),
    [](const testing::TestParamInfo<PanelVendorCase>& info) { return std::string(info.param.name); });

TEST_F(PhyPanelTest, BoardWithoutAPhySaysNoPhyFoundWithoutThePageLine) {
  Start(kPanelCopperBoard, {{"phy", {{"present", false}}}});
  const std::string picture = ShowPanel();
  EXPECT_EQ(PanelCells(picture, 4, 33), "No PHY Found") << picture;
  EXPECT_EQ(picture.find("PHY Page:"), std::string::npos) << picture;
  EXPECT_EQ(picture.find("PHY Address:"), std::string::npos) << picture;
}

}  // namespace tovicontl_regs_phy_panel_test
