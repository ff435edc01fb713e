/*
 * Drives the simulated 40G function the way a driver would, through configuration space, BAR 0 and
 * the admin queue, and checks what its registers answer. Most tests build a bench of their own,
 * sometimes with an adjusted configuration, so register and queue state does not pass from one to
 * the next. Resets and the timer depend on simulated time, which the tests move forward with
 * advance_ns between two reads. The last test skips the bench and builds the model from a JSON
 * machine description.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/devices/tests/fjelk_bench.h"
#include "sim/pci_bus.h"

namespace sim::testing {
namespace {

TEST(FjelkPci, IdentityCapabilitiesAndBars) {
  FjelkBench bench;
  const ConfigSpace& c = bench.function().config;
  EXPECT_EQ(c.Read(0, 2), OXA_MAKER_VENDOR_ID);
  EXPECT_EQ(c.Read(2, 2), FJELK_DEV_ID_DERVOSK_QSFP_A);
  // The low byte at offset 8 is the revision, so the shift leaves the class code: 0x020000 is an
  // Ethernet controller.
  EXPECT_EQ(c.Read(8, 4) >> 8, 0x020000u);
  EXPECT_EQ(bench.function().bars[0].size, 16u << 20);
  EXPECT_EQ(bench.function().bars[kFjelkMsixBar].kind, BarDescription::Kind::kMemory64);
  // Walk the capability list.
  std::vector<std::uint32_t> ids;
  std::uint32_t link_status = 0;
  // Byte 0x34 points to the first capability; in each one byte 0 is the id, byte 1 the offset of
  // the next, and 0 ends the list.
  for (std::uint32_t at = c.Read(0x34, 1); at != 0; at = c.Read(at + 1, 1)) {
    ids.push_back(c.Read(at, 1));
    if (c.Read(at, 1) == 0x10) link_status = c.Read(at + 0x12, 2);
  }
  // The comparison fixes the order as well as the set: power management, MSI, MSI-X, PCI Express.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{0x01, 0x05, 0x11, 0x10}));
  // Speed code 3 is 8 GT/s; the field above it is the width, 8 lanes.
  EXPECT_EQ(link_status & 0xF, 3u);
  EXPECT_EQ((link_status >> 4) & 0x3F, 8u);
}

TEST(FjelkPci, RegisterWindowInConfigurationSpace) {
  FjelkBench bench;
  // Bit 31 enables the window and the lower bits select the register, so the address has to be
  // written before the data dword is used.
  bench.model().ConfigWindowWrite(kFjelkConfigWindowAddress, 0x80000000u | kFjelkRegNvmStatus);
  EXPECT_EQ(bench.model().ConfigWindowRead(kFjelkConfigWindowData), bench.Reg(kFjelkRegNvmStatus));
  bench.model().ConfigWindowWrite(kFjelkConfigWindowAddress, 0x80000000u | 0x1C0AC0u);
  bench.model().ConfigWindowWrite(kFjelkConfigWindowData, 0xABCD);
  EXPECT_EQ(bench.Reg(0x1C0AC0), 0xABCDu);
  bench.model().ConfigWindowWrite(kFjelkConfigWindowAddress, kFjelkRegNvmStatus);  // window disabled
  EXPECT_EQ(bench.model().ConfigWindowRead(kFjelkConfigWindowData), 0xFFFFFFFFu);
}

// The window as the PCI bus reaches it: configuration cycles to dword 39
// land in the registers, those to dword 38 and the rest stay configuration space.
TEST(FjelkPci, RegisterWindowThroughTheBus) {
  FjelkBench bench;
  PciFunction* f = &bench.function();
  Machine& m = bench.machine();
  WriteConfig(m, f, kFjelkConfigWindowAddress, 4, 0x80000000u | kFjelkRegNvmStatus);
  EXPECT_EQ(ReadConfig(f, kFjelkConfigWindowAddress, 4), 0x80000000u | kFjelkRegNvmStatus);
  const std::uint32_t status = bench.Reg(kFjelkRegNvmStatus);
  // A closed window also reads all ones, so this makes sure the match below comes from the
  // register itself.
  ASSERT_NE(status, 0xFFFFFFFFu);
  EXPECT_EQ(ReadConfig(f, kFjelkConfigWindowData, 4), status);
  // Narrow reads are served, unlike narrow writes: two bytes at offset 2 give the upper half of
  // the register.
  EXPECT_EQ(ReadConfig(f, kFjelkConfigWindowData + 2, 2), status >> 16);
  WriteConfig(m, f, kFjelkConfigWindowAddress, 4, 0x80000000u | 0x1C0AC0u);
  WriteConfig(m, f, kFjelkConfigWindowData, 4, 0x1234ABCDu);
  EXPECT_EQ(bench.Reg(0x1C0AC0), 0x1234ABCDu);
  // A write that is not a whole dword does not reach the register.
  WriteConfig(m, f, kFjelkConfigWindowData, 2, 0x5555u);
  EXPECT_EQ(bench.Reg(0x1C0AC0), 0x1234ABCDu);
  // Without the enable bit nothing passes either way.
  WriteConfig(m, f, kFjelkConfigWindowAddress, 4, 0x1C0AC0u);
  WriteConfig(m, f, kFjelkConfigWindowData, 4, 0x77u);
  EXPECT_EQ(bench.Reg(0x1C0AC0), 0x1234ABCDu);
  EXPECT_EQ(ReadConfig(f, kFjelkConfigWindowData, 4), 0xFFFFFFFFu);
  // The identity around it is untouched.
  EXPECT_EQ(ReadConfig(f, 2, 2), FJELK_DEV_ID_DERVOSK_QSFP_A);
}

TEST(FjelkRegisters, IdentityNvmAndTimer) {
  FjelkModelConfig c = FjelkBench::DefaultConfig();
  // Port and function numbers other than 0, so that registers left at zero cannot pass.
  c.firmware.port = 1;
  c.firmware.pf_id = 5;
  c.firmware_status = 0x0B;
  FjelkBench bench(c);
  EXPECT_EQ(bench.Reg(kFjelkRegPortNumber) & 3, 1u);
  EXPECT_EQ(bench.Reg(kFjelkRegRequesterId) & 0xFF, 5u);
  EXPECT_EQ((bench.Reg(kFjelkRegFirmwareStatus) >> 16) & 0xFF, 0x0Bu);
  const std::uint32_t status = bench.Reg(kFjelkRegNvmStatus);
  EXPECT_EQ(status & 0x2000001u, 0x2000001u);  // autoload done
  // Bits 5 to 7 are a power of two in units of 512: the value 6 gives 64 * 512 = 0x8000.
  EXPECT_EQ((1u << ((status >> 5) & 7)) * 512, 0x8000u);
  EXPECT_NE(bench.Reg(kFjelkRegFlashControl) & 0x40, 0u);  // locked
  const std::uint32_t id = bench.Reg(kFjelkRegFlashId) & 0xFFFF;
  // The register holds 0xBA20; exchanging its bytes gives 0x20BA.
  EXPECT_EQ(static_cast<std::uint16_t>((id >> 8) | (id << 8)), 0x20BA);  // 4 MB part, bytes swapped
  const std::uint32_t t0 = bench.Reg(kFjelkRegTimer);
  advance_ns(5'000'000);
  // The timer counts microseconds: 5,000,000 ns are 5000 ticks. Only the difference is checked,
  // since the starting count is not fixed here.
  EXPECT_EQ(bench.Reg(kFjelkRegTimer) - t0, 5000u);
}

TEST(FjelkRegisters, ShadowRamControlReadsAndBlankModeWrites) {
  FjelkBench locked;
  EXPECT_EQ(locked.SrWord(0), locked.model().nvm().ReadWord(0));
  EXPECT_NE(locked.Reg(kFjelkRegSrControl) & 0x80000000u, 0u);
  locked.SetReg(kFjelkRegSrData, 0x7777);
  // The word address starts at bit 14. The data register is loaded first because this control
  // write is what starts the transfer.
  locked.SetReg(kFjelkRegSrControl, (0x30u << 14) | 0x60000000u);
  EXPECT_NE(locked.SrWord(0x30), 0x7777);  // locked flash: register writes are ignored

  FjelkModelConfig c = FjelkBench::DefaultConfig();
  c.blank_mode = true;
  FjelkBench blank(c);
  EXPECT_EQ(blank.Reg(kFjelkRegFlashControl) & 0x40, 0u);
  blank.SetReg(kFjelkRegSrData, 0x7777);
  blank.SetReg(kFjelkRegSrControl, (0x30u << 14) | 0x60000000u);
  EXPECT_EQ(blank.SrWord(0x30), 0x7777);
  blank.SetReg(kFjelkRegFlashControl, 0x10);  // request bit-bang access
  EXPECT_NE(blank.Reg(kFjelkRegFlashControl) & 0x20, 0u);
}

TEST(FjelkRegisters, FlashWindowShowsTheFlash) {
  FjelkBench bench;
  const std::uint32_t control = bench.Reg(kFjelkRegBarControl);
  ASSERT_NE(control & 0x8, 0u);
  ASSERT_EQ((control >> 6) & 7, 6u);  // 4 MB window at +4 MB
  std::uint64_t v = 0;
  // The window is addressed in bytes, so offset 0x30 is word 0x18.
  ASSERT_TRUE(bench.machine().ReadPhysical(kBar0 + 0x400000 + 0x30, 2, &v));
  EXPECT_EQ(v, bench.model().nvm().ReadWord(0x18));
  bench.machine().WritePhysical(kBar0 + 0x400000 + 0x30, 1, 0);
  EXPECT_EQ(bench.model().nvm().FlashByte(0x30), static_cast<std::uint8_t>(v));  // locked: not programmed
}

TEST(FjelkResets, PfResetSelfClearsAfterItsTimeAndZeroesOnlyThePfQueues) {
  FjelkBench bench;
  // Both queue sets are brought up first; otherwise the zeros expected after the reset would prove
  // nothing.
  bench.Bring(kFjelkPfSet);
  bench.Bring(kFjelkToolsSet);
  bench.SetReg(kFjelkRegPfControl, 1);
  EXPECT_EQ(bench.Reg(kFjelkRegPfControl) & 1, 1u);
  advance_ns(1'000'000);
  // The default reset takes 2 ms: the bit is still set after 1 ms and clear after the second.
  EXPECT_EQ(bench.Reg(kFjelkRegPfControl) & 1, 1u);
  advance_ns(1'000'000);
  EXPECT_EQ(bench.Reg(kFjelkRegPfControl) & 1, 0u);
  EXPECT_EQ(bench.Reg(kFjelkAsqRegisters[kFjelkPfSet].length), 0u);
  EXPECT_EQ(bench.Reg(kFjelkArqRegisters[kFjelkPfSet].base_low), 0u);
  EXPECT_NE(bench.Reg(kFjelkAsqRegisters[kFjelkToolsSet].length), 0u);
}

TEST(FjelkResets, CoreResetShowsInStatusRegistersUntilDone) {
  FjelkModelConfig c = FjelkBench::DefaultConfig();
  // Two phases follow each other: 100 ms of reset, then 10 ms of firmware load, so the function is
  // ready 110 ms after the trigger.
  c.core_reset_ns = 100'000'000;
  c.firmware_load_ns = 10'000'000;
  FjelkBench bench(c);
  bench.Bring(kFjelkToolsSet);
  EXPECT_EQ(bench.Reg(kFjelkRegFirmwareLoad) & 0x18, 0x18u);
  bench.SetReg(kFjelkRegResetTrigger, 1);
  EXPECT_EQ(bench.Reg(kFjelkRegResetStatus) & 3, 1u);
  EXPECT_EQ(bench.Reg(kFjelkRegFirmwareLoad) & 0x18, 0u);
  // Unlike a PF reset, a core reset clears the tools queue set too.
  EXPECT_EQ(bench.Reg(kFjelkAsqRegisters[kFjelkToolsSet].length), 0u);
  advance_ns(100'000'000);
  EXPECT_EQ(bench.Reg(kFjelkRegResetStatus) & 3, 0u);
  // The end of the reset is not the end of the wait: the status register is already clear while
  // the firmware is still loading.
  EXPECT_EQ(bench.Reg(kFjelkRegFirmwareLoad) & 0x18, 0u);
  advance_ns(10'000'000);
  EXPECT_EQ(bench.Reg(kFjelkRegFirmwareLoad) & 0x18, 0x18u);
}

TEST(FjelkResets, GlobalResetOvertakingAPfResetHoldsItsBit) {
  FjelkModelConfig c = FjelkBench::DefaultConfig();
  c.global_reset_on_pf_reset_ns = 300'000'000;
  FjelkBench bench(c);
  bench.SetReg(kFjelkRegPfControl, 1);
  // Reset type 2 is the global reset, where the core reset above shows 1.
  EXPECT_EQ(bench.Reg(kFjelkRegResetStatus) & 3, 2u);
  advance_ns(10'000'000);
  // After 10 ms an ordinary PF reset would be long over; the bit stays set until the global reset
  // ends at 10 + 290 = 300 ms.
  EXPECT_EQ(bench.Reg(kFjelkRegPfControl) & 1, 1u);
  advance_ns(290'000'000);
  EXPECT_EQ(bench.Reg(kFjelkRegResetStatus) & 3, 0u);
  EXPECT_EQ(bench.Reg(kFjelkRegPfControl) & 1, 0u);
}

TEST(FjelkMdio, Clause22And45ReachThePhyRegistersTheFirmwareSeesToo) {
  FjelkBench bench;
  bench.Bring(kFjelkPfSet);
  const std::uint32_t phy = (bench.Reg(kFjelkRegMdioPhyAddress) >> 5) & 0x1F;  // port 0
  // Clause 45 write of 1.0xC430 = 0x00F0, then read back by the firmware's command.
  bench.SetReg(kFjelkRegMdioCommand, 0xC0000000u | phy << 21 | 30u << 16 | 0xC430u);
  // Bit 30 starts the cycle and reads 0 once it is done.
  EXPECT_EQ(bench.Reg(kFjelkRegMdioCommand) & 0x40000000u, 0u);
  bench.SetReg(kFjelkRegMdioData, 0x00F0);
  // Operation 1 writes the low half of the data register, so the data must be in place before this
  // command.
  bench.SetReg(kFjelkRegMdioCommand, 0xC0000000u | 1u << 26 | phy << 21 | 30u << 16);
  Desc get(0x0629);
  get.set8(16, 1).set8(17, 30).set32(20, 0xC430);
  const Desc back = bench.Send(kFjelkPfSet, get);
  ASSERT_EQ(back.retval(), 0);
  EXPECT_EQ(back.u32(24), 0x00F0u);
  // Clause-45 read cycle.
  bench.SetReg(kFjelkRegMdioCommand, 0xC0000000u | phy << 21 | 30u << 16 | 0xC430u);
  // Operation 3 reads; the result arrives in the upper half of the data register, apart from the
  // data to be written.
  bench.SetReg(kFjelkRegMdioCommand, 0xC0000000u | 3u << 26 | phy << 21 | 30u << 16);
  EXPECT_EQ(bench.Reg(kFjelkRegMdioData) >> 16, 0x00F0u);
  // Clause 22: write register 9, read it back.
  bench.SetReg(kFjelkRegMdioData, 0x1234);
  // Bit 28 marks clause 22, whose command carries the register number itself in bits 16 to 20, so
  // no address cycle comes first. Operation 1 writes and 2 reads.
  bench.SetReg(kFjelkRegMdioCommand, 0x40000000u | 1u << 28 | 1u << 26 | 7u << 21 | 9u << 16);
  bench.SetReg(kFjelkRegMdioCommand, 0x40000000u | 1u << 28 | 2u << 26 | 7u << 21 | 9u << 16);
  EXPECT_EQ(bench.Reg(kFjelkRegMdioData) >> 16, 0x1234u);
}

TEST(FjelkLink, StatusRegisterFollowsTheFirmwareLink) {
  FjelkBench bench;
  EXPECT_EQ(bench.Reg(kFjelkRegLinkStatus) >> 30 & 1, 1u);
  EXPECT_EQ(bench.Reg(kFjelkRegLinkStatus) >> 27 & 7, 3u);  // 40 Gb/s
  FjelkLinkState down = bench.model().firmware().link();
  // A nonzero link_info can still mean no link: 0x40 must show as down, though the other fields of
  // the copy are unchanged.
  down.link_info = 0x40;
  bench.model().SetLink(down);
  EXPECT_EQ(bench.Reg(kFjelkRegLinkStatus) >> 30 & 1, 0u);
}

TEST(FjelkDescription, BuildsTheModelAndRefusesBadFields) {
  const nlohmann::json good = nlohmann::json::parse(R"({
    "kind": "fjelk", "device_id": "0x4A81", "fw_major": 7, "api_minor": 12, "blank_mode": true,
    "registers": {"0xB8180": "0x3"}, "image": {"pba": "AB12"},
    "faults": [{"kind": "return_code", "opcode": "0x0001", "code": 12, "queue": "tools"}],
    "datapath": {"capture": "/tmp/wire.pcap"}})");
  PciFunction f;
  auto model = std::dynamic_pointer_cast<FjelkModel>(MakeFjelkModel(Fields(good, "model"), f));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(f.config.Read(2, 2), 0x4A81u);
  // The description gives no flash size; the 8 MB follow from the device id.
  EXPECT_EQ(model->config().flash_size, 8u << 20);  // Roskim class
  EXPECT_EQ(model->config().firmware.fw_major, 7);
  EXPECT_EQ(model->Peek(0, kFjelkRegResetControl), 3u);
  ASSERT_EQ(model->config().firmware.faults.size(), 1u);
  EXPECT_EQ(model->config().firmware.faults[0].queue_set, kFjelkToolsSet);
  EXPECT_EQ(model->config().capture, "/tmp/wire.pcap");

  // One reason for refusal per case: no device id, a flash size of 1000, an unknown fault kind, an
  // unknown key, an unknown cable value.
  for (const char* bad : {R"({"kind": "fjelk"})", R"({"kind": "fjelk", "device_id": 1, "flash_size": 1000})",
                          R"({"kind": "fjelk", "device_id": 1, "faults": [{"kind": "explode"}]})",
                          R"({"kind": "fjelk", "device_id": 1, "colour": 3})",
                          R"({"kind": "fjelk", "device_id": 1, "datapath": {"cable": "self"}})"}) {
    const nlohmann::json j = nlohmann::json::parse(bad);
    PciFunction g;
    EXPECT_THROW(MakeFjelkModel(Fields(j, "model"), g), DescriptionError) << bad;
  }
}

}  // namespace
}  // namespace sim::testing
