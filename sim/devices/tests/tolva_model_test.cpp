// The simulated 1G controller at register level: identity and layout per
// MAC type, resets, bus mastering, semaphores, the PHY behind MDIC and
// I2CCMD, the host interface and firmware load, and the PF/VF mailbox.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/devices/registry.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/nvm_image.h"
#include "sim/pci_bus.h"
#include "sim/temp_machine.h"
#include "sim/devices/tests/tolva_bench.h"

namespace sim::tolvatest {
namespace {

// ---- identity and layout ----

TEST(TolvaIdentity, RegisteredKindAndPciXIdentityOfADualPortPart) {
  // Function 1 of a two-port part: the knobs given to the bench are checked where software would
  // find them, in configuration space and in STATUS, so a mismatch points at the model's placing
  // of a field.
  ASSERT_NE(FindDeviceModelKind("tolva"), nullptr);
  Bench b({{"device_id", OMBEL_DEV_ID_GROTHA3_COPPER},
           {"ports", 2},
           {"pcix_command_mmrbc", 3},
           {"pcix_designed_mmrbc", 1},
           {"pcix_speed", 3},
           {"bus_64bit", true},
           {"revision", 2}},
          1);
  const ConfigSpace& c = b.function.config;
  EXPECT_EQ(c.Read(0x00, 2), OXA_MAKER_VENDOR_ID);
  EXPECT_EQ(c.Read(0x02, 2), OMBEL_DEV_ID_GROTHA3_COPPER);
  EXPECT_EQ(c.Read(0x08, 1), 2u);
  EXPECT_EQ(c.Read(0x0E, 1) & 0x80, 0x80u);
  // The command word keeps its read-size code in bits 3:2 and the status word at 0xEA keeps the
  // designed one in bits 6:5. The two knobs get different values, 3 and 1, so a mix-up of the
  // fields shows.
  EXPECT_EQ((c.Read(0xE6, 2) >> 2) & 3, 3u);
  EXPECT_EQ((c.Read(0xEA, 2) >> 5) & 3, 1u);
  EXPECT_EQ(b.function.bars[0].size, TolvaModel::kBar0Size);
  EXPECT_EQ(b.function.bars[TolvaModel::kIoBar].kind, BarDescription::Kind::kIo);
  EXPECT_EQ(b.model->mac_type(), 8);
  const std::uint32_t status = b.R(kStatus);
  // The function number sits in bits 3:2, so function 1 reads as 1 << 2 = 0x4.
  EXPECT_EQ(status & 0xC, 0x4u);          // function 1
  // Speed code 3 fills bits 15:14 (0xC000), PCI-X is bit 13 (0x2000) and the 64-bit bus is bit 12
  // (0x1000), which add up to 0xF000.
  EXPECT_EQ(status & 0xF000, 0xF000u);    // PCI-X, 64-bit, speed code 3
  // The second port's auto-read flips the last address bit.
  EXPECT_EQ(b.R(0x5404), 0x80003120u);
}

// Builds the part the way a whole machine does, from a JSON description, rather than through the
// bench. It shows that the loader attaches the model, its I/O window and an NVM image to the same
// function.
TEST(TolvaIdentity, LoadsFromAMachineDescriptionWithItsImageFile) {
  nlohmann::json d = DefaultDescription();
  d["pci"]["functions"].push_back({{"name", "tolva0"},
                                   {"bus", 3},
                                   {"device", 0},
                                   {"function", 0},
                                   {"vendor_id", OXA_MAKER_VENDOR_ID},
                                   {"device_id", OMBEL_DEV_ID_KALLUP_COPPER},
                                   {"class_code", "0x020000"},
                                   {"nvm", {{"file", "tolva0.nvm"}, {"size", 128}}},
                                   {"model", {{"kind", "tolva"}, {"device_id", OMBEL_DEV_ID_KALLUP_COPPER}}}});
  TempMachine temp(d);
  PciFunction* f = temp.machine().FindFunction(0, 3, 0, 0);
  ASSERT_NE(f, nullptr);
  // Stops the test here because the lines below dereference the model.
  ASSERT_NE(f->model, nullptr);
  EXPECT_EQ(f->config.Read(0x02, 2), OMBEL_DEV_ID_KALLUP_COPPER);
  EXPECT_EQ(f->Windows()[TolvaModel::kIoBar].kind, BarDescription::Kind::kIo);
  // The register holds the address low byte first, so 0x10C9A000 stands for the bytes 00 A0 C9 10.
  // Byte 1 of the NVM, checked next, is the same A0.
  EXPECT_EQ(f->model->Read(0, 0x5400, 4), 0x10C9A000u);
  EXPECT_EQ(f->nvm->Read8(1), 0xA0);
}

TEST(TolvaIdentity, SinglePortPartHasNoMultiFunctionBit) {
  Bench b({{"device_id", OMBEL_DEV_ID_KALLUP_COPPER}, {"pci_66mhz", true}});
  EXPECT_EQ(b.function.config.Read(0x0E, 1) & 0x80, 0u);
  // The mask takes bits 13 and 11 together. Both parts are given the 66 MHz knob, but this one
  // reports PCI-X and leaves bit 11 clear, while the one below reports bit 11 and no PCI-X.
  EXPECT_EQ(b.R(kStatus) & 0x2800, 0x2000u);  // PCI-X rows report PCI-X
  Bench m({{"device_id", OMBEL_DEV_ID_MOBRY}, {"pci_66mhz", true}});
  EXPECT_EQ(m.R(kStatus) & 0x2800, 0x0800u);
}

// An old-layout part answers at the early table offsets and drops accesses at the later ones,
// noting them as strays; a later part is then checked the other way round.
TEST(TolvaLayout, OldLayoutServesTablesAtOldOffsetsOnly) {
  Bench b({{"device_id", OMBEL_DEV_ID_MOBRY}, {"nvm", {{"mac", "02:04:06:08:0a:0c"}}}});
  // Receive address 0 from the auto-read sits at 0x40, not at 0x5400.
  EXPECT_EQ(b.R(0x40), 0x08060402u);
  // From here to the reads below, offsets 0x5400, 0x5200 and 0x2800 are touched five times on a
  // part that does not serve them. They read 0 and are what the stray count further down measures.
  EXPECT_EQ(b.R(0x5400), 0u);
  b.W(0x200, 0x11);
  b.W(0x5200, 0x22);  // the later multicast table offset: nothing there
  b.W(0x2800, 0x33);
  EXPECT_EQ(b.R(0x200), 0x11u);
  EXPECT_EQ(b.R(0x5200), 0u);
  EXPECT_EQ(b.R(0x2800), 0u);
  b.W(0x0400, 0x44);  // not a moved register: plain storage
  EXPECT_EQ(b.R(0x0400), 0x44u);
  EXPECT_GE(b.model->strays().size(), 4u);
  // The same kind of accesses on a later part are stored and leave no stray, so the strays above
  // come from the layout and not from the offsets themselves.
  Bench later({{"device_id", OMBEL_DEV_ID_KALLUP_COPPER}});
  later.W(0x5200, 0x22);
  later.W(0x54E0, 0x55);
  EXPECT_EQ(later.R(0x5200), 0x22u);
  EXPECT_EQ(later.R(0x54E0), 0x55u);
  EXPECT_TRUE(later.model->strays().empty());
}

TEST(TolvaLayout, CountersAndCauseClearOnRead) {
  Bench b({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}});
  for (std::uint32_t off : {0x4000u, 0x40F4u, 0x00C0u}) {
    // Poke plants the value from the model's side. The first read returns 7 and clears it, so the
    // second read must be 0; a driver that reads such a register twice loses the value.
    b.model->Poke(off, 7);
    EXPECT_EQ(b.R(off), 7u) << off;
    EXPECT_EQ(b.R(off), 0u) << off;
  }
}

// ---- resets ----

TEST(TolvaReset, GlobalResetRestoresPowerUpValues) {
  Bench b({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}});
  b.W(0x0100, 0x12345678);
  // Bit 26 starts the reset. Bit 3 goes along in the same write to show that CTRL itself does not
  // keep what the resetting write carried.
  b.W(kCtrl, 0x04000000 | 0x8);
  // No time passes between the write and this read: the register values are back at once.
  EXPECT_EQ(b.R(0x0100), 0u);
  EXPECT_EQ(b.R(kCtrl) & 0x04000008, 0u);
}

// One way of asking for a reset and what the part makes of it. The test looks at register4 for a
// mapped write; with through_io set the reset is expected whatever register4 says.
struct KallupResetCase {
  std::uint16_t device_id;
  bool through_io;     // reset reaches the part through the I/O window at register 0
  bool register4;      // register 4 is a second CTRL
};
class TolvaKallupReset : public ::testing::TestWithParam<KallupResetCase> {};

// Leaves a mark in register 0x0100, tries the reset by the route of the case, and tells from the
// mark whether the reset took place.
TEST_P(TolvaKallupReset, ResetPathPerType) {
  const KallupResetCase& c = GetParam();
  Bench b({{"device_id", c.device_id}});
  b.W(0x0100, 0xAAAA);
  if (c.through_io) {
    // The I/O window is an address at offset 0 and data at offset 4: register 0 is selected first,
    // then the reset bit goes through the data half.
    b.model->Write(TolvaModel::kIoBar, 0, 4, 0x0);
    b.model->Write(TolvaModel::kIoBar, 4, 4, 0x04000000);
    EXPECT_EQ(b.model->Read(TolvaModel::kIoBar, 0, 4), 0u);
  } else {
    // A write to offset 4 resets the parts where that offset is a second CTRL. On the others it
    // leaves the mark alone.
    b.W(0x0004, 0x04000000);
  }
  // The condition groups as (through_io || register4): either one means the mark is gone,
  // otherwise 0xAAAA is still there.
  EXPECT_EQ(b.R(0x0100), c.through_io || c.register4 ? 0u : 0xAAAAu);
}

// The same Plinde part appears with both routes: the I/O window resets it, the write to register 4
// does not. The other two take the reset through register 4.
INSTANTIATE_TEST_SUITE_P(Types, TolvaKallupReset,
                         ::testing::Values(KallupResetCase{OMBEL_DEV_ID_PLINDE_COPPER, true, false},
                                           KallupResetCase{OMBEL_DEV_ID_PLINDE_COPPER, false, false},
                                           KallupResetCase{OMBEL_DEV_ID_GROTHA3_COPPER, false, true},
                                           KallupResetCase{OMBEL_DEV_ID_PLINDE3_COPPER, false, true}));

TEST(TolvaIoWindow, ReachesEveryRegisterByOffset) {
  Bench b({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}});
  b.model->RecordWrites(true);
  b.model->Write(TolvaModel::kIoBar, 0, 4, 0x5410);
  b.model->Write(TolvaModel::kIoBar, 4, 4, 0xCAFE);
  EXPECT_EQ(b.R(0x5410), 0xCAFEu);
  // The selected address stays until it is written again, so the data half now reads STATUS
  // instead of 0x5410.
  b.model->Write(TolvaModel::kIoBar, 0, 4, kStatus);
  EXPECT_EQ(b.model->Read(TolvaModel::kIoBar, 4, 4), b.R(kStatus));
  // The write log tells the window's writes from the mapped ones; setting the
  // window's address is no register write.
  b.W(0x5414, 0x1234);
  // This is a copy, so the entries stay valid after the log is cleared below. Two entries are
  // expected: the data write through the window and the mapped write, with neither the address
  // writes nor the reads logged.
  const std::vector<TolvaWrite> writes = b.model->writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].offset, 0x5410u);
  EXPECT_EQ(writes[0].value, 0xCAFEu);
  EXPECT_TRUE(writes[0].io_window);
  EXPECT_EQ(writes[1].offset, 0x5414u);
  EXPECT_FALSE(writes[1].io_window);
  b.model->ClearWrites();
  b.model->RecordWrites(false);
  b.W(0x5414, 0x5678);
  EXPECT_TRUE(b.model->writes().empty());
}

// Setting CTRL bit 2 asks the part to stop bus mastering, and STATUS bit 19 tells when it has.
// Software has to poll for it, because the bit is still set right after the request.
TEST(TolvaMaster, DisableClearsTheMasterBitAfterASpan) {
  Bench b({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}});
  EXPECT_EQ(b.R(kStatus) & 0x80000, 0x80000u);
  b.W(kCtrl, b.R(kCtrl) | 0x4);
  EXPECT_EQ(b.R(kStatus) & 0x80000, 0x80000u);
  b.Wait(300'000);
  EXPECT_EQ(b.R(kStatus) & 0x80000, 0u);
  // Withdrawing the request brings the bit back without any wait.
  b.W(kCtrl, b.R(kCtrl) & ~0x4u);
  EXPECT_EQ(b.R(kStatus) & 0x80000, 0x80000u);
  // With the knob set, even a far longer wait than the 300'000 above leaves the bit on, which is
  // what a driver's timeout path needs.
  b.model->SetMasterStuck(true);
  b.W(kCtrl, b.R(kCtrl) | 0x4);
  b.Wait(100'000'000);
  EXPECT_EQ(b.R(kStatus) & 0x80000, 0x80000u);
}

// ---- semaphores ----

TEST(TolvaSemaphore, SmbiIsTestAndSetAndSwesmbiSticks) {
  // Reading the register has a side effect: a read that returns bit 0 clear also sets it. Each
  // read in this test therefore counts, and their order cannot be changed freely.
  Bench b({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}});
  EXPECT_EQ(b.R(kSwsm) & 1, 0u);   // this read takes it
  EXPECT_EQ(b.R(kSwsm) & 1, 1u);   // the next one finds it taken
  // The read inside this line finds bit 0 already set, so the write puts back 1 together with the
  // new bit 1 and both stay held.
  b.W(kSwsm, b.R(kSwsm) | 2);
  EXPECT_EQ(b.R(kSwsm) & 3, 3u);
  // Writing both bits as 0 releases them. The read that checks this finds bit 0 free and so takes
  // it again.
  b.W(kSwsm, b.R(kSwsm) & ~3u);
  EXPECT_EQ(b.R(kSwsm) & 3, 0u);
}

TEST(TolvaSemaphore, StuckSmbiAndRefusedSwesmbi) {
  Bench b({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"smbi_stuck", true}, {"swesmbi_refused", true}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.R(kSwsm) & 1, 1u);
  // The write asks for bit 1; with the refusal knob it never sticks, which is how software learns
  // that it did not get the semaphore.
  b.W(kSwsm, 2);
  EXPECT_EQ(b.R(kSwsm) & 2, 0u);
  // Reads that found it held did not take it: once free, the next read gets it.
  b.model->SetSmbiStuck(false);
  EXPECT_EQ(b.R(kSwsm) & 1, 0u);
  EXPECT_EQ(b.R(kSwsm) & 1, 1u);
}

// The firmware's bits are in the upper half and software's in the lower. Mask 0x2 held by firmware
// therefore reads as 0x2 << 16 = 0x20000.
TEST(TolvaSemaphore, FirmwareHoldsSwFwSyncBitsForASpan) {
  Bench b({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"sw_fw_sync_hold", {{"mask", 0x2}, {"ns", 5'000'000}}}});
  EXPECT_EQ(b.R(kSwFwSync), 0x20000u);
  b.W(kSwFwSync, 0xFFFF0002);  // software cannot touch the firmware half
  // The written upper half is ignored, but software's bit 1 is stored although firmware holds the
  // matching bit. The register does not arbitrate; software has to look at the other half before
  // it claims a bit.
  EXPECT_EQ(b.R(kSwFwSync), 0x20002u);
  b.Wait(5'000'000);
  // Once the hold has run out the firmware bit drops by itself and software's own bit remains.
  EXPECT_EQ(b.R(kSwFwSync), 0x2u);
}

TEST(TolvaSemaphore, SoftwareFlagStuckKnob) {
  Bench b({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"swflag_stuck", true}});
  // Writing 0 is how the flag is released. The stuck part still shows bit 5 afterwards, while the
  // free one below follows each write.
  b.W(0x0F00, 0);
  EXPECT_EQ(b.R(0x0F00) & 0x20, 0x20u);
  Bench free({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}});
  free.W(0x0F00, 0x20);
  EXPECT_EQ(free.R(0x0F00) & 0x20, 0x20u);
  free.W(0x0F00, 0);
  EXPECT_EQ(free.R(0x0F00) & 0x20, 0u);
}

// ---- MDIC and the PHY ----

std::uint32_t Mdic(Bench& b, std::uint32_t value) {
  // Starts the command and polls for the ready bit, 0x10000000. The polled word is handed back
  // whole, so a caller can look at the error bit 0x40000000 and the data in the low 16 bits.
  b.W(kMdic, value);
  return b.PollFor(kMdic, 0x10000000, 0x10000000, 50'000, 1920);
}
std::uint32_t MdicRead(Bench& b, std::uint32_t address, std::uint32_t reg) {
  // The register number goes at bit 16, the PHY address at bit 21, and 0x08000000 marks a read.
  // Register 2 at address 1 makes 0x08220000.
  return Mdic(b, reg << 16 | address << 21 | 0x08000000);
}
void MdicWrite(Bench& b, std::uint32_t address, std::uint32_t reg, std::uint16_t data) {
  // Same layout as a read, but 0x04000000 marks a write and the data goes in the low 16 bits. The
  // check that follows wants ready set and error clear, so a failed write is reported where it
  // happens.
  const std::uint32_t v = Mdic(b, data | reg << 16 | address << 21 | 0x04000000);
  EXPECT_EQ(v & 0x50000000, 0x10000000u);
}

TEST(TolvaMdic, ReadyAfterASpanWithIdentifierAndRegisterEcho) {
  Bench b({{"device_id", OMBEL_DEV_ID_KALLUP_COPPER}, {"phy", {{"revision", 0xA}}}});
  // Written directly instead of through MdicRead, which would poll past the not-ready state that
  // the next line checks.
  b.W(kMdic, 2u << 16 | 1u << 21 | 0x08000000);
  EXPECT_EQ(b.R(kMdic) & 0x10000000, 0u);
  b.Wait(60'000);
  const std::uint32_t r2 = b.R(kMdic);
  EXPECT_EQ(r2 & 0x5000FFFF, 0x10000141u);
  EXPECT_EQ((r2 >> 16) & 0x1F, 2u);
  // The revision knob lands in the low four bits of register 3: 0xA gives 0x0C2A.
  EXPECT_EQ(MdicRead(b, 1, 3) & 0xFFFF, 0x0C2Au);
}

TEST(TolvaMdic, EmptyAddressErrorsAndStuckBusNeverReady) {
  Bench b({{"device_id", OMBEL_DEV_ID_KALLUP_COPPER}});
  // No PHY answers at address 2. The command still completes, with ready and error both set, so
  // software must test the error bit and not just ready.
  EXPECT_EQ(MdicRead(b, 2, 2) & 0x50000000, 0x50000000u);
  // Register 32 does not fit: the fields read back as address bit and register 0.
  const std::uint32_t v = MdicRead(b, 1, 32);
  // 32 << 16 is 0x200000, the same bit as address 1 << 21. The command word is therefore the one
  // for register 0 at address 1.
  EXPECT_NE((v >> 16) & 0x1F, 32u);
  // A stuck bus gives neither ready nor an error, so the caller can end the wait by its own
  // timeout alone.
  b.model->SetMdicStuck(true);
  b.W(kMdic, 2u << 16 | 1u << 21 | 0x08000000);
  b.Wait(100'000'000);
  EXPECT_EQ(b.R(kMdic) & 0x10000000, 0u);
}

TEST(TolvaPhyLink, AutonegotiationTakesItsTimeAndResolvesAgainstThePartner) {
  Bench b({{"device_id", OMBEL_DEV_ID_KALLUP_COPPER}});
  // In PHY register 1, bit 5 (0x20) is autonegotiation complete and bit 2 (0x04) is link.
  EXPECT_EQ(MdicRead(b, 1, 1) & 0x24, 0u);
  EXPECT_EQ(b.R(kStatus) & 0x2, 0u);
  b.Wait(2'500'000'000);
  EXPECT_EQ(MdicRead(b, 1, 1) & 0x24, 0x24u);
  // Mask 0xC3 takes the speed in bits 7:6, link in bit 1 and full duplex in bit 0. 1000 Mb/s shows
  // as 0x80 and 100 Mb/s, further down, as 0x40.
  EXPECT_EQ(b.R(kStatus) & 0xC3, 0x83u);  // link, full duplex, 1000
  // Advertise 100 full only and restart: link drops, then comes back at 100.
  MdicWrite(b, 1, 9, 0);
  // 0x0101 is 100 full duplex (0x0100) plus the selector value 1. Register 9 was cleared first,
  // because the 1000 Mb/s abilities are advertised there and would otherwise win again.
  MdicWrite(b, 1, 4, 0x0101);
  // 0x1340 holds autonegotiation enable (0x1000) and restart (0x0200). The new advertisement
  // counts from the restart on.
  MdicWrite(b, 1, 0, 0x1340);
  EXPECT_EQ(b.R(kStatus) & 0x2, 0u);
  b.Wait(2'500'000'000);
  EXPECT_EQ(b.R(kStatus) & 0xC3, 0x43u);
  EXPECT_EQ(MdicRead(b, 1, 0) & 0x0200, 0u);  // restart clears itself
}

TEST(TolvaPhyLink, NoPartnerNoLinkAndPowerDownDropsLink) {
  Bench none({{"device_id", OMBEL_DEV_ID_KALLUP_COPPER}, {"phy", {{"partner", {{"present", false}}}}}});
  none.Wait(10'000'000'000);
  EXPECT_EQ(MdicRead(none, 1, 1) & 0x24, 0u);
  Bench b({{"device_id", OMBEL_DEV_ID_KALLUP_COPPER}});
  b.Wait(2'500'000'000);
  // 0x0800 is the power-down bit. The link is gone at the next read, with no time passing.
  MdicWrite(b, 1, 0, 0x1140 | 0x0800);
  EXPECT_EQ(b.R(kStatus) & 0x2, 0u);
}

TEST(TolvaPhyLink, ResetLineHoldsThePhyAndReleaseRestoresPowerUp) {
  Bench b({{"device_id", OMBEL_DEV_ID_KALLUP_COPPER}});
  // Changes the advertisement from its power-up value first, so that the last check can tell a
  // restored register from an untouched one.
  MdicWrite(b, 1, 4, 0x0021);
  b.W(kCtrl, b.R(kCtrl) | 0x80000000);
  // While CTRL bit 31 holds the PHY in reset, accesses to it end with the error bit.
  EXPECT_EQ(MdicRead(b, 1, 2) & 0x40000000, 0x40000000u);
  b.W(kCtrl, b.R(kCtrl) & ~0x80000000u);
  EXPECT_EQ(MdicRead(b, 1, 4) & 0xFFFF, 0x01E1u);
}

TEST(TolvaPhyRegisters, IndirectPortOfTheM88) {
  Bench b({{"device_id", OMBEL_DEV_ID_KALLUP_COPPER}});
  // Register 29 selects an indirect register and register 30 carries its data. Two different
  // registers are written before the first is read back, which shows that each keeps its own
  // value.
  MdicWrite(b, 1, 29, 5);
  MdicWrite(b, 1, 30, 0x0123);
  MdicWrite(b, 1, 29, 4);
  MdicWrite(b, 1, 30, 0x0456);
  EXPECT_EQ(b.model->phy()->PeekIndirect(5), 0x0123);
  EXPECT_EQ(b.model->phy()->PeekIndirect(4), 0x0456);
  MdicWrite(b, 1, 29, 5);
  EXPECT_EQ(MdicRead(b, 1, 30) & 0xFFFF, 0x0123u);
}

// A maker PHY: page select in register 31 at address 1 and 22 at address 2,
// the wakeup page, a debug port at address 2 and the MMD indirection.
nlohmann::json MakerPhyBench() {
  return {{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"phy", {{"id", OMBEL_PANDREL_2_PHY_ID}}}};
}

TEST(TolvaPhyRegisters, PagesSelectedByRegister31And22) {
  Bench b(MakerPhyBench());
  b.model->phy()->Poke(0x8D, 17, 0x1717);  // page 0x8D register 17
  // The page is the value shifted right by five: 0x8D << 5 is 0x11A0, and the low bits hold
  // register 17 (0x11), giving 0x11B1.
  MdicWrite(b, 1, 31, 0x11B1);              // the whole encoded offset selects page 0x8D
  EXPECT_EQ(MdicRead(b, 1, 17) & 0xFFFF, 0x1717u);
  // Registers below 16 are not paged.
  EXPECT_EQ(MdicRead(b, 1, 2) & 0xFFFF, OMBEL_PANDREL_2_PHY_ID >> 16);
  // Register 17 reads 0 on page 0, so the value seen before belonged to page 0x8D.
  MdicWrite(b, 1, 31, 0);
  EXPECT_EQ(MdicRead(b, 1, 17) & 0xFFFF, 0u);
  b.model->phy()->Poke(3, 20, 0x2020);
  // At address 2 the page number goes into register 22 as it is, without the shift.
  MdicWrite(b, 2, 22, 3);
  EXPECT_EQ(MdicRead(b, 2, 20) & 0xFFFF, 0x2020u);
}

TEST(TolvaPhyRegisters, WakeupPageOpensThroughPortControl) {
  Bench b(MakerPhyBench());
  // Page 800 without the port-control bit is a plain page.
  MdicWrite(b, 1, 31, 800 << 5);
  // On page 800, register 17 takes the wakeup register's number and register 18 its data. Without
  // the enable these two writes do not reach the wakeup registers.
  MdicWrite(b, 1, 17, 0x0011);
  MdicWrite(b, 1, 18, 0xAAAA);
  EXPECT_EQ(b.model->phy()->PeekWakeup(0x11), 0);
  // Bit 2 of register 17 on page 769 opens the access. It has to be set before page 800 is
  // selected and used.
  MdicWrite(b, 1, 31, 769 << 5);
  MdicWrite(b, 1, 17, 0x0004);
  MdicWrite(b, 1, 31, 800 << 5);
  MdicWrite(b, 1, 17, 0x0011);
  MdicWrite(b, 1, 18, 0xBEEF);
  EXPECT_EQ(b.model->phy()->PeekWakeup(0x11), 0xBEEF);
  EXPECT_EQ(MdicRead(b, 1, 18) & 0xFFFF, 0xBEEFu);
}

TEST(TolvaPhyRegisters, DebugPortAtAddressTwoAndMmd) {
  Bench b(MakerPhyBench());
  // At address 2, register 16 selects and register 17 carries the data. The value ends up in the
  // same indirect store that registers 29 and 30 reach on the M88.
  MdicWrite(b, 2, 16, 0x43);
  MdicWrite(b, 2, 17, 0x7EFF);
  EXPECT_EQ(b.model->phy()->PeekIndirect(0x43), 0x7EFF);
  b.model->phy()->PokeMmd(7, 0x20, 0x0080);
  // The standard MMD sequence: device 7 in address mode, the register number 0x20, then 0x4007 for
  // device 7 in data mode without increment. Because the address does not move, the read and the
  // write after it hit the same register.
  MdicWrite(b, 1, 13, 7);
  MdicWrite(b, 1, 14, 0x20);
  MdicWrite(b, 1, 13, 0x4007);
  EXPECT_EQ(MdicRead(b, 1, 14) & 0xFFFF, 0x0080u);
  MdicWrite(b, 1, 14, 0x0081);
  EXPECT_EQ(b.model->phy()->PeekMmd(7, 0x20), 0x0081);
}

// ---- I2CCMD ----

std::uint32_t I2c(Bench& b, std::uint32_t value) {
  // Same scheme as Mdic, but here ready is 0x20000000 and the error bit is 0x80000000.
  b.W(kI2ccmd, value);
  return b.PollFor(kI2ccmd, 0x20000000, 0x20000000, 50'000, 200);
}

TEST(TolvaI2c, PhyOnTheI2cBusCarriesBytesSwapped) {
  Bench b({{"device_id", OMBEL_DEV_ID_GASPO_SGMII},
           {"phy", {{"bus", "i2c"}, {"i2c_address", 3}, {"id", OMBEL_SARVID_PHY_ID}}}});
  // The PHY's bus address goes at bit 24 and the register at bit 16. It is written directly so
  // that the not-ready state can be seen.
  b.W(kI2ccmd, 2u << 16 | 3u << 24 | 0x08000000);
  EXPECT_EQ(b.R(kI2ccmd) & 0x20000000, 0u);
  const std::uint32_t v = I2c(b, 2u << 16 | 3u << 24 | 0x08000000);
  EXPECT_EQ(v & 0xA0000000, 0x20000000u);
  EXPECT_EQ(v & 0xFFFF, static_cast<std::uint32_t>(((OMBEL_SARVID_PHY_ID >> 16) & 0xFF) << 8 |
                                                   (OMBEL_SARVID_PHY_ID >> 24)));
  // A command without 0x08000000 is a write. The bytes are swapped on the way, so 0x3412 is stored
  // as 0x1234.
  I2c(b, 4u << 16 | 3u << 24 | 0x3412);
  EXPECT_EQ(b.model->phy()->Peek(0, 4), 0x1234);
  // Every bit of both bytes arrives (a word with the top bits of each byte).
  I2c(b, 4u << 16 | 3u << 24 | 0x80C1);
  EXPECT_EQ(b.model->phy()->Peek(0, 4), 0xC180);
  EXPECT_EQ(I2c(b, 2u << 16 | 5u << 24 | 0x08000000) & 0x80000000, 0x80000000u);
}

TEST(TolvaI2c, ModuleBytesInSixteenBitTransfers) {
  // The knob is a hex string, so 1024 digits describe 512 bytes and byte n starts at digit 2n. The
  // digits 'a' and 'b' at 2 * 0x41 make byte 0x41 0xAB.
  std::string bytes(1024, '0');
  bytes[2 * 0x41] = 'a';  // byte 0x41 = 0xA0
  bytes[2 * 0x41 + 1] = 'b';
  bytes[2 * 0x42] = '1';  // byte 0x42 = 0x12
  bytes[2 * 0x42 + 1] = '2';
  Bench b({{"device_id", OMBEL_DEV_ID_GASPO_SFP}, {"module", bytes}});
  // A reference into the model, so the bytes written over I2C later can be read through it.
  std::vector<std::uint8_t>& module = b.model->module_bytes();
  module[0x1FF] = 0x77;
  // The addressed byte comes in the low half and its neighbour in the high half: 0xAB at 0x41 and
  // 0x12 at 0x42 read as 0x12AB. A write stores both bytes too.
  EXPECT_EQ(I2c(b, 0x41u << 16 | 0x08000000) & 0xFFFF, 0x12ABu);
  // Read-modify-write of byte 0x41: the neighbour goes back as it was.
  I2c(b, 0x41u << 16 | 0x1200 | 0x5A);
  EXPECT_EQ(module[0x41], 0x5A);
  EXPECT_EQ(module[0x42], 0x12);
  // 0x1FF is the last of the 512 bytes and has no neighbour, so just the low byte is compared.
  EXPECT_EQ(I2c(b, 0x1FFu << 16 | 0x08000000) & 0xFF, 0x77u);
  Bench empty({{"device_id", OMBEL_DEV_ID_GASPO_SFP}});
  EXPECT_EQ(I2c(empty, 0x41u << 16 | 0x08000000) & 0x80000000, 0x80000000u);
}

// ---- host interface ----

TEST(TolvaHost, CommandAnsweredAfterASpanWithStatusValid) {
  Bench b({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}});
  // The reply differs from the command written below in both words, so it is clear which of the
  // two the RAM holds.
  b.model->SetHostReply({0x00000031, 0xABCD0000});
  EXPECT_EQ(b.R(kHicr) & 0x201, 0x201u);
  b.W(kHostRam, 0x00000030);
  b.W(kHostRam + 4, 0x11223344);
  // Bit 1 hands the command to the firmware, so the words must be in the RAM before it. The bit
  // stays set until the answer is there; bit 2 then says that the status is valid.
  b.W(kHicr, b.R(kHicr) | 0x2);
  EXPECT_EQ(b.R(kHicr) & 0x6, 0x2u);
  b.Wait(2'000'000);
  EXPECT_EQ(b.R(kHicr) & 0x6, 0x4u);
  EXPECT_EQ(b.R(kHostRam), 0x31u);
  EXPECT_EQ(b.R(kHostRam + 4), 0xABCD0000u);
  ASSERT_EQ(b.model->host_commands().size(), 1u);
  // The command is kept as it was sent, although the reply has overwritten it in the RAM.
  EXPECT_EQ(b.model->host_commands()[0][1], 0x11223344u);
}

TEST(TolvaHost, FirmwareThatNeverAnswersOrAnswersWithoutStatus) {
  Bench never({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"host_interface", {{"answer", "never"}}}});
  never.W(kHicr, never.R(kHicr) | 0x2);
  never.Wait(1'000'000'000);
  EXPECT_EQ(never.R(kHicr) & 0x6, 0x2u);
  Bench no_status({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"host_interface", {{"answer", "no_status"}}}});
  no_status.W(kHicr, no_status.R(kHicr) | 0x2);
  no_status.Wait(2'000'000);
  // The pending bit clears as in a good answer, and the missing bit 2 is the one sign that the
  // command failed.
  EXPECT_EQ(no_status.R(kHicr) & 0x6, 0u);
  Bench disabled({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"host_interface", {{"enabled", false}}}});
  // With the interface disabled neither the enable bit nor the command bit can be set by software.
  disabled.W(kHicr, 0x3);
  EXPECT_EQ(disabled.R(kHicr) & 0x3, 0u);
}

TEST(TolvaHost, CookieAreaIsTheTopOfTheRam) {
  Bench b({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}});
  b.W(0x8EF0, 0x4C444E51);  // "QNDL"
  b.model->Write(0, 0x8EF4, 1, 0x01);
  EXPECT_EQ(b.R(0x8EF0), 0x4C444E51u);
  EXPECT_EQ(b.model->Read(0, 0x8EF4, 1), 0x01u);
  // Byte accesses follow little-endian order: 0x4C444E51 lies in the RAM as 51 4E 44 4C, so offset
  // 1 holds 0x4E.
  EXPECT_EQ(b.model->Read(0, 0x8EF1, 1), 0x4Eu);
}

TEST(TolvaHost, FirmwareLoadHandshakeThroughPagedRam) {
  Bench b({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}});
  const std::uint32_t h = b.R(kHicr);
  // The load runs in steps: bit 6 first, then bits 6 and 7 together, then polling until 0x1500
  // shows bit 18, and later still until the firmware status reads ready for the image.
  b.W(kHicr, h | 0x40);
  b.W(kHicr, h | 0xC0);
  EXPECT_EQ(b.R(0x1500) & 0x40000, 0u);
  b.Wait(1'000'000);
  EXPECT_EQ(b.R(0x1500) & 0x40000, 0x40000u);
  EXPECT_NE(b.R(kFwsm) & 0x800E, 0x8008u);
  b.Wait(2'000'000);
  EXPECT_EQ(b.R(kFwsm) & 0x800E, 0x8008u);
  for (std::uint32_t k = 0; k < 600; ++k) {
    // The RAM window shows 256 words (0x400 bytes) at a time, so a new page is selected at words
    // 0, 256 and 512: 0x10000, 0x10400 and 0x10800. The page has to be chosen before its first
    // word is written.
    if (k % 256 == 0) b.W(0x8F40, 0x10000 + (k / 256) * 0x400);
    b.W(kHostRam + 4 * (k % 256), 0xF0000000 | k);
  }
  // The bit that sends a command otherwise starts the loaded image here. That is why the command
  // list is still empty at the end.
  b.W(kHicr, b.R(kHicr) | 0x2);
  EXPECT_FALSE(b.model->firmware_started());
  b.Wait(5'000'000);
  EXPECT_EQ(b.R(kHicr) & 0x2, 0u);
  EXPECT_TRUE(b.model->firmware_started());
  EXPECT_EQ(b.model->page_selects(), (std::vector<std::uint32_t>{0x10000, 0x10400, 0x10800}));
  const std::vector<std::uint32_t> image = b.model->firmware_image();
  // Three pages have room for 768 words, but the image is as long as what was written.
  ASSERT_EQ(image.size(), 600u);
  EXPECT_EQ(image[0], 0xF0000000u);
  EXPECT_EQ(image[256], 0xF0000100u);
  // 599 is 0x257, so the last word proves that the third page was joined on in the right place.
  EXPECT_EQ(image[599], 0xF0000257u);
  EXPECT_TRUE(b.model->host_commands().empty());
}

TEST(TolvaHost, FirmwareResetThatNeverEnds) {
  Bench b({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"host_interface", {{"fw_reset", "never"}}}});
  b.W(kHicr, b.R(kHicr) | 0xC0);
  b.Wait(2'000'000'000);
  EXPECT_EQ(b.R(0x1500) & 0x40000, 0u);
  EXPECT_EQ(b.R(kFwsm) & 0x8000, 0u);
}

// ---- mailbox ----

nlohmann::json VfBench() { return {{"device_id", OMBEL_DEV_ID_FENNET_VF}}; }

// Reading this register is not neutral: the reset-done bit and the two bits in 0x30 clear when
// read. A test that needs several of them must take them from one read.
std::uint32_t VfCtrl(Bench& b) { return b.R(0x0C40); }

// Takes the buffer lock, checks that it was granted, writes the words from 0x800 on and then
// raises the request. The ASSERT leaves just this helper, so the calling test goes on after a
// failure.
void VfSendMessage(Bench& b, const std::vector<std::uint32_t>& words) {
  b.W(0x0C40, 0x4);
  ASSERT_EQ(VfCtrl(b) & 0x4, 0x4u);
  for (std::size_t i = 0; i < words.size(); ++i) b.W(0x800 + 4 * static_cast<std::uint32_t>(i), words[i]);
  b.W(0x0C40, 0x1);
}

TEST(TolvaMailboxVf, FunctionResetThenResetMessageGivesTheAddress) {
  Bench b(VfBench());
  b.W(kCtrl, 0x04000000);
  // Bit 6 is on while the reset is under way and bit 7 once it is done.
  EXPECT_EQ(VfCtrl(b) & 0xC0, 0x40u);
  b.Wait(100'000);
  EXPECT_EQ(VfCtrl(b) & 0xC0, 0x80u);
  EXPECT_EQ(VfCtrl(b) & 0xC0, 0u);  // reset-done clears when read
  VfSendMessage(b, {1});
  EXPECT_EQ(VfCtrl(b) & 0x30, 0u);
  b.Wait(200'000);
  // The PF's message and its acknowledgement arrive together here, as bits 4 and 5, and this read
  // clears both.
  EXPECT_EQ(VfCtrl(b) & 0x30, 0x30u);
  EXPECT_EQ(VfCtrl(b) & 0x30, 0u);
  b.W(0x0C40, 0x4);
  // The reply repeats message type 1 with bit 31 set, the sign of acceptance. The address follows
  // low byte first: 02 11 22 33 in the next word, then 44 55.
  EXPECT_EQ(b.R(0x800), 0x80000001u);
  EXPECT_EQ(b.R(0x804), 0x33221102u);
  EXPECT_EQ(b.R(0x808) & 0xFFFF, 0x5544u);
  b.W(0x0C40, 0x2);
  ASSERT_EQ(b.model->pf_received().size(), 1u);
  EXPECT_EQ(b.model->pf_received()[0][0], 1u);
}

TEST(TolvaMailboxVf, RepliesAfterResetCarryReadyAndRefusals) {
  Bench b({{"device_id", OMBEL_DEV_ID_JARNEL_VF}, {"mailbox", {{"refuse_mac", true}}}});
  VfSendMessage(b, {1});
  b.Wait(200'000);
  VfSendMessage(b, {2, 0x33221100, 0x5544});
  b.Wait(200'000);
  // Bit 30 marks the refusal, bit 29 is the ready mark, and the type 2 is repeated.
  EXPECT_EQ(b.R(0x800), 0x60000002u);
  VfSendMessage(b, {3 | 30u << 16 | 1u << 23});
  b.Wait(200'000);
  // An accepted request carries bit 31 in place of bit 30, with the whole request word echoed
  // under it.
  EXPECT_EQ(b.R(0x800), 0xA0000000u | 3 | 30u << 16 | 1u << 23);
  VfSendMessage(b, {6 | 3u << 16});
  b.Wait(200'000);
  EXPECT_EQ(b.R(0x800) & 0xC0000000, 0x80000000u);
  // The refused message counts too: refusing is an answer, not a loss.
  EXPECT_EQ(b.model->pf_received().size(), 4u);
}

TEST(TolvaMailboxVf, BufferNeedsTheLockAndSilentPfNeverAcknowledges) {
  Bench b({{"device_id", OMBEL_DEV_ID_FENNET_VF}, {"mailbox", {{"silent", true}}}});
  // Written without taking the lock first, the word is dropped and noted as a stray.
  b.W(0x800, 0x1234);
  EXPECT_EQ(b.R(0x800), 0u);
  EXPECT_FALSE(b.model->strays().empty());
  VfSendMessage(b, {5, 7});
  b.Wait(1'000'000'000);
  EXPECT_EQ(VfCtrl(b) & 0x30, 0u);
  // The silent PF does not even record the message, so a driver sees neither an acknowledgement
  // nor a reply.
  EXPECT_TRUE(b.model->pf_received().empty());
}

TEST(TolvaMailboxPf, VfEventsLocksAndWriteOneToClear) {
  Bench b({{"device_id", OMBEL_DEV_ID_JARNEL_COPPER}});
  b.model->VfSend(2, {0xAB, 0xCD});
  // The low half of this register has a request bit per VF and the high half an acknowledgement
  // bit, so VF 2 uses bit 2 here and bit 16 + 2 = 18 further down.
  EXPECT_EQ(b.R(0x0C80), 1u << 2);
  // Each VF has a 64-byte buffer: the second word of VF 2 is at 0x800 + 128 + 4 = 0x884.
  EXPECT_EQ(b.R(0x800 + 64 * 2 + 4), 0xCDu);
  b.W(0x0C80, 1u << 2);
  EXPECT_EQ(b.R(0x0C80), 0u);
  // The PF writes VF 2's buffer under its lock and raises "written".
  b.W(0x800 + 64 * 2, 0x1111);  // without the lock: dropped
  EXPECT_EQ(b.model->VfBuffer(2)[0], 0xABu);
  // Bit 3 is the PF's lock on this VF's buffer. It is taken before the write, and the same write
  // as the one refused above now goes through.
  b.W(0x0C00 + 4 * 2, 0x8);
  EXPECT_EQ(b.R(0x0C00 + 4 * 2) & 0x8, 0x8u);
  b.W(0x800 + 64 * 2, 0x2222);
  b.W(0x0C00 + 4 * 2, 0x1);
  EXPECT_EQ(b.R(0x0C00 + 4 * 2) & 0x8, 0u);  // the write without the lock bit released it
  EXPECT_EQ(b.model->VfBuffer(2)[0], 0x2222u);
  b.model->VfAcknowledge(2);
  b.model->VfReset(5);
  EXPECT_EQ(b.R(0x0C80), 1u << 18);
  // Resets have a register of their own, so VF 5's reset does not disturb VF 2's acknowledgement.
  EXPECT_EQ(b.R(0x0C88), 1u << 5);
  b.W(0x0C88, 1u << 5);
  EXPECT_EQ(b.R(0x0C88), 0u);
}

// ---- loopback paths and the Gaspo mPHY window ----

TEST(TolvaLoopbackView, MacPhyAndSerdesLoopbacksAsTheFrameEngineSeesThem) {
  // Without a partner there is no real link, so any link STATUS shows in this test comes from a
  // loopback.
  Bench b({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"phy", {{"partner", {{"present", false}}}}}});
  EXPECT_FALSE(b.model->loopback().any());
  b.W(0x0100, 0x40);  // RCTL bits 7:6 = 01
  EXPECT_TRUE(b.model->loopback().mac);
  // Bits 7:6 = 11 is not the MAC loopback; the pair has to be compared as a whole, not bit 6
  // alone.
  b.W(0x0100, 0xC0);
  EXPECT_FALSE(b.model->loopback().mac);
  b.W(0x0100, 0);

  // PHY loopback: link at the forced speed without a partner.
  EXPECT_EQ(b.R(kStatus) & 0x2, 0u);
  // 0x6100 is loopback (0x4000), speed 100 (0x2000) and full duplex (0x0100). In 0x4140 below, the
  // speed bit is 0x0040 instead, which means 1000.
  MdicWrite(b, 1, 0, 0x6100);
  TolvaLoopbackState s = b.model->loopback();
  EXPECT_TRUE(s.phy);
  EXPECT_EQ(s.phy_speed, 100u);
  EXPECT_TRUE(s.phy_full_duplex);
  EXPECT_EQ(b.R(kStatus) & 0xC3, 0x43u);  // link, full duplex, 100
  MdicWrite(b, 1, 0, 0x4140);
  EXPECT_EQ(b.model->loopback().phy_speed, 1000u);
  MdicWrite(b, 1, 0, 0x4940);  // powered down: no loop
  EXPECT_FALSE(b.model->loopback().phy);
  MdicWrite(b, 1, 0, 0x1140);
  EXPECT_FALSE(b.model->loopback().phy);

  // SerDes loopback: 0x410 in SerDes control; the PCS and STATUS show link.
  b.W(0x0024, 0x410);
  EXPECT_TRUE(b.model->loopback().serdes);
  EXPECT_EQ(b.R(kStatus) & 0x83, 0x83u);
  EXPECT_EQ(b.R(0x420C) & 0x11, 0x11u);
  // 0x400 without 0x10 does not close the loop, so both bits are needed.
  b.W(0x0024, 0x400);
  EXPECT_FALSE(b.model->loopback().serdes);
  EXPECT_EQ(b.R(kStatus) & 0x2, 0u);
}

TEST(TolvaLoopbackView, GaspoMphyWindowAndItsLaneLoop) {
  Bench b({{"device_id", OMBEL_DEV_ID_GASPO_SGMII}});
  EXPECT_EQ(b.R(0x0024) & 0x80000000u, 0x80000000u);  // closed
  b.W(0x0E10, 0x1234);                                 // ignored while closed
  b.W(0x0024, 0xC0000000u);                            // open (the read-back closed bit with it)
  b.W(0x0024, 0x60000004u);                            // address 4, line override
  // The mask covers the closed bit 31, the busy bit 16 and the address in the low 16 bits.
  EXPECT_EQ(b.R(0x0024) & 0x8001FFFFu, 0x0004u);        // open, not busy
  b.W(0x0E10, 0x00600770);
  EXPECT_EQ(b.R(0x0E10), 0x00600770u);
  b.W(0x0024, 0x80000000u);
  // Closing the window keeps the stored word but hides it: 0x0E10 then reads 0.
  EXPECT_EQ(b.model->PeekMphy(4), 0x00600770u);
  EXPECT_EQ(b.R(0x0E10), 0u);
  // The loop is derived from the word at address 4 and holds with the window closed; clearing that
  // word ends it.
  EXPECT_TRUE(b.model->loopback().serdes);
  b.model->PokeMphy(4, 0);
  EXPECT_FALSE(b.model->loopback().serdes);
}

TEST(TolvaPhyRegisters, MarvellPageRegister22LeavesTheIndirectPortUnpaged) {
  Bench b({{"device_id", OMBEL_DEV_ID_KALLUP_COPPER}});
  MdicWrite(b, 1, 22, 3);
  // Register 16 is paged by register 22, so the value lands on page 3 and page 0 stays empty.
  MdicWrite(b, 1, 16, 0x0316);
  EXPECT_EQ(b.model->phy()->Peek(3, 16), 0x0316);
  EXPECT_EQ(b.model->phy()->Peek(0, 16), 0);
  // Done with page 3 still selected: registers 29 and 30 keep working as the indirect port.
  MdicWrite(b, 1, 29, 2);
  MdicWrite(b, 1, 30, 0x0230);
  EXPECT_EQ(b.model->phy()->PeekIndirect(2), 0x0230);
  MdicWrite(b, 1, 22, 0);
  EXPECT_EQ(MdicRead(b, 1, 16) & 0xFFFF, 0u);
}

TEST(TolvaPhyRegisters, WakeupPage801IsAPageOfItsOwn) {
  Bench b(MakerPhyBench());
  MdicWrite(b, 1, 31, 769 << 5);
  MdicWrite(b, 1, 17, 0x0004);
  // Writes register 5 on both pages with the page number as its value, so a shared store would
  // show 801 on page 800.
  for (const std::uint16_t page : {800, 801}) {
    MdicWrite(b, 1, 31, static_cast<std::uint16_t>(page << 5));
    MdicWrite(b, 1, 17, 0x0005);
    MdicWrite(b, 1, 18, static_cast<std::uint16_t>(page));
  }
  EXPECT_EQ(b.model->phy()->PeekWakeup(5, 800), 800);
  EXPECT_EQ(b.model->phy()->PeekWakeup(5, 801), 801);
  MdicWrite(b, 1, 31, 800 << 5);
  MdicWrite(b, 1, 17, 0x0005);
  // Read back after page 801 was written last, and still 800.
  EXPECT_EQ(MdicRead(b, 1, 18) & 0xFFFF, 800u);
}

// ---- packet buffer, LED, EEE, wake-up and thermal registers ----

TEST(TolvaPacketBufferRegisters, TransmitShareIsWhatTheReceiveShareLeaves) {
  Bench b({{"device_id", OMBEL_DEV_ID_FENNET_COPPER}});
  // The receive share is the low half and the transmit share the high half. They add up to 64: 34
  // + 30 at power-up, 10 + 54 after the write.
  EXPECT_EQ(b.R(0x1000), 34u | 30u << 16);
  b.W(0x1000, 0xFFFF0000u | 10);  // the transmit half is not software's
  EXPECT_EQ(b.R(0x1000), 10u | 54u << 16);
  b.W(0x2404, 7);
  b.W(kCtrl, 0x04000000);  // a reset brings the power-up split back
  EXPECT_EQ(b.R(0x1000), 34u | 30u << 16);
  EXPECT_EQ(b.R(0x2404), 0u);
}

TEST(TolvaPacketBufferRegisters, WindowLoadsAndCommitsSixteenByteGroups) {
  Bench b({{"device_id", OMBEL_DEV_ID_JARNEL_COPPER}});
  b.W(0x3110 + 8, 0xABCD);
  // Without bit 31 nothing reaches the buffer.
  b.W(0x3100, 1u << 19 | 0x24);
  EXPECT_EQ(b.model->PeekPacketBuffer(1, 0x28), 0u);
  // Bit 31 commits, bit 19 picks buffer 1, and the low four address bits are ignored: 0x24 means
  // the group at 0x20, so the word at window offset 8 goes to 0x28.
  b.W(0x3100, 1u << 19 | 0x24 | 1u << 31);
  EXPECT_EQ(b.model->PeekPacketBuffer(1, 0x28), 0xABCDu);
  EXPECT_EQ(b.model->PeekPacketBuffer(0, 0x28), 0u);
  // Planted next to the committed word in the same group. The window word is then cleared, so what
  // the load with bit 30 returns must come from the buffer.
  b.model->PokePacketBuffer(1, 0x2C, 0x77);
  b.W(0x3110 + 8, 0);
  b.W(0x3100, 1u << 19 | 0x20 | 1u << 30);
  EXPECT_EQ(b.R(0x3110 + 8), 0xABCDu);
  EXPECT_EQ(b.R(0x3110 + 12), 0x77u);
}

TEST(TolvaMiscRegisters, EeeIndicationsWakeStatusAndThermalThresholds) {
  Bench b({{"device_id", OMBEL_DEV_ID_FENNET_COPPER}});
  EXPECT_EQ(b.R(0x0E00), 0x00060402u);
  b.W(0x0E30, 0xFFFFFFFF);
  // Software cannot set bits 31:29. The indication set by the model then adds bit 30: 0x1FFFFFFF |
  // 0x40000000 = 0x5FFFFFFF.
  EXPECT_EQ(b.R(0x0E30), 0x1FFFFFFFu);
  b.model->SetEeeIndications(1u << 30);
  EXPECT_EQ(b.R(0x0E30), 0x5FFFFFFFu);

  b.model->SetWakeStatus(0x6);
  // Writing 1 clears: of 0x6, bit 1 goes and bit 2 remains.
  b.W(0x5810, 0x2);
  EXPECT_EQ(b.R(0x5810), 0x4u);

  // 0x8100 holds the temperature and the next three registers are thresholds that count when bit
  // 24 is set. Equal is enough to reach one, so 80 trips the second, shown as bit 21.
  b.W(0x8100, 80);
  b.W(0x8104, 70);               // below, but not enabled
  b.W(0x8108, 1u << 24 | 80);    // reached
  b.W(0x810C, 1u << 24 | 81);    // not reached
  EXPECT_EQ(b.R(0x8110), 1u << 21);
  b.model->SetThermalAlarms(2);
  EXPECT_EQ(b.R(0x8110), 1u << 21 | 2u);
}

// ---- SR-IOV (Jarnel) ----

TEST(TolvaSriov, VfEnablePutsTheVfsOnTheMachineAndTakesThemOff) {
  nlohmann::json d = DefaultDescription();
  d["pci"]["functions"].push_back({{"name", "jarnel"},
                                   {"bus", 3},
                                   {"device", 0},
                                   {"function", 0},
                                   {"vendor_id", OXA_MAKER_VENDOR_ID},
                                   {"device_id", OMBEL_DEV_ID_JARNEL_COPPER},
                                   {"class_code", "0x020000"},
                                   {"model", {{"kind", "tolva"},
                                              {"device_id", OMBEL_DEV_ID_JARNEL_COPPER},
                                              {"sriov", {{"total_vfs", 4}}}}}});
  TempMachine temp(d);
  Machine& m = temp.machine();
  PciFunction* pf = m.FindFunction(0, 3, 0, 0);
  ASSERT_NE(pf, nullptr);
  // An unchecked cast; it holds because the description above names the kind "tolva" for this
  // function.
  auto& model = static_cast<TolvaModel&>(*pf->model);
  EXPECT_EQ(ReadConfig(pf, 0x160, 2), 0x0010u);
  EXPECT_EQ(ReadConfig(pf, 0x16E, 2), 4u);
  // The first VF is 0x80 routing ids after the PF and the following ones are 2 apart.
  EXPECT_EQ(ReadConfig(pf, 0x174, 4), 0x00020080u);
  // The address range of this PF BAR is borrowed for the VFs, so the BAR is moved away before they
  // are enabled and put back at the end.
  const std::uint32_t bar1 = ReadConfig(pf, 0x14, 4);
  ASSERT_NE(bar1, 0u);
  const std::size_t functions = m.functions.size();

  WriteConfig(m, pf, 0x184, 4, bar1);
  WriteConfig(m, pf, 0x190, 4, bar1 + 0x8000);
  WriteConfig(m, pf, 0x14, 4, 0);
  WriteConfig(m, pf, 0x170, 4, 9);  // more than the total: the total is used
  EXPECT_EQ(m.functions.size(), functions);
  // Bit 0 is VF Enable and bit 3 lets the VFs decode memory. The VFs join the machine with this
  // write and not with the earlier ones.
  WriteConfig(m, pf, 0x168, 4, 0x19);
  ASSERT_EQ(model.sriov().count, 4u);
  // NumVFs and the VF BARs hold still while VF Enable is set.
  WriteConfig(m, pf, 0x170, 4, 1);
  WriteConfig(m, pf, 0x184, 4, 0);
  EXPECT_EQ(model.sriov().count, 4u);
  EXPECT_EQ(ReadConfig(pf, 0x184, 4), bar1);
  // VF 1: routing id PF + 0x80 + 2, its windows one 16 KB step on.
  PciFunction* vf1 = m.FindFunction(0, 3, 16, 2);
  ASSERT_NE(vf1, nullptr);
  EXPECT_EQ(ReadConfig(vf1, 0x02, 2), OMBEL_DEV_ID_JARNEL_VF);
  EXPECT_EQ(vf1->Windows()[0].base, bar1 + 0x4000u);
  EXPECT_EQ(vf1->Windows()[3].base, bar1 + 0x8000u + 0x4000u);
  // A memory BAR at 0 decodes nothing.
  EXPECT_FALSE(m.IsPhysicalRangeBacked(0x1000, 4));

  // The VF's counters are its own and read-only to software.
  TolvaVfFunctionModel* counters = model.vf_model(1);
  ASSERT_NE(counters, nullptr);
  counters->SetCounter(TolvaVfFunctionModel::kPacketsReceived, 0xFFFFFFFF);
  // The counter is 32 bits wide and wraps: 0xFFFFFFFF + 2 gives 1.
  counters->Count(TolvaVfFunctionModel::kPacketsReceived, 2);
  std::uint64_t value = 0;
  ASSERT_TRUE(m.ReadPhysical(bar1 + 0x4000 + 0x0F10, 4, &value));
  EXPECT_EQ(value, 1u);
  // The write is accepted by the bus, yet the counter still reads 1 afterwards.
  ASSERT_TRUE(m.WritePhysical(bar1 + 0x4000 + 0x0F10, 4, 0x1234));
  ASSERT_TRUE(m.ReadPhysical(bar1 + 0x4000 + 0x0F10, 4, &value));
  EXPECT_EQ(value, 1u);

  // VF 1's mailbox is the PF's channel 1: a VF message raises VF 1's request
  // bit at the PF and the PF reads the words.
  ASSERT_TRUE(m.WritePhysical(bar1 + 0x4000 + 0x0C40, 4, 0x4));  // VF lock
  ASSERT_TRUE(m.WritePhysical(bar1 + 0x4000 + 0x0800, 4, 0xABCD0001));
  ASSERT_TRUE(m.WritePhysical(bar1 + 0x4000 + 0x0C40, 4, 0x1));  // written
  // The mask covers VF 0 and VF 1, so the result also shows that VF 0 raised nothing.
  EXPECT_EQ(model.Read(0, 0x0C80, 4) & 0x3, 0x2u);
  EXPECT_EQ(model.Read(0, 0x0800 + 64 * 1, 4), 0xABCD0001u);

  // Clears VF Enable alone. The VFs leave the machine, so vf1 and counters are not used past this
  // point.
  WriteConfig(m, pf, 0x168, 4, 0x18);
  EXPECT_EQ(model.sriov().count, 0u);
  EXPECT_EQ(m.functions.size(), functions);
  EXPECT_FALSE(m.IsPhysicalRangeBacked(bar1 + 0x4000, 4));
  WriteConfig(m, pf, 0x14, 4, bar1);
  EXPECT_TRUE(m.IsPhysicalRangeBacked(bar1 + 0x4000, 4));  // the PF's BAR again
}

}  // namespace
}  // namespace sim::tolvatest
