// VLAN-id stepping and the VLAN-tag check against the 1G adapter's VLAN
// filter table, and the receive addresses written for Plaxen pools.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskdiag_vlan.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/strings.h"

namespace diag_vlan_steps_test {
namespace {

// Steps VLAN ids through _VoskGetNextVlanId, feeds tag and status combinations to
// _VoskValidateReceivedVlanTag, and reads back the receive addresses that
// _VoskSetupReceiveAddresses writes. The tests that depend on enabled ids first load the adapter's
// filter table through OnlyEnabled, then describe the run's settings with Parameters. The table
// sits in adapter registers, so a load stays in force until the next one, and each expected id or
// status relies on the load before it.
constexpr std::uint32_t kVlanFilterTable = 0x5600;
constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr OXA_STATUS kTagFailure = 0x486B7020;

// OnlyEnabled changes registers of the adapter behind handle(), while Parameters only builds a
// value that the test owns.
class VlanStepsTest : public DiagLoopbackNodeTest<kDiagHosmiDeviceId> {
 protected:
  // Only the given ids enabled in the filter table.
  void OnlyEnabled(std::initializer_list<std::uint32_t> ids) {
    // Words without a listed id are written as 0, so ids enabled by an earlier call do not
    // survive. 128 words of 32 bits cover the ids 0-4095.
    for (std::uint32_t word = 0; word < 128; ++word) {
      std::uint32_t bits = 0;
      // Id 100 belongs to word 3 (100 >> 5) as bit 4 (100 & 31), which is register 0x560C.
      for (std::uint32_t id : ids)
        if (id >> 5 == word) bits |= 1u << (id & 31);
      ASSERT_EQ(OxaWriteMacRegister32(handle(), kVlanFilterTable + 4 * word, bits), OXA_SUCCESS);
    }
  }
  VOSK_TXRX_PARAMETERS Parameters(bool filtering, bool stripping) {
    VOSK_TXRX_PARAMETERS p{};
    p.VlanFilteringEnabled = filtering ? 1 : 0;
    p.VlanStrippingEnabled = stripping ? 1 : 0;
    return p;
  }
};

TEST_F(VlanStepsTest, NextIdStepsWrapsAndSkipsDisabledIds) {
  // 0 and 4095 are the ends of the table, 31 is the last bit of word 0 and 64 the first bit of
  // word 2, so the step from 31 to 64 has to cross the empty word 1.
  OnlyEnabled({0, 31, 64, 4095});
  struct Case {
    bool filtering, stripping;
    std::uint32_t id, next;
  };
  // With filtering the next id is the next enabled one, and 4095 wraps to 0. With stripping alone
  // the table does not count: 7 goes to 8 although 8 is disabled, and 4200, beyond the last id,
  // goes to 0.
  const Case cases[] = {
      {true, false, 31, 64},   {true, true, 64, 4095}, {true, false, 4095, 0}, {true, false, 0, 31},
      {false, true, 4094, 4095}, {false, true, 4095, 0}, {false, true, 7, 8},  {false, true, 4200, 0},
  };
  for (const Case& c : cases) {
    VOSK_TXRX_PARAMETERS p = Parameters(c.filtering, c.stripping);
    std::uint32_t id = c.id;
    // Starts with another id in the upper half and bit 2 clear, so that both changes show: a step
    // to 64 gives 0x004000F7.
    std::uint32_t flags = 0xABCD00F3;
    EXPECT_EQ(_VoskGetNextVlanId(node_, &p, &flags, &id), OXA_SUCCESS);
    EXPECT_EQ(id, c.next) << c.id;
    EXPECT_EQ(flags, c.next << 16 | 0x00F7u) << c.id << ": the id in bits 16-31, tag insertion on, the rest kept";
  }
  // Neither filtering nor stripping: nothing changes.
  VOSK_TXRX_PARAMETERS p = Parameters(false, false);
  std::uint32_t id = 9, flags = 0x12340001;
  EXPECT_EQ(_VoskGetNextVlanId(node_, &p, &flags, &id), OXA_SUCCESS);
  EXPECT_EQ(id, 9u);
  EXPECT_EQ(flags, 0x12340001u);
  // A missing output changes nothing.
  p = Parameters(false, true);
  // Stripping is on, so a complete call would move id 9 to 10. With any one pointer null the call
  // still succeeds, but the outputs that were passed stay as they were.
  EXPECT_EQ(_VoskGetNextVlanId(node_, &p, nullptr, &id), OXA_SUCCESS);
  EXPECT_EQ(_VoskGetNextVlanId(node_, &p, &flags, nullptr), OXA_SUCCESS);
  EXPECT_EQ(_VoskGetNextVlanId(node_, nullptr, &flags, &id), OXA_SUCCESS);
  EXPECT_EQ(id, 9u);
  EXPECT_EQ(flags, 0x12340001u);
}

TEST_F(VlanStepsTest, WithOneEnabledIdEveryStepLandsOnItAndWithNoneOnZero) {
  VOSK_TXRX_PARAMETERS p = Parameters(true, false);
  OnlyEnabled({5});
  std::uint32_t id = 5, flags = 1;
  // The next enabled id after 5 is 5 itself, reached only by wrapping past 4095.
  for (int step = 0; step < 3; ++step) {
    ASSERT_EQ(_VoskGetNextVlanId(node_, &p, &flags, &id), OXA_SUCCESS);
    EXPECT_EQ(id, 5u);
  }
  OnlyEnabled({});
  // Starts away from 0, so the 0 expected below cannot be a leftover. Id 0 is not enabled here
  // either.
  id = 77;
  ASSERT_EQ(_VoskGetNextVlanId(node_, &p, &flags, &id), OXA_SUCCESS);
  EXPECT_EQ(id, 0u);
}

TEST_F(VlanStepsTest, TagCheckByFilterTableAndStrippedTag) {
  OnlyEnabled({100});
  struct Case {
    const char* name;
    bool filtering, stripping;
    // tx and rx carry the tag's id in bits 16-31. The lower bits do not take part: 5 against 1
    // still matches for id 100.
    std::uint32_t id, tx, rx;
    OXA_STATUS so_far, result;
  };
  // For a disabled id under filtering the outcome is turned round: a missing packet becomes
  // success and an arrived one a tag failure. Where a stripped tag is compared, 100 against 101
  // fails. A different earlier failure passes through unchanged.
  const Case cases[] = {
      {"disabled id rightly missing", true, true, 200, 200u << 16, 0, kNotReceived, OXA_SUCCESS},
      {"disabled id came through", true, true, 200, 200u << 16, 200u << 16, OXA_SUCCESS, kTagFailure},
      {"enabled id, tag kept", true, true, 100, 100u << 16 | 5, 100u << 16 | 1, OXA_SUCCESS, OXA_SUCCESS},
      {"enabled id, other tag", true, true, 100, 100u << 16, 101u << 16, OXA_SUCCESS, kTagFailure},
      {"enabled id, no stripping", true, false, 100, 100u << 16, 7u << 16, 0x486B701A, 0x486B701A},
      {"disabled id, other failure", true, true, 200, 0, 0, 0x486B701A, 0x486B701A},
      {"no filtering, stripped tag differs", false, true, 200, 200u << 16, 0, OXA_SUCCESS, kTagFailure},
      {"no filtering, no stripping", false, false, 200, 200u << 16, 0, kNotReceived, kNotReceived},
  };
  for (const Case& c : cases) {
    VOSK_TXRX_PARAMETERS p = Parameters(c.filtering, c.stripping);
    EXPECT_EQ(_VoskValidateReceivedVlanTag(node_, &p, c.tx, c.rx, c.id, c.so_far), c.result) << c.name;
  }
  EXPECT_STREQ(OxaGetStatusCodeDescription(kTagFailure), "Packet failed validation with VLAN tag");
}

TEST_F(VlanStepsTest, ReceiveAddressesAreDerivedFromTheBaseAndEntryZeroKept) {
  OXA_ADAPTER_HANDLE h = handle();
  std::uint8_t entry0[6] = {};
  std::uint32_t first = 0, second = 0;
  // Read before the setup, because the loop below needs the original entry 0 to compare with.
  ASSERT_EQ(OxaGetReceiveAddress(h, 0, entry0, &first, &second), OXA_SUCCESS);
  const std::uint8_t base[6] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
  (void)_VoskSetupReceiveAddresses(&h, base, 4, 1);
  for (std::uint32_t i = 0; i < 4; ++i) {
    std::uint8_t got[6] = {};
    ASSERT_EQ(OxaGetReceiveAddress(h, i, got, &first, &second), OXA_SUCCESS);
    std::uint8_t want[6] = {};
    if (i == 0) {
      std::memcpy(want, entry0, 6);
    } else {
      // Entries 1 to 3 must equal what the derivation gives for the base and the entry's own
      // index.
      ASSERT_EQ(OxaDeriveMacAddress(base, i, want), OXA_SUCCESS);
    }
    EXPECT_EQ(std::memcmp(got, want, 6), 0) << "entry " << i;
  }
  // More addresses than the table holds: none is written.
  const std::uint8_t other[6] = {0x02, 0x77, 0x77, 0x77, 0x77, 0x77};
  (void)_VoskSetupReceiveAddresses(&h, other, OxaGetReceiveAddressCount(h) + 1, 1);
  // Entry 1 shows whether the oversized request wrote anything: it must still hold the address
  // derived from base, not one from other.
  std::uint8_t got[6] = {};
  ASSERT_EQ(OxaGetReceiveAddress(h, 1, got, &first, &second), OXA_SUCCESS);
  std::uint8_t want[6] = {};
  ASSERT_EQ(OxaDeriveMacAddress(base, 1, want), OXA_SUCCESS);
  EXPECT_EQ(std::memcmp(got, want, 6), 0);
  // Off again: queues 0.
  (void)_VoskSetupReceiveAddresses(&h, nullptr, 0, 0);
  EXPECT_EQ(OxaGetCurrentTxQueue(h), 0u);
  EXPECT_EQ(OxaGetCurrentRxQueue(h), 0u);
  EXPECT_EQ(_VoskSetupReceiveAddresses(nullptr, base, 1, 1), 1u);
}

}  // namespace
}  // namespace diag_vlan_steps_test
