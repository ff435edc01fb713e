// The 10G model's flash: FLA lines and grant, the controller's erase with
// FLOP's opcodes, the flash window, the size registers, the CSR window of
// configuration space, firmware status bits and the Shadow RAM reload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/devices/tests/varn_bench.h"
#include "sim/devices/varn_flash.h"

namespace sim::varntest {
namespace {

constexpr std::uint32_t kFla = 0x1001C;
constexpr std::uint32_t kFlop = 0x1013C;
constexpr std::uint32_t kReq = 0x10, kGnt = 0x20, kSck = 0x1, kCsb = 0x2, kSi = 0x4, kSo = 0x8;

// One SPI transaction over FLA's lines (request held).
std::vector<std::uint8_t> FlaSpi(VarnBench& b, const std::vector<std::uint8_t>& out, std::size_t in, int fn = 0) {
  auto lines = [&](std::uint32_t bits) { b.Wr(kFla, kReq | bits, fn); };
  lines(0);
  for (std::uint8_t byte : out)
    for (int bit = 7; bit >= 0; --bit) {
      const std::uint32_t di = ((byte >> bit) & 1) ? kSi : 0;
      lines(di);
      lines(di | kSck);
      lines(di);
    }
  std::vector<std::uint8_t> result;
  for (std::size_t i = 0; i < in; ++i) {
    std::uint8_t byte = 0;
    for (int bit = 0; bit < 8; ++bit) {
      lines(kSck);
      byte = static_cast<std::uint8_t>(byte << 1 | ((b.Rd(kFla, fn) & kSo) ? 1 : 0));
      lines(0);
    }
    result.push_back(byte);
  }
  lines(kCsb);
  return result;
}

TEST(VarnFla, TheLinesReachThePartOnlyForTheFunctionHoldingTheGrant) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP, nlohmann::json::object(), 2);
  EXPECT_EQ(b.Rd(kFla) & kGnt, 0u);
  b.Wr(kFla, kReq | kCsb);
  EXPECT_NE(b.Rd(kFla) & kGnt, 0u);
  b.Wr(kFla, kReq | kCsb, 1);
  EXPECT_EQ(b.Rd(kFla, 1) & kGnt, 0u);  // function 0 holds the lines
  EXPECT_EQ(FlaSpi(b, {0x9F}, 3), (std::vector<std::uint8_t>{0xEF, 0x40, 0x11}));  // 128 KB part
  b.Wr(kFla, kCsb);  // function 0 lets go; function 1's standing request is granted
  EXPECT_NE(b.Rd(kFla, 1) & kGnt, 0u);
  EXPECT_EQ(FlaSpi(b, {0x9F}, 3, 1), (std::vector<std::uint8_t>{0xEF, 0x40, 0x11}));
  b.Wr(kFla, kCsb, 1);
}

TEST(VarnFla, BitBangedProgramsReachTheImageWhenTheGrantEnds) {
  VarnBench b(VARN_DEV_ID_YARVEL_COPPER, {{"flash_size", 0x10000}});
  b.Wr(kFla, kReq | kCsb);
  FlaSpi(b, {0x06}, 0);
  FlaSpi(b, {0x02, 0x00, 0x30, 0x00, 0x12, 0x34}, 0);
  advance_ns(1'000'000);
  EXPECT_EQ(FlaSpi(b, {0x03, 0x00, 0x30, 0x00}, 2), (std::vector<std::uint8_t>{0x12, 0x34}));
  EXPECT_EQ(b.ImageBytes(0x3000, 1)[0], 0xFF);  // still on the part's copy
  b.Wr(kFla, kCsb);
  EXPECT_EQ(b.ImageBytes(0x3000, 2), (std::vector<std::uint8_t>{0x12, 0x34}));
  b.Reload();
  EXPECT_EQ(b.model().Read(0, 0x20000 + 0x3000, 2), 0x3412u);
}

// While a function holds the lines, the model's own reads, programs and
// erases go to the part's copy: the image waits for the grant's end. Bytes
// past the flash read 0xFF, and an erase of one block leaves the next.
TEST(VarnFla, DirectAccessDuringTheGrantGoesToThePart) {
  VarnBench b(VARN_DEV_ID_YARVEL_COPPER, {{"flash_size", 0x10000}});
  b.Wr(kFla, kReq | kCsb);
  VarnFlash& flash = *b.model().adapter().flash();
  EXPECT_EQ(flash.Read8(0x3000), 0xFF);  // the part now holds this page
  const std::uint8_t data[3] = {0x12, 0x34, 0x00};  // the last byte is not given
  flash.Program(0x3000, data, 2);
  flash.Program(0x4000, data, 2);
  EXPECT_EQ(flash.Read8(0x3002), 0xFF);
  const std::uint8_t zero = 0;
  flash.Program(0, &zero, 1);
  std::uint8_t out[2] = {};
  flash.Read(0x3000, out, 2);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 2), (std::vector<std::uint8_t>{0x12, 0x34}));
  EXPECT_EQ(b.ImageBytes(0x3000, 1)[0], 0xFF);  // still on the part's copy
  flash.Read(0xFFFF, out, 2);
  EXPECT_EQ(out[1], 0xFF) << "past the end";
  flash.Erase(0x3000, 0x1000);
  EXPECT_EQ(flash.Read8(0x3000), 0xFF);
  EXPECT_EQ(flash.Read8(0x4000), 0x12) << "the next block keeps its bytes";
  b.Wr(kFla, kCsb);
  EXPECT_EQ(b.ImageBytes(0x4000, 2), (std::vector<std::uint8_t>{0x12, 0x34}));
  EXPECT_EQ(b.ImageBytes(0x3000, 1)[0], 0xFF);
  EXPECT_EQ(b.ImageBytes(0, 1)[0], 0x00);
}

// The part holds the image as it was when the grant began, whatever the
// image does meanwhile (a Shadow RAM commit): a page read before the image
// changed, one read after, and one never read. At the grant's end only the
// pages the part changed go back; the image keeps the rest.
TEST(VarnFla, ThePartHoldsTheImageAsTheGrantFoundIt) {
  VarnBench b(VARN_DEV_ID_YARVEL_COPPER, {{"flash_size", 0x10000}});
  NvmImage& image = *b.model().adapter().image();
  const auto read = [&](std::uint32_t address) {
    return FlaSpi(b, {0x03, static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
                      static_cast<std::uint8_t>(address)}, 1)[0];
  };
  const std::uint8_t changed[1] = {0x5A};
  const std::uint8_t read_first = b.ImageBytes(0x4000, 1)[0], read_later = b.ImageBytes(0x6000, 1)[0];
  ASSERT_NE(read_first, 0x5A);
  ASSERT_NE(read_later, 0x5A);
  const auto programmed = static_cast<std::uint8_t>(b.ImageBytes(0xA010, 1)[0] & 0x12);
  ASSERT_NE(programmed, b.ImageBytes(0xA010, 1)[0]) << "the program must change the byte";
  b.Wr(kFla, kReq | kCsb);
  EXPECT_EQ(read(0x4000), read_first);
  image.Write(0x4000, changed, 1);  // a page the part has read
  image.Write(0x6000, changed, 1);  // one it has not
  image.Write(0x8000, changed, 1);  // one it never reads
  EXPECT_EQ(read(0x4000), read_first);
  EXPECT_EQ(read(0x6000), read_later) << "the part reads what the grant found";
  // The part changes a fourth page.
  FlaSpi(b, {0x06}, 0);
  FlaSpi(b, {0x02, 0x00, 0xA0, 0x10, 0x12}, 0);
  advance_ns(1'000'000);
  b.Wr(kFla, kCsb);
  EXPECT_EQ(b.ImageBytes(0x4000, 1)[0], 0x5A) << "pages the part did not change keep the image's contents";
  EXPECT_EQ(b.ImageBytes(0x6000, 1)[0], 0x5A);
  EXPECT_EQ(b.ImageBytes(0x8000, 1)[0], 0x5A);
  EXPECT_EQ(b.ImageBytes(0xA010, 1)[0], programmed) << "the page the part changed goes back";
  // A new grant sees the image as it is now.
  b.Wr(kFla, kReq | kCsb);
  EXPECT_EQ(read(0x6000), 0x5A);
  EXPECT_EQ(read(0xA010), programmed);
  b.Wr(kFla, kCsb);
}

TEST(VarnFla, EraseUsesTheFlopOpcodesAndReportsBusyUntilItEnds) {
  VarnBench b(VARN_DEV_ID_YARVEL_COPPER, {{"flash_size", 0x10000}});
  VarnFlash& flash = *b.model().adapter().flash();
  const std::uint8_t zero[2] = {0, 0};
  for (std::uint32_t a : {0x2FFEu, 0x3000u, 0x3FFEu, 0x4000u}) flash.Program(a, zero, 2);
  // No known sector opcode in FLOP: nothing erased.
  b.Wr(kFla, 1u << 29 | 3u << 20);
  EXPECT_EQ(flash.refused_erases(), 1u);
  EXPECT_EQ(b.model().Read(0, 0x20000 + 0x3000, 2), 0u);
  b.Wr(kFlop, 0xC720);
  b.Wr(kFla, 1u << 29 | 3u << 20);
  EXPECT_NE(b.Rd(kFla) & (1u << 30), 0u);
  EXPECT_EQ(b.model().Read(0, 0x20000 + 0x2FFE, 2), 0u);
  EXPECT_EQ(b.model().Read(0, 0x20000 + 0x3000, 2), 0xFFFFu);
  EXPECT_EQ(b.model().Read(0, 0x20000 + 0x3FFE, 2), 0xFFFFu);
  EXPECT_EQ(b.model().Read(0, 0x20000 + 0x4000, 2), 0u);
  EXPECT_EQ(b.Rd(kFla) & (1u << 29), 0u);  // the erase bits clear themselves
  advance_ns(30'000'000 - 1);  // a sector erase takes 30 ms
  EXPECT_NE(b.Rd(kFla) & (1u << 30), 0u);
  advance_ns(1);
  EXPECT_EQ(b.Rd(kFla) & (1u << 30), 0u) << "busy ends at the erase's end";
  ASSERT_EQ(flash.register_erases().size(), 1u);
  EXPECT_EQ(flash.register_erases()[0].address, 0x3000u);
  // Chip erase with FLOP bits 15:8.
  b.Wr(kFla, 1u << 31);
  EXPECT_EQ(b.model().Read(0, 0x20000 + 0x4000, 2), 0xFFFFu);
  EXPECT_EQ(b.model().Read(0, 0x20000 + 0x0, 1), 0xFFu);  // the Shadow RAM banks too
}

TEST(VarnFla, BusyKnobKeepsBusyAndRefusesErases) {
  VarnBench b(VARN_DEV_ID_YARVEL_COPPER, {{"flash_busy_stuck", true}});
  advance_ns(10'000'000'000);
  EXPECT_NE(b.Rd(kFla) & (1u << 30), 0u);
  b.Wr(kFlop, 0xC720);
  b.Wr(kFla, 1u << 29);
  EXPECT_EQ(b.model().adapter().flash()->refused_erases(), 1u);
}

TEST(VarnFlashWindow, ProgramsOnlyWhileEecWriteBitsRead10) {
  VarnBench b(VARN_DEV_ID_YARVEL_COPPER, {{"flash_size", 0x10000}});
  VarnFlash& flash = *b.model().adapter().flash();
  const std::uint32_t eec = b.row().eec;
  b.Wr(eec, 0x10);  // 01b: disabled
  b.model().Write(0, 0x20000 + 0x5000, 1, 0xF0);
  EXPECT_EQ(b.model().Read(0, 0x20000 + 0x5000, 1), 0xFFu);
  EXPECT_EQ(flash.dropped_window_writes(), 1u);
  b.Wr(eec, 0x20);  // 10b: enabled
  EXPECT_EQ(b.Rd(eec) & 0x30, 0x20u);
  b.model().Write(0, 0x20000 + 0x5000, 1, 0xF0);
  b.model().Write(0, 0x20000 + 0x5000, 1, 0x3F);  // bits only clear
  EXPECT_EQ(b.model().Read(0, 0x20000 + 0x5000, 1), 0x30u);
  EXPECT_EQ(flash.window_writes(), 2u);
  b.Wr(eec, 0x30);  // 11b: not enabled
  b.model().Write(0, 0x20000 + 0x5001, 1, 0x00);
  EXPECT_EQ(b.model().Read(0, 0x20000 + 0x5001, 1), 0xFFu);
}

TEST(VarnFlashWindow, SulvekHasItsFlashAsBar1AndSecuredMendoDropsWindowWrites) {
  VarnBench s(VARN_DEV_ID_SULVEK_FIBER_A);
  s.Wr(s.row().eec, 0x20);
  s.model().Write(1, 0x100, 1, 0x5A);
  EXPECT_EQ(s.model().Read(1, 0x100, 1), 0x5Au);
  VarnBench m(VARN_DEV_ID_MENDO_COPPER);
  m.Wr(m.row().eec, 0x20);
  const std::uint64_t before = m.model().Read(0, 0x40000 + 0x100, 1);
  m.model().Write(0, 0x40000 + 0x100, 1, 0);
  EXPECT_EQ(m.model().Read(0, 0x40000 + 0x100, 1), before);
  EXPECT_EQ(m.model().adapter().flash()->dropped_window_writes(), 1u);
  EXPECT_NE(m.Rd(kFla) & 0x40, 0u);  // secured
  m.Wr(kFla, kReq | kCsb);
  EXPECT_EQ(m.Rd(kFla) & kGnt, 0u);  // the firmware owns the lines
}

struct SizeCase {
  std::uint16_t device_id;
  nlohmann::json model;
  std::uint32_t offset;
  std::uint32_t value;
};

class VarnFlashSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(VarnFlashSize, RegisterGivesTheSizeCodeAndPresence) {
  const SizeCase& c = GetParam();
  VarnBench b(c.device_id, c.model);
  b.ExpectMisuse();  // the write to a read-only register below
  EXPECT_EQ(b.Rd(c.offset), c.value);
  b.Wr(c.offset, 0);
  EXPECT_EQ(b.Rd(c.offset), c.value);  // read-only
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VarnFlashSize,
    ::testing::Values(SizeCase{VARN_DEV_ID_FRANDLE_SFP, nlohmann::json::object(), 0x110F4, 0x2100},
                      SizeCase{VARN_DEV_ID_YARVEL_COPPER, {{"flash_size", 0x80000}}, 0x110F4, 0x2300},
                      SizeCase{VARN_DEV_ID_YARVEL_COPPER, {{"flash_size_register", 0x0300}}, 0x110F4, 0x0300},
                      SizeCase{VARN_DEV_ID_YARVEL_COPPER, {{"flash_present", false}}, 0x110F4, 0},
                      SizeCase{VARN_DEV_ID_MENDO_COPPER, nlohmann::json::object(), 0x11048, 0x4},
                      SizeCase{VARN_DEV_ID_MENDOEM_A_SFP, {{"flash_size", 0x200000}}, 0x11048, 0x144},
                      SizeCase{VARN_DEV_ID_MENDOEM_X_SFP, {{"flash_present", false}}, 0x11048, 0}));

TEST(VarnCsrWindow, ConfigDwords38And39ReachTheRegistersWhileBit31IsSet) {
  VarnBench b(VARN_DEV_ID_YARVEL_COPPER);
  PciFunction& f = b.function();
  f.config.Write(0x98, 4, 0x80000000u | 0x10018);  // EEWR reads "done" when idle
  std::uint32_t v = 0;
  ASSERT_TRUE(b.model().ReadConfigRegister(0x9C, 4, &v));
  EXPECT_EQ(v & 0x2, 0x2u);
  f.config.Write(0x98, 4, 0x80000000u | 0x1013C);
  ASSERT_TRUE(b.model().WriteConfigRegister(0x9C, 4, 0xC720));
  EXPECT_EQ(b.Rd(0x1013C), 0xC720u);
  ASSERT_TRUE(b.model().ReadConfigRegister(0x9D, 1, &v));
  EXPECT_EQ(v, 0xC7u);
  // Bit 31 clear: the dword is plain configuration space.
  f.config.Write(0x98, 4, 0x1013C);
  EXPECT_FALSE(b.model().WriteConfigRegister(0x9C, 4, 0x1111));
  EXPECT_FALSE(b.model().ReadConfigRegister(0x9C, 4, &v));
  EXPECT_EQ(b.Rd(0x1013C), 0xC720u);
}

TEST(VarnFirmwareStatus, KnobsSetFwsmAndStatusBits) {
  struct Case {
    nlohmann::json model;
    std::uint32_t fwsm;
    bool overheat;
  };
  const Case cases[] = {{nlohmann::json::object(), 0x8000, false},
                        {{{"recovery", true}}, 0x8020, false},
                        {{{"firmware_corrupt", true}}, 0x0000, false},
                        {{{"overheat", true}}, 0x8001, true}};
  for (const Case& c : cases) {
    VarnBench b(VARN_DEV_ID_MENDO_COPPER, c.model);
    EXPECT_EQ(b.Rd(0x10148), c.fwsm) << c.model.dump();
    EXPECT_EQ((b.Rd(0x8) & (1u << 20)) != 0, c.overheat) << c.model.dump();
  }
  VarnBench a(VARN_DEV_ID_MENDOEM_A_SFP, {{"recovery", true}});
  EXPECT_EQ(a.Rd(0x15F74), 0x8020u);
}

TEST(VarnRegister5010, WritableOnlyWithTheKnob) {
  VarnBench plain(VARN_DEV_ID_YARVEL_COPPER);
  plain.ExpectMisuse();
  const std::uint32_t first = plain.Rd(0x5010);
  plain.Wr(0x5010, ~first);
  EXPECT_EQ(plain.Rd(0x5010), first);
  VarnBench writable(VARN_DEV_ID_YARVEL_COPPER, {{"register_5010_writable", true}});
  writable.Wr(0x5010, ~first);
  EXPECT_EQ(writable.Rd(0x5010), ~first);
}

TEST(VarnReload, Bit6ReloadsTheShadowRamFromTheFlash) {
  VarnBench b(VARN_DEV_ID_MENDOEM_A_SFP);
  VarnAdapter& a = b.model().adapter();
  const std::uint16_t flash_value = a.ReadNvmWord(0x15);
  a.WriteNvmWord(0x15, 0x1234);  // Shadow RAM only, not committed
  b.Wr(0x15F6C, 0x20);           // other bits do nothing
  EXPECT_EQ(a.ReadNvmWord(0x15), 0x1234);
  b.Wr(0x15F6C, 0x40);
  EXPECT_EQ(a.ReadNvmWord(0x15), flash_value);
}

}  // namespace
}  // namespace sim::varntest
