// The older MAC types' rows of the simulated 1G controller, driven the way
// their silicon is: Kelfi's management frames on the CTRL pins and its PHY
// reset pin, Sorvo's VLAN filter erratum, the flash-emulated NVM of Brenlo
// and the Cuvat types, Quenzal's Sobrant pages and Belvane registers, and the
// SerDes partner's code words.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/devices/tests/tolva_bench.h"
#include "sim/nvm_image.h"

namespace sim::tolvatest {
namespace {

constexpr std::uint32_t kMdio = 1u << 20;
constexpr std::uint32_t kMdc = 1u << 21;
constexpr std::uint32_t kMdioOut = 1u << 24;
constexpr std::uint32_t kMdcOut = 1u << 25;
constexpr std::uint32_t kRxcw = 0x0180;
constexpr std::uint32_t kFusko = 0x0034;

// Software's side of Kelfi's management pins.
struct Pins {
  Bench& b;
  void Out(std::uint32_t data, int count) {
    for (int i = count - 1; i >= 0; --i) {
      const std::uint32_t v = kMdioOut | kMdcOut | (((data >> i) & 1) != 0 ? kMdio : 0);
      b.W(kCtrl, v);
      b.W(kCtrl, v | kMdc);
      b.W(kCtrl, v);
    }
  }
  std::uint16_t In() {
    b.W(kCtrl, kMdcOut);
    b.W(kCtrl, kMdcOut | kMdc);  // turnaround
    b.W(kCtrl, kMdcOut);
    std::uint16_t data = 0;
    for (int i = 0; i < 16; ++i) {
      b.W(kCtrl, kMdcOut | kMdc);
      data = static_cast<std::uint16_t>(data << 1 | ((b.R(kCtrl) & kMdio) != 0 ? 1 : 0));
      b.W(kCtrl, kMdcOut);
    }
    return data;
  }
  void Write(std::uint32_t address, std::uint32_t reg, std::uint16_t data, int preamble = 32) {
    Out(0xFFFFFFFF, preamble);
    Out((0x5002u | address << 7 | reg << 2) << 16 | data, 32);
  }
  std::uint16_t Read(std::uint32_t address, std::uint32_t reg) {
    Out(0xFFFFFFFF, 32);
    Out(0x1800 | address << 5 | reg, 14);
    return In();
  }
};

TEST(TolvaLegacy, KelfiPhyHearsFramesOnTheCtrlPins) {
  Bench b({{"device_id", OMBEL_DEV_ID_KELFI_COPPER}});
  Pins pins{b};
  EXPECT_EQ(pins.Read(1, 2), 0x0141);
  EXPECT_EQ(pins.Read(1, 3) & 0xFFF0, 0x0C50);
  pins.Write(1, 4, 0xABCD);
  EXPECT_EQ(b.model->phy()->Peek(0, 4), 0xABCD);
  EXPECT_EQ(pins.Read(1, 4), 0xABCD);
  // A frame after a short preamble is not a frame.
  pins.Write(1, 4, 0x1111, 31);
  EXPECT_EQ(b.model->phy()->Peek(0, 4), 0xABCD);
  // Nobody at address 3: the line floats high.
  EXPECT_EQ(pins.Read(3, 2), 0xFFFF);
  // There is no MDI control register.
  b.W(kMdic, 0x08220000);
  b.Wait(1'000'000);
  EXPECT_EQ(b.R(kMdic) & 0x10000000, 0u);
}

TEST(TolvaLegacy, KelfiPhyResetPin) {
  Bench b({{"device_id", OMBEL_DEV_ID_KELFI_COPPER}});
  Pins pins{b};
  pins.Write(1, 4, 0xABCD);
  b.W(kCtrlExt, 0x100);  // pin driven low
  EXPECT_EQ(pins.Read(1, 2), 0xFFFF);
  b.W(kCtrlExt, 0x110);  // released: power-up registers
  EXPECT_EQ(pins.Read(1, 2), 0x0141);
  EXPECT_NE(b.model->phy()->Peek(0, 4), 0xABCD);
  // The factory image leaves the pin an input.
  EXPECT_EQ(b.model->eeprom()->Read(0x0F) & 0x10, 0);
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < 0x40; ++i) sum = static_cast<std::uint16_t>(sum + b.model->eeprom()->Read(i));
  EXPECT_EQ(sum, 0xBABA);
}

TEST(TolvaLegacy, FiberSignalPin) {
  Bench dark({{"device_id", OMBEL_DEV_ID_SORVO_FIBER}});
  EXPECT_NE(dark.R(kCtrl) & 0x80000, 0u);
  Bench lit({{"device_id", OMBEL_DEV_ID_SORVO_FIBER}, {"fiber_link", true}});
  EXPECT_EQ(lit.R(kCtrl) & 0x80000, 0u);
  EXPECT_NE(lit.R(kStatus) & 0x2, 0u);
}

TEST(TolvaLegacy, SorvoOddVlanEntryAlsoLandsInItsEvenNeighbour) {
  struct Case {
    std::uint16_t device_id;
    std::uint32_t index;
    bool neighbour_hit;
  } cases[] = {{OMBEL_DEV_ID_SORVO_COPPER, 5, true},
               {OMBEL_DEV_ID_SORVO_COPPER, 4, false},
               {OMBEL_DEV_ID_KELFI_COPPER, 5, false}};
  for (const Case& c : cases) {
    Bench b({{"device_id", c.device_id}});
    const std::uint32_t other = c.index % 2 == 1 ? c.index - 1 : c.index + 1;
    b.W(0x5600 + 4 * other, 0x11111111);
    b.W(0x5600 + 4 * c.index, 0x22222222);
    EXPECT_EQ(b.R(0x5600 + 4 * c.index), 0x22222222u);
    EXPECT_EQ(b.R(0x5600 + 4 * other), c.neighbour_hit ? 0x22222222u : 0x11111111u) << c.index;
  }
}

TEST(TolvaLegacy, FlashEmulatedNvmTakesEewrWritesAndUpdatesTheFlash) {
  Bench b({{"device_id", OMBEL_DEV_ID_CUVAT_COPPER}});
  std::string error;
  auto image = NvmImage::Open({}, 4096, 0xFF, &error);
  ASSERT_TRUE(image) << error;
  b.model->BindImage(image);
  EXPECT_EQ(image->Read8(2), 0xC9);  // the factory contents went into the blank image
  EXPECT_EQ(b.R(kEecd) & 0x18000, 0x18000u);
  // A word through EEWR is in the shadow at once, not yet in the flash.
  ASSERT_NE(b.R(kEewr) & 0x2, 0u);
  b.W(kEewr, 0xBEEFu << 16 | 0x7FFu << 2 | 1);
  EXPECT_EQ(b.R(kEewr) & 0x2, 0u);
  b.Wait(100'000);
  ASSERT_NE(b.R(kEewr) & 0x2, 0u);
  b.W(kEerd, 0x7FFu << 2 | 1);
  EXPECT_EQ(b.PollFor(kEerd, 0x2, 0x2, 10'000, 10) >> 16, 0xBEEFu);
  EXPECT_EQ(image->Read8(2 * 0x7FF), 0xFF);
  // The update: bit 19 reads 1 while it runs, then the flash holds the word.
  b.W(kEecd, b.R(kEecd) | 0x80000);
  EXPECT_NE(b.R(kEecd) & 0x80000, 0u);
  b.Wait(5'000'000);
  EXPECT_NE(b.R(kEecd) & 0x80000, 0u);
  b.Wait(6'000'000);
  EXPECT_EQ(b.R(kEecd) & 0x80000, 0u);
  EXPECT_EQ(b.model->flash_updates(), 1u);
  EXPECT_EQ(b.model->flash_words()[0x7FF], 0xBEEF);
  EXPECT_EQ(image->Read8(2 * 0x7FF), 0xEF);
  EXPECT_EQ(image->Read8(2 * 0x7FF + 1), 0xBE);
}

TEST(TolvaLegacy, FaddoKeepsItsSpiPart) {
  Bench b({{"device_id", OMBEL_DEV_ID_FADDO_COPPER}});
  EXPECT_EQ(b.R(kEecd) & 0x18000, 0u);
  EXPECT_NE(b.R(0x1010) & 0x40000, 0u);  // manageability configuration done
}

// MDIC access at PHY address 1 on the Quenzal row.
std::uint16_t Mdic(Bench& b, std::uint32_t reg, bool read, std::uint16_t data = 0) {
  b.W(kMdic, (read ? 0x08000000u : 0x04000000u) | 1u << 21 | reg << 16 | data);
  return static_cast<std::uint16_t>(b.PollFor(kMdic, 0x10000000, 0x10000000, 20'000, 50));
}

TEST(TolvaLegacy, SobrantPagesThroughRegister22Or29) {
  Bench b({{"device_id", OMBEL_DEV_ID_QUENZAL_COPPER}});
  EXPECT_EQ(Mdic(b, 2, true), 0x0141);
  Mdic(b, 22, false, 0xC1);
  Mdic(b, 16, false, 0x1234);   // page 0xC1 register 16
  Mdic(b, 29, false, 2);
  Mdic(b, 30, false, 0x5678);   // page 2 register 30
  EXPECT_EQ(b.model->phy()->Peek(0xC1, 16), 0x1234);
  EXPECT_EQ(b.model->phy()->Peek(2, 30), 0x5678);
  EXPECT_EQ(Mdic(b, 22, true), 0xC1);
  EXPECT_EQ(Mdic(b, 16, true), 0x1234);
  b.model->SetSobrantPageWrong(true);
  EXPECT_EQ(Mdic(b, 22, true), 0xC2);
  EXPECT_EQ(Mdic(b, 29, true), 3);
}

TEST(TolvaLegacy, BelvaneRegistersThroughFuskoCtrlStatus) {
  Bench b({{"device_id", OMBEL_DEV_ID_QUENZAL_COPPER}});
  b.W(kFusko, 9u << 16 | 0x0200);
  b.W(kFusko, 31u << 16 | 0x0004);
  b.W(kFusko, 9u << 16 | 0x200000);
  EXPECT_EQ(b.R(kFusko) & 0xFFFF, 0x0200u);
  b.W(kFusko, (31u + 32) << 16 | 0x200000);  // five register bits
  EXPECT_EQ(b.R(kFusko) & 0xFFFF, 0x0004u);
  EXPECT_EQ(b.model->PeekFusko(9), 0x0200);
}

TEST(TolvaLegacy, SerdesPartnerCodeWords) {
  Bench b({{"device_id", OMBEL_DEV_ID_FADDO_SERDES}});
  EXPECT_EQ(b.R(kRxcw) & 0x68000000, 0x40000000u);  // sync, no /C/, valid
  b.model->SetSerdesPartner(true, true, false);
  EXPECT_EQ(b.R(kRxcw) & 0x68000000, 0x60000000u);
  b.model->SetSerdesPartner(false, false, true);
  EXPECT_EQ(b.R(kRxcw) & 0x68000000, 0x08000000u);
  EXPECT_EQ(b.model->phy(), nullptr);  // a SerDes board has no copper PHY
}

}  // namespace
}  // namespace sim::tolvatest
