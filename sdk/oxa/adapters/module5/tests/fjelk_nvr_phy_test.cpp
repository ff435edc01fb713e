// The NVR PHY on a 40G copper board through the public PHY flash API and the
// simulated outside part: the flash routines run at the address of the PHY
// that carries the flash and leave the adapter's PHY address as it was; the
// search over the ports; image, byte and erase paths; the page-mode part;
// the busy NVR; the reset of the ports set in the MDIO select register; and
// the ownership flags every routine leaves as it found them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module3/varn_aquantia.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_nvr_phy.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/clock.h"
#include "sim/devices/nvr_phy_part.h"

namespace fjelk_nvr_phy_test {
namespace {

using fjelk_test::kPortToolFlags;
using fjelk_test::ModuleRig;

// These codes are compared as raw numbers. Two separate paths must end in kTimeout: an acquire
// that waits too long for a held NVR, and a PHY reset whose restart outlasts the polling.
// kNotAvailable is the answer when the search finds no flash on any port.
constexpr OXA_STATUS kTimeout = 0xC86A0004;
constexpr OXA_STATUS kNotAvailable = 0xC86A200D;
constexpr OXA_STATUS kPageSizeChanged = 0xC86A2051;
// Port p's PHY answers at address 3 + p: the select register's fields.
constexpr std::uint32_t kSelect = 3u << 5 | 4u << 10 | 5u << 15 | 6u << 20;

// The progress callback receives only the percentage and no context pointer, so its reports have
// to go into a global. Each new Board clears it. A test that checks a second operation on the same
// board must clear it itself, as the image read does.
std::vector<std::uint32_t> g_progress;
void Progress(std::uint32_t percent) { g_progress.push_back(percent); }

// A 40G copper board; `parts` are its outside parts (address -> description).
struct Board {
  // The select register reaches the simulator as a hex string. With the default fields, 3 << 5, 4
  // << 10, 5 << 15 and 6 << 20 combine to 0x629060, so the description holds "0x629060".
  explicit Board(nlohmann::json parts, std::uint32_t select = kSelect)
      // Firmware interface 1.8: the module reaches the PHYs over its own MDIO
      // interface, by address.
      : rig({{"device_id", FJELK_DEV_ID_DERVOSK_10G_BASE_T_AQ},
             {"api_minor", 8},
             {"registers", {{"0x881C0", "0x" + ToHex(select)}}},
             {"outside_parts", parts}}) {
    // A constructor cannot use ASSERT_EQ, which needs to return from a void function. A failed
    // open is therefore recorded but does not stop the test, and later failures on the same board
    // may only follow from it.
    EXPECT_EQ(rig.Open(kPortToolFlags), OXA_SUCCESS) << rig.Log();
    g_progress.clear();
  }
  static std::string ToHex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "%X", v);
    return text;
  }
  // Takes the MDIO address and not the port number: under kSelect, port 2's PHY is part(5).
  sim::NvrPhyPart& part(std::uint8_t address) {
    auto* p = dynamic_cast<sim::NvrPhyPart*>(rig.model().OutsidePart(address));
    EXPECT_NE(p, nullptr) << "no NVR PHY at " << int{address};
    return *p;
  }
  OXA_ADAPTER_HANDLE h() const { return rig.handle(); }
  OXA_ADAPTER_STRUCTURE* r() const { return rig.record(); }
  ModuleRig rig;
};

// The fields come by value, so adding kind and address leaves a description shared by several
// ports, such as no_chip, unchanged. Fields passed by the caller replace the default as a whole: a
// part described only by reset_ms gets neither the default jedec nor the default size.
nlohmann::json NvrPhy(std::uint8_t address, nlohmann::json fields = {{"jedec", "0x1F4600"}, {"size", 0x200000}}) {
  fields["kind"] = "nvr_phy";
  fields["address"] = address;
  return fields;
}

TEST(FjelkNvrPhy, DetectsBothPartsAtTheCurrentPhy) {
  struct Case {
    const char* jedec;
    std::uint32_t size;
  };
  for (const Case c : {Case{"0x1F4600", 0x200000}, Case{"0x1F2400", 0x80000}}) {
    SCOPED_TRACE(c.jedec);
    Board board(nlohmann::json::array({NvrPhy(3, {{"jedec", c.jedec}, {"size", c.size}})}));
    OXA_PHY_FLASH_INFO info = {};
    ASSERT_EQ(OxaGetPhyFlashInfo(board.h(), &info), OXA_SUCCESS) << board.rig.Log();
    EXPECT_EQ(info.Size, c.size);
    // Detection has to take the NVR to identify the chip, so the checks below also cover the way
    // back: neither the record's two ownership flags nor the part itself may still show the host
    // as owner.
    EXPECT_EQ(info.Detected, 1);
    EXPECT_EQ(board.r()->ExternalPhyBusAddress, 3u);
    EXPECT_EQ(info.Owned, 0);
    EXPECT_EQ(board.r()->PhyInterfaceOwned, 0);
    EXPECT_FALSE(board.part(3).nvr().HostOwns());
  }
}

TEST(FjelkNvrPhy, SearchFindsPortTwosFlashAndKeepsThePhyAddress) {
  // The same PHY on every port; only port 2's carries a flash chip (no chip
  // answers its identification with ones).
  const nlohmann::json no_chip = {{"jedec", "0xFFFFFF"}};
  Board board(nlohmann::json::array({NvrPhy(3, no_chip), NvrPhy(4, no_chip), NvrPhy(5), NvrPhy(6, no_chip)}));
  const std::int32_t before = OxaGetPhyAddress(board.h());
  ASSERT_EQ(before, 3);
  OXA_PHY_FLASH_INFO info = {};
  ASSERT_EQ(OxaGetPhyFlashInfo(board.h(), &info), OXA_SUCCESS) << board.rig.Log();
  EXPECT_EQ(info.Size, 0x200000u);
  // Two addresses are kept apart here. ExternalPhyBusAddress remembers the PHY that carries the
  // flash (5), while OxaGetPhyAddress reports the one selected for ordinary PHY access, which must
  // still be 3 after the search.
  EXPECT_EQ(board.r()->ExternalPhyBusAddress, 5u);
  EXPECT_EQ(OxaGetPhyAddress(board.h()), before);
  const std::string log = board.rig.Log();
  // Both messages are matched letter for letter, so a change to the log text in the search must be
  // made here too.
  EXPECT_NE(log.find("Searching for flash on other PHY port.\n"), std::string::npos);
  EXPECT_NE(log.find("PHY flash fount on port 2.\n"), std::string::npos);
  // Flash access goes to port 2's PHY; the address is selected back.
  ASSERT_EQ(OxaWritePhyFlash16(board.h(), 0x40, 0xA55A), OXA_SUCCESS) << board.rig.Log();
  // A word is stored high byte first: 0xA55A written at 0x40 puts 0xA5 at 0x40 and 0x5A at 0x41.
  EXPECT_EQ(board.part(5).nvr().flash()[0x40], 0xA5);
  EXPECT_EQ(board.part(5).nvr().flash()[0x41], 0x5A);
  std::uint16_t word = 0;
  ASSERT_EQ(OxaReadPhyFlash16(board.h(), 0x40, &word), OXA_SUCCESS);
  EXPECT_EQ(word, 0xA55A);
  EXPECT_EQ(OxaGetPhyAddress(board.h()), before);
  // No port has a flash: 0xC86A200D, the address still unchanged.
  Board none(nlohmann::json::array({NvrPhy(3, no_chip), NvrPhy(4, no_chip), NvrPhy(5, no_chip), NvrPhy(6, no_chip)}));
  // info is not cleared after the first board, so a Detected flag left over from the earlier find
  // would fail the check below.
  EXPECT_EQ(OxaGetPhyFlashInfo(none.h(), &info), kNotAvailable);
  EXPECT_EQ(info.Detected, 0);
  EXPECT_EQ(OxaGetPhyAddress(none.h()), 3);
}

TEST(FjelkNvrPhy, ImageWithEraseFirstReadsBackAndPadsItsLastPage) {
  Board board(nlohmann::json::array({NvrPhy(3)}));
  // Flash and NVM messages only: every firmware command of 300,000 register
  // accesses would outgrow the test log.
  OxaSetDebugPrintMask(0x80080);
  std::vector<std::uint8_t>& flash = board.part(3).nvr().flash();
  // Starting from zeros means that any 0xFF found after the image can only come from the erase or
  // from the padding of the last page.
  std::fill(flash.begin(), flash.end(), 0x00);
  std::vector<std::uint8_t> image(300001);
  // i * 7 alone repeats every 256 bytes and would make every page equal. Adding i >> 11 shifts the
  // pattern every 2048 bytes, so data landing a multiple of 2048 bytes off is noticed. The
  // combined pattern repeats only after 524,288 bytes, more than the image holds.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 11));
  ASSERT_EQ(OxaWritePhyFlashImage(board.h(), image.data(), static_cast<std::uint32_t>(image.size()), 1, Progress),
            OXA_SUCCESS)
      << board.rig.Log();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  for (std::size_t i = image.size(); i < flash.size(); ++i) ASSERT_EQ(flash[i], 0xFF) << i;
  // 300,001 bytes are 1171 full pages of 256 and one page with 225 bytes, filled up with 31 bytes
  // of 0xFF. That gives 1172 page reports and a closing 100, together 1173.
  ASSERT_EQ(g_progress.size(), 1173u);
  EXPECT_EQ(g_progress.back(), 100u);
  // The image read stores exactly its length, in wire order, with progress.
  g_progress.clear();
  // The odd length of 4097 ends in the middle of a 16-bit word. The extra byte, preset to 0xEE,
  // shows whether the read stores the unwanted half of that last word.
  std::vector<std::uint8_t> back(4098, 0xEE);
  // The read is fetched from the adapter's operations table, and the comparison below proves that
  // the table of this board holds the 40G routine before it is called.
  const auto read = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadPhyFlashImage>(board.r()->Operations);
  ASSERT_EQ(read, &_OxaFjelkReadPhyFlashImage);
  ASSERT_EQ(read(board.h(), back.data(), 4097, Progress), OXA_SUCCESS);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 4097, image.begin()));
  EXPECT_EQ(back[4097], 0xEE);
  std::vector<std::uint32_t> expected;
  // One report is due before each page, rounded down: offsets 0, 256 and 4096 give 0, 6 and 99.
  // The 17 page reports are followed by the final 100.
  for (std::uint32_t i = 0; i < 4097; i += 256) expected.push_back(i * 100 / 4097);
  expected.push_back(100);
  EXPECT_EQ(g_progress, expected);
  EXPECT_EQ(board.r()->PhyFlashInfo.Owned, 0);
  EXPECT_EQ(board.r()->PhyInterfaceOwned, 0);
}

TEST(FjelkNvrPhy, ByteWriteAtTheSizeAndErase) {
  Board board(nlohmann::json::array({NvrPhy(3, {{"jedec", "0x1F4300"}, {"size", 0x40000}})}));
  OXA_PHY_FLASH_INFO info = {};
  ASSERT_EQ(OxaGetPhyFlashInfo(board.h(), &info), OXA_SUCCESS);
  sim::VarnNvr& nvr = board.part(3).nvr();
  // Marks the end of the detection's commands, so that the scan below looks only at what the
  // refused write sends.
  const std::size_t before = nvr.commands().size();
  // 0x40000 is the first address past the end of the 0x40000-byte part. The routine is called
  // directly, so its own range check is what gets tested.
  EXPECT_EQ(_OxaFjelkWritePhyFlash8(board.h(), 0x40000, 0), OXA_INVALID_PARAMETER);
  // The low byte of a command word is its opcode, as the two closing commands checked below show.
  // Commands may be sent for the refused write, but none with opcode 0x02, and the part must end
  // up with writing disabled.
  for (std::size_t i = before; i < nvr.commands().size(); ++i) EXPECT_NE(nvr.commands()[i] & 0xFF, 0x02);
  EXPECT_EQ(nvr.commands().back(), 0x8005) << "write disable and its status read end it";
  EXPECT_EQ(nvr.commands()[nvr.commands().size() - 2], 0xC004);
  EXPECT_FALSE(nvr.write_enabled());
  // A fill that is neither 0x00 nor 0xFF makes the erase responsible for every byte checked
  // afterwards.
  std::fill(nvr.flash().begin(), nvr.flash().end(), 0x3C);
  ASSERT_EQ(OxaErasePhyFlash(board.h()), OXA_SUCCESS) << board.rig.Log();
  for (std::uint8_t b : nvr.flash()) ASSERT_EQ(b, 0xFF);
  EXPECT_EQ(OxaGetPhyAddress(board.h()), 3);
}

TEST(FjelkNvrPhy, PageModePartNeedsThePowerCycle) {
  Board board(nlohmann::json::array(
      {NvrPhy(3, {{"jedec", "0x1F2400"}, {"size", 0x80000}, {"power_of_two_pages", false}})}));
  OXA_PHY_FLASH_INFO info = {};
  ASSERT_EQ(OxaGetPhyFlashInfo(board.h(), &info), OXA_SUCCESS);
  // The first write to a part not yet in power-of-two page mode ends with its own status. It is
  // still an early exit, so the ownership taken for it must be given back, which the next three
  // checks cover.
  EXPECT_EQ(OxaWritePhyFlash8(board.h(), 7, 0x07), kPageSizeChanged);
  EXPECT_EQ(board.r()->PhyFlashInfo.Owned, 0);
  EXPECT_EQ(board.r()->PhyInterfaceOwned, 0);
  EXPECT_FALSE(board.part(3).nvr().HostOwns());
  // Only the part is power cycled. The board stays open and is not detected again, so the same
  // adapter record must serve the write that now succeeds.
  board.part(3).PowerCycle();
  ASSERT_EQ(OxaWritePhyFlash8(board.h(), 7, 0x07), OXA_SUCCESS) << board.rig.Log();
  EXPECT_EQ(board.part(3).nvr().flash()[7], 0x07);
}

TEST(FjelkNvrPhy, BusyNvrTimesOutAfterThreeSeconds) {
  // The two hold times lie on either side of the three-second limit: 2900 ms must be waited out,
  // 3200 ms must fail.
  for (const std::uint64_t busy_ms : {2900u, 3200u}) {
    SCOPED_TRACE(busy_ms);
    Board board(nlohmann::json::array({NvrPhy(3)}));
    board.part(3).nvr().HoldFor(busy_ms * 1'000'000);
    const std::uint64_t start = sim::now_ns();
    const OXA_STATUS status = OxaAcquirePhyFlashOwnership(board.h());
    EXPECT_EQ(status, busy_ms < 3000 ? OXA_SUCCESS : kTimeout);
    // Time is read from the simulator's clock in nanoseconds. A success cannot come before the
    // hold ends, at 2,900,000,000 ns. A timeout must have waited at least 2.99 s, which leaves 10
    // ms for the granularity of the polling.
    EXPECT_GE(sim::now_ns() - start, busy_ms < 3000 ? busy_ms * 1'000'000 : 2'990'000'000u);
    // Checks both directions: the message must be in the log after a timeout and absent after a
    // success.
    EXPECT_EQ(board.rig.Log().find("Timeout, PHY NVR is busy.\n") != std::string::npos, status != OXA_SUCCESS);
    // A failed acquire gave the NVM and the PHY interface back.
    EXPECT_EQ(board.r()->PhyFlashInfo.Owned, status == OXA_SUCCESS ? 1 : 0);
    EXPECT_EQ(board.r()->PhyInterfaceOwned, status == OXA_SUCCESS ? 1 : 0);
    // Only a successful acquire is released. The checks after it hold for both cases, because a
    // failed acquire has already undone its own steps.
    if (status == OXA_SUCCESS) EXPECT_EQ(OxaReleasePhyFlashOwnership(board.h()), OXA_SUCCESS);
    EXPECT_EQ(board.r()->PhyFlashInfo.Owned, 0);
    EXPECT_EQ(board.r()->PhyInterfaceOwned, 0);
    EXPECT_FALSE(board.part(3).nvr().HostOwns());
  }
}

TEST(FjelkNvrPhy, ResetRestartsThePhysOfTheSelectedPorts) {
  // Select bits 1 and 3: ports 0 and 2.
  Board board(nlohmann::json::array({NvrPhy(3), NvrPhy(4), NvrPhy(5), NvrPhy(6)}), kSelect | 0x2 | 0x8);
  ASSERT_EQ(OxaResetPhy(board.h()), OXA_SUCCESS) << board.rig.Log();
  EXPECT_EQ(board.part(3).nvr().resets(), 1u);
  EXPECT_EQ(board.part(4).nvr().resets(), 0u);
  EXPECT_EQ(board.part(5).nvr().resets(), 1u);
  EXPECT_EQ(board.part(6).nvr().resets(), 0u);
  EXPECT_EQ(OxaGetPhyAddress(board.h()), 3);
  EXPECT_EQ(board.r()->PhyInterfaceOwned, 0);
  EXPECT_NE(board.rig.Log().find("PHY reset is done after"), std::string::npos);
  // A PHY whose restart outlasts 15 polls 100 ms apart: 0xC86A0004.
  Board slow(nlohmann::json::array({NvrPhy(3, {{"reset_ms", 3000}})}), kSelect | 0x2);
  // 15 polls at 100 ms cover 1.5 s, half of the 3000 ms this part needs. The timeout path must
  // give the PHY interface back as well.
  EXPECT_EQ(OxaResetPhy(slow.h()), kTimeout);
  EXPECT_EQ(slow.r()->PhyInterfaceOwned, 0);
}

TEST(FjelkNvrPhy, VersionWordsAtTheFlashPhy) {
  Board board(nlohmann::json::array({NvrPhy(3, {{"jedec", "0xFFFFFF"}}), NvrPhy(4, {{"jedec", "0x1F4600"}, {"version", "0x0A0B"},
                                                          {"version_b", "0x0012"}, {"version_c", "0x0034"}})}));
  OXA_PHY_FLASH_INFO info = {};
  // Detection must come first: port 0's PHY has no chip, so the search moves on and records
  // address 4 as the flash PHY. The version words are then read there, while the selected address
  // stays 3.
  ASSERT_EQ(OxaGetPhyFlashInfo(board.h(), &info), OXA_SUCCESS);
  char text[32] = {};
  ASSERT_EQ(OxaGetPhyFirmwareVersionString(board.h(), 0, text, sizeof(text)), OXA_SUCCESS);
  // Leading zeros are dropped and each word is split differently: 0x0A0B gives its two bytes
  // "A.B", 0x0012 its two digits "1.2", and 0x0034 a single field "34".
  EXPECT_STREQ(text, "A.B.1.2.34");
  EXPECT_EQ(OxaGetPhyAddress(board.h()), 3);
}

TEST(FjelkNvrPhy, EveryRoutineLeavesTheOwnershipAsItFoundIt) {
  const nlohmann::json knobs[] = {
      {{"jedec", "0x1F4600"}},
      {{"jedec", "0x1F4600"}, {"stuck", true}},
      {{"jedec", "0x1F4600"}, {"busy_stuck", true}},
      {{"jedec", "0x1F4600"}, {"busy_ms", 4000}},
      {{"jedec", "0x9D4015"}},
      {{"jedec", "0x1F2400"}, {"power_of_two_pages", false}},
  };
  using Routine = OXA_STATUS (*)(OXA_ADAPTER_HANDLE);
  // Static, so that the lambdas below can use it without a capture; a lambda with a capture would
  // not convert to the plain function pointer Routine.
  static std::uint8_t buffer[1024];
  const Routine routines[] = {
      [](OXA_ADAPTER_HANDLE h) { return _OxaFjelkDetectPhyFlash(h); },
      [](OXA_ADAPTER_HANDLE h) { return _OxaFjelkWritePhyFlash8(h, 3, 0x12); },
      [](OXA_ADAPTER_HANDLE h) {
        std::uint8_t v = 0;
        return _OxaFjelkReadPhyFlash8(h, 3, &v);
      },
      [](OXA_ADAPTER_HANDLE h) { return _OxaFjelkErasePhyFlash(h); },
      [](OXA_ADAPTER_HANDLE h) { return _OxaFjelkWritePhyFlashImage(h, buffer, 300, 0, nullptr); },
      [](OXA_ADAPTER_HANDLE h) { return _OxaFjelkReadPhyFlashImage(h, buffer, 16, nullptr); },
      [](OXA_ADAPTER_HANDLE h) { return _OxaFjelkAquantiaResetPhy(h); },
  };
  // Six part behaviours, seven routines and two starting states give 84 runs, each on a fresh
  // board so that a stuck part or leftover state cannot carry over.
  for (std::size_t k = 0; k < std::size(knobs); ++k) {
    for (std::size_t r = 0; r < std::size(routines); ++r) {
      for (const bool held : {false, true}) {
        SCOPED_TRACE(testing::Message() << "knob " << k << " routine " << r << " held " << held);
        Board board(nlohmann::json::array({NvrPhy(3, knobs[k])}), kSelect | 0x2);
        OXA_PHY_FLASH_INFO& info = board.r()->PhyFlashInfo;
        // The record is filled by hand instead of by detection, so that every routine starts from
        // a known flash even on a part that would not answer. DeviceId is the low 16 bits of the
        // JEDEC id: 0x1F4600 becomes 0x4600.
        info.DeviceId = std::stoul(knobs[k]["jedec"].get<std::string>(), nullptr, 16) & 0xFFFF;
        info.Size = 0x200000;
        info.Detected = 1;
        board.r()->ExternalPhyBusAddress = 3;
        // The acquire may fail on a stuck or busy part, so its result is ignored. What counts is
        // the state it leaves, which is recorded next and need not be "owned" even when held is
        // true.
        if (held) (void)OxaAcquirePhyFlashOwnership(board.h());
        const std::uint8_t owned = info.Owned;
        const std::uint8_t interface = board.r()->PhyInterfaceOwned;
        const std::uint8_t debug = board.rig.model().firmware().phy_debug_flags();
        const int nvm = board.rig.model().firmware().nvm_holder();
        (void)routines[r](board.h());
        // The routine's status is deliberately not checked, since many of these parts make it
        // fail. Success or failure, the record's flags, the firmware's debug flags and its NVM
        // holder must equal the values recorded before the call.
        EXPECT_EQ(info.Owned, owned);
        EXPECT_EQ(board.r()->PhyInterfaceOwned, interface);
        EXPECT_EQ(board.rig.model().firmware().phy_debug_flags(), debug);
        EXPECT_EQ(board.rig.model().firmware().nvm_holder(), nvm);
        // Routine 6 is the PHY reset, after which the part no longer shows the host as owner
        // although the record's flag is unchanged. The number is the position in routines, so
        // inserting an entry before the reset means changing it here.
        EXPECT_EQ(board.part(3).nvr().HostOwns(), owned == 1 && r != 6);
        EXPECT_EQ(OxaGetPhyAddress(board.h()), 3);
        if (owned == 1) EXPECT_EQ(OxaReleasePhyFlashOwnership(board.h()), OXA_SUCCESS);
        // After the release, or where nothing was held, everything must be back at rest: no
        // interface ownership, no debug flags and -1 as the NVM holder.
        EXPECT_EQ(board.r()->PhyInterfaceOwned, 0);
        EXPECT_EQ(board.rig.model().firmware().phy_debug_flags(), 0);
        EXPECT_EQ(board.rig.model().firmware().nvm_holder(), -1);
      }
    }
  }
}

}  // namespace
}  // namespace fjelk_nvr_phy_test
