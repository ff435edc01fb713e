// The bypass operations of the 10G module against the simulated bypass
// controller: event actions and the watchdog in the controller's word 0, and
// the event log in its EEPROM, read backwards from its head and written back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i_bypass.h"
#include "sim/devices/varn_bypass.h"

namespace varn_test {
namespace {

using O = OXA_ADAPTER_OPERATIONS;

// A bypass board whose controller EEPROM holds `bytes` (address: value), the
// rest 0, and whose event log head is `head`.
struct BypassBoard {
  explicit BypassBoard(const std::vector<std::pair<int, int>>& bytes = {}, int head = 0,
                       std::uint32_t settings0 = 0)
      : rig(VARN_DEV_ID_FRANDLE_SFP_BYPASS, Model(bytes, head, settings0)) {
    EXPECT_EQ(rig.Open(0), OXA_SUCCESS);
    controller()->Forget();
  }
  static nlohmann::json Model(const std::vector<std::pair<int, int>>& bytes, int head, std::uint32_t settings0) {
    std::vector<int> image(256, 0);
    for (auto [at, value] : bytes) image[at] = value;
    std::string hex;
    for (int b : image) {
      char text[4];
      std::snprintf(text, sizeof text, "%02x ", b);
      hex += text;
    }
    // The log query reads its byte back at once: an EEPROM quicker than one frame.
    return {{"bypass", {{"eeprom", hex}, {"log_head", head}, {"settings0", settings0}, {"eeprom_ms", 1}}}};
  }
  sim::VarnBypass* controller() { return rig.model().bypass(); }
  // The EEPROM byte writes the controller received: address << 8 | byte.
  std::vector<std::uint32_t> ByteWrites() {
    std::vector<std::uint32_t> writes;
    for (std::uint32_t c : controller()->commands())
      if ((c & 0xE0010000u) == 0xA0010000u) writes.push_back(c & 0xFFFF);
    return writes;
  }
  template <auto Entry, typename... A>
  OXA_STATUS Call(A... args) {
    const auto routine = _OxaGetOperation<Entry>(rig.record()->Operations);
    return routine != nullptr ? routine(rig.handle(), args...) : 0xC86A0003;
  }
  ModuleRig rig;
};

TEST(VarnBypassOperations, EventActionsTakeTheirOwnFieldAndFourIsZero) {
  struct Case {
    std::uint32_t event, action, shift, field, read_back;
  };
  // Bits 3:2 are the controller's and stay as they are.
  BypassBoard board({}, 0, 0x0);
  const Case cases[] = {{3, 4, 8, 0, 4}, {3, 2, 8, 2, 2}, {0, 3, 0, 3, 3}, {0, 4, 0, 0, 0},
                        {5, 1, 12, 1, 1}, {1, 3, 4, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE("event " + std::to_string(c.event) + " action " + std::to_string(c.action));
    const std::uint32_t before = board.controller()->settings0();
    ASSERT_EQ(board.Call<&O::BypassOperation1>(c.event, c.action), OXA_SUCCESS);
    const std::uint32_t after = board.controller()->settings0();
    EXPECT_EQ((after >> c.shift) & 3u, c.field);
    EXPECT_EQ(after & ~(3u << c.shift), before & ~(3u << c.shift));
    std::uint32_t action = 99;
    ASSERT_EQ(board.Call<&O::BypassOperation4>(c.event, &action), OXA_SUCCESS);
    EXPECT_EQ(action, c.read_back);
  }
  EXPECT_EQ(board.Call<&O::BypassOperation1>(6u, 0u), OXA_INVALID_PARAMETER);
  EXPECT_EQ(board.Call<&O::BypassOperation1>(2u, 5u), OXA_INVALID_PARAMETER);
  std::uint32_t action = 0;
  EXPECT_EQ(board.Call<&O::BypassOperation4>(6u, &action), OXA_INVALID_PARAMETER);
}

TEST(VarnBypassOperations, WatchdogTimeoutAndEnable) {
  BypassBoard board({}, 0, 0x3 << 8);
  ASSERT_EQ(board.Call<&O::BypassOperation2>(5u), OXA_SUCCESS);
  ASSERT_EQ(board.Call<&O::BypassOperation3>(static_cast<BOOLEAN>(TRUE)), OXA_SUCCESS);
  EXPECT_EQ(board.controller()->settings0() & 0x7C300u, 0x54300u);
  std::uint8_t enabled = 0;
  std::uint32_t code = 0;
  ASSERT_EQ(board.Call<&O::BypassOperation5>(&enabled, &code), OXA_SUCCESS);
  EXPECT_EQ(enabled, 1);
  EXPECT_EQ(code, 5u);
  ASSERT_EQ(board.Call<&O::BypassOperation3>(static_cast<BOOLEAN>(FALSE)), OXA_SUCCESS);
  ASSERT_EQ(board.Call<&O::BypassOperation5>(&enabled, &code), OXA_SUCCESS);
  EXPECT_EQ(enabled, 0);
  EXPECT_EQ(code, 5u);
  EXPECT_EQ(board.Call<&O::BypassOperation2>(8u), OXA_INVALID_PARAMETER);
}

// Log base (EEPROM byte 1) 10, five bytes an entry; entry n at 10 + 5n.
constexpr int kBase = 10;
std::vector<std::pair<int, int>> Entry(int index, int last_byte) {
  const int at = kBase + 5 * index;
  return {{at, 0x11}, {at + 1, 0x22}, {at + 2, 0x33}, {at + 3, last_byte}, {at + 4, 0x55}};
}

TEST(VarnBypassOperations, ClearLogWalksBackFromTheHeadAroundTheEnd) {
  // Head 1: entries 1 and 0 are valid (bit 26), then the walk wraps to 43,
  // valid too, and stops at 42, which carries the end mark (bit 27).
  std::vector<std::pair<int, int>> bytes = {{1, kBase}};
  for (auto [index, last] : {std::pair{1, 0x04}, {0, 0x05}, {43, 0x14}, {42, 0x0C}}) {
    auto e = Entry(index, last);
    bytes.insert(bytes.end(), e.begin(), e.end());
  }
  BypassBoard board(bytes, 1);
  ASSERT_EQ(board.Call<&O::ClearBypassLog>(), OXA_SUCCESS);
  // Oldest collected first: entry 43, then 0, then 1; last byte without bit 3.
  const std::vector<std::uint32_t> expected = {(kBase + 5 * 43 + 3) << 8 | 0x14, (kBase + 3) << 8 | 0x05,
                                               (kBase + 5 + 3) << 8 | 0x04};
  EXPECT_EQ(board.ByteWrites(), expected);
  EXPECT_EQ(board.controller()->eeprom(kBase + 5 * 42 + 3), 0x0C);
}

TEST(VarnBypassOperations, ClearLogWithoutValidFirstEntryWritesNothing) {
  std::vector<std::pair<int, int>> bytes = {{1, kBase}};
  auto first = Entry(2, 0x00);   // no valid bit
  auto older = Entry(1, 0x04);
  bytes.insert(bytes.end(), first.begin(), first.end());
  bytes.insert(bytes.end(), older.begin(), older.end());
  BypassBoard board(bytes, 2);
  ASSERT_EQ(board.Call<&O::ClearBypassLog>(), OXA_SUCCESS);
  EXPECT_TRUE(board.ByteWrites().empty());
  // Only the head request and one entry's five bytes were asked for.
  EXPECT_EQ(board.controller()->commands().size(), 2u + 2u * 5u);
}

TEST(VarnBypassOperations, OnlyFunctionZeroOfABypassBoardHasThem) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP_BYPASS, nlohmann::json::object(), 2);
  ASSERT_EQ(rig.Open(0, 0), OXA_SUCCESS);
  EXPECT_NE(_OxaGetOperation<&O::ClearBypassLog>(rig.record()->Operations), nullptr);
  EXPECT_NE(_OxaGetOperation<&O::BypassOperation1>(rig.record()->Operations), nullptr);
  ASSERT_EQ(rig.Open(0, 1), OXA_SUCCESS);
  EXPECT_EQ(_OxaGetOperation<&O::ClearBypassLog>(rig.record()->Operations), nullptr);
  EXPECT_EQ(_OxaGetOperation<&O::BypassOperation5>(rig.record()->Operations), nullptr);
}

}  // namespace
}  // namespace varn_test
