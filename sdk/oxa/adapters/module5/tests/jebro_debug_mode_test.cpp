// The firmware's PHY debug mode around the Jebro retimer routines, read from
// the simulated firmware: the uploads and the EEPROM routines turn it on
// (plain, without the PHY's lines, on these boards) while they work and off
// again, also after a failure, and leave a caller's mode alone; the loopbacks
// leave it on until their disable; the status, version and reset routines
// send no debug-mode command at all.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_i_extphy.h"
#include "sdk/oxa/adapters/module5/tests/jebro_rig.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/devices/fjelk_firmware.h"

namespace jebro_debug_mode_test {
namespace {

using jebro_test::Board;
using jebro_test::Rig;

constexpr std::uint16_t kSetPhyDebug = 0x0622;
constexpr std::uint8_t kPlain = 0x10;

std::uint8_t Flags(Rig& rig) { return rig.module().model().firmware().phy_debug_flags(); }

std::size_t DebugCommands(Rig& rig) {
  std::size_t n = 0;
  for (int set = 0; set < sim::kFjelkQueueSets; ++set)
    for (std::uint16_t op : rig.module().model().opcodes_processed(set)) n += op == kSetPhyDebug;
  return n;
}

// The debug flags and the PHY interface mark an image routine holds while it
// works, seen from its progress callback.
Rig* g_rig = nullptr;
std::vector<std::pair<std::uint8_t, std::uint8_t>> g_during;
void Watch(std::uint32_t) { g_during.emplace_back(Flags(*g_rig), g_rig->record()->PhyInterfaceOwned); }

TEST(FjelkJebroDebugMode, TheModuleOwnsTheInterfaceSlots) {
  Rig rig;
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  const OXA_ADAPTER_OPERATIONS& ops = rig.record()->Operations;
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::AcquirePhyInterfaceOwnership>(ops),
            &_OxaFjelkAcquirePhyInterfaceOwnership);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReleasePhyInterfaceOwnership>(ops),
            &_OxaFjelkReleasePhyInterfaceOwnership);
  // After the open the firmware runs the PHY.
  EXPECT_EQ(Flags(rig), 0);
}

// Every upload type and the EEPROM image and erase routines, good and
// failing, with and without the caller holding the PHY interface.
TEST(FjelkJebroDebugMode, UploadsAndEepromRoutinesHoldItWhileTheyWork) {
  using Routine = std::function<OXA_STATUS(Rig&)>;
  struct Case {
    const char* name;
    nlohmann::json knobs;
    Routine routine;
    OXA_STATUS status;
    bool progress;  // the routine reports progress while it holds the mode
  };
  const auto master = jebro_test::AsBytes(jebro_test::ImemImage(0x00071234, 300));
  const auto ploth = jebro_test::AsBytes(jebro_test::PlothImage(500, 0x0321));
  auto upload = [](std::uint32_t type, const std::vector<std::uint8_t>& payload) {
    return [type, payload](Rig& rig) {
      std::vector<std::uint8_t> copy = payload;
      return OxaUploadPhyFirmwareModule(rig.handle(), type, copy.data(), static_cast<std::uint32_t>(copy.size()), Watch);
    };
  };
  auto write_image = [](Rig& rig) {
    std::vector<std::uint8_t> image(300, 0x5C);
    return OxaWritePhyEepromImage(rig.handle(), image.data(), 300, FALSE, Watch);
  };
  auto read_image = [](Rig& rig) {
    std::vector<std::uint8_t> image(65536, 0);
    return OxaReadPhyEepromImage(rig.handle(), image.data(), 65536, Watch);
  };
  auto erase = [](Rig& rig) { return OxaErasePhyEeprom(rig.handle()); };
  const nlohmann::json fine = nlohmann::json::object();
  const Case cases[] = {
      {"SBus master upload", fine, upload(1, master), OXA_SUCCESS, true},
      {"SerDes upload", fine, upload(2, master), OXA_SUCCESS, true},
      {"PLOTH upload", fine, upload(3, ploth), OXA_SUCCESS, true},
      {"upload of type 4", fine, upload(4, master), OXA_INVALID_PARAMETER, false},
      {"SBus master upload failing its check", {{"failing_check", true}}, upload(1, master), 0xC86A2042, true},
      {"SBus master upload to a busy retimer", {{"busy", true}}, upload(1, master), 0xC86A0004, false},
      {"EEPROM image write", fine, write_image, OXA_SUCCESS, true},
      {"EEPROM image write without an EEPROM", {{"eeprom", false}}, write_image, 0xC86A0004, false},
      // (A whole image read costs seconds: the failing one shows the bracket.)
      {"EEPROM image read from a busy retimer", {{"busy", true}}, read_image, 0xC86A0004, false},
      {"EEPROM erase to a busy retimer", {{"busy", true}}, erase, 0xC86A0004, false},
  };
  for (const Case& c : cases) {
    for (const bool held : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (held ? ", interface held" : ""));
      Rig rig(Board(c.knobs));
      ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
      OxaSetDebugPrintMask(0);
      if (held) ASSERT_EQ(OxaAcquirePhyInterfaceOwnership(rig.handle()), OXA_SUCCESS);
      const std::uint8_t found = Flags(rig);
      EXPECT_EQ(found, held ? kPlain : 0);
      const std::size_t commands = DebugCommands(rig);
      g_rig = &rig;
      g_during.clear();
      EXPECT_EQ(c.routine(rig), c.status);
      if (c.progress) EXPECT_FALSE(g_during.empty());
      for (const auto& [flags, interface] : g_during) {
        EXPECT_EQ(flags, kPlain);
        EXPECT_EQ(interface, 1);
      }
      EXPECT_EQ(Flags(rig), found);
      EXPECT_EQ(rig.record()->PhyInterfaceOwned, held ? 1 : 0);
      // Nothing is sent for a mode the caller holds; else on, then off.
      EXPECT_EQ(DebugCommands(rig) - commands, held ? 0u : 2u);
    }
  }
}

// A loopback takes the PHY from the firmware until its disable, which gives
// it back; a PMA loopback whose link never comes up leaves it taken.
TEST(FjelkJebroDebugMode, LoopbacksKeepItUntilTheirDisable) {
  using Loopback = BOOLEAN (*)(OXA_ADAPTER_HANDLE, std::uint8_t);
  const std::pair<const char*, Loopback> loopbacks[] = {{"PCS", _OxaFjelkJebroSetPcsLoopback},
                                                        {"PMA", _OxaFjelkJebroSetPmaLoopback}};
  for (const auto& [name, loopback] : loopbacks) {
    SCOPED_TRACE(name);
    Rig rig;
    ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
    ASSERT_EQ(loopback(rig.handle(), 1), TRUE) << rig.Log();
    EXPECT_EQ(Flags(rig), kPlain);
    ASSERT_EQ(loopback(rig.handle(), 0), TRUE) << rig.Log();
    EXPECT_EQ(Flags(rig), 0);
    EXPECT_EQ(rig.record()->PhyInterfaceOwned, 0);
  }
  nlohmann::json board = Board();
  board["link_up"] = false;
  Rig rig(board);
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  OxaSetDebugPrintMask(0);
  EXPECT_EQ(_OxaFjelkJebroSetPmaLoopback(rig.handle(), 1), FALSE);
  EXPECT_EQ(Flags(rig), kPlain);
}

TEST(FjelkJebroDebugMode, StatusVersionAndResetRoutinesLeaveItAlone) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "interface held" : "interface not held");
    Rig rig;
    ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
    if (held) ASSERT_EQ(OxaAcquirePhyInterfaceOwnership(rig.handle()), OXA_SUCCESS);
    const std::uint8_t found = Flags(rig);
    const std::size_t commands = DebugCommands(rig);
    std::int8_t temperature = 0;
    EXPECT_EQ(_OxaFjelkJebroGetPhyTemperature(rig.handle(), &temperature), OXA_SUCCESS);
    std::uint8_t thermal[4] = {};
    EXPECT_EQ(OxaReadThermalData(rig.handle(), thermal), OXA_SUCCESS);
    std::uint32_t mode = 0;
    EXPECT_EQ(OxaGetPhyFecMode(rig.handle(), 0, 0, &mode), OXA_SUCCESS);
    EXPECT_EQ(OxaSetPhyFecMode(rig.handle(), 0, 0, mode), OXA_SUCCESS);
    EXPECT_EQ(OxaSetLineLoopback(rig.handle(), TRUE), OXA_SUCCESS);
    EXPECT_EQ(OxaSetLineLoopback(rig.handle(), FALSE), OXA_SUCCESS);
    std::uint32_t version[5] = {};
    EXPECT_EQ(OxaGetPhyFirmwareVersionEx(rig.handle(), 3, version), OXA_SUCCESS);
    EXPECT_EQ(OxaResetPhy(rig.handle()), OXA_SUCCESS);
    OXA_PHY_EEPROM_INFO info = {};
    EXPECT_EQ(OxaDetectPhyEeprom(rig.handle(), &info), OXA_SUCCESS);
    EXPECT_EQ(DebugCommands(rig), commands);
    EXPECT_EQ(Flags(rig), found);
    EXPECT_EQ(rig.record()->PhyInterfaceOwned, held ? 1 : 0);
  }
}

}  // namespace
}  // namespace jebro_debug_mode_test
