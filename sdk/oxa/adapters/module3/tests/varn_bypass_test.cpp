// The bypass-controller exchange of the 10G hardware code against the
// simulated bypass controller on the SDP pins: what the controller receives,
// the answers the SDK makes of its replies, the verified setting change and
// the EEPROM read, on Frandle and Yarvel boards.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sim/devices/varn_bypass.h"

namespace varn_test {
namespace {


// Byte i of the controller's EEPROM: all different from their neighbours.
std::uint8_t EepromByte(int i) { return static_cast<std::uint8_t>((i * 29 + 7) & 0xFF); }

nlohmann::json Controller(nlohmann::json fields = nlohmann::json::object()) {
  std::string hex;
  for (int i = 0; i < 256; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x ", EepromByte(i));
    hex += b;
  }
  fields["eeprom"] = hex;
  return {{"bypass", fields}};
}

struct BypassPort : PortRig {
  explicit BypassPort(std::uint16_t device_id, nlohmann::json model = Controller())
      : PortRig(device_id, std::move(model)) {
    if (controller() != nullptr) controller()->Forget();
  }
  sim::VarnBypass* controller() { return device().model().bypass(); }
  const std::vector<std::uint32_t>& commands() { return controller()->commands(); }
};

const std::uint16_t kBypassBoards[] = {VARN_DEV_ID_FRANDLE_SFP_BYPASS, VARN_DEV_ID_YARVEL_FIXED_LINK};

TEST(VarnBypass, EepromReadRequestsTheByteThenFetchesIt) {
  for (std::uint16_t id : kBypassBoards) {
    SCOPED_TRACE(id);
    BypassPort port(id);
    ASSERT_NE(port.controller(), nullptr);
    std::uint8_t value = 0;
    ASSERT_EQ(varn_bypass_rd_eep(&port.hw, 0x12, &value), VARN_SUCCESS);
    EXPECT_EQ(port.commands(), (std::vector<std::uint32_t>{0xA0001200, 0x80001200}));
    EXPECT_EQ(value, EepromByte(0x12));
    ASSERT_EQ(varn_bypass_rd_eep(&port.hw, 0x1FF, &value), VARN_SUCCESS);  // the address is one byte
    EXPECT_EQ(port.commands().back(), 0x8000FF00u);
    EXPECT_EQ(value, EepromByte(0xFF));
    EXPECT_EQ(varn_bypass_rd_eep(&port.hw, 3, nullptr), VARN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(port.commands().size(), 4u);
  }
}

// Bits 31-30 of a reply leave the controller before it has the page; the
// answer carries the command's page there, the controller's bits below.
TEST(VarnBypass, ExchangeAnswersWithTheCommandsPageAndTheControllersBits) {
  for (std::uint16_t id : kBypassBoards) {
    SCOPED_TRACE(id);
    BypassPort port(id, Controller({{"settings0", 0x00012340}, {"settings1", 0x2ABCDEF}, {"status1", 0x0C000000}}));
    std::uint32_t answer = 0xDEADBEEF;
    ASSERT_EQ(varn_bypass_rw(&port.hw, 0x00000000, &answer), VARN_SUCCESS);
    EXPECT_EQ(answer, 0x00012344u);  // settings and the ready bit
    ASSERT_EQ(varn_bypass_rw(&port.hw, 0x40000000, &answer), VARN_SUCCESS);
    EXPECT_EQ(answer, 0x4EABCDEFu);
    ASSERT_EQ(varn_bypass_rw(&port.hw, 0xE0000000 | 0x0135, &answer), VARN_SUCCESS);
    EXPECT_EQ(answer, 0xC0000000u);  // page 3 was empty until this write
    ASSERT_EQ(varn_bypass_rw(&port.hw, 0xC0000000, &answer), VARN_SUCCESS);
    EXPECT_EQ(answer, 0xC0000135u);
    EXPECT_EQ(port.commands(), (std::vector<std::uint32_t>{0x00000000, 0x40000000, 0xE0000135, 0xC0000000}));
    EXPECT_EQ(port.controller()->short_frames(), 0);
  }
}

// Three writes per bit and a 1 ms wait after each, plus a fourth per bit.
TEST(VarnBypass, ExchangeTakesMoreThan128MsAndSetsOnlyItsPins) {
  for (std::uint16_t id : kBypassBoards) {
    SCOPED_TRACE(id);
    BypassPort port(id, Controller({{"settings1", 0x0123456}}));
    // Bits 3-4: other pins of the register; the receive pin left an output.
    const std::uint32_t receive_out = id == VARN_DEV_ID_FRANDLE_SFP_BYPASS ? 1u << 14 : 1u << 9;
    port.Wr(kEsdp, 0x00000018 | receive_out);
    port.Forget();
    const std::uint64_t before = port.device().NowUs();
    std::uint32_t answer = 0;
    ASSERT_EQ(varn_bypass_rw(&port.hw, 0x40000000, &answer), VARN_SUCCESS);
    EXPECT_EQ(answer, 0x40123456u);
    EXPECT_EQ(port.Rd(kEsdp) & receive_out, 0u);
    EXPECT_GE(port.device().NowUs() - before, 128'000u);
    EXPECT_EQ(port.WritesTo(kEsdp).size(), 3u + 32 * 3 + 2);
    EXPECT_EQ(port.Rd(kEsdp) & 0x18u, 0x18u);
  }
}

TEST(VarnBypass, ExchangeRefusesBoardsWithoutThePinsAndANullAnswer) {
  for (std::uint16_t id : {VARN_DEV_ID_SULVEK_FIBER_A, VARN_DEV_ID_MENDO_SFP, VARN_DEV_ID_MENDOEM_X_SFP}) {
    SCOPED_TRACE(id);
    BypassPort port(id, nlohmann::json::object());
    std::uint32_t answer = 0x1234;
    EXPECT_EQ(varn_bypass_rw_generic(&port.hw, 0x40000000, &answer), VARN_ERR_DEVICE_NOT_SUPPORTED);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(port.WriteCount(), 0u);
  }
  BypassPort port(VARN_DEV_ID_FRANDLE_SFP_BYPASS);
  EXPECT_EQ(varn_bypass_rw(&port.hw, 0x40000000, nullptr), VARN_ERR_PARAM);
  EXPECT_EQ(port.WriteCount(), 0u);
  EXPECT_TRUE(port.commands().empty());
}

TEST(VarnBypass, ValidReadCompares) {
  struct Case {
    std::uint32_t command, answer;
    bool valid;
  };
  const Case cases[] = {
      {0x00012340, 0x00012344, true},    // page 0, ready (bit 2)
      {0x00012340, 0x00012348, true},    // bit 3
      {0x00012340, 0x00012340, false},   // neither status bit
      {0x00012340, 0x00012354, false},   // bit 4 differs
      {0x00012340, 0x00052344, false},   // bit 18 differs
      {0x00012340, 0x00092344, true},    // bit 19 is outside the compared fields
      {0x00012343, 0x00012344, true},    // bits 0-1 too
      {0x20012340, 0x00012344, true},    // the write bit
      {0x00012344, 0x40012344, false},   // pages differ
      {0x41234567, 0x7D234567, true},    // page 1: bits 26-29 are not compared
      {0x41234567, 0x43234567, false},   // bit 25 is
      {0x41234567, 0x41234566, false},
      {0x80001200, 0x80FFFFFF, true},    // pages 2 and 3: any answer of the page
      {0xC0000000, 0xC1234567, true},
      {0x80001200, 0xC0001200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.command << " " << c.answer);
    EXPECT_EQ(varn_bypass_valid_rd_generic(c.command, c.answer), c.valid);
  }
  // The Frandle set-up installs it.
  BypassPort port(VARN_DEV_ID_FRANDLE_SFP_BYPASS);
  EXPECT_TRUE(varn_bypass_valid_rd(&port.hw, 0x41234567, 0x7D234567));
  EXPECT_FALSE(varn_bypass_valid_rd(&port.hw, 0x00012340, 0x00012340));
}

TEST(VarnBypass, SetOutsidePageZeroWritesOnceAndWaits) {
  BypassPort port(VARN_DEV_ID_YARVEL_FIXED_LINK, Controller({{"settings1", 0x0000F0F5}}));
  const std::uint64_t before = port.device().NowUs();
  ASSERT_EQ(varn_bypass_set(&port.hw, 0x40000000, 0xFF, 0x12), VARN_SUCCESS);
  EXPECT_EQ(port.commands(), (std::vector<std::uint32_t>{0x40000000, 0x6000F012}));
  EXPECT_EQ(port.controller()->settings1(), 0x0000F012u);
  EXPECT_GE(port.device().NowUs() - before, 2 * 128'000u + 100'000u);
}

// Page 0 lands in the controller's EEPROM: the SDK reads page 0 back until
// the new setting shows with a status bit, six reads at most.
TEST(VarnBypass, SetOnPageZeroWaitsForTheControllersConfirmation) {
  struct Case {
    const char* name;
    unsigned store_ms;
    VARN_STATUS expected;
    std::size_t min_reads, max_reads;
  };
  const Case cases[] = {
      {"quick store", 1, VARN_SUCCESS, 1, 1},
      {"slow store", 300, VARN_SUCCESS, 2, 6},
      {"store past six reads", 2000, VARN_ERR_BYPASS_NOT_CONFIRMED, 6, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BypassPort port(VARN_DEV_ID_FRANDLE_SFP_BYPASS,
                    Controller({{"settings0", 0x00000330}, {"store_ms", c.store_ms}}));
    EXPECT_EQ(varn_bypass_set(&port.hw, 0x00000000, 0x00000030, 0x00010000), c.expected);
    const std::vector<std::uint32_t>& log = port.commands();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], 0x00000000u);
    EXPECT_EQ(log[1], 0x20010304u);  // settings with their ready bit, event cleared, action, write bit
    const std::size_t reads = log.size() - 2;
    EXPECT_GE(reads, c.min_reads);
    EXPECT_LE(reads, c.max_reads);
    for (std::size_t i = 2; i < log.size(); ++i) EXPECT_EQ(log[i], 0u);
    if (c.expected == VARN_SUCCESS) EXPECT_EQ(port.controller()->settings0(), 0x00010300u);
  }
}

TEST(VarnBypass, FailedExchangesAreInvalidArguments) {
  // A Mendo port keeps the Yarvel slots, whose exchange refuses the MAC type.
  BypassPort port(VARN_DEV_ID_MENDO_SFP, nlohmann::json::object());
  std::uint8_t value = 0x77;
  EXPECT_EQ(varn_bypass_rd_eep(&port.hw, 0x12, &value), VARN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(value, 0x77);
  EXPECT_EQ(varn_bypass_set(&port.hw, 0x40000000, 1, 1), VARN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(port.WriteCount(), 0u);
}

}  // namespace
}  // namespace varn_test
