// The switch's SPI controller and the flash parts behind it, driven through
// the controller's four registers as the host drives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/description.h"
#include "sim/devices/swiv_nvm.h"
#include "sim/devices/swiv_spi.h"
#include "sim/nvm_image.h"

namespace {

// Runs flash commands through the SPI controller's registers and checks the data read back, the
// backing store and the counters. SwivSpiTestHost owns the store and the controller; its read,
// program and erase helpers are built on Command, which moves the virtual clock until the
// controller is idle. Programs and erases then poll the part's own status, a second and longer
// wait. The fault tests set a knob in the config before the host is built and count operations
// from 1. The last tests cover the description parser and the NVM image builder, which need no
// host.
constexpr std::uint32_t kSwivSpiTestEnable = 0x400;
constexpr std::uint32_t kSwivSpiTestBusy = 1u << 21;

// A host at the controller's registers: one command = header, transmit
// data, control; then the busy wait and the clearing of bits 11-14.
class SwivSpiTestHost {
 public:
  // The store is filled with 0xFF, the erased state of flash, so a test can program without
  // erasing first.
  explicit SwivSpiTestHost(sim::SwivFlashConfig config = {})
      : store_(sim::NvmImage::Open({}, sim::SwivFlashStoreSize(config), 0xFF, &error_)),
        spi_(config, store_) {
    // Commands given while the enable bit is clear are dropped, so it is set here and repeated in
    // each command's control word.
    spi_.Write(sim::kSwivSpiControl, kSwivSpiTestEnable);
  }
  // True when the controller went idle.
  bool Command(std::uint32_t header, std::uint32_t control, std::uint32_t tx = 0) {
    spi_.Write(sim::kSwivSpiHeader, header);
    spi_.Write(sim::kSwivSpiTxData, tx);
    // The control write starts the command, so the header and transmit data must already be in
    // place.
    spi_.Write(sim::kSwivSpiControl, kSwivSpiTestEnable | control);
    bool idle = false;
    // Waits at most ten steps of 10 us of virtual time; a controller that stays busy makes Command
    // return false instead of hanging the test.
    for (int i = 0; i < 10 && !idle; ++i) {
      sim::advance_ns(10'000);
      idle = (spi_.Read(sim::kSwivSpiControl) & kSwivSpiTestBusy) == 0;
    }
    spi_.Write(sim::kSwivSpiControl, spi_.Read(sim::kSwivSpiControl) & ~0x7800u);
    return idle;
  }
  std::uint32_t rx() { return spi_.Read(sim::kSwivSpiRxData); }
  // The one-byte opcode sits in the low byte of the header. Four bytes come back, one more than
  // the three-byte id.
  std::uint32_t ReadId() {
    Command(0x9F, 0xE800);
    return rx();
  }
  // A status byte, opcode by part.
  std::uint8_t Status() {
    Command(paged() ? 0xD7 : 0x05, 0x2E800);
    return static_cast<std::uint8_t>(rx());
  }
  bool paged() const { return spi_.config().part == sim::kSwivFlashPartPaged; }
  // The parts signal ready in opposite ways: the paged part sets bit 7, the serial parts clear bit
  // 0. The limit is 1000 steps of 10 ms, about 10 s of virtual time.
  void WaitReady() {
    // After a power loss the receive register reads all ones, which on a serial part would look
    // like busy until the limit and fail the test.
    if (spi_.power_lost()) return;  // nothing answers any more
    for (int i = 0; i < 1000; ++i) {
      const std::uint8_t s = Status();
      if (paged() ? (s & 0x80) != 0 : (s & 1) == 0) return;
      sim::advance_ns(10'000'000);
    }
    // FAIL returns from WaitReady only; the calling test goes on with a fatal failure recorded.
    FAIL() << "part stays busy";
  }
  void WriteEnable() { Command(0x06, 0xC800); }
  // Four bytes from address, first byte most significant.
  std::uint32_t Read4(std::uint32_t address) {
    // The opcode takes the top byte and the address the low 24 bits, so address 0x1000 gives the
    // header 0x03001000.
    Command(0x03u << 24 | address, 0x6800);
    return rx();
  }
  // Programs bytes from a page start (one program command).
  void Program(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    // Serial flash drops its write enable after each program or erase, so it is sent again every
    // time; the paged part needs none.
    if (!paged()) WriteEnable();
    // Sends the header without 0x4000, so the chip stays selected and the data chunks below belong
    // to this same command.
    Command((paged() ? 0x82u : 0x02u) << 24 | address, 0x800);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
      std::uint32_t word = 0;
      const std::size_t n = std::min<std::size_t>(4, bytes.size() - i);
      // A short last chunk ends up in the low bytes: 0x55, 0x66, 0x77 become 0x00556677 with a
      // count of 3.
      for (std::size_t k = 0; k < n; ++k) word = word << 8 | bytes[i + k];
      // The two-bit count at bit 19 holds 0 for a full chunk, since 4 & 3 is 0.
      Command(0, 0x2000 | ((n & 3) << 19), word);
    }
    // Ends the command by releasing the chip select; the part starts programming only then, so the
    // ready wait must come after.
    Command(0, 0x4000);
    WaitReady();
  }
  // The address may lie anywhere in the unit; the part erases the whole unit around it.
  void Erase(std::uint32_t address) {
    if (!paged()) WriteEnable();
    Command((paged() ? 0x50u : 0x20u) << 24 | address, 0x4800);
    WaitReady();
  }
  sim::SwivSpiController& spi() { return spi_; }
  sim::NvmImage& store() { return *store_; }

 private:
  // Members are built in the order declared: error_ must exist before Open gets its address, and
  // store_ before the controller takes it.
  std::string error_;
  std::shared_ptr<sim::NvmImage> store_;
  sim::SwivSpiController spi_;
};

sim::SwivFlashConfig SwivSpiTestPart(std::uint32_t part) {
  sim::SwivFlashConfig c;
  c.part = part;
  return c;
}

struct SwivSpiPartRow {
  std::uint32_t part;
  std::uint32_t id_word;
};

class SwivSpiPartTest : public ::testing::TestWithParam<SwivSpiPartRow> {};

// With 512-byte pages, 0x1000 is page 8 of the paged part. Its store keeps 528 bytes a page, so
// the first byte is found at 8 * 528 = 4224 there and at 0x1000 for the serial parts.
TEST_P(SwivSpiPartTest, IdProgramReadAndEraseThroughTheRegisters) {
  SwivSpiTestHost host(SwivSpiTestPart(GetParam().part));
  EXPECT_EQ(host.ReadId(), GetParam().id_word);
  const std::vector<std::uint8_t> bytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  host.Program(0x1000, bytes);
  EXPECT_EQ(host.Read4(0x1000), 0x11223344u);
  // Only seven bytes were programmed, so the eighth still reads as erased.
  EXPECT_EQ(host.Read4(0x1004), 0x556677FFu);
  // Reading on with data-only chunks keeps the chip select: one read command.
  host.Command(0x03u << 24 | 0x1002, 0x800 | 0x2000 | (2u << 19));
  EXPECT_EQ(host.rx(), 0x3344u);
  // Carries no address: the part goes on at 0x1004, where the two-byte read from 0x1002 stopped.
  host.Command(0, 0x2000 | (3u << 19));
  EXPECT_EQ(host.rx(), 0x556677u);
  host.Command(0, 0x4000);
  // The change reached the NVM file (the paged part keeps 528 bytes a page).
  EXPECT_EQ(host.store().Read8(host.paged() ? 8 * 528 : 0x1000), 0x11);
  host.Erase(0x1000);
  EXPECT_EQ(host.Read4(0x1000), 0xFFFFFFFFu);
  EXPECT_EQ(host.spi().erases(), 1u);
  // Seven bytes went out in two data chunks but count as one page, because the chip select was
  // held between them.
  EXPECT_EQ(host.spi().pages_programmed(), 1u);
}

// The last byte of each word is the fourth one read: the serial parts start their id again (0xEF
// after 0xEF4016), the paged part gives 0.
INSTANTIATE_TEST_SUITE_P(Parts, SwivSpiPartTest,
                         ::testing::Values(SwivSpiPartRow{sim::kSwivFlashPartSerial, 0xEF4016EF},
                                           SwivSpiPartRow{sim::kSwivFlashPartSerial2, 0x20BA1620},
                                           SwivSpiPartRow{sim::kSwivFlashPartPaged, 0x1F270100}),
                         [](const auto& info) { return "Part" + std::to_string(info.index); });

TEST(SwivSpiControllerTest, TwoByteHeaderIsTheUpperHalfAndStatusWriteClearsProtection) {
  sim::SwivFlashConfig c = SwivSpiTestPart(sim::kSwivFlashPartSerial2);
  c.protected_at_power_on = true;
  SwivSpiTestHost host(c);
  EXPECT_EQ(host.Status() & 0x1C, 0x1C);
  host.WriteEnable();
  // Only 0x01 and 0x02 go out: the write-status opcode and a value with bits 2-4, the 0x1C mask,
  // clear. Sending the low half instead would leave the protection set.
  host.Command(0x01020000, 0x14800);
  EXPECT_EQ(host.Status() & 0x1C, 0);
}

TEST(SwivSpiControllerTest, BusyWhileShiftingAndCommandsWhileBusyAreDropped) {
  SwivSpiTestHost host;
  // Writes the registers directly, because Command would wait until the controller is idle and
  // hide the busy phase.
  host.spi().Write(sim::kSwivSpiHeader, 0x9F);
  host.spi().Write(sim::kSwivSpiControl, kSwivSpiTestEnable | 0xE800);
  EXPECT_NE(host.spi().Read(sim::kSwivSpiControl) & kSwivSpiTestBusy, 0u);
  host.spi().Write(sim::kSwivSpiControl, kSwivSpiTestEnable | 0xE800);
  EXPECT_EQ(host.spi().dropped_commands(), 1u);
  sim::advance_ns(10'000);
  EXPECT_EQ(host.spi().Read(sim::kSwivSpiControl) & kSwivSpiTestBusy, 0u);
  // A disabled controller runs nothing.
  host.spi().Write(sim::kSwivSpiControl, 0xE800);
  EXPECT_EQ(host.spi().dropped_commands(), 2u);
}

TEST(SwivSpiControllerTest, AChipEraseReachesTheNvmFile) {
  SwivSpiTestHost host;
  host.Program(0x20000, {0x00, 0x11});
  ASSERT_EQ(host.store().Read8(0x20000), 0x00);
  host.WriteEnable();
  host.Command(0xC7, 0xC800);
  host.WaitReady();
  EXPECT_EQ(host.store().Read8(0x20000), 0xFF);
  EXPECT_EQ(host.store().Read8(0x20001), 0xFF);
  // A chip erase counts as one erase, whatever its size.
  EXPECT_EQ(host.spi().erases(), 1u);
}

TEST(SwivSpiControllerTest, StuckBusyNeverClears) {
  sim::SwivFlashConfig c;
  c.busy_stuck = true;
  SwivSpiTestHost host(c);
  EXPECT_FALSE(host.Command(0x9F, 0xE800));
  EXPECT_GT(host.spi().dropped_commands(), 0u);
}

TEST(SwivSpiFaultTest, PowerLossAtAnEraseLeavesTheUnitAndKillsTheController) {
  for (std::uint32_t part : {sim::kSwivFlashPartSerial, sim::kSwivFlashPartPaged}) {
    SCOPED_TRACE(part);
    sim::SwivFlashConfig c = SwivSpiTestPart(part);
    c.power_loss_at_erase = 2;
    SwivSpiTestHost host(c);
    host.Program(0x2000, {0x12, 0x34, 0x56, 0x78});
    host.Erase(0x0000);
    EXPECT_FALSE(host.spi().power_lost());
    host.Erase(0x2000);
    EXPECT_TRUE(host.spi().power_lost());
    // Reads the model directly, since the registers give only ones after the power loss.
    EXPECT_EQ(host.spi().ReadByte(0x2000), 0x12);
    EXPECT_FALSE(host.Command(0x9F, 0xE800));
    EXPECT_EQ(host.rx(), 0xFFFFFFFFu);
  }
}

TEST(SwivSpiFaultTest, PowerLossAtAPageStoresNothingOfIt) {
  sim::SwivFlashConfig c;
  c.power_loss_at_page = 2;
  SwivSpiTestHost host(c);
  host.Program(0x100, {0xAA});
  // The second page program loses power; WaitReady then returns at once, so Program still comes
  // back.
  host.Program(0x200, {0xBB});
  EXPECT_TRUE(host.spi().power_lost());
  EXPECT_EQ(host.spi().ReadByte(0x100), 0xAA);
  EXPECT_EQ(host.spi().ReadByte(0x200), 0xFF);
  EXPECT_EQ(host.store().Read8(0x100), 0xAA);
}

TEST(SwivSpiFaultTest, LyingProgramReportsReadyAndStoresNothing) {
  for (std::uint32_t part : {sim::kSwivFlashPartSerial, sim::kSwivFlashPartPaged}) {
    SCOPED_TRACE(part);
    sim::SwivFlashConfig c = SwivSpiTestPart(part);
    c.lying_program_at = 1;
    SwivSpiTestHost host(c);
    host.Program(0x400, {0x01, 0x02});
    // Only the first program is lost; this one must be stored, which shows that the knob hits a
    // single operation.
    host.Program(0x600, {0x03});
    EXPECT_FALSE(host.spi().power_lost());
    EXPECT_EQ(host.Read4(0x400), 0xFFFFFFFFu);
    EXPECT_EQ(host.Read4(0x600) >> 24, 0x03u);
  }
}

TEST(SwivSpiFaultTest, PartialEraseLeavesTheFirstBytesOfTheUnit) {
  for (std::uint32_t part : {sim::kSwivFlashPartSerial, sim::kSwivFlashPartPaged}) {
    SCOPED_TRACE(part);
    sim::SwivFlashConfig c = SwivSpiTestPart(part);
    c.partial_erase_at = 1;
    SwivSpiTestHost host(c);
    std::vector<std::uint8_t> bytes(32, 0x5A);
    host.Program(0x3000, bytes);
    // 0x3010 lies inside the unit that starts at 0x3000; the kept bytes count from the unit's
    // start, not from this address.
    host.Erase(0x3010);
    EXPECT_EQ(host.spi().ReadByte(0x3000 + sim::kSwivPartialEraseKept - 1), 0x5A);
    EXPECT_EQ(host.spi().ReadByte(0x3000 + sim::kSwivPartialEraseKept), 0xFF);
  }
}

TEST(SwivSpiPagedTest, PageSizeCommandTakesEffectAfterAPowerCycle) {
  sim::SwivFlashConfig c = SwivSpiTestPart(sim::kSwivFlashPartPaged);
  c.page_size = 528;
  SwivSpiTestHost host(c);
  EXPECT_EQ(host.Status() & 0x01, 0);
  // 528-byte pages: page << 10 | byte.
  host.spi().paged()->WriteByte(1u << 10 | 72, 0x3C);
  // 0x448 is page 1, byte 72. The store holds the pages end to end, so the same byte is at 528 +
  // 72 = 600.
  EXPECT_EQ(host.Read4(0x448) >> 24, 0x3Cu);
  EXPECT_EQ(host.store().Read8(600), 0x3C);
  // A byte position past the page, or a page past the part, is refused.
  EXPECT_EQ(host.Read4(0x210), 0xFFFFFFFFu);
  // 0x210 is byte 528 of page 0, one past the last valid byte, 527.
  EXPECT_EQ(host.spi().paged()->refused_addresses(), 1u);
  EXPECT_EQ(host.Read4(8192u << 10), 0xFFFFFFFFu);
  EXPECT_EQ(host.spi().paged()->refused_addresses(), 2u);
  // Bytes 520 to 523 of page 8191 are still inside the last page, so the refusal count stays at 2.
  EXPECT_EQ(host.Read4(8191u << 10 | 520), 0xFFFFFFFFu);
  EXPECT_EQ(host.spi().paged()->refused_addresses(), 2u);
  host.Command(0x3D2A80A6, 0x4800);
  EXPECT_TRUE(host.spi().paged()->binary_pending());
  // Status bit 0 shows the page size in force, not the pending one; it turns to 1 only after the
  // power cycle.
  EXPECT_EQ(host.Status() & 0x01, 0);
  host.spi().PowerCycle();
  EXPECT_EQ(host.Status() & 0x01, 1);
  EXPECT_EQ(host.spi().paged()->page_size(), 512u);
}

TEST(SwivSpiFaultTest, PartialEraseWith528BytePagesKeepsTheBlocksFirstBytes) {
  sim::SwivFlashConfig c = SwivSpiTestPart(sim::kSwivFlashPartPaged);
  c.page_size = 528;
  c.partial_erase_at = 1;
  SwivSpiTestHost host(c);
  // Block 1 starts at page 8: address 8 << 10.
  for (std::uint32_t i = 0; i < 32; ++i) host.spi().paged()->WriteByte(8u << 10 | i, 0x5A);
  // 4 << 10 is 0x1000, where block 1 would begin with 512-byte pages. Here it is page 4 of block
  // 0, so the erase must leave it alone.
  host.spi().paged()->WriteByte(4u << 10, 0x4B);
  host.Erase(9u << 10 | 100);
  EXPECT_EQ(host.spi().paged()->ReadByte(8u << 10 | (sim::kSwivPartialEraseKept - 1)), 0x5A);
  EXPECT_EQ(host.spi().paged()->ReadByte(8u << 10 | sim::kSwivPartialEraseKept), 0xFF);
  EXPECT_EQ(host.spi().paged()->ReadByte(4u << 10), 0x4B);
}

TEST(SwivSpiPagedTest, WriteEnableIsIgnoredAndEraseTakesEightPages) {
  SwivSpiTestHost host(SwivSpiTestPart(sim::kSwivFlashPartPaged));
  host.Program(0x0000, {0x01});
  host.Program(0x0E00, {0x02});
  host.Program(0x1000, {0x03});
  // Address 0x0200 is in page 1, so pages 0 to 7 go: 0x0E00 is in page 7 and is erased, 0x1000
  // starts page 8 and stays.
  host.Erase(0x0200);
  EXPECT_EQ(host.Read4(0x0000) >> 24, 0xFFu);
  EXPECT_EQ(host.Read4(0x0E00) >> 24, 0xFFu);
  EXPECT_EQ(host.Read4(0x1000) >> 24, 0x03u);
}

struct SwivSpiBadKnob {
  const char* json;
  const char* says;
};

TEST(SwivSpiDescriptionTest, BadKnobsAreRefusedWithTheReason) {
  const SwivSpiBadKnob rows[] = {
      {R"({"part": "0x1F4401"})", "0xEF4016, 0x20BA16 or 0x1F2701"},
      {R"({"part": "0xEF4016", "page_size": 528})", "only the part 0x1F2701"},
      {R"({"part": "0x1F2701", "page_size": 500})", "512 or 528"},
      {R"({"part": "0x1F2701", "protected": true})", "no block protection"},
      {R"({"power_loss": 1})", "unknown field"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    const nlohmann::json j = nlohmann::json::parse(row.json);
    try {
      (void)sim::ParseSwivFlashConfig(sim::Fields(j, "flash"));
      ADD_FAILURE() << "accepted";
    } catch (const sim::DescriptionError& e) {
      EXPECT_NE(std::string(e.what()).find(row.says), std::string::npos) << e.what();
    }
  }
  // The counts differ from one another, so a value stored in the wrong field would show.
  const nlohmann::json good = nlohmann::json::parse(
      R"({"part": "0x1F2701", "page_size": 528, "power_loss_at_erase": 3, "lying_program_at": 2,
          "partial_erase_at": 4, "power_loss_at_page": 5, "busy_stuck": true})");
  const sim::SwivFlashConfig c = sim::ParseSwivFlashConfig(sim::Fields(good, "flash"));
  EXPECT_EQ(c.part, sim::kSwivFlashPartPaged);
  EXPECT_EQ(c.page_size, 528u);
  EXPECT_EQ(c.power_loss_at_erase, 3u);
  EXPECT_EQ(c.power_loss_at_page, 5u);
  EXPECT_EQ(c.lying_program_at, 2u);
  EXPECT_EQ(c.partial_erase_at, 4u);
  EXPECT_TRUE(c.busy_stuck);
}

TEST(SwivNvmBuilderTest, LayoutPointersAndMacEntries) {
  sim::SwivNvmLayout l;
  l.macs = {{0x00, 0x1F, 0x5A, 0x10, 0x20, 0x30}, {0x00, 0x1F, 0x5A, 0x10, 0x20, 0x31}};
  const std::vector<std::uint8_t> image = sim::BuildSwivNvm(l);
  ASSERT_EQ(image.size(), 0x8000u);
  // Pointers most significant byte first; sizes in 4 KB units.
  EXPECT_EQ(image[12], 1);
  EXPECT_EQ(image[13] << 16 | image[14] << 8 | image[15], 0x1000);
  EXPECT_EQ(image[21] << 16 | image[22] << 8 | image[23], 0x4000);
  EXPECT_EQ(image[25] << 16 | image[26] << 8 | image[27], 0x6000);
  EXPECT_EQ(image[1] << 16 | image[2] << 8 | image[3], 0x4000);
  EXPECT_EQ(image[11] & 1, 0);
  // PEP 1's entry: 0, MAC bytes 3-5, MAC bytes 0-2, 0.
  const std::vector<std::uint8_t> entry(image.begin() + 0x1010, image.begin() + 0x1018);
  // The 0x31 comes from the second address in the list, so PEP 1 takes macs[1]. Entries are eight
  // bytes apart.
  EXPECT_EQ(entry, (std::vector<std::uint8_t>{0, 0x10, 0x20, 0x31, 0x00, 0x1F, 0x5A, 0}));
  // PEP 2 has no entry.
  EXPECT_EQ(image[0x1018], 0xFF);
  // The banks differ, so the active one decides the combined checksum.
  sim::SwivNvmLayout b = l;
  b.bank_b_active = true;
  const std::vector<std::uint8_t> other = sim::BuildSwivNvm(b);
  // The active pointer in bytes 1-3 now equals bank B's own pointer from bytes 25-27.
  EXPECT_EQ(other[1] << 16 | other[2] << 8 | other[3], 0x6000);
  // The checksum is stored low byte first, unlike the pointers. The two layouts differ only in the
  // active bank.
  EXPECT_NE(image[126] | image[127] << 8, other[126] | other[127] << 8);
}

}  // namespace
