// The NVR PHY's flash on the 10G copper boards through the public PHY flash
// API and the simulated PHY: detection by the flash's identification, byte,
// word and image writes that reach the flash, the chip erase, the page-mode
// DataFlash part, the busy NVR at takeover, the version words, and the
// ownership flags every routine leaves as it found them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_aquantia.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i_phy.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sim/clock.h"
#include "sim/devices/varn_nvr.h"

namespace varn_test {
namespace {

using O = OXA_ADAPTER_OPERATIONS;
constexpr OXA_STATUS kNotAvailable = 0xC86A200D;
constexpr OXA_STATUS kPageSizeChanged = 0xC86A2051;
constexpr std::uint32_t kTwoMegabytes = 0x1F4600;  // manufacturer 0x1F, density 6
constexpr std::uint32_t kPageModePart = 0x1F2400;   // the DataFlash part

// A MendoEM_x copper board whose PHY (address 0) has the NVR interface.
struct NvrBoard {
  explicit NvrBoard(nlohmann::json nvr = {{"jedec", kTwoMegabytes}, {"size", 0x200000}})
      : rig(VARN_DEV_ID_MENDOEM_X_COPPER,
            {{"phys", nlohmann::json::array({{{"model", "external_copper"}, {"address", 0}, {"nvr", nvr}}})}}) {
    EXPECT_EQ(rig.Open(0), OXA_SUCCESS);
    OXA_ADAPTER_OPERATIONS& ops = rig.record()->Operations;
    _OxaSetOperation<&O::ReadPhyRegister16Ex>(ops, _OxaVarnReadPhyRegister16Ex);
    _OxaSetOperation<&O::WritePhyRegister16Ex>(ops, _OxaVarnWritePhyRegister16Ex);
    g_progress.clear();
  }
  sim::VarnNvr& nvr() { return *rig.model().mdio().nvr(0); }
  OXA_ADAPTER_HANDLE h() const { return rig.handle(); }
  std::uint8_t owned() const { return rig.record()->PhyFlashInfo.Owned; }
  std::size_t Count(std::uint16_t command) {
    std::size_t n = 0;
    for (std::uint16_t c : nvr().commands()) n += c == command ? 1 : 0;
    return n;
  }
  ModuleRig rig;
};

TEST(VarnNvrPhy, DetectionSizesThePartByItsIdentification) {
  struct Case {
    std::uint32_t jedec;
    OXA_STATUS status;
    std::uint32_t size;
  };
  const Case cases[] = {
      {kTwoMegabytes, OXA_SUCCESS, 0x200000}, {kPageModePart, OXA_SUCCESS, 0x80000},
      {0x1F4300, OXA_SUCCESS, 0x40000},       {0x1F4500, OXA_SUCCESS, 0x100000},
      {0xEF4015, OXA_SUCCESS, 0x200000},      {0xC220FF, OXA_SUCCESS, 0x200000},
      {0x202013, OXA_SUCCESS, 0x80000},       {0x9D4015, kNotAvailable, 0},
      {0xEF4014, kNotAvailable, 0},           {0x1F4700, kNotAvailable, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.jedec);
    NvrBoard board({{"jedec", c.jedec}, {"size", 0x80000}});
    OXA_PHY_FLASH_INFO info = {};
    EXPECT_EQ(OxaGetPhyFlashInfo(board.h(), &info), c.status);
    EXPECT_EQ(info.Size, c.size);
    EXPECT_EQ(info.ManufacturerId, c.jedec >> 16);
    EXPECT_EQ(info.DeviceId, c.jedec & 0xFFFF);
    EXPECT_EQ(info.Detected, c.status == OXA_SUCCESS ? 1 : 0);
    // Detection took the interface and gave it back to the PHY.
    EXPECT_EQ(info.Owned, 0);
    EXPECT_FALSE(board.nvr().HostOwns());
    EXPECT_EQ(board.Count(0x809F), 1u);
    // An undetected part is asked again, a detected one is not.
    EXPECT_EQ(OxaGetPhyFlashInfo(board.h(), &info), c.status);
    EXPECT_EQ(board.Count(0x809F), c.status == OXA_SUCCESS ? 1u : 2u);
  }
}

TEST(VarnNvrPhy, BytesWordsAndDwordsReachTheFlashBigEndian) {
  NvrBoard board;
  std::vector<std::uint8_t>& flash = board.nvr().flash();
  ASSERT_EQ(OxaWritePhyFlash8(board.h(), 0x10, 0x5A), OXA_SUCCESS) << board.rig.Log();
  EXPECT_EQ(flash[0x10], 0x5A);
  EXPECT_EQ(flash[0x11], 0xFF);
  ASSERT_EQ(OxaWritePhyFlash16(board.h(), 0x1FFFFE, 0xBEEF), OXA_SUCCESS);
  EXPECT_EQ(flash[0x1FFFFE], 0xBE);
  EXPECT_EQ(flash[0x1FFFFF], 0xEF);
  ASSERT_EQ(OxaWritePhyFlash32(board.h(), 0x100, 0x12345678), OXA_SUCCESS);
  EXPECT_EQ(std::vector<std::uint8_t>(flash.begin() + 0x100, flash.begin() + 0x104),
            (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78}));
  std::uint8_t byte = 0;
  std::uint16_t word = 0;
  std::uint32_t dword = 0;
  ASSERT_EQ(OxaReadPhyFlash8(board.h(), 0x10, &byte), OXA_SUCCESS);
  EXPECT_EQ(byte, 0x5A);
  ASSERT_EQ(OxaReadPhyFlash16(board.h(), 0x1FFFFE, &word), OXA_SUCCESS);
  EXPECT_EQ(word, 0xBEEF);
  ASSERT_EQ(OxaReadPhyFlash32(board.h(), 0x100, &dword), OXA_SUCCESS);
  EXPECT_EQ(dword, 0x12345678u);
  // Each byte write is one program of the program opcode, left write-disabled,
  // and the interface is the PHY's again.
  EXPECT_EQ(board.Count(0xC002), 7u);
  EXPECT_EQ(board.Count(0xC00B), 0u);
  EXPECT_FALSE(board.nvr().write_enabled());
  EXPECT_EQ(board.owned(), 0);
  EXPECT_FALSE(board.nvr().HostOwns());
  // A word across the end: the high byte is written, the low one refused.
  EXPECT_EQ(OxaWritePhyFlash16(board.h(), 0x1FFFFF, 0x0102), OXA_INVALID_PARAMETER);
}

TEST(VarnNvrPhy, ByteWritesWaitForASlowProgramToFinish) {
  // Each program keeps the flash busy for 2 ms: under the caller's ownership
  // (no takeover between the bytes) the next byte's write enable must wait.
  NvrBoard board({{"jedec", kTwoMegabytes}, {"size", 0x200000}, {"program_us", 2000}});
  OXA_PHY_FLASH_INFO info = {};
  ASSERT_EQ(OxaGetPhyFlashInfo(board.h(), &info), OXA_SUCCESS);
  ASSERT_EQ(OxaAcquirePhyFlashOwnership(board.h()), OXA_SUCCESS);
  ASSERT_EQ(OxaWritePhyFlash32(board.h(), 0x20, 0xCAFEF00D), OXA_SUCCESS) << board.rig.Log();
  EXPECT_EQ(board.owned(), 1);
  ASSERT_EQ(OxaReleasePhyFlashOwnership(board.h()), OXA_SUCCESS);
  EXPECT_EQ(std::vector<std::uint8_t>(board.nvr().flash().begin() + 0x20, board.nvr().flash().begin() + 0x24),
            (std::vector<std::uint8_t>{0xCA, 0xFE, 0xF0, 0x0D}));
  EXPECT_FALSE(board.nvr().write_enabled());
}

TEST(VarnNvrPhy, ByteWriteAtTheSizeWritesNothingAndLeavesTheFlashWriteDisabled) {
  NvrBoard board;
  OXA_PHY_FLASH_INFO info = {};
  ASSERT_EQ(OxaGetPhyFlashInfo(board.h(), &info), OXA_SUCCESS);
  const std::size_t before = board.nvr().commands().size();
  // Through the API and straight through the operation: 1, no program.
  EXPECT_EQ(OxaWritePhyFlash8(board.h(), 0x200000, 0x00), OXA_INVALID_PARAMETER);
  const auto write8 = _OxaGetOperation<&O::WritePhyFlash8>(board.rig.record()->Operations);
  ASSERT_EQ(write8, &_OxaAquantiaWritePhyFlash8);
  EXPECT_EQ(write8(board.h(), 0x200000, 0x00), OXA_INVALID_PARAMETER);
  std::vector<std::uint16_t> after(board.nvr().commands().begin() + static_cast<long>(before),
                                   board.nvr().commands().end());
  for (std::uint16_t c : after) EXPECT_NE(c & 0xFF, 0x02) << std::hex << c;
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(board.Count(0xC004), 1u) << "the routine ends with a write disable";
  EXPECT_FALSE(board.nvr().write_enabled());
  for (std::uint8_t b : board.nvr().flash()) ASSERT_EQ(b, 0xFF);
  EXPECT_EQ(board.owned(), 0);
}

TEST(VarnNvrPhy, ImageWithEraseFirstLandsWholeAndPadsItsLastPage) {
  NvrBoard board;
  std::vector<std::uint8_t>& flash = board.nvr().flash();
  std::fill(flash.begin(), flash.end(), 0x00);  // what was there before
  std::vector<std::uint8_t> image(300001);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
  ASSERT_EQ(OxaWritePhyFlashImage(board.h(), image.data(), static_cast<std::uint32_t>(image.size()), 1, Progress),
            OXA_SUCCESS)
      << board.rig.Log();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  // The rest of the last page (300001 .. 300287) and the erased rest are 0xFF.
  for (std::size_t i = image.size(); i < flash.size(); ++i) ASSERT_EQ(flash[i], 0xFF) << i;
  ASSERT_FALSE(g_progress.empty());
  EXPECT_EQ(g_progress.back(), 100u);
  // 1172 pages, each reported before the next, then 100.
  EXPECT_EQ(g_progress.size(), 1172u + 1u);
  EXPECT_EQ(g_progress[1], 256u * 100 / 300001);
  EXPECT_EQ(g_progress[1171], 1171u * 256 * 100 / 300001);
  EXPECT_EQ(board.Count(0xC0C7), 1u);
  EXPECT_FALSE(board.nvr().write_enabled());
  EXPECT_EQ(board.owned(), 0);
  // The first bytes read back through the byte path too.
  std::uint32_t first = 0;
  ASSERT_EQ(OxaReadPhyFlash32(board.h(), 0, &first), OXA_SUCCESS);
  EXPECT_EQ(first, std::uint32_t{image[0]} << 24 | image[1] << 16 | image[2] << 8 | image[3]);
}

TEST(VarnNvrPhy, EraseClearsTheChipOnBothKindsOfPart) {
  for (const std::uint32_t jedec : {kTwoMegabytes, kPageModePart}) {
    SCOPED_TRACE(testing::Message() << std::hex << jedec);
    NvrBoard board({{"jedec", jedec}, {"size", 0x80000}});
    std::vector<std::uint8_t>& flash = board.nvr().flash();
    std::fill(flash.begin(), flash.end(), 0x11);
    OXA_PHY_FLASH_INFO info = {};
    ASSERT_EQ(OxaGetPhyFlashInfo(board.h(), &info), OXA_SUCCESS);
    ASSERT_EQ(OxaErasePhyFlash(board.h()), OXA_SUCCESS) << board.rig.Log();
    for (std::size_t i = 0; i < 0x80000; ++i) ASSERT_EQ(flash[i], 0xFF) << i;
    // The DataFlash part takes no write enable.
    EXPECT_EQ(board.Count(0xC006), jedec == kPageModePart ? 0u : 1u);
    EXPECT_EQ(board.owned(), 0);
  }
  // An erase that outlasts 150 tests 100 ms apart: 0xC86A0004; a flash that
  // stays busy takes no write enable: 0xC86A0006.
  NvrBoard slow({{"jedec", kTwoMegabytes}, {"size", 0x200000}, {"erase_ms", 16000}});
  EXPECT_EQ(OxaErasePhyFlash(slow.h()), kTimeout);
  EXPECT_EQ(slow.owned(), 0);
  NvrBoard stuck({{"jedec", kTwoMegabytes}, {"size", 0x200000}, {"busy_stuck", true}});
  EXPECT_EQ(OxaErasePhyFlash(stuck.h()), 0xC86A0006);
  EXPECT_EQ(stuck.owned(), 0);
}

TEST(VarnNvrPhy, PageModePartIsSwitchedAndUsableAfterThePowerCycle) {
  NvrBoard board({{"jedec", kPageModePart}, {"size", 0x80000}, {"power_of_two_pages", false}});
  OXA_PHY_FLASH_INFO info = {};
  ASSERT_EQ(OxaGetPhyFlashInfo(board.h(), &info), OXA_SUCCESS);
  EXPECT_EQ(info.Size, 0x80000u);
  // The first access after detection meets the wrong page size.
  EXPECT_EQ(OxaWritePhyFlash8(board.h(), 0x20, 0x42), kPageSizeChanged);
  EXPECT_NE(board.rig.Log().find("PowerOn reset is required.\n"), std::string::npos);
  EXPECT_EQ(board.Count(0xC03D), 1u);
  EXPECT_EQ(board.nvr().flash()[0x20], 0xFF);
  // The failed prepare gave the interface back.
  EXPECT_EQ(board.owned(), 0);
  EXPECT_FALSE(board.nvr().HostOwns());
  EXPECT_FALSE(board.nvr().power_of_two_pages());
  board.nvr().PowerCycle();
  EXPECT_TRUE(board.nvr().power_of_two_pages());
  ASSERT_EQ(OxaWritePhyFlash8(board.h(), 0x20, 0x42), OXA_SUCCESS) << board.rig.Log();
  EXPECT_EQ(board.nvr().flash()[0x20], 0x42);
  EXPECT_EQ(board.Count(0xC082), 1u);
  EXPECT_EQ(board.Count(0xC006), 0u);
}

TEST(VarnNvrPhy, BusyNvrIsWaitedForThreeSeconds) {
  struct Case {
    std::uint64_t busy_ms;
    OXA_STATUS status;
  };
  // Test k runs (k - 1) x 10 ms plus k register reads (40 us each) after the
  // start: test 299 at 2992 ms, test 300 at 3002 ms.
  for (const Case c : {Case{2997, OXA_SUCCESS}, Case{3005, kTimeout}}) {
    SCOPED_TRACE(c.busy_ms);
    NvrBoard board;
    board.rig.ClearLog();
    board.nvr().HoldFor(c.busy_ms * 1'000'000);
    const std::uint64_t start = sim::now_ns();
    EXPECT_EQ(OxaAcquirePhyFlashOwnership(board.h()), c.status);
    EXPECT_GE(sim::now_ns() - start, 2'980'000'000u);
    EXPECT_EQ(board.rig.Log().find("Timeout, PHY NVR is busy.\n") != std::string::npos, c.status != OXA_SUCCESS);
    EXPECT_EQ(board.owned(), c.status == OXA_SUCCESS ? 1 : 0);
    EXPECT_EQ(board.nvr().HostOwns(), c.status == OXA_SUCCESS);
    if (c.status == OXA_SUCCESS) EXPECT_EQ(OxaReleasePhyFlashOwnership(board.h()), OXA_SUCCESS);
    EXPECT_FALSE(board.nvr().HostOwns());
  }
}

TEST(VarnNvrPhy, VersionWordsAndTheirString) {
  NvrBoard board({{"jedec", kTwoMegabytes}, {"version", "0x0203"}, {"version_b", "0x1245"}, {"version_c", "0x3367"}});
  std::uint32_t plain = 0;
  ASSERT_EQ(OxaGetPhyFirmwareVersion(board.h(), &plain), OXA_SUCCESS);
  EXPECT_EQ(plain, 0x0203u);
  std::uint32_t fields[OXA_PHY_FW_VERSION_FIELDS] = {};
  ASSERT_EQ(OxaGetPhyFirmwareVersionEx(board.h(), 0, fields), OXA_SUCCESS);
  const std::uint32_t valid = 0x80000000u;
  EXPECT_EQ(std::vector<std::uint32_t>(fields, fields + 5),
            (std::vector<std::uint32_t>{valid | 2, valid | 3, valid | 4, valid | 5, valid | 0x67}));
  char text[32] = "untouched";
  ASSERT_EQ(OxaGetPhyFirmwareVersionString(board.h(), 0, text, sizeof(text)), OXA_SUCCESS);
  EXPECT_STREQ(text, "2.3.4.5.67");
  char small[5] = "xxxx";
  ASSERT_EQ(OxaGetPhyFirmwareVersionString(board.h(), 0, small, sizeof(small)), OXA_SUCCESS);
  EXPECT_STREQ(small, "2.3.");
  // Another selector: 1 for the record, 0 and nothing written for the string.
  EXPECT_EQ(OxaGetPhyFirmwareVersionEx(board.h(), 1, fields), OXA_INVALID_PARAMETER);
  char other[32] = "untouched";
  EXPECT_EQ(OxaGetPhyFirmwareVersionString(board.h(), 1, other, sizeof(other)), OXA_SUCCESS);
  EXPECT_STREQ(other, "untouched");
}

// Every routine, under each knob, with and without the caller's ownership:
// the flags end as they were and the PHY has its interface back unless the
// caller holds it.
TEST(VarnNvrPhy, EveryRoutineLeavesTheOwnershipAsItFoundIt) {
  const nlohmann::json knobs[] = {
      {{"jedec", kTwoMegabytes}},
      {{"jedec", kTwoMegabytes}, {"stuck", true}},
      {{"jedec", kTwoMegabytes}, {"busy_stuck", true}},
      {{"jedec", kTwoMegabytes}, {"busy_ms", 4000}},
      {{"jedec", 0x9D4015}},
      {{"jedec", kPageModePart}, {"power_of_two_pages", false}},
  };
  using Routine = OXA_STATUS (*)(OXA_ADAPTER_HANDLE);
  static std::uint8_t buffer[0x200000];
  const Routine routines[] = {
      [](OXA_ADAPTER_HANDLE h) { return _OxaAquantiaDetectPhyFlash(h); },
      [](OXA_ADAPTER_HANDLE h) { return _OxaAquantiaWritePhyFlash8(h, 3, 0x12); },
      [](OXA_ADAPTER_HANDLE h) {
        std::uint8_t v = 0;
        return _OxaAquantiaReadPhyFlash8(h, 3, &v);
      },
      [](OXA_ADAPTER_HANDLE h) { return _OxaWritePhyFlash32(h, 8, 0x01020304); },
      [](OXA_ADAPTER_HANDLE h) { return _OxaAquantiaErasePhyFlash(h); },
      [](OXA_ADAPTER_HANDLE h) { return _OxaAquantiaWritePhyFlashImage(h, buffer, 600, 0, nullptr); },
      [](OXA_ADAPTER_HANDLE h) { return _OxaVarnReadAquantiaPhyFlashImage(h, buffer, 16, nullptr); },
  };
  for (std::size_t k = 0; k < std::size(knobs); ++k) {
    for (std::size_t r = 0; r < std::size(routines); ++r) {
      for (const bool held : {false, true}) {
        SCOPED_TRACE(testing::Message() << "knob " << k << " routine " << r << " held " << held);
        NvrBoard board(knobs[k]);
        // Detection is what gives the DataFlash variations their meaning.
        board.rig.record()->PhyFlashInfo.DeviceId = knobs[k]["jedec"].get<std::uint32_t>() & 0xFFFF;
        board.rig.record()->PhyFlashInfo.Size = 0x200000;
        board.rig.record()->PhyFlashInfo.Detected = 1;
        if (held) (void)OxaAcquirePhyFlashOwnership(board.h());
        const std::uint8_t owned = board.owned();
        const std::uint8_t interface = board.rig.record()->PhyInterfaceOwned;
        (void)routines[r](board.h());
        EXPECT_EQ(board.owned(), owned);
        EXPECT_EQ(board.rig.record()->PhyInterfaceOwned, interface);
        EXPECT_EQ(board.nvr().HostOwns(), owned == 1);
        if (owned == 1) EXPECT_EQ(OxaReleasePhyFlashOwnership(board.h()), OXA_SUCCESS);
      }
    }
  }
}

}  // namespace
}  // namespace varn_test
