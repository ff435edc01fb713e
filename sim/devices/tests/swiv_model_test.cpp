// The simulated switch: its PEP and VF identity and BARs, the BAR4 grant and
// what a PEP without it sees, the global registers its PEPs share, and the
// description's knobs.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module6/swiv_device_ids.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/description.h"
#include "sim/devices/swiv_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace sim {
namespace {

// Builds a model straight from the description fields, without a machine around it. Config space
// and BAR sizes are filled into the caller's `function`, which the tests then inspect.
std::shared_ptr<SwivModel> SwivMake(const nlohmann::json& fields, PciFunction& function) {
  nlohmann::json m = fields;
  m["kind"] = "swiv";
  return std::dynamic_pointer_cast<SwivModel>(MakeSwivModel(Fields(m, "model"), function));
}

TEST(SwivModel, APepShowsThreeBarsAndItsCapabilitiesAVfTwo) {
  PciFunction pep;
  auto model = SwivMake({}, pep);
  EXPECT_EQ(pep.config.Read(0, 2), OXA_MAKER_VENDOR_ID);
  EXPECT_EQ(pep.config.Read(2, 2), SWIV_DEV_ID_PF);
  EXPECT_EQ(pep.bars[kSwivBar0].size, kSwivBar0Size);
  EXPECT_EQ(pep.bars[kSwivMsixBar].size, kSwivMsixBarSize);
  EXPECT_EQ(pep.bars[kSwivBar4].size, kSwivBar4Size);
  // Walks the capability list as a driver would: the byte at 0x34 points to the first entry, and
  // each entry holds its id at byte 0 and the offset of the next at byte 1. The order is PCIe,
  // MSI-X (id 0x11), VPD (id 0x03).
  EXPECT_EQ(pep.config.Read(0x34, 1), kSwivPcieCap);
  EXPECT_EQ(pep.config.Read(kSwivPcieCap + 1, 1), kSwivMsixCap);
  EXPECT_EQ(pep.config.Read(kSwivMsixCap, 1), 0x11u);
  EXPECT_EQ(pep.config.Read(kSwivMsixCap + 1, 1), kSwivVpdCap);
  EXPECT_EQ(pep.config.Read(kSwivVpdCap, 1), 0x03u);
  PciFunction vf;
  auto vf_model = SwivMake({{"vf", true}}, vf);
  EXPECT_EQ(vf.config.Read(2, 2), SWIV_DEV_ID_VF);
  // A size of 0 means the BAR does not exist. The VF's list also ends at MSI-X, with a next
  // pointer of 0, so it has no VPD entry.
  EXPECT_EQ(vf.bars[kSwivBar4].size, 0u);
  EXPECT_EQ(vf.config.Read(kSwivMsixCap + 1, 1), 0u);
  // No grant on a VF: register 0 bit 2 stays clear.
  EXPECT_EQ(vf_model->Read(kSwivBar0, 0, 4) & 0x4, 0u);
  // A PEP has the grant unless the description takes it away.
  EXPECT_EQ(model->Read(kSwivBar0, 0, 4) & 0x4, 0x4u);
}

TEST(SwivModel, WithoutTheGrantBar4ReadsAllOnesAndKeepsNothing) {
  PciFunction pep;
  auto model = SwivMake({{"bar4_grant", false}}, pep);
  EXPECT_EQ(model->Read(kSwivBar0, 0, 4) & 0x4, 0u);
  model->Write(kSwivBar4, 0x30A4, 4, 0x1234);
  EXPECT_EQ(model->Read(kSwivBar4, 0x30A4, 4), 0xFFFFFFFFu);
  // Bar4 looks at the stored word by its index and not its byte offset: 0x30A4 / 4 = 0xC29. It
  // shows that the write was dropped and not merely hidden by the all-ones read.
  EXPECT_EQ(model->Bar4(0xC29), 0u);
  // One record for the write and one for the read; looking through Bar4 adds none.
  ASSERT_EQ(model->misuse().size(), 2u);
  EXPECT_NE(model->misuse()[0].find("without the BAR4 grant"), std::string::npos);
}

TEST(SwivModel, OnlyWholeAlignedDwordsReachTheRegisters) {
  PciFunction pep;
  auto model = SwivMake({}, pep);
  model->Write(kSwivBar0, 0x100, 4, 0x11223344);
  model->Write(kSwivBar0, 0x100, 2, 0xAAAA);
  EXPECT_EQ(model->Read(kSwivBar0, 0x100, 4), 0x11223344u);
  // A refused read gives all ones in the width asked for, here 16 bits. The short write before it
  // was dropped, and each of the two accesses left a misuse record.
  EXPECT_EQ(model->Read(kSwivBar0, 0x100, 2), 0xFFFFu);
  EXPECT_EQ(model->misuse().size(), 2u);
  // This dword would straddle the registers at 0x100 and 0x104, so both are checked to be
  // unchanged.
  model->Write(kSwivBar0, 0x102, 4, 0x55);
  EXPECT_EQ(model->misuse().size(), 3u);
  EXPECT_EQ(model->Read(kSwivBar0, 0x100, 4), 0x11223344u);
  EXPECT_EQ(model->Read(kSwivBar0, 0x104, 4), 0u);
}

TEST(SwivModel, TheGrantBitAndThePlatformRegisterAreReadOnly) {
  PciFunction pep;
  auto model = SwivMake({{"emulation", true}}, pep);
  model->Write(kSwivBar0, 0, 4, 0x1);
  // Writing 0x1 tries to clear bit 2. Bit 0 is stored but the grant bit stays, giving 0x5, and the
  // attempt is recorded as misuse.
  EXPECT_EQ(model->Read(kSwivBar0, 0, 4), 0x5u);
  ASSERT_EQ(model->misuse().size(), 1u);
  // Register numbers count dwords, so they are multiplied by 4 to get the byte offset. This one
  // reads 1 with the emulation knob and 0 without it, and a write does not change it.
  EXPECT_EQ(model->Read(kSwivBar0, 0x1886A * 4, 4), 1u);
  model->Write(kSwivBar0, 0x1886A * 4, 4, 0);
  EXPECT_EQ(model->Read(kSwivBar0, 0x1886A * 4, 4), 1u);
  EXPECT_EQ(model->misuse().size(), 2u);
  PciFunction silicon;
  EXPECT_EQ(SwivMake({}, silicon)->Read(kSwivBar0, 0x1886A * 4, 4), 0u);
}

TEST(SwivModel, ThePepsOfOneBusShareTheSwitchsGlobalRegisters) {
  nlohmann::json d = DefaultDescription();
  d["pci"]["functions"] = nlohmann::json::array();
  // Both functions sit on bus 0x21, which is what makes them share one switch. Their BAR4 bases
  // are 0x4000000 apart, so the second starts at 0x104000000.
  for (int f = 0; f < 2; ++f) {
    d["pci"]["functions"].push_back(
        {{"name", "pep" + std::to_string(f)},
         {"bus", 0x21},
         {"device", 0},
         {"function", f},
         {"vendor_id", OXA_MAKER_VENDOR_ID},
         {"device_id", 0},
         {"class_code", 0x020000},
         {"bars", nlohmann::json::array({{{"index", 4},
                                          {"kind", "memory64"},
                                          {"base", 0x100000000ull + 0x4000000ull * static_cast<unsigned>(f)},
                                          {"size", kSwivBar4Size}}})},
         {"model", {{"kind", "swiv"}, {"pep", f}}}});
  }
  TempMachine machine(d);
  // The machine owns the models, so these plain pointers are good only while `machine` is alive.
  auto* first = dynamic_cast<SwivModel*>(machine.machine().functions[0]->model.get());
  auto* second = dynamic_cast<SwivModel*>(machine.machine().functions[1]->model.get());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  first->Write(kSwivBar4, 0x800 * 4, 4, 0xA5);
  EXPECT_EQ(second->Read(kSwivBar4, 0x800 * 4, 4), 0xA5u);
  // BAR0 is each PEP's own.
  first->Write(kSwivBar0, 0x40, 4, 7);
  EXPECT_EQ(second->Read(kSwivBar0, 0x40, 4), 0u);
}

TEST(SwivModel, TheModule23EntryNamesAPepsMacWhenTheFlashCanBeRead) {
  SwivSwitch sw;
  std::array<std::uint8_t, 6> mac{};
  // With no flash reader set on the switch there is nothing to look up, and the call reports
  // failure.
  EXPECT_FALSE(SwivModule23Mac(sw, 1, &mac));
  std::vector<std::uint8_t> flash(0x2000, 0xFF);
  // Bytes 13 to 15 hold the module's address, high byte first: 0x00, 0x10, 0x00 is 0x001000.
  flash[13] = 0x00;
  flash[14] = 0x10;
  flash[15] = 0x00;  // module 23 at 0x1000
  // The halves of the address are swapped in an entry: bytes 1 to 3 are the last three of the MAC,
  // bytes 4 to 6 the first three, and bytes 0 and 7 are not part of it.
  const std::uint8_t entry[8] = {0x00, 0x44, 0x55, 0x66, 0x11, 0x22, 0x33, 0x00};
  // Entries are 8 bytes each and start 8 bytes into the module, so PEP 1 has its entry at 0x1000 +
  // 8 + 8 = 0x1010.
  std::copy(std::begin(entry), std::end(entry), flash.begin() + 0x1000 + 8 + 8 * 1);
  // The vector is captured by reference so that the later change to the pointer bytes is seen by
  // the next lookup. A range past the end returns false instead of being copied.
  sw.flash_bytes = [&flash](std::uint32_t address, std::uint32_t count, std::uint8_t* out) {
    if (address + count > flash.size()) return false;
    std::copy(flash.begin() + address, flash.begin() + address + count, out);
    return true;
  };
  ASSERT_TRUE(SwivModule23Mac(sw, 1, &mac));
  EXPECT_EQ(mac, (std::array<std::uint8_t, 6>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
  // A module address of 0 means there is no such module, so the lookup fails even though the entry
  // itself is still in the flash.
  flash[13] = flash[14] = flash[15] = 0;
  EXPECT_FALSE(SwivModule23Mac(sw, 1, &mac));
}

// The MAC registers of a PEP are loaded from its entry of the flash's MAC
// module, not from the description's "mac", once the switch has a flash.
TEST(SwivModel, APepsMacRegistersComeFromItsFlashEntry) {
  nlohmann::json d = DefaultDescription();
  d["pci"]["functions"] = nlohmann::json::array();
  d["pci"]["functions"].push_back(
      {{"name", "pep0"},
       {"bus", 0x21},
       {"device", 0},
       {"function", 0},
       {"vendor_id", OXA_MAKER_VENDOR_ID},
       {"device_id", 0},
       {"class_code", 0x020000},
       {"bars", nlohmann::json::array({{{"index", 0}, {"kind", "memory64"}, {"base", 0x100000000ull},
                                        {"size", kSwivBar0Size}},
                                       {{"index", 4}, {"kind", "memory64"}, {"base", 0x104000000ull},
                                        {"size", kSwivBar4Size}}})},
       {"model",
        {{"kind", "swiv"},
         {"pep", 1},
         {"mac", "02:1f:5a:10:00:01"},
         {"nvm", {{"macs", nlohmann::json::array({"00:1f:5a:00:00:00", "00:aa:bb:cc:dd:ee"})}}}}}});
  TempMachine machine(d);
  auto* pep = dynamic_cast<SwivModel*>(machine.machine().functions[0]->model.get());
  ASSERT_NE(pep, nullptr);
  // The model has "pep" 1, so it takes the second address in the list although it is PCI function
  // 0. Its first three bytes go to register 0x29 above a low 0xFF, and its last three to register
  // 0x28 below a high 0xFF.
  EXPECT_EQ(pep->Read(kSwivBar0, 0x29 * 4, 4), 0x00AABBFFu);
  EXPECT_EQ(pep->Read(kSwivBar0, 0x28 * 4, 4), 0xFFCCDDEEu);
}

// `message` is only a part of the expected error text, so the path and other wording around it may
// vary.
struct SwivKnobCase {
  nlohmann::json fields;
  const char* message;
};

class SwivModelKnobs : public ::testing::TestWithParam<SwivKnobCase> {};

TEST_P(SwivModelKnobs, AWrongKnobIsRefusedWithItsPath) {
  PciFunction function;
  try {
    (void)SwivMake(GetParam().fields, function);
    // Reaching this line means the bad knob was accepted. The handler below takes only
    // DescriptionError, so another exception type also fails the test.
    FAIL() << "accepted " << GetParam().fields.dump();
  } catch (const DescriptionError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

// The semaphore knobs need both times, a period of at least 1 ms and a hold above 0 but below the
// period: with a period of 100, holds of 0 and 100 are both refused. PEP-only settings are refused
// on a VF whatever their value.
INSTANTIATE_TEST_SUITE_P(
    Fields, SwivModelKnobs,
    ::testing::Values(SwivKnobCase{{{"vpd", "82 0"}}, "an odd number of hex digits"},
                      SwivKnobCase{{{"vpd", "82 GG"}}, "expected hex digits"},
                      SwivKnobCase{{{"mac", "02:1F:5A:6A:00"}}, "expected six hex bytes"},
                      SwivKnobCase{{{"vf", true}, {"bar4_grant", true}}, "a virtual function has no such setting"},
                      SwivKnobCase{{{"vf", true}, {"pep", 2}}, "a virtual function has no such setting"},
                      SwivKnobCase{{{"pep", 100}}, "exceeds"},
                      SwivKnobCase{{{"vpd_delay_us", 200000}}, "exceeds"},
                      SwivKnobCase{{{"queue_count", 4}}, "unknown field"},
                      SwivKnobCase{{{"manager_semaphore", {{"every_ms", 1000}}}},
                                   "hold time in milliseconds is required"},
                      SwivKnobCase{{{"manager_semaphore", {{"hold_ms", 10}}}}, "period in milliseconds is required"},
                      SwivKnobCase{{{"manager_semaphore", {{"every_ms", 0}, {"hold_ms", 10}}}}, "at least 1 ms"},
                      SwivKnobCase{{{"manager_semaphore", {{"every_ms", 100}, {"hold_ms", 100}}}},
                                   "shorter than the period"},
                      SwivKnobCase{{{"manager_semaphore", {{"every_ms", 100}, {"hold_ms", 0}}}},
                                   "shorter than the period"},
                      SwivKnobCase{{{"manager_semaphore", {{"every_ms", 100}, {"hold_ms", 10}, {"at_ms", 3}}}},
                                   "unknown field"},
                      SwivKnobCase{{{"vf", true}, {"manager_semaphore", {{"every_ms", 100}, {"hold_ms", 10}}}},
                                   "a virtual function has no such setting"}));

}  // namespace
}  // namespace sim
