// The whole Pembrix flash of the simulated 1G controller: identity and size
// registers, the flash window, the software interface's whole-part erase and
// its refusals while secured, the bit-banged lines, the firmware update
// through the free provisioning area, the OTP, and the factory image
// (checksum and module signature checked with OpenSSL as the reference).
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/clock.h"
#include "sim/description.h"
#include "sim/devices/tolva_model.h"
#include "sim/devices/tolva_pembrix_flash.h"
#include "sim/devices/tests/tolva_bench.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"
#include "sim/signing.h"
#include "sim/temp_machine.h"

namespace sim {
namespace {

using tolvatest::kEerd;
// Builds a simulated Pembrix controller from a JSON description and works its flash through the
// ways software has: registers, the BAR window, the software interface, bit-banged lines, the
// firmware update and the OTP. A Part owns one model and restarts the simulated clock; tests then
// move time with advance_ns, because erases, programs and updates finish only when enough of it
// has passed. Results are read back directly from the store through Bytes and flash(), or word by
// word through Eerd. The last tests check the configuration-space window and the 1G adapters of
// the default machine.
constexpr std::uint32_t kFla = 0x001C;
using tolvatest::kSrwr;
// Bit 0 is the clock, bit 1 the select (high means deselected), bit 2 the data to the part, bit 3
// the data from it, bit 4 the request and bit 5 the grant.
constexpr std::uint32_t kLines = 0x1201C;
using tolvatest::kFlswCtl;
using tolvatest::kFlswData;
using tolvatest::kFlswCnt;
// Holds the JEDEC bytes with the maker lowest, from bit 8 up: EF 40 10 reads as 0x1040EF00.
// Without a flash it reads as all ones.
constexpr std::uint32_t kFlashId = 0x12068;
// Bit 31 starts an update, bit 29 reports it done and bit 30 reports a module that was refused.
constexpr std::uint32_t kFwUpdate = 0x12108;
using tolvatest::kProtect;
constexpr std::uint32_t kOtp = 0x12120;
constexpr std::uint32_t kOtpLock = 0x12220;
constexpr std::uint32_t kOtpControl = 0x12324;
constexpr std::uint32_t kFlashSize = 0x5BFC;
// The flash window begins right after the 128 KB of registers in BAR 0.
constexpr std::uint64_t kWindow = 0x20000;
// Tells that a command was taken, not that it has finished; kReady tells that.
constexpr std::uint32_t kAccepted = 1u << 28;
constexpr std::uint32_t kReady = 1u << 30;

constexpr std::uint32_t k64K = 0x10000;

// One controller with the function and the description it was built from. The model is declared
// last, so it is destroyed before those two.
struct Part {
  PciFunction function;
  nlohmann::json json;
  std::shared_ptr<TolvaModel> model;

  // Takes the braced key list that the tests write in place, turns it into json and delegates to
  // the constructor below.
  explicit Part(nlohmann::json::initializer_list_t shadow_ram, std::shared_ptr<NvmImage> image = nullptr,
                nlohmann::json extra = nlohmann::json::object())
      : Part(nlohmann::json(shadow_ram), std::move(image), std::move(extra)) {}
  explicit Part(nlohmann::json shadow_ram, std::shared_ptr<NvmImage> image = nullptr,
                nlohmann::json extra = nlohmann::json::object()) {
    // The clock is shared by the whole simulation, so a new Part also rewinds the time for any
    // earlier one; finish timed work there first.
    set_ns(0);
    json = {{"kind", "tolva"}, {"device_id", OMBEL_DEV_ID_PEMBRIX_COPPER}, {"fwsm", "0x8000"},
            {"nvm", {{"mac", "02:1f:5a:10:77:00"}}}, {"shadow_ram", std::move(shadow_ram)}};
    // update replaces whole top-level keys: an extra nvm object drops the default mac unless it
    // names one itself.
    json.update(extra);
    if (json["shadow_ram"].is_null()) json.erase("shadow_ram");  // a row without one
    function.nvm = std::move(image);
    // Building the model also fills in the function, whose BAR sizes the tests read afterwards.
    model = std::static_pointer_cast<TolvaModel>(MakeTolvaModel(Fields(json, "model"), function));
  }
  std::uint32_t R(std::uint32_t offset) { return static_cast<std::uint32_t>(model->Read(0, offset, 4)); }
  void W(std::uint32_t offset, std::uint32_t value) { model->Write(0, offset, 4, value); }
  // Reads one NVM word through EERD. It lets 10 µs pass instead of polling the done bit, then
  // takes the data from bits 16-31.
  std::uint16_t Eerd(std::uint32_t word) {
    W(kEerd, word << 2 | 1);
    advance_ns(10'000);
    return static_cast<std::uint16_t>(R(kEerd) >> 16);
  }
  // Writes one word with the number from bit 2 up and the value from bit 16 up: word 0x40 with
  // 0xFFFF is sent as 0xFFFF0101.
  void Srwr(std::uint32_t word, std::uint16_t value) {
    W(kSrwr, word << 2 | static_cast<std::uint32_t>(value) << 16 | 1);
    advance_ns(10'000);
  }
  TolvaPembrixFlash& flash() { return model->shadow_ram()->flash; }
  // Reads the store itself, with no register access and no simulated time, so it also works while
  // the part is busy or secured.
  std::vector<std::uint8_t> Bytes(std::uint32_t at, std::uint32_t n) {
    std::vector<std::uint8_t> out(n);
    flash().Read(at, out.data(), n);
    return out;
  }
  // One software-interface command; true when the part accepted it.
  bool Command(std::uint32_t opcode, std::uint32_t address, std::uint32_t count) {
    // The count has to be in place first, because the control write below starts the command.
    W(kFlswCnt, count);
    // The opcode stands above a 24-bit address; a larger address would run into it.
    W(kFlswCtl, opcode << 24 | address);
    return (R(kFlswCtl) & kAccepted) != 0;
  }
  void WaitReady() {
    // Steps 1 ms at a time and gives up silently after 1000 steps. After a refused command it
    // simply finds the part ready or runs out.
    for (int i = 0; i < 1000 && (R(kFlswCtl) & kReady) == 0; ++i) advance_ns(1'000'000);
  }
  // Writes bytes through the software interface, four at a time.
  bool Write(std::uint32_t address, const std::vector<std::uint8_t>& data) {
    // Stops at the first refused command; the bytes sent before it stay programmed.
    for (std::size_t at = 0; at < data.size(); at += 4) {
      // The last command may be shorter: six bytes go out as four and two.
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(4, data.size() - at));
      if (!Command(1, address + static_cast<std::uint32_t>(at), n)) return false;
      std::uint32_t v = 0;
      // The byte for the lowest address goes into the lowest bits.
      for (std::uint32_t i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(data[at + i]) << (8 * i);
      // The data follows the accepted command, and the pause after it lets the part program before
      // the next command.
      W(kFlswData, v);
      advance_ns(20'000);
    }
    return true;
  }
};

std::uint16_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// ---- identity, size and window ----

struct IdentityCase {
  const char* name;
  nlohmann::json shadow_ram;
  // The size code is the power of two of the 64 KB units: 2 MB is 32 units, code 5. It stands at
  // bit 8 of the size register and at bit 17 of fla, where 0x40 marks a secured part.
  std::uint32_t flash_id, flash_size_register, fla;
  // The registers and the flash together, rounded up to a power of two: 128 KB + 64 KB gives 256
  // KB, and 128 KB + 2 MB gives 4 MB.
  std::uint64_t bar0;
};

class TolvaPembrixIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(TolvaPembrixIdentity, RegistersAndBar) {
  const IdentityCase& c = GetParam();
  Part p(c.shadow_ram);
  EXPECT_EQ(p.R(kFlashId), c.flash_id);
  EXPECT_EQ(p.R(kFlashSize), c.flash_size_register);
  EXPECT_EQ(p.R(kFla), c.fla);
  EXPECT_EQ(TolvaModel::Bar0Size(p.model->config()), c.bar0);
  // The size worked out from the configuration and the one the function reports have to agree.
  EXPECT_EQ(p.function.bars[0].size, c.bar0);
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TolvaPembrixIdentity,
    ::testing::Values(
        // 2 MB: size code 5 (2^5 x 64 KB), whole part, window after the 128 KB of registers.
        IdentityCase{"two_megabytes_secured", {{"flash_size", 2u << 20}, {"secured", true}}, 0x1540EF00u,
                     5u << 8 | 0x2000u, 5u << 17 | 0x40u, 4u << 20},
        IdentityCase{"sixty_four_kilobytes", {{"flash_size", k64K}}, 0x1040EF00u, 0x2000u, 0u, 256u << 10},
        // An SST part: the device byte lies in bits 24-31.
        IdentityCase{"sst", {{"flash_size", 1u << 20}, {"jedec", "0xBF2541"}}, 0x4125BF00u, 4u << 8 | 0x2000u,
                     4u << 17, 2u << 20},
        // The two banks only: no window and no size bits.
        IdentityCase{"banks_only", nlohmann::json::object(), 0x0D40EF00u, 0u, 0u, 128u << 10},
        IdentityCase{"flashless", {{"flash", false}}, 0xFFFFFFFFu, 0u, 0u, 128u << 10}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return info.param.name; });

TEST(TolvaPembrixFlash, DescriptionRefusesOddSizes) {
  // 0x3000 and 0x18000 are not powers of two; 0x4000 is one but lies below 64 KB.
  for (std::uint32_t size : {0x3000u, 0x4000u, 0x18000u})
    EXPECT_THROW(Part({{"flash_size", size}}), DescriptionError) << size;
}

TEST(TolvaPembrixFlash, WindowReadsTheFlashAfterTheRegisters) {
  Part p({{"flash_size", k64K}});
  // Bank 0 word 0 is the first address word; the last byte of the part is erased.
  EXPECT_EQ(p.model->Read(0, kWindow, 2), 0x1F02u);
  // Byte 0x24 is word 0x12, whose top two bits must be 01 for the bank to count as valid.
  EXPECT_EQ(p.model->Read(0, kWindow + 0x24, 2) & 0xC000, 0x4000u);
  EXPECT_EQ(p.model->Read(0, kWindow + k64K - 1, 1), 0xFFu);
  std::uint8_t block[8] = {};
  ASSERT_TRUE(p.model->ReadBlock(0, kWindow, block, sizeof block));
  EXPECT_EQ(block[0], 0x02);
  // The sixth address byte, the final 00 of the mac in Part's description.
  EXPECT_EQ(block[5], 0x00);
  // The window is read-only.
  p.model->Write(0, kWindow, 4, 0);
  EXPECT_EQ(p.flash().Read8(0), 0x02);
}

// ---- software interface ----

struct RefusalCase {
  const char* name;
  std::uint32_t opcode, address, count;
  // The same command must be accepted when the part is not secured, so both states are run for
  // each case.
  bool refused_when_secured;
  bool changes = true;  // an accepted command changes the part (not so for erasing erased bytes)
};

class TolvaPembrixSecured : public ::testing::TestWithParam<RefusalCase> {};

// 64 KB part: banks 0x0000-0x1FFF, firmware 0x2000-0x2FFF, free area 0x3000-0x3FFF.
TEST_P(TolvaPembrixSecured, ProtectedRegionsRefuseErasesAndPrograms) {
  const RefusalCase& c = GetParam();
  for (bool secured : {true, false}) {
    Part p({{"flash_size", k64K}, {"secured", secured}});
    // The range spans the banks, the firmware, the free area and the 4 KB after it, so a change
    // that strays past its target shows too.
    const std::vector<std::uint8_t> before = p.Bytes(0, 0x5000);
    const bool accepted = p.Command(c.opcode, c.address, c.count);
    const bool refused = secured && c.refused_when_secured;
    EXPECT_EQ(accepted, !refused) << c.name << " secured " << secured;
    // A program command waits for its data. Zero clears bits, so it changes erased bytes as well
    // as written ones.
    if (c.opcode == 1) p.W(kFlswData, 0);
    p.WaitReady();
    const bool changed = p.Bytes(0, 0x5000) != before;
    // A refused command must leave every byte alone, even though its data was still written to the
    // register.
    EXPECT_EQ(changed, !refused && c.changes) << c.name << " secured " << secured;
  }
}

// The addresses probe the edges: 0x1FFC with four bytes ends on the last bank byte, 0x1FFF, while
// 0x2000 and 0x2FFF are the two ends of the firmware area. An erase inside a region, such as at
// 0x2800, must be refused like one at its start.
INSTANTIATE_TEST_SUITE_P(
    Commands, TolvaPembrixSecured,
    ::testing::Values(RefusalCase{"erase_bank_0", 2, 0x0800, 0, true},
                      RefusalCase{"program_last_bank_byte", 1, 0x1FFF, 1, true},
                      RefusalCase{"program_into_the_banks_from_below", 1, 0x1FFC, 4, true},
                      RefusalCase{"erase_firmware", 2, 0x2800, 0, true},
                      RefusalCase{"program_firmware_first_byte", 1, 0x2000, 1, true},
                      RefusalCase{"program_firmware_last_byte", 1, 0x2FFF, 1, true},
                      RefusalCase{"whole_part", 3, 0, 0, true},
                      RefusalCase{"program_free_area", 1, 0x3000, 4, false},
                      RefusalCase{"erase_free_area", 2, 0x3000, 0, false, false}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(TolvaPembrixFlash, SecuredPartStillReads) {
  Part p({{"flash_size", k64K}, {"secured", true}});
  // Opcode 0 reads, and securing the part refuses only changes, even inside the firmware area.
  ASSERT_TRUE(p.Command(0, 0x2000, 4));
  p.WaitReady();
  const std::vector<std::uint8_t> header = p.Bytes(0x2000, 4);
  EXPECT_EQ(p.R(kFlswData), static_cast<std::uint32_t>(header[0] | header[1] << 8 | header[2] << 16 | header[3] << 24));
  EXPECT_EQ(header[0], 6);  // the signed header's module type
}

TEST(TolvaPembrixFlash, OpcodeThreeErasesTheWholePart) {
  Part p({{"flash_size", k64K}, {"chip_erase_ns", 50'000'000}});
  ASSERT_TRUE(p.Command(3, 0, 0));
  EXPECT_EQ(p.R(kFlswCtl) & kReady, 0u);
  // One millisecond short of the configured 50 ms the part must still be busy; the next step
  // reaches it exactly.
  advance_ns(49'000'000);
  EXPECT_EQ(p.R(kFlswCtl) & kReady, 0u);
  advance_ns(1'000'000);
  EXPECT_NE(p.R(kFlswCtl) & kReady, 0u);
  EXPECT_TRUE(p.flash().Blank(0, k64K));
  EXPECT_EQ(p.flash().chip_erases(), 1u);
  // Opcodes above 3 are not commands.
  EXPECT_FALSE(p.Command(4, 0, 0));
}

TEST(TolvaPembrixFlash, WriteProtectRefusesTheWholePartErase) {
  Part p({{"flash_size", k64K}, {"write_protect", true}});
  EXPECT_FALSE(p.Command(3, 0, 0));
  // The factory contents of bank 0 are still there, so the first 4 KB cannot be blank.
  EXPECT_FALSE(p.flash().Blank(0, 0x1000));
}

// ---- lines ----

std::vector<std::uint8_t> ReadJedecOverLines(Part& p) {
  std::uint32_t lines = 0x10 | 0x2;  // request, deselected
  p.W(kLines, lines);
  std::vector<std::uint8_t> out;
  // An empty result tells the caller that the lines were not granted.
  if ((p.R(kLines) & 0x20) == 0) return out;
  lines &= ~0x2u;
  p.W(kLines, lines);
  // Sends opcode 0x9F, highest bit first. The data bit is set in the same write that raises the
  // clock and stays put while the clock falls.
  for (int bit = 7; bit >= 0; --bit) {
    lines = (lines & ~0x4u) | (((0x9F >> bit) & 1) != 0 ? 0x4u : 0u);
    p.W(kLines, lines | 0x1);
    p.W(kLines, lines);
  }
  for (int n = 0; n < 3; ++n) {
    std::uint8_t b = 0;
    for (int bit = 0; bit < 8; ++bit) {
      // The falling edge after the last opcode bit already puts the first answer bit on the line,
      // so that bit is sampled without a clock; a pulse here would lose it and shift all three
      // bytes by one.
      if (bit != 0 || n != 0) {
        p.W(kLines, lines | 0x1);
        p.W(kLines, lines);
      }
      b = static_cast<std::uint8_t>(b << 1 | ((p.R(kLines) & 0x8) != 0 ? 1 : 0));
    }
    out.push_back(b);
  }
  // The part is deselected first, and only then is the request dropped.
  p.W(kLines, lines | 0x2);
  p.W(kLines, 0x2);
  return out;
}

TEST(TolvaPembrixFlash, LinesAreGrantedOnlyWhenNotSecured) {
  Part open({{"flash_size", k64K}});
  EXPECT_EQ(ReadJedecOverLines(open), (std::vector<std::uint8_t>{0xEF, 0x40, 0x10}));
  EXPECT_EQ(open.R(kLines) & 0x20, 0u);  // released
  Part secured({{"flash_size", k64K}, {"secured", true}});
  EXPECT_TRUE(ReadJedecOverLines(secured).empty());
}

TEST(TolvaPembrixFlash, WhatThePartProgramsOnTheLinesReachesTheStore) {
  Part p({{"flash_size", k64K}});
  std::uint32_t lines = 0x10 | 0x2;
  p.W(kLines, lines);
  // Each call is one transaction that ends deselected but still requested. The write enable needs
  // that deselect to take effect, and the program command needs it to start.
  auto send = [&](std::vector<std::uint8_t> bytes) {
    lines &= ~0x2u;
    p.W(kLines, lines);
    for (std::uint8_t byte : bytes)
      for (int bit = 7; bit >= 0; --bit) {
        lines = (lines & ~0x4u) | (((byte >> bit) & 1) != 0 ? 0x4u : 0u);
        p.W(kLines, lines | 0x1);
        p.W(kLines, lines);
      }
    lines |= 0x2;
    p.W(kLines, lines);
  };
  send({0x06});
  // Page program with the three-byte address 0x005000 and two data bytes.
  send({0x02, 0x00, 0x50, 0x00, 0x12, 0x34});
  advance_ns(1'000'000);
  EXPECT_EQ(p.flash().Read8(0x5000), 0xFF);  // still on the part's copy
  p.W(kLines, 0x2);                           // request withdrawn
  // Word is little-endian, so 0x12 followed by 0x34 reads as 0x3412. Withdrawing the request is
  // what carries the part's copy over to the store.
  EXPECT_EQ(p.flash().Word(0x5000), 0x3412);
}

// ---- firmware update ----

TEST(TolvaPembrixFlash, FirmwareUpdateInstallsAGoodModuleAndRefusesATamperedOne) {
  for (bool tampered : {false, true}) {
    Part p({{"flash_size", k64K}, {"secured", true}, {"fpa_update_ns", 300'000'000}});
    EXPECT_EQ(p.R(kFwUpdate), 0x20000000u);  // idle: done
    // These pointers count 4 KB units when bit 15 is set: 0x8002 means 0x2000 and 0x8003 means
    // 0x3000.
    const std::uint16_t firmware = p.Eerd(0x10);
    const std::uint16_t free_area = p.Eerd(0x40);
    ASSERT_EQ(firmware, 0x8002);
    ASSERT_EQ(free_area, 0x8003);
    std::vector<std::uint8_t> module = p.Bytes(0x2000, 0x1000);
    // The installed module is a validly signed one to copy. Byte 0x800 lies in the signed body
    // behind the header, so one flipped bit is enough to break the signature.
    if (tampered) module[0x800] ^= 0x01;
    // The part stays secured throughout; the free area is the one place where these commands are
    // accepted.
    ASSERT_TRUE(p.Command(2, 0x3000, 0));
    p.WaitReady();
    ASSERT_TRUE(p.Write(0x3000, module));
    // Sets the start bit and clears the done bit in one write, so that done can be seen to come
    // back later.
    p.W(kFwUpdate, (p.R(kFwUpdate) | 0x80000000u) & ~0x20000000u);
    advance_ns(200'000'000);
    EXPECT_EQ(p.R(kFwUpdate) & 0x20000000u, 0u) << tampered;  // still checking
    advance_ns(100'000'000);
    const std::uint32_t v = p.R(kFwUpdate);
    EXPECT_NE(v & 0x20000000u, 0u) << tampered;
    EXPECT_EQ((v & 0x40000000u) != 0, tampered);
    // A good module is installed by exchanging the two pointers, not by copying it; a refused one
    // leaves both as they were.
    EXPECT_EQ(p.Eerd(0x10), tampered ? firmware : free_area);
    EXPECT_EQ(p.Eerd(0x40), tampered ? free_area : firmware);
    std::uint16_t sum = 0;
    // Word 0x10 is part of the sum but word 0x40 is not, so going from 0x8002 to 0x8003 requires a
    // checksum word one lower.
    for (std::uint32_t w = 0; w <= 0x3F; ++w) sum = static_cast<std::uint16_t>(sum + p.Eerd(w));
    EXPECT_EQ(sum, 0xBABA) << tampered;
    // Now the installed module is protected and the old firmware area is free.
    if (!tampered) {
      EXPECT_FALSE(p.Command(2, 0x3000, 0));
      EXPECT_TRUE(p.Command(2, 0x2000, 0));
    }
  }
}

TEST(TolvaPembrixFlash, FirmwareUpdateThatNeverFinishes) {
  Part p({{"flash_size", k64K}, {"fpa_update", "never"}});
  p.W(kFwUpdate, 0x80000000u);
  advance_ns(10'000'000'000ull);
  // After 10 simulated seconds the update is neither done nor marked bad.
  EXPECT_EQ(p.R(kFwUpdate) & 0x60000000u, 0u);
}

TEST(TolvaPembrixFlash, FirmwareUpdateOfAnEmptyFreeAreaIsBad) {
  Part p({{"flash_size", k64K}});
  // An erased pointer means there is no free area and so no module to check.
  p.Srwr(0x40, 0xFFFF);
  p.W(kFwUpdate, 0x80000000u);
  advance_ns(200'000'000);
  // Done and bad together, with the start bit clear again; the firmware pointer below stays
  // untouched.
  EXPECT_EQ(p.R(kFwUpdate), 0x60000000u);
  EXPECT_EQ(p.Eerd(0x10), 0x8002);
}

// ---- OTP ----

TEST(TolvaPembrixFlash, OtpProgramsOnlyWhenUnlockedAndOnlySetsBits) {
  Part p({{"flash", false}, {"invm", {"0x00000002"}}, {"otp_program_ns", 100'000}, {"otp_protected", true}});
  EXPECT_EQ(p.R(kProtect) & 1, 1u);
  // Bit 0 means ready and bit 2 programming; the mask 5 shows that exactly one of them is set at a
  // time.
  EXPECT_EQ(p.R(kOtpControl) & 5, 1u);  // ready
  p.W(kOtp, 0x00F00000);
  EXPECT_EQ(p.R(kOtp), 2u);  // locked: nothing programmed
  p.W(kOtpControl, TOLVA_OTP_UNLOCK_WORD);
  p.W(kOtp, 0x00F00001);
  EXPECT_EQ(p.R(kOtpControl) & 5, 4u);  // programming
  // Programming ORs into the record: 2 | 0x00F00001 = 0x00F00003. The new value reads back at
  // once, while the part is still busy.
  EXPECT_EQ(p.R(kOtp), 0x00F00003u);
  p.W(kOtp + 4, 0x1);  // refused while programming
  advance_ns(99'000);
  EXPECT_EQ(p.R(kOtpControl) & 5, 4u);
  advance_ns(1'000);
  EXPECT_EQ(p.R(kOtpControl) & 5, 1u);
  // The refused write was dropped, not queued for later.
  EXPECT_EQ(p.R(kOtp + 4), 0u);
  p.W(kOtp, 0);  // bits are never cleared
  advance_ns(100'000);
  EXPECT_EQ(p.R(kOtp), 0x00F00003u);
  // Lock bit 0 covers records 0 and 1; record 2 stays programmable.
  EXPECT_EQ(p.R(kOtpLock), 0u);
  // The lock bits are programmed like a record, so this write takes the programming time as well.
  p.W(kOtpLock, 1);
  advance_ns(100'000);
  EXPECT_EQ(p.R(kOtpLock), 1u);
  // The unlock word is still in place, so it is the lock bit alone that refuses this.
  p.W(kOtp + 4, 0x10);
  advance_ns(100'000);
  EXPECT_EQ(p.R(kOtp + 4), 0u);
  p.W(kOtp + 8, 0x10);
  advance_ns(100'000);
  EXPECT_EQ(p.R(kOtp + 8), 0x10u);
  // Withdrawn unlock word: locked again.
  p.W(kOtpControl, 0);
  p.W(kOtp + 12, 0x1);
  // An accepted write would show without a wait, as the first one did, so reading at once is
  // enough.
  EXPECT_EQ(p.R(kOtp + 12), 0u);
  EXPECT_EQ(p.R(kOtpLock + 4 * 31), 0u);
}

// ---- factory image ----

// The reference check: OpenSSL over the module as the signed header describes it.
bool OpenSslVerifies(const std::vector<std::uint8_t>& module) {
  const auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(module[at] | module[at + 1] << 8 | module[at + 2] << 16 |
                                      static_cast<std::uint32_t>(module[at + 3]) << 24);
  };
  // The length at byte 24 is in dwords, in the low 30 bits: 0x4000 dwords make 0x10000 bytes.
  const std::size_t length = (le32(24) & 0x3FFFFFFFu) * 4;
  // Guards the slices below, which assume a full 644-byte header and a module no longer than the
  // buffer.
  if (length < 644 || length > module.size()) return false;
  // The signature covers the first 128 bytes and everything from byte 644 on; the 516 bytes
  // between them, which hold the signature itself, are left out.
  std::vector<std::uint8_t> input(module.begin(), module.begin() + 128);
  input.insert(input.end(), module.begin() + 644, module.begin() + static_cast<std::ptrdiff_t>(length));
  // Takes bytes 388 to 643 in reverse order: the module stores the 256-byte signature lowest byte
  // first, while OpenSSL expects the highest first.
  std::vector<std::uint8_t> signature(module.rend() - 644, module.rend() - 388);
  std::FILE* file = std::fopen((SigningKeyDirectory() / "quil_1g.pem").string().c_str(), "rb");
  if (file == nullptr) return false;
  // The private key file serves here because the key it yields also contains the public half
  // needed for verifying.
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = key != nullptr && ctx != nullptr &&
                  EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), input.data(), input.size()) == 1;
  // Both free functions accept null, so one cleanup path serves the failed cases too.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

TEST(TolvaPembrixFlash, FactoryBankAndSignedFirmwareModule) {
  Part p({{"flash_size", 2u << 20}, {"secured", true}});
  const std::vector<std::uint8_t> bank = p.Bytes(0, 0x1000);
  std::uint16_t sum = 0;
  for (std::size_t w = 0; w <= 0x3F; ++w) sum = static_cast<std::uint16_t>(sum + Le16(bank, 2 * w));
  EXPECT_EQ(sum, 0xBABA);
  EXPECT_EQ(bank[0x25] & 0xC0, 0x40);     // bank 0 valid
  EXPECT_EQ(Le16(bank, 2 * 0x10), 0x8002);  // firmware at 0x2000
  // 0x02 + 16 units = 0x12, so the free area starts at 0x12000.
  EXPECT_EQ(Le16(bank, 2 * 0x40), 0x8012);  // free area right after 16 units
  EXPECT_EQ(Le16(bank, 2 * 0x41), 16);
  EXPECT_EQ(Le16(bank, 2 * 0x11) & 7, 5);   // 2^5 x 64 KB
  EXPECT_TRUE(p.flash().Blank(0x1000, 0x1000));  // bank 1 erased
  EXPECT_TRUE(p.flash().Blank(0x12000, 0x10000));  // free area erased

  std::vector<std::uint8_t> module = p.Bytes(0x2000, 0x10000);
  const auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(module[at] | module[at + 1] << 8 | module[at + 2] << 16 |
                                      static_cast<std::uint32_t>(module[at + 3]) << 24);
  };
  EXPECT_EQ(le32(0), 6u);
  // The header length in dwords: 161 * 4 = 644, the offset where the signed body begins.
  EXPECT_EQ(le32(4), 161u);
  EXPECT_EQ(le32(12), 20u);
  EXPECT_EQ(le32(16), OXA_MAKER_VENDOR_ID);
  EXPECT_EQ(le32(24), 0x10000u / 4);
  EXPECT_TRUE(OpenSslVerifies(module));
  EXPECT_TRUE(TolvaPembrixModuleSignatureValid(module));
  // One changed bit in the body must make the reference check and the model's own check both fail.
  module[0x9000] ^= 0x80;
  EXPECT_FALSE(OpenSslVerifies(module));
  EXPECT_FALSE(TolvaPembrixModuleSignatureValid(module));
  // A module signed with another key is refused even with a good signature.
  std::vector<std::uint8_t> other(0x1000, 0x5A);
  std::string error;
  // The header fields have to be written before signing, because the signature covers them.
  ASSERT_TRUE(WriteSignedHeaderFields(other, false, 20, OXA_MAKER_VENDOR_ID, &error)) << error;
  ASSERT_TRUE(SignModule(other, false, SigningKeyDirectory() / "quil_mac30004.pem", &error)) << error;
  EXPECT_FALSE(TolvaPembrixModuleSignatureValid(other));
}

TEST(TolvaPembrixFlash, ImageFileIsReadLazilyAndBlankOnesGetTheFactoryImage) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tolva_pembrix_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "pembrix0.nvm";
  std::string error;
  {
    auto image = NvmImage::Open(file, 2u << 20, 0xFF, &error);
    ASSERT_TRUE(image) << error;
    Part p({{"flash_size", 2u << 20}}, image);
    // The flash works on the given image itself, not on a copy.
    EXPECT_EQ(p.flash().store(), image);
    EXPECT_EQ(image->Read8(0x2000), 6);  // the signed module landed in the file
    // Written out here so that the second block opens a file which already holds the factory
    // image.
    ASSERT_TRUE(image->Flush(&error)) << error;
  }
  {
    auto image = NvmImage::Open(file, 2u << 20, 0xFF, &error);
    ASSERT_TRUE(image) << error;
    // A different address in the description would show up in word 0 if the model wrote its
    // factory contents again.
    Part p({{"flash_size", 2u << 20}}, image, {{"nvm", {{"mac", "02:00:00:00:00:01"}}}});
    EXPECT_EQ(p.Eerd(0), 0x1F02);  // the file's address, not the description's
    // Power-up reads the banks, not the whole 2 MB part.
    EXPECT_LE(image->loaded_bytes(), 0x4000u);
    EXPECT_FALSE(image->dirty());
  }
  // An image smaller than the part is refused.
  auto small = NvmImage::Open("", k64K, 0xFF, &error);
  EXPECT_THROW(Part({{"flash_size", 2u << 20}}, small), DescriptionError);
  std::filesystem::remove_all(dir);
}

// ---- the register window in configuration space ----

TEST(TolvaConfigIoWindow, ReachesTheRegistersOnlyWhenEnabledAndOnlyOnItsParts) {
  Part p({{"flash_size", k64K}});
  std::uint32_t v = 0;
  // Offset 0x98 selects a register and 0x9C carries its data; bit 31 of the selector turns the
  // window on.
  ASSERT_TRUE(p.model->WriteConfigRegister(0x98, 4, 0x5400));
  ASSERT_TRUE(p.model->ReadConfigRegister(0x9C, 4, &v));
  EXPECT_EQ(v, 0u);  // bit 31 clear: no register behind the data dword
  ASSERT_TRUE(p.model->WriteConfigRegister(0x98, 4, 0x80000000u | 0x5400));
  ASSERT_TRUE(p.model->ReadConfigRegister(0x98, 4, &v));
  EXPECT_EQ(v, 0x80005400u);
  ASSERT_TRUE(p.model->ReadConfigRegister(0x9C, 4, &v));
  EXPECT_EQ(v, p.R(0x5400));
  // The first four address bytes, 02 1f 5a 10, read little-endian.
  EXPECT_EQ(v, 0x105A1F02u);
  ASSERT_TRUE(p.model->WriteConfigRegister(0x98, 4, 0x80000000u | 0x5B5C));
  ASSERT_TRUE(p.model->WriteConfigRegister(0x9C, 4, 0x1));
  EXPECT_EQ(p.R(0x5B5C) & 0xFFFF, 0x1u);
  // Turned off, and on a part without the window (Hosmi), the dwords stay plain configuration space.
  Part off({{"flash_size", k64K}}, nullptr, {{"pci_io_window", false}});
  // A false return means that the model does not claim the access.
  EXPECT_FALSE(off.model->ReadConfigRegister(0x9C, 4, &v));
  Part hosmi(nlohmann::json::object(), nullptr, {{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"shadow_ram", nullptr}});
  EXPECT_FALSE(hosmi.model->WriteConfigRegister(0x98, 4, 0x80005400u));
}

// Only dword accesses to the window's two dwords are the window's: other
// dwords and narrower accesses stay plain configuration space.
TEST(TolvaConfigIoWindow, TakesOnlyDwordAccessesToItsTwoDwords) {
  Part p({{"flash_size", k64K}});
  std::uint32_t v = 0;
  for (std::uint32_t offset : {0x04u, 0x10u, 0x94u, 0xA0u}) {
    EXPECT_FALSE(p.model->WriteConfigRegister(offset, 4, 0x80005400u)) << offset;
    EXPECT_FALSE(p.model->ReadConfigRegister(offset, 4, &v)) << offset;
  }
  for (unsigned width : {1u, 2u}) {
    EXPECT_FALSE(p.model->WriteConfigRegister(0x98, width, 0x5400)) << width;
    EXPECT_FALSE(p.model->ReadConfigRegister(0x9C, width, &v)) << width;
  }
}

// A 64-bit register write is two dword writes: the low half first, whole.
TEST(TolvaRegisters, AQuadWordWriteFillsBothDwords) {
  Part p({{"flash_size", k64K}});
  p.model->Write(0, 0x8800, 8, 0x89ABCDEFFFFFFFFFull);
  EXPECT_EQ(p.R(0x8800), 0xFFFFFFFFu);
  EXPECT_EQ(p.R(0x8804), 0x89ABCDEFu);
}

// ---- the default machine's 1G adapters ----

// The position of the named function in the default machine's list, and
// whether every function listed before it sits on a lower bus.
std::size_t FollowsEveryEarlier(const nlohmann::json& functions, const std::string& name) {
  // Starts at the size of the list, which also stands for not found, so callers must check the
  // result before they index with it.
  std::size_t at = functions.size();
  for (std::size_t i = 0; i < functions.size(); ++i)
    if (functions[i]["name"] == name) at = i;
  EXPECT_LT(at, functions.size()) << name << " missing";
  // Leaves before the loop below would index past the end.
  if (at == functions.size()) return at;
  for (std::size_t i = 0; i < at; ++i)
    EXPECT_LT(functions[i]["bus"].get<int>(), functions[at]["bus"].get<int>()) << name << " after " << functions[i]["name"];
  return at;
}

TEST(TolvaDefaultMachine, HosmiAndPembrixFollowEveryEarlierAdapter) {
  const nlohmann::json d = DefaultMachineDescription();
  const nlohmann::json& functions = d["pci"]["functions"];
  const std::size_t hosmi_at = FollowsEveryEarlier(functions, "hosmi0");
  const std::size_t pembrix_at = FollowsEveryEarlier(functions, "pembrix0");
  // The helper only records a missing name, so the test has to stop here before using either
  // position.
  ASSERT_LT(hosmi_at, functions.size());
  ASSERT_LT(pembrix_at, functions.size());
  EXPECT_EQ(pembrix_at, hosmi_at + 1);
  const nlohmann::json& hosmi = functions[hosmi_at];
  const nlohmann::json& pembrix = functions[pembrix_at];
  EXPECT_EQ(hosmi["model"]["kind"], "tolva");
  EXPECT_EQ(ParseUnsigned(hosmi["model"]["device_id"], "hosmi", 0xFFFF), OMBEL_DEV_ID_HOSMI_COPPER);
  EXPECT_EQ(ParseUnsigned(pembrix["model"]["device_id"], "pembrix", 0xFFFF), OMBEL_DEV_ID_PEMBRIX_COPPER);
}

TEST(TolvaDefaultMachine, NorlexAndYeltFollowEveryEarlierAdapter) {
  const nlohmann::json d = DefaultMachineDescription();
  const nlohmann::json& functions = d["pci"]["functions"];
  const std::size_t pembrix_at = FollowsEveryEarlier(functions, "pembrix0");
  const std::size_t norlex_at = FollowsEveryEarlier(functions, "norlex0");
  const std::size_t yelt_at = FollowsEveryEarlier(functions, "yelt0");
  EXPECT_EQ(norlex_at, pembrix_at + 1);
  EXPECT_EQ(yelt_at, norlex_at + 1);
  ASSERT_LT(yelt_at, functions.size());
  EXPECT_EQ(functions[norlex_at]["model"]["kind"], "norlex");
  EXPECT_EQ(functions[yelt_at]["model"]["kind"], "yelt");
}

// Loads only the 1G part of the default machine.
TEST(TolvaDefaultMachine, HosmiEepromAndSecuredPembrixFlashWithValidFirmware) {
  nlohmann::json d = DefaultMachineDescription();
  nlohmann::json tolva = nlohmann::json::array();
  for (const nlohmann::json& f : d["pci"]["functions"])
    if (f["model"]["kind"] == "tolva") tolva.push_back(f);
  d["pci"]["functions"] = tolva;
  TempMachine m(d);
  PciFunction* hf = m.machine().FindFunction(0, 0x76, 0, 0);
  PciFunction* pf = m.machine().FindFunction(0, 0x77, 0, 0);
  ASSERT_NE(hf, nullptr);
  ASSERT_NE(pf, nullptr);
  // The cast gives null for any other kind of model, which the asserts below catch.
  auto* hosmi = dynamic_cast<TolvaModel*>(hf->model.get());
  auto* pembrix = dynamic_cast<TolvaModel*>(pf->model.get());
  ASSERT_NE(hosmi, nullptr);
  ASSERT_NE(pembrix, nullptr);
  // Hosmi: 4096 words behind SPI, a copper PHY, no flash.
  ASSERT_NE(hosmi->eeprom(), nullptr);
  EXPECT_EQ(hosmi->eeprom()->size(), 4096u);
  EXPECT_NE(hosmi->phy(), nullptr);
  EXPECT_EQ(hosmi->shadow_ram(), nullptr);
  std::uint16_t sum = 0;
  for (std::uint32_t w = 0; w <= 0x3F; ++w) sum = static_cast<std::uint16_t>(sum + hosmi->eeprom()->Read(w));
  EXPECT_EQ(sum, 0xBABA);
  EXPECT_EQ(hf->nvm->Read8(0), 0x02);  // the factory contents reached the file
  // Pembrix: secured 2 MB flash, firmware valid, the signed module in place.
  EXPECT_EQ(pembrix->Read(0, 0x001C, 4) & 0x40, 0x40u);
  EXPECT_EQ(pembrix->Read(0, 0x5B54, 4) & 0x8000, 0x8000u);
  EXPECT_EQ(pembrix->Read(0, 0x0010, 4) & 0x80000, 0x80000u);
  // 2 MB of flash and 128 KB of registers round up to 4 MB.
  EXPECT_EQ(pf->bars[0].size, 4u << 20);
  // The module's full 16 units of 4 KB, so the signature check sees all of it.
  std::vector<std::uint8_t> module(0x10000);
  pembrix->shadow_ram()->flash.Read(0x2000, module.data(), module.size());
  EXPECT_TRUE(OpenSslVerifies(module));
  EXPECT_EQ(pf->nvm->Read8(0x2000), 6);
}

}  // namespace
}  // namespace sim
