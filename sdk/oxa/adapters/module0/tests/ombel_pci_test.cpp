// PCI paths of the 1G code on a machine whose function at the adapter
// record's location is the simulated controller: the PCI-X read byte-count
// workaround, memory-write-invalidate, the flex RAM's byte accesses through
// the mapped register space, and the Kallup reset through the I/O window.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <vector>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_kallup.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_manage.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/devices/tolva_model.h"
#include "sim/pci.h"

namespace ombel_test {
namespace {

// The adapter records of these tests sit at bus 0, device 9, function 0.
nlohmann::json MachineWithController(std::uint16_t device_id, int command, int designed) {
  nlohmann::json d = sim::DefaultDescription();
  d["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  d["pci"]["functions"] = nlohmann::json::array();
  d["pci"]["functions"].push_back({{"name", "tolva0"},
                                   {"bus", 0},
                                   {"device", 9},
                                   {"function", 0},
                                   {"vendor_id", OXA_MAKER_VENDOR_ID},
                                   {"device_id", device_id},
                                   {"class_code", "0x020000"},
                                   {"model",
                                    {{"kind", "tolva"},
                                     {"device_id", device_id},
                                     {"pcix_command_mmrbc", command},
                                     {"pcix_designed_mmrbc", designed}}}});
  return d;
}

TEST(PciTest, PciXReadByteCountCutToWhatThePartAllows) {
  struct Case {
    int command, designed;
    int after;
  };
  // Designed count 3 counts as 2; the command is only ever lowered.
  const Case cases[] = {{3, 1, 1}, {3, 3, 2}, {2, 3, 2}, {1, 0, 0}, {0, 2, 0}, {2, 2, 2}};
  for (const Case& c : cases) {
    MachineSwap swap(MachineWithController(OMBEL_DEV_ID_GROTHA3_COPPER, c.command, c.designed));
    sim::PciFunction* function = swap.machine().FindFunction(0, 0, 9, 0);
    ASSERT_NE(function, nullptr);
    FakeDevice device;
    Record record(device);
    record.hw.mac.type = OMBEL_MAC_GROTHA_REV3;
    record.hw.bus.type = OMBEL_BUS_TYPE_PCIX;
    ombel_pcix_mmrbc_workaround_generic(&record.hw);
    EXPECT_EQ((function->config.Read(0xE6, 2) >> 2) & 3, static_cast<std::uint32_t>(c.after))
        << c.command << " " << c.designed;
    // On another bus nothing is looked at.
    record.hw.bus.type = OMBEL_BUS_TYPE_PCI;
    function->config.Write(0xE6, 2, 3u << 2);
    ombel_pcix_mmrbc_workaround_generic(&record.hw);
    EXPECT_EQ((function->config.Read(0xE6, 2) >> 2) & 3, 3u);
  }
}

TEST(PciTest, MemoryWriteInvalidateOnlyWithCommandAccess) {
  MachineSwap swap(MachineWithController(OMBEL_DEV_ID_KALLUP_COPPER, 0, 0));
  sim::PciFunction* function = swap.machine().FindFunction(0, 0, 9, 0);
  ASSERT_NE(function, nullptr);
  FakeDevice device;
  Record record(device);
  record.hw.bus.pci_command = 0x0007;
  const std::uint32_t before = function->config.Read(0x04, 2);
  // Without the adapter's command-register access nothing is written.
  ombel_pci_set_mwi(&record.hw);
  EXPECT_EQ(function->config.Read(0x04, 2), before);
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(record.hw.back, "ombel_pci_test.cpp", __LINE__);
  ASSERT_NE(adapter, nullptr);
  adapter->InitFlags |= 0x08000000;
  ombel_pci_set_mwi(&record.hw);
  EXPECT_EQ(function->config.Read(0x04, 2) & 0x0017, 0x0017u);
  record.hw.bus.pci_command = 0x0017;
  ombel_pci_clear_mwi(&record.hw);
  EXPECT_EQ(function->config.Read(0x04, 2) & 0x0017, 0x0007u);
  // The configuration reader sees the same function.
  std::uint16_t value = 0;
  ombel_read_pci_cfg(&record.hw, 2, &value);
  EXPECT_EQ(value, OMBEL_DEV_ID_KALLUP_COPPER);
}

TEST(PciTest, FlexRamBytesThroughTheMappedRegisters) {
  MachineSwap swap(MachineWithController(OMBEL_DEV_ID_HOSMI_COPPER, 0, 0));
  sim::PciFunction* function = swap.machine().FindFunction(0, 0, 9, 0);
  ASSERT_NE(function, nullptr);
  auto* model = dynamic_cast<sim::TolvaModel*>(function->model.get());
  ASSERT_NE(model, nullptr);
  function->config.Write(0x04, 2, 0x0006);  // memory space and bus master on
  const sim::BarWindow bar0 = function->Windows()[0];
  ASSERT_NE(bar0.base, 0u);
  const std::uint64_t mapped = swap.machine().Map(bar0.base, bar0.size, sim::MappingKind::kKernel);
  ASSERT_NE(mapped, 0u);
  FakeDevice device;
  Record record(device);
  OMBEL_HW& hw = record.hw;
  hw.mac.type = OMBEL_MAC_HOSMI;
  hw.mac.mng_firmware_present = true;
  hw.mac.arc_subsystem_ok = true;
  hw.hw_addr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(mapped));
  // Manageability control comes through the register route (the fake), the
  // RAM bytes through the mapped register space of the controller.
  device.regs[0x5820] = 0x1;  // flex access on, not busy
  // The RAM as the device holds it, through its register space.
  auto ram = [model](std::uint32_t offset) { return static_cast<std::uint32_t>(model->Read(0, offset, 4)); };
  model->Write(0, 0x8900, 4, 0x44332211);
  const std::uint8_t bytes[3] = {0xA1, 0xB2, 0xC3};
  ASSERT_EQ(ombel_flex_write(&hw, 0x101, bytes, 3), OMBEL_SUCCESS);
  EXPECT_EQ(ram(0x8900), 0xC3B2A111u);
  EXPECT_EQ(ram(0x8904), 0u);
  std::uint8_t back[4] = {};
  ASSERT_EQ(ombel_flex_read(&hw, 0x100, back, 4), OMBEL_SUCCESS);
  EXPECT_EQ(back[0], 0x11);
  EXPECT_EQ(back[1], 0xA1);
  EXPECT_EQ(back[2], 0xB2);
  EXPECT_EQ(back[3], 0xC3);
  // The last byte of the RAM is reachable; one past it is not.
  ASSERT_EQ(ombel_flex_write(&hw, 2047, bytes, 1), OMBEL_SUCCESS);
  EXPECT_EQ(ram(0x8800 + 2044) >> 24, 0xA1u);
  EXPECT_EQ(ombel_flex_write(&hw, 2047, bytes, 2), OMBEL_ERR_PARAM);
}

// The Kallup's global reset goes out through the I/O window, the rest of the
// sequence through the mapped registers (here the fake's).
TEST(PciTest, KallupGlobalResetThroughTheIoWindow) {
  MachineSwap swap(MachineWithController(OMBEL_DEV_ID_KALLUP_COPPER, 0, 0));
  sim::PciFunction* function = swap.machine().FindFunction(0, 0, 9, 0);
  ASSERT_NE(function, nullptr);
  auto* model = dynamic_cast<sim::TolvaModel*>(function->model.get());
  ASSERT_NE(model, nullptr);
  function->config.Write(0x04, 2, 0x0007);  // I/O and memory space, bus master
  const sim::BarWindow io = function->Windows()[sim::TolvaModel::kIoBar];
  ASSERT_NE(io.base, 0u);
  FakeDevice device;
  Record record(device);
  record.hw.mac.type = OMBEL_MAC_KALLUP;
  device.regs[kCtrl] = 0x00000241;
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(record.hw.back, "ombel_pci_test.cpp", __LINE__);
  ASSERT_NE(adapter, nullptr);
  adapter->IoBarAddress = io.base;
  model->RecordWrites(true);
  ASSERT_EQ(ombel_reset_hw_kallup(&record.hw), OMBEL_SUCCESS);
  const std::vector<sim::TolvaWrite> writes = model->writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].offset, 0u);
  EXPECT_EQ(writes[0].value, 0x04000241u);
  EXPECT_TRUE(writes[0].io_window);
  for (std::uint32_t value : device.WritesTo(kCtrl)) EXPECT_EQ(value & 0x04000000, 0u);
}

}  // namespace
}  // namespace ombel_test
