// DCB and LLDP of the 100G hardware code: the MIB parse (IEEE and CEE TLVs,
// short and truncated TLVs at the end of the buffer), the TLVs built from a
// configuration, the CEE answer, the commands as the firmware receives them,
// and the configuration read and set against the simulated controller's
// DCBX engine.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_cee_oui.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_dcb.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/tests/norl_model_device.h"
#include "sdk/oxa/adapters/module7/tests/norl_sched_fixture.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"
#include "sim/devices/norl_model.h"

namespace norl_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// MIB helpers: TLVs written byte by byte, independently of the builder.

Bytes Tlv(std::uint8_t type, const Bytes& value) {
  Bytes t{static_cast<std::uint8_t>(type << 1 | (value.size() >> 8 & 1)), static_cast<std::uint8_t>(value.size())};
  t.insert(t.end(), value.begin(), value.end());
  return t;
}

Bytes Org(std::uint32_t oui, std::uint8_t subtype, const Bytes& info) {
  Bytes v{static_cast<std::uint8_t>(oui >> 16), static_cast<std::uint8_t>(oui >> 8), static_cast<std::uint8_t>(oui),
          subtype};
  v.insert(v.end(), info.begin(), info.end());
  return Tlv(127, v);
}

Bytes Ieee(std::uint8_t subtype, const Bytes& info) { return Org(0x0080C2, subtype, info); }

// A 1500-byte MIB: Ethernet header, then the TLVs, then zeros (the end TLV).
Bytes Mib(const std::vector<Bytes>& tlvs) {
  Bytes mib(NORL_LLDPDU_SIZE, 0);
  mib[12] = 0x88;
  mib[13] = 0xCC;
  std::size_t at = 14;
  for (const Bytes& t : tlvs) {
    std::memcpy(&mib[at], t.data(), t.size());
    at += t.size();
  }
  return mib;
}

// A MIB whose last TLV ends at its last byte: fillers (type 8) come first.
// The vector holds exactly 1500 bytes, so a read past it is a sanitizer report.
Bytes AtEnd(const Bytes& tlv) {
  std::vector<Bytes> tlvs;
  std::size_t room = NORL_LLDPDU_SIZE - 14 - tlv.size();
  while (room > 0) {
    std::size_t take = room > 402 ? 402 : room;
    if (room - take == 1) take -= 2;  // no 1-byte rest
    tlvs.push_back(Tlv(8, Bytes(take - 2, 0x5A)));
    room -= take;
  }
  tlvs.push_back(tlv);
  Bytes mib = Mib(tlvs);
  EXPECT_EQ(mib.size(), NORL_LLDPDU_SIZE);
  return mib;
}

NORL_DCBX_CFG Pattern() {
  NORL_DCBX_CFG cfg;
  std::memset(&cfg, 0xA5, sizeof(cfg));
  return cfg;
}

bool Same(const NORL_DCBX_CFG& a, const NORL_DCBX_CFG& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// ETS information bytes: willing/CBS/max TCs, priority nibbles, bandwidths, TSAs.
Bytes EtsInfo(std::uint8_t head) {
  Bytes v{head, 0x01, 0x23, 0x45, 0x67};
  for (std::uint8_t k = 0; k < 8; ++k) v.push_back(static_cast<std::uint8_t>(10 + k));
  for (std::uint8_t k = 0; k < 8; ++k) v.push_back(k % 2 == 0 ? 2 : 0);
  return v;
}

// ---------------------------------------------------------------------------
// Parse

TEST(NorlLldpParse, MissingArgumentsAndAnEmptyMibLeaveEverythingAlone) {
  NORL_DCBX_CFG cfg = Pattern();
  const Bytes mib = Mib({});
  EXPECT_EQ(norl_lldp_to_dcb_cfg(nullptr, &cfg), NORL_ERR_PARAM);
  EXPECT_EQ(norl_lldp_to_dcb_cfg(mib.data(), nullptr), NORL_ERR_PARAM);
  // Type 0 right after the Ethernet header ends the walk, even with TLVs behind it.
  Bytes hidden = Mib({Tlv(0, {}), Ieee(11, {0xC5, 0x0F})});
  EXPECT_EQ(norl_lldp_to_dcb_cfg(hidden.data(), &cfg), NORL_SUCCESS);
  EXPECT_TRUE(Same(cfg, Pattern()));
}

TEST(NorlLldpParse, IeeeTlvsFillTheirFieldsAndOthersAreSkipped) {
  NORL_DCBX_CFG cfg = Pattern();
  const Bytes mib = Mib({Tlv(1, {4, 1, 2, 3, 4, 5, 6}), Org(0x123456, 9, EtsInfo(0xFF)), Ieee(13, {1, 2, 3}),
                         Ieee(9, EtsInfo(0xC3)), Ieee(10, EtsInfo(0x80)), Ieee(11, {0xC5, 0x0F}),
                         Ieee(12, {0, 0x61, 0x89, 0x06, 0xE2, 0x0C, 0xBC})});
  ASSERT_EQ(norl_lldp_to_dcb_cfg(mib.data(), &cfg), NORL_SUCCESS);
  EXPECT_EQ(cfg.etscfg.willing, 1);
  EXPECT_EQ(cfg.etscfg.cbs, 1);
  EXPECT_EQ(cfg.etscfg.maxtcs, 3);
  const std::uint8_t prio[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(std::memcmp(cfg.etscfg.prio_table, prio, 8), 0);
  EXPECT_EQ(cfg.etscfg.tcbwtable[0], 10);
  EXPECT_EQ(cfg.etscfg.tcbwtable[7], 17);
  EXPECT_EQ(cfg.etscfg.tsatable[0], 2);
  EXPECT_EQ(cfg.etscfg.tsatable[7], 0);
  // The recommendation fills only its tables.
  EXPECT_EQ(std::memcmp(cfg.etsrec.prio_table, prio, 8), 0);
  EXPECT_EQ(cfg.etsrec.tcbwtable[3], 13);
  EXPECT_EQ(cfg.etsrec.willing, 0xA5);
  EXPECT_EQ(cfg.pfc.willing, 1);
  EXPECT_EQ(cfg.pfc.mbc, 1);
  EXPECT_EQ(cfg.pfc.pfccap, 5);
  EXPECT_EQ(cfg.pfc.pfcena, 0x0F);
  ASSERT_EQ(cfg.numapps, 2u);
  EXPECT_EQ(cfg.app[0].priority, 3);
  EXPECT_EQ(cfg.app[0].selector, 1);
  EXPECT_EQ(cfg.app[0].prot_id, 0x8906);
  EXPECT_EQ(cfg.app[1].priority, 7);
  EXPECT_EQ(cfg.app[1].selector, 2);
  EXPECT_EQ(cfg.app[1].prot_id, 0x0CBC);
  EXPECT_EQ(cfg.app[2].prot_id, 0xA5A5);
  EXPECT_EQ(cfg.tlv_status, 0xA5A5A5A5u);
  EXPECT_EQ(cfg.dcbx_mode, 0xA5);
}

// Application entries are whole 3-byte entries after the reserved byte, at most 32.
TEST(NorlLldpParse, ApplicationCountFollowsTheTlvLength) {
  struct Case {
    std::size_t length;  // TLV value length
    std::uint32_t apps;
  } cases[] = {{5, 0}, {7, 0}, {8, 1}, {10, 1}, {11, 2}, {101, 32}, {104, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes info(c.length - 4, 0);
    for (std::size_t i = 1; i < info.size(); ++i) info[i] = static_cast<std::uint8_t>(i);
    // At the end of the buffer a partial entry read would leave it.
    const Bytes mib = AtEnd(Ieee(12, info));
    NORL_DCBX_CFG cfg = Pattern();
    ASSERT_EQ(norl_lldp_to_dcb_cfg(mib.data(), &cfg), NORL_SUCCESS);
    EXPECT_EQ(cfg.numapps, c.apps);
    if (c.apps > 0) EXPECT_EQ(cfg.app[c.apps - 1].prot_id, (3 * c.apps - 1) << 8 | 3 * c.apps);
    if (c.apps < 32) EXPECT_EQ(cfg.app[c.apps].prot_id, 0xA5A5);
  }
}

// ETS, PFC and organisation TLVs too short for their fields are skipped, even
// where their end is the end of the buffer.
TEST(NorlLldpParse, ShortTlvsAreSkippedAtTheEndOfTheBuffer) {
  const Bytes cases[] = {
      Ieee(9, Bytes(20, 0x77)),  Ieee(9, Bytes(0)),     Ieee(10, Bytes(20, 0x77)), Ieee(11, {0xC5}),
      Ieee(12, {}),              Tlv(127, {0x00, 0x80, 0xC2}), Tlv(127, {}),
      Org(NORL_CEE_DCBX_OUI, 2, Bytes(14, 0x04)),
  };
  for (const Bytes& tlv : cases) {
    SCOPED_TRACE(tlv.size());
    const Bytes mib = AtEnd(tlv);
    NORL_DCBX_CFG cfg = Pattern();
    ASSERT_EQ(norl_lldp_to_dcb_cfg(mib.data(), &cfg), NORL_SUCCESS);
    EXPECT_TRUE(Same(cfg, Pattern()));
  }
  // One byte more than needed and the same TLVs count.
  NORL_DCBX_CFG cfg = Pattern();
  ASSERT_EQ(norl_lldp_to_dcb_cfg(AtEnd(Ieee(9, EtsInfo(0x02))).data(), &cfg), NORL_SUCCESS);
  EXPECT_EQ(cfg.etscfg.maxtcs, 2);
  ASSERT_EQ(norl_lldp_to_dcb_cfg(AtEnd(Ieee(11, {0x03, 0x81})).data(), &cfg), NORL_SUCCESS);
  EXPECT_EQ(cfg.pfc.pfcena, 0x81);
}

// A TLV whose value would pass the buffer's end ends the walk unread.
TEST(NorlLldpParse, ATlvPastTheBufferEndsTheWalk) {
  Bytes mib = AtEnd(Ieee(11, {0x03, 0x81}));
  mib[NORL_LLDPDU_SIZE - 8] = 0xFE;  // the PFC TLV claims 2 bytes more than are left
  mib[NORL_LLDPDU_SIZE - 7] = 8;
  NORL_DCBX_CFG cfg = Pattern();
  ASSERT_EQ(norl_lldp_to_dcb_cfg(mib.data(), &cfg), NORL_SUCCESS);
  EXPECT_TRUE(Same(cfg, Pattern()));
  // A header in the last byte is not read either.
  Bytes odd = Mib({Tlv(8, Bytes(NORL_LLDPDU_SIZE - 14 - 3, 0))});
  odd[NORL_LLDPDU_SIZE - 1] = 0xFE;
  ASSERT_EQ(norl_lldp_to_dcb_cfg(odd.data(), &cfg), NORL_SUCCESS);
  EXPECT_TRUE(Same(cfg, Pattern()));
}

// ---------------------------------------------------------------------------
// CEE DCBX TLV

Bytes Sub(std::uint8_t type, std::uint8_t flags, const Bytes& data) {
  Bytes v{0, 0, flags, 0};
  v.insert(v.end(), data.begin(), data.end());
  return Tlv(type, v);
}

Bytes Cee(const std::vector<Bytes>& subs) {
  Bytes info(12, 0);  // the control sub-TLV
  for (const Bytes& s : subs) info.insert(info.end(), s.begin(), s.end());
  return Org(NORL_CEE_DCBX_OUI, 2, info);
}

Bytes PgData() {
  // Groups: priority 0 -> 1, 1 -> 15, 2 -> 2, 3 -> 0, others 3; bandwidths; 4 TCs.
  return {0x1F, 0x20, 0x33, 0x33, 50, 30, 20, 0, 0, 0, 0, 0, 4};
}

TEST(NorlLldpCee, FeatureSubTlvsFillTheConfiguration) {
  NORL_DCBX_CFG cfg = Pattern();
  const Bytes apps = {0x89, 0x06, 0x00, 0, 0, 0x00,   // FCoE, selector field 0, no priority
                      0x0C, 0xBC, 0x01, 0, 0, 0x30,   // iSCSI, field 1, priorities 4 and 5
                      0x12, 0x34, 0x03, 0, 0, 0x80};  // field 3, priority 7
  const Bytes mib = Mib({Cee({Sub(2, 0x40, PgData()), Sub(3, 0x40, {0x28, 6}), Sub(4, 0, apps)})});
  ASSERT_EQ(norl_lldp_to_dcb_cfg(mib.data(), &cfg), NORL_SUCCESS);
  const std::uint8_t prio[8] = {1, 15, 2, 0, 3, 3, 3, 3};
  EXPECT_EQ(std::memcmp(cfg.etscfg.prio_table, prio, 8), 0);
  const std::uint8_t tsa[8] = {2, 0, 2, 2, 2, 2, 2, 2};
  EXPECT_EQ(std::memcmp(cfg.etscfg.tsatable, tsa, 8), 0);
  EXPECT_EQ(cfg.etscfg.tcbwtable[0], 50);
  EXPECT_EQ(cfg.etscfg.tcbwtable[2], 20);
  EXPECT_EQ(cfg.etscfg.maxtcs, 4);
  EXPECT_EQ(cfg.etscfg.willing, 1);
  EXPECT_EQ(cfg.etscfg.cbs, 0);
  EXPECT_EQ(cfg.pfc.willing, 1);
  EXPECT_EQ(cfg.pfc.pfcena, 0x28);
  EXPECT_EQ(cfg.pfc.pfccap, 6);
  ASSERT_EQ(cfg.numapps, 3u);
  EXPECT_EQ(cfg.app[0].prot_id, 0x8906);
  EXPECT_EQ(cfg.app[0].selector, 1);
  EXPECT_EQ(cfg.app[0].priority, 8);
  EXPECT_EQ(cfg.app[1].selector, 2);
  EXPECT_EQ(cfg.app[1].priority, 4);
  EXPECT_EQ(cfg.app[2].selector, 3);
  EXPECT_EQ(cfg.app[2].priority, 7);
  EXPECT_EQ(cfg.app[2].prot_id, 0x1234);
}

TEST(NorlLldpCee, WillingIsOnlyEverSetAndFeaturesStopAtThree) {
  NORL_DCBX_CFG cfg{};
  cfg.etscfg.willing = 1;
  cfg.pfc.willing = 1;
  // Clear willing flags keep what was there; the fourth sub-TLV is not read.
  const Bytes mib = Mib({Cee({Sub(3, 0, {0x01, 8}), Sub(3, 0, {0x02, 8}), Sub(3, 0, {0x04, 8}), Sub(3, 0, {0x08, 8})})});
  ASSERT_EQ(norl_lldp_to_dcb_cfg(mib.data(), &cfg), NORL_SUCCESS);
  EXPECT_EQ(cfg.pfc.pfcena, 0x04);
  EXPECT_EQ(cfg.pfc.willing, 1);
  // Another type ends the list.
  const Bytes stop = Mib({Cee({Sub(3, 0, {0x10, 8}), Sub(7, 0, {}), Sub(3, 0, {0x20, 8})})});
  ASSERT_EQ(norl_lldp_to_dcb_cfg(stop.data(), &cfg), NORL_SUCCESS);
  EXPECT_EQ(cfg.pfc.pfcena, 0x10);
  // A CEE TLV of length 18 or another subtype is not read; nor is another OUI.
  cfg.pfc.pfcena = 0;
  Bytes exact = Cee({});
  exact.insert(exact.end(), {0x06, 0x01});  // a sub-TLV header alone: length 18
  exact[1] = 18;
  Bytes other = Cee({Sub(3, 0, {0x40, 8})});
  other[5] = 3;
  Bytes foreign = Cee({Sub(3, 0, {0x40, 8})});
  foreign[4] ^= 1;
  for (const Bytes& tlv : {exact, other, foreign}) {
    ASSERT_EQ(norl_lldp_to_dcb_cfg(Mib({tlv}).data(), &cfg), NORL_SUCCESS);
    EXPECT_EQ(cfg.pfc.pfcena, 0);
  }
}

// Sub-TLVs too short for their fields are skipped (the next one still
// counts), a sub-TLV reaching past its TLV ends the list, and applications
// are whole 6-byte entries inside the sub-TLV.
TEST(NorlLldpCee, ShortSubTlvsAreSkippedAndApplicationsAreWhole) {
  Bytes short_pg = PgData();
  short_pg.pop_back();
  NORL_DCBX_CFG cfg = Pattern();
  ASSERT_EQ(norl_lldp_to_dcb_cfg(AtEnd(Cee({Sub(2, 0x40, short_pg)})).data(), &cfg), NORL_SUCCESS);
  EXPECT_TRUE(Same(cfg, Pattern()));
  ASSERT_EQ(norl_lldp_to_dcb_cfg(AtEnd(Cee({Sub(3, 0x40, {0x28})})).data(), &cfg), NORL_SUCCESS);
  EXPECT_TRUE(Same(cfg, Pattern()));
  ASSERT_EQ(norl_lldp_to_dcb_cfg(AtEnd(Cee({Sub(2, 0x40, short_pg), Sub(3, 0, {0x28, 6})})).data(), &cfg),
            NORL_SUCCESS);
  EXPECT_EQ(cfg.pfc.pfcena, 0x28);
  EXPECT_EQ(cfg.etscfg.maxtcs, 0xA5);

  // A sub-TLV claiming more than its TLV holds: nothing of it is read.
  Bytes spill = Cee({Sub(3, 0, {0x11, 6})});
  spill[spill.size() - 7] = 9;  // sub-TLV length 9, 3 more than the TLV has
  cfg = Pattern();
  ASSERT_EQ(norl_lldp_to_dcb_cfg(AtEnd(spill).data(), &cfg), NORL_SUCCESS);
  EXPECT_TRUE(Same(cfg, Pattern()));

  struct Case {
    std::size_t data;  // bytes after the sub-TLV's 4 header bytes
    std::uint32_t apps;
  } cases[] = {{0, 0}, {5, 0}, {6, 1}, {11, 1}, {14, 2}, {6 * 33, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    Bytes data(c.data, 0x01);
    cfg = Pattern();
    ASSERT_EQ(norl_lldp_to_dcb_cfg(AtEnd(Cee({Sub(4, 0, data)})).data(), &cfg), NORL_SUCCESS);
    EXPECT_EQ(cfg.numapps, c.apps);
    if (c.apps < 32) EXPECT_EQ(cfg.app[c.apps].prot_id, 0xA5A5);
  }
}

// ---------------------------------------------------------------------------
// Building the TLVs

NORL_DCBX_CFG Sample(std::uint32_t apps) {
  NORL_DCBX_CFG cfg{};
  cfg.etscfg = {1, 0, 3, {0, 0, 1, 1, 2, 2, 7, 7}, {40, 30, 20, 10, 0, 0, 0, 0}, {2, 2, 2, 0, 0, 0, 0, 0}};
  cfg.etsrec = {0, 0, 0, {1, 0, 3, 2, 5, 4, 7, 6}, {25, 25, 25, 25, 0, 0, 0, 0}, {2, 2, 2, 2, 2, 2, 2, 2}};
  cfg.pfc = {1, 1, 8, 0x88};
  cfg.numapps = apps;
  for (std::uint32_t k = 0; k < apps && k < NORL_DCBX_MAX_APPS; ++k)
    cfg.app[k] = {static_cast<std::uint16_t>(0x8900 + k), static_cast<std::uint8_t>(k % 8),
                  static_cast<std::uint8_t>(1 + k % 2)};
  return cfg;
}

TEST(NorlLldpBuild, TlvBytesAndLengths) {
  Bytes buffer(NORL_LLDPDU_SIZE, 0);
  std::uint16_t length = 0;
  const NORL_DCBX_CFG none = Sample(0);
  norl_dcb_cfg_to_lldp(buffer.data(), &length, &none);
  EXPECT_EQ(length, 62);
  const Bytes ets_head = {0xFE, 0x19, 0x00, 0x80, 0xC2, 0x09, 0x83, 0x00, 0x11, 0x22, 0x77, 40, 30, 20, 10};
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 15), ets_head);
  EXPECT_EQ(Bytes(buffer.begin() + 27, buffer.begin() + 37),
            (Bytes{0xFE, 0x19, 0x00, 0x80, 0xC2, 0x0A, 0x00, 0x10, 0x32, 0x54}));
  EXPECT_EQ(Bytes(buffer.begin() + 54, buffer.begin() + 62), (Bytes{0xFE, 0x06, 0x00, 0x80, 0xC2, 0x0B, 0xC8, 0x88}));
  EXPECT_EQ(buffer[62], 0);

  const NORL_DCBX_CFG two = Sample(2);
  norl_dcb_cfg_to_lldp(buffer.data(), &length, &two);
  EXPECT_EQ(length, 75);
  EXPECT_EQ(Bytes(buffer.begin() + 62, buffer.begin() + 75),
            (Bytes{0xFE, 0x0B, 0x00, 0x80, 0xC2, 0x0C, 0x00, 0x01, 0x89, 0x00, 0x22, 0x89, 0x01}));
  // At most 32 applications go out.
  const NORL_DCBX_CFG many = Sample(40);
  norl_dcb_cfg_to_lldp(buffer.data(), &length, &many);
  EXPECT_EQ(length, 62 + 2 + 5 + 96);
  EXPECT_EQ(buffer[63], 101);
}

// What the builder writes parses back to the configuration it came from
// (the CBS bit is not written and the recommendation keeps only its tables).
TEST(NorlLldpBuild, BuiltTlvsParseBack) {
  for (std::uint32_t apps : {0u, 1u, 2u, 32u}) {
    SCOPED_TRACE(apps);
    const NORL_DCBX_CFG cfg = Sample(apps);
    Bytes built(NORL_LLDPDU_SIZE, 0);
    std::uint16_t length = 0;
    norl_dcb_cfg_to_lldp(built.data(), &length, &cfg);
    Bytes mib = Mib({Bytes(built.begin(), built.begin() + length)});
    NORL_DCBX_CFG back{};
    ASSERT_EQ(norl_lldp_to_dcb_cfg(mib.data(), &back), NORL_SUCCESS);
    EXPECT_EQ(std::memcmp(&back.etscfg, &cfg.etscfg, sizeof(cfg.etscfg)), 0);
    EXPECT_EQ(std::memcmp(back.etsrec.prio_table, cfg.etsrec.prio_table, 8), 0);
    EXPECT_EQ(std::memcmp(back.etsrec.tcbwtable, cfg.etsrec.tcbwtable, 8), 0);
    EXPECT_EQ(std::memcmp(back.etsrec.tsatable, cfg.etsrec.tsatable, 8), 0);
    EXPECT_EQ(std::memcmp(&back.pfc, &cfg.pfc, sizeof(cfg.pfc)), 0);
    EXPECT_EQ(back.numapps, apps);
    EXPECT_EQ(std::memcmp(back.app, cfg.app, sizeof(NORL_DCB_APP_ENTRY) * apps), 0);
  }
}

// ---------------------------------------------------------------------------
// The CEE answer

TEST(NorlCeeAnswer, GroupsBandwidthsAndPfc) {
  std::uint8_t answer[NORL_CEE_OPER_CFG_SIZE] = {3, 0x10, 0x2F, 0xF2, 0x01, 60, 40, 0, 0, 0, 0, 0, 0, 0x24};
  NORL_DCBX_CFG cfg = Pattern();
  norl_cee_to_dcb_cfg(answer, &cfg);
  EXPECT_EQ(cfg.etscfg.maxtcs, 3);
  // Low nibble first; strict (15) becomes the last TC with TSA 0.
  const std::uint8_t prio[8] = {0, 1, 2, 2, 2, 2, 1, 0};
  const std::uint8_t tsa[8] = {2, 2, 0, 2, 2, 0, 2, 2};
  EXPECT_EQ(std::memcmp(cfg.etscfg.prio_table, prio, 8), 0);
  EXPECT_EQ(std::memcmp(cfg.etscfg.tsatable, tsa, 8), 0);
  EXPECT_EQ(cfg.etscfg.tcbwtable[0], 60);
  EXPECT_EQ(cfg.etscfg.tcbwtable[1], 40);
  EXPECT_EQ(cfg.pfc.pfcena, 0x24);
  EXPECT_EQ(cfg.pfc.pfccap, 8);
  EXPECT_EQ(cfg.numapps, 0u);
  EXPECT_EQ(cfg.etscfg.willing, 0xA5);
}

// Each application counts only with status bits 0 and 1 set and bit 2 clear.
TEST(NorlCeeAnswer, ApplicationsByStatus) {
  struct Case {
    std::uint32_t status;
    std::vector<std::uint16_t> protocols;
  } cases[] = {
      {3u << 8, {0x8906}},
      {7u << 8, {}},
      {1u << 8, {}},
      {2u << 8, {}},
      {3u << 11, {0x0CBC}},
      {3u << 16, {0x8914}},
      {3u << 8 | 3u << 11 | 3u << 16, {0x8906, 0x0CBC, 0x8914}},
      {3u << 8 | 7u << 11 | 3u << 16, {0x8906, 0x8914}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    std::uint8_t answer[NORL_CEE_OPER_CFG_SIZE] = {};
    answer[14] = 0x2D;  // FCoE 5, iSCSI 5
    answer[15] = 0x06;  // FIP 6
    for (int i = 0; i < 4; ++i) answer[16 + i] = static_cast<std::uint8_t>(c.status >> (8 * i));
    NORL_DCBX_CFG cfg = Pattern();
    norl_cee_to_dcb_cfg(answer, &cfg);
    ASSERT_EQ(cfg.numapps, c.protocols.size());
    for (std::size_t i = 0; i < c.protocols.size(); ++i) {
      EXPECT_EQ(cfg.app[i].prot_id, c.protocols[i]);
      EXPECT_EQ(cfg.app[i].selector, c.protocols[i] == 0x0CBC ? 2 : 1);
      EXPECT_EQ(cfg.app[i].priority, c.protocols[i] == 0x8914 ? 6 : 5);
    }
  }
}

// ---------------------------------------------------------------------------
// Commands as the firmware receives them (the fake answers every one of them).

class NorlDcbCommands : public NorlTest {
 protected:
  void SetUp() override {
    NorlTest::SetUp();
    OpenAdminQueue();
  }
  const SeenCommand& Last() { return dev().Commands().back(); }
  std::uint8_t P(unsigned at) { return Last().desc.params[at]; }
};

TEST_F(NorlDcbCommands, ParameterBytes) {
  std::uint8_t buffer[64] = {};
  std::uint16_t out = 0;
  (void)norl_aq_get_lldp_mib(&hw_, 2, 1, buffer, sizeof(buffer), nullptr, nullptr, nullptr);
  EXPECT_EQ(Last().desc.opcode, 0x0A00);
  EXPECT_EQ(P(0), 0x9);
  EXPECT_EQ(Last().desc.flags & (NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD), NORL_AQ_FLAG_BUF);
  (void)norl_aq_lldp_cmd_0a01(&hw_, false, nullptr);
  EXPECT_EQ(P(0), 1);
  (void)norl_aq_lldp_cmd_0a01(&hw_, true, nullptr);
  EXPECT_EQ(P(0), 0);
  (void)norl_aq_lldp_cmd_0a02_0a04(&hw_, 3, true, buffer, 16, 12, &out, nullptr);
  EXPECT_EQ(Last().desc.opcode, 0x0A02);
  EXPECT_EQ(P(0), 0xC);
  EXPECT_EQ(norl_desc_get16(&Last().desc, 18), 12);
  EXPECT_EQ(Last().desc.flags & NORL_AQ_FLAG_RD, NORL_AQ_FLAG_RD);
  (void)norl_aq_lldp_cmd_0a02_0a04(&hw_, 1, false, buffer, 16, 12, &out, nullptr);
  EXPECT_EQ(Last().desc.opcode, 0x0A04);
  EXPECT_EQ(P(0), 0x4);
  (void)norl_aq_lldp_cmd_0a03(&hw_, 2, buffer, 16, 1, 2, 3, &out, nullptr);
  EXPECT_EQ(Last().desc.opcode, 0x0A03);
  EXPECT_EQ(P(0), 0x8);
  EXPECT_EQ(norl_desc_get16(&Last().desc, 18), 1);
  EXPECT_EQ(norl_desc_get16(&Last().desc, 20), 3);
  EXPECT_EQ(norl_desc_get16(&Last().desc, 22), 2);
  (void)norl_aq_stop_lldp(&hw_, false, true, nullptr);
  EXPECT_EQ(P(0), 2);
  (void)norl_aq_lldp_cmd_0a06(&hw_, true, nullptr);
  EXPECT_EQ(P(0), 3);
  (void)norl_aq_lldp_cmd_0a06(&hw_, false, nullptr);
  EXPECT_EQ(P(0), 1);
  (void)norl_aq_set_lldp_mib(&hw_, 2, buffer, 40, nullptr);
  EXPECT_EQ(Last().desc.opcode, 0x0A08);
  EXPECT_EQ(P(0), 2);
  EXPECT_EQ(norl_desc_get16(&Last().desc, 18), 40);
  EXPECT_EQ(Last().desc.datalen, 40);
  (void)norl_aq_lldp_cmd_0a09(&hw_, true, nullptr, nullptr);
  EXPECT_EQ(P(0), 1);
  (void)norl_aq_dcb_cmd_0301(&hw_, 0x42, true, nullptr, nullptr);
  EXPECT_EQ(P(0), 0x42);
  EXPECT_EQ(P(1), 0x80);
  (void)norl_aq_dcb_cmd_0303(&hw_, 2, nullptr, nullptr);
  EXPECT_EQ(Last().desc.opcode, 0x0303);
  EXPECT_EQ(P(0), 2);
  (void)norl_aq_dcb_cmd_0306(&hw_, false, nullptr);
  EXPECT_EQ(P(0), 0);
  EXPECT_EQ(P(1), 1);
  (void)norl_aq_get_cee_dcb_cfg(&hw_, buffer, nullptr);
  EXPECT_EQ(Last().desc.opcode, 0x0A07);
  EXPECT_EQ(Last().desc.datalen, 32);
}

TEST_F(NorlDcbCommands, RefusedArgumentsSendNothing) {
  std::uint8_t buffer[16] = {};
  std::uint16_t out = 0;
  dev().ClearCommands();
  EXPECT_EQ(norl_aq_get_lldp_mib(&hw_, 0, 0, nullptr, 16, nullptr, nullptr, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_aq_get_lldp_mib(&hw_, 0, 0, buffer, 0, nullptr, nullptr, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_aq_lldp_cmd_0a02_0a04(&hw_, 0, true, buffer, 16, 0, &out, nullptr), NORL_ERR_PARAM);
  for (const auto& [a, b, c] : {std::tuple{0, 1, 1}, std::tuple{1, 0, 1}, std::tuple{1, 1, 0}})
    EXPECT_EQ(norl_aq_lldp_cmd_0a03(&hw_, 0, buffer, 16, static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b),
                                    static_cast<std::uint16_t>(c), &out, nullptr),
              NORL_ERR_PARAM);
  EXPECT_EQ(norl_aq_set_lldp_mib(&hw_, 0, nullptr, 10, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_aq_set_lldp_mib(&hw_, 0, buffer, 0, nullptr), NORL_ERR_PARAM);
  std::uint8_t value = 0x55;
  EXPECT_EQ(norl_aq_dcb_cmd_0303(&hw_, 3, &value, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(value, 0x55);
  EXPECT_TRUE(dev().Commands().empty());
}

// Answer bytes reach the out arguments only on success.
TEST_F(NorlDcbCommands, AnswersOnSuccessOnly) {
  Knob patch;
  patch.opcode = 0;
  patch.return_code = 0;
  patch.patches = {{16, {1, 0, 0x34, 0x12, 0x78, 0x56}}};
  patch.times = 4;
  dev().AddKnob(patch);
  std::uint8_t value = 0;
  bool on = false;
  ASSERT_EQ(norl_aq_dcb_cmd_0302(&hw_, &value, nullptr), NORL_SUCCESS);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(norl_aq_lldp_cmd_0a09(&hw_, false, &on, nullptr), NORL_SUCCESS);
  EXPECT_TRUE(on);
  std::uint8_t buffer[32];
  std::uint16_t first = 0, second = 0;
  ASSERT_EQ(norl_aq_get_lldp_mib(&hw_, 0, 0, buffer, sizeof(buffer), &first, &second, nullptr), NORL_SUCCESS);
  EXPECT_EQ(first, 0x1234);
  EXPECT_EQ(second, 0x5678);
  ASSERT_EQ(norl_aq_dcb_cmd_0301(&hw_, 9, false, &value, nullptr), NORL_SUCCESS);
  EXPECT_EQ(value, 1);
  // Refused: nothing changes, and 0x0A09 reports off.
  Knob fail;
  fail.return_code = 14;
  fail.patches = {{16, {1, 0, 0x11, 0x11}}};
  dev().AddKnob(fail);
  value = 0x77;
  first = 0;
  EXPECT_NE(norl_aq_dcb_cmd_0303(&hw_, 1, &value, nullptr), NORL_SUCCESS);
  EXPECT_EQ(value, 0x77);
  EXPECT_NE(norl_aq_lldp_cmd_0a09(&hw_, false, &on, nullptr), NORL_SUCCESS);
  EXPECT_FALSE(on);
  EXPECT_NE(norl_aq_get_lldp_mib(&hw_, 0, 0, buffer, sizeof(buffer), &first, nullptr, nullptr), NORL_SUCCESS);
  EXPECT_EQ(first, 0);
}

// ---------------------------------------------------------------------------
// Against the simulated controller's DCBX engine

class NorlDcbModel : public NorlTest {
 protected:
  void SetUp() override {
    NorlTest::SetUp();
    OpenAdminQueue();
    port_.hw = &hw_;
    hw_.port_info = &port_;
    hw_.num_ports = 1;
    hw_.func_caps.common_cap.dcb = 1;
  }
  void TearDown() override {
    hw_.port_info = nullptr;
    NorlTest::TearDown();
  }
  sim::NorlModel& model() { return static_cast<ModelDevice&>(dev()).model(); }
  sim::NorlDcb& engine() { return model().firmware().dcb(); }
  int Sent(std::uint16_t opcode) {
    int n = 0;
    for (const SeenCommand& c : dev().Commands()) n += c.desc.opcode == opcode ? 1 : 0;
    return n;
  }
  void Fail(std::uint16_t opcode, std::uint16_t code, int skip = 0) {
    Knob k;
    k.opcode = opcode;
    k.return_code = code;
    k.skip = skip;
    dev().AddKnob(k);
  }
  static sim::NorlCeeOperConfig CeeSample() {
    sim::NorlCeeOperConfig c;
    c.num_tcs = 3;
    c.group = {0, 0, 1, 1, 15, 2, 2, 2};
    c.bandwidth = {50, 30, 20, 0, 0, 0, 0, 0};
    c.pfc_enable = 0x18;
    c.iscsi_priority = 4;
    c.iscsi_status = 3;
    c.fcoe_priority = 3;
    c.fcoe_status = 7;
    return c;
  }
  // A peer frame carrying the TLVs built from cfg.
  static Bytes PeerFrame(const NORL_DCBX_CFG& cfg) {
    Bytes built(NORL_LLDPDU_SIZE, 0);
    std::uint16_t length = 0;
    norl_dcb_cfg_to_lldp(built.data(), &length, &cfg);
    Bytes frame = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E, 0x02, 0, 0, 0, 0, 9, 0x88, 0xCC};
    frame.insert(frame.end(), built.begin(), built.begin() + length);
    frame.insert(frame.end(), {0, 0});
    return frame;
  }
  NORL_PORT_INFO port_{};
};

// CEE engine: the local configuration from the CEE answer, the desired one
// from the local MIB, no peer (code 2) is no failure; 0x0A01 turns it on.
NORL_MODEL_TEST(NorlDcbModel, InitReadsTheCeeConfiguration) {
  engine().set_cee(CeeSample());
  port_.desired_dcbx_cfg.numapps = 9;
  ASSERT_EQ(norl_init_dcb(&hw_, true), NORL_SUCCESS);
  const NORL_DCBX_CFG& local = port_.local_dcbx_cfg;
  EXPECT_EQ(local.dcbx_mode, NORL_DCBX_MODE_CEE);
  EXPECT_EQ(local.tlv_status, 7u << 8 | 3u << 11);
  EXPECT_EQ(local.etscfg.maxtcs, 3);
  const std::uint8_t prio[8] = {0, 0, 1, 1, 2, 2, 2, 2};
  EXPECT_EQ(std::memcmp(local.etscfg.prio_table, prio, 8), 0);
  EXPECT_EQ(local.etscfg.tsatable[4], NORL_TSA_STRICT);
  EXPECT_EQ(local.etscfg.tcbwtable[1], 30);
  EXPECT_EQ(local.pfc.pfcena, 0x18);
  ASSERT_EQ(local.numapps, 1u);
  EXPECT_EQ(local.app[0].prot_id, NORL_APP_PROT_ID_ISCSI);
  EXPECT_EQ(local.app[0].priority, 4);
  // The engine's default local TLVs: TC 0 at 100 percent, 8 PFC classes.
  EXPECT_EQ(port_.desired_dcbx_cfg.etscfg.tcbwtable[0], 100);
  EXPECT_EQ(port_.desired_dcbx_cfg.pfc.pfccap, 8);
  EXPECT_EQ(port_.desired_dcbx_cfg.numapps, 9u);  // no application TLV
  EXPECT_EQ(port_.dcbx_status, 0);
  EXPECT_TRUE(engine().dcbx_enabled());
  EXPECT_EQ(Sent(0x0A00), 2);
  ASSERT_EQ(Sent(0x0A01), 1);
  EXPECT_EQ(dev().Commands().back().desc.params[0], 0);
}

// IEEE engine: 0x0A07 answers 2, the local MIB fills the local
// configuration and the peer's frame the remote one.
NORL_MODEL_TEST(NorlDcbModel, IeeePathReadsBothMibs) {
  const NORL_DCBX_CFG peer = [] {
    NORL_DCBX_CFG c{};
    c.etscfg = {1, 0, 4, {0, 1, 2, 3, 0, 1, 2, 3}, {25, 25, 25, 25, 0, 0, 0, 0}, {2, 2, 2, 2, 0, 0, 0, 0}};
    c.etsrec = {0, 0, 0, {3, 2, 1, 0, 3, 2, 1, 0}, {10, 20, 30, 40, 0, 0, 0, 0}, {2, 2, 2, 2, 2, 2, 2, 2}};
    c.pfc = {1, 0, 4, 0x0C};
    c.numapps = 2;
    c.app[0] = {0x8906, 3, 1};
    c.app[1] = {3260, 5, 2};
    return c;
  }();
  engine().set_peer(PeerFrame(peer));
  engine().set_dcbx_status(2);
  port_.local_dcbx_cfg.dcbx_mode = NORL_DCBX_MODE_CEE;
  ASSERT_EQ(norl_init_dcb(&hw_, false), NORL_SUCCESS);
  EXPECT_EQ(port_.local_dcbx_cfg.dcbx_mode, NORL_DCBX_MODE_IEEE);
  EXPECT_EQ(port_.local_dcbx_cfg.etscfg.tcbwtable[0], 100);
  EXPECT_EQ(port_.dcbx_status, 2);
  const NORL_DCBX_CFG& remote = port_.remote_dcbx_cfg;
  EXPECT_EQ(std::memcmp(&remote.etscfg, &peer.etscfg, sizeof(peer.etscfg)), 0);
  EXPECT_EQ(std::memcmp(remote.etsrec.tcbwtable, peer.etsrec.tcbwtable, 8), 0);
  EXPECT_EQ(std::memcmp(&remote.pfc, &peer.pfc, sizeof(peer.pfc)), 0);
  ASSERT_EQ(remote.numapps, 2u);
  EXPECT_EQ(std::memcmp(remote.app, peer.app, 2 * sizeof(NORL_DCB_APP_ENTRY)), 0);
  EXPECT_EQ(Sent(0x0A01), 0);
}

// 0x0A07 failing with another code is returned and nothing is read; the
// DCBX status decides whether anything is asked at all.
NORL_MODEL_TEST(NorlDcbModel, StatusAndFailuresDecideWhatIsRead) {
  Fail(0x0A07, 14);
  EXPECT_EQ(norl_init_dcb(&hw_, true), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(Sent(0x0A00), 0);
  EXPECT_EQ(Sent(0x0A01), 0);
  EXPECT_EQ(port_.dcbx_status, NORL_DCBX_FW_OFF);
  dev().ClearKnobs();
  dev().ClearCommands();

  engine().set_dcbx_status(7);
  EXPECT_EQ(norl_init_dcb(&hw_, true), NORL_ERR_NOT_READY);
  EXPECT_EQ(norl_set_lldp_0a01_state(&hw_, true), NORL_ERR_NOT_READY);
  EXPECT_TRUE(dev().Commands().empty());
  EXPECT_EQ(port_.dcbx_status, NORL_DCBX_FW_OFF | 7);

  // Status 3: nothing is read, the firmware DCBX stays marked off, 0x0A01 goes out.
  engine().set_dcbx_status(3);
  ASSERT_EQ(norl_init_dcb(&hw_, true), NORL_SUCCESS);
  EXPECT_EQ(Sent(0x0A07), 0);
  EXPECT_EQ(Sent(0x0A01), 1);
  EXPECT_EQ(port_.dcbx_status, NORL_DCBX_FW_OFF | 3);

  // Turning on fails: the bit is set again and the failure returned.
  engine().set_dcbx_status(0);
  Fail(0x0A01, 1);
  EXPECT_EQ(norl_init_dcb(&hw_, true), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(port_.dcbx_status, NORL_DCBX_FW_OFF);
  dev().ClearKnobs();
  dev().ClearCommands();

  hw_.func_caps.common_cap.dcb = 0;
  EXPECT_EQ(norl_init_dcb(&hw_, true), NORL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(norl_set_lldp_0a01_state(&hw_, true), NORL_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(dev().Commands().empty());
  EXPECT_EQ(norl_get_dcb_cfg(nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_get_mib_dcb_cfgs(&port_, 3), NORL_ERR_PARAM);
}

// Turning the firmware's DCBX off and on: the status bit follows, and the
// engine answers the CEE query only while on.
NORL_MODEL_TEST(NorlDcbModel, FirmwareDcbxOffAndOn) {
  engine().set_cee(CeeSample());
  engine().set_dcbx_status(1);
  ASSERT_EQ(norl_set_lldp_0a01_state(&hw_, false), NORL_SUCCESS);
  EXPECT_EQ(port_.dcbx_status, NORL_DCBX_FW_OFF | 1);
  EXPECT_FALSE(engine().dcbx_enabled());
  ASSERT_EQ(norl_get_dcb_cfg(&port_), NORL_SUCCESS);
  EXPECT_EQ(port_.local_dcbx_cfg.dcbx_mode, NORL_DCBX_MODE_IEEE);
  ASSERT_EQ(norl_set_lldp_0a01_state(&hw_, true), NORL_SUCCESS);
  EXPECT_EQ(port_.dcbx_status, 1);
  ASSERT_EQ(norl_get_dcb_cfg(&port_), NORL_SUCCESS);
  EXPECT_EQ(port_.local_dcbx_cfg.dcbx_mode, NORL_DCBX_MODE_CEE);
}

// The local MIB set from the local configuration is what the engine sends,
// and reading it back gives the configuration again.
NORL_MODEL_TEST(NorlDcbModel, SetLocalMibAndReadItBack) {
  port_.local_dcbx_cfg = Sample(3);
  port_.local_dcbx_cfg.app_mode = 1;
  ASSERT_EQ(norl_set_dcb_cfg(&port_), NORL_SUCCESS);
  EXPECT_EQ(engine().local_type(), 2);
  EXPECT_EQ(engine().local_tlvs().size(), 62u + 2 + 5 + 9);
  NORL_DCBX_CFG back{};
  ASSERT_EQ(norl_aq_get_dcb_cfg(&hw_, NORL_MIB_LOCAL, NORL_BRIDGE_NEAREST, &back), NORL_SUCCESS);
  EXPECT_EQ(std::memcmp(&back.etscfg, &port_.local_dcbx_cfg.etscfg, sizeof(back.etscfg)), 0);
  EXPECT_EQ(std::memcmp(&back.pfc, &port_.local_dcbx_cfg.pfc, sizeof(back.pfc)), 0);
  ASSERT_EQ(back.numapps, 3u);
  EXPECT_EQ(std::memcmp(back.app, port_.local_dcbx_cfg.app, 3 * sizeof(NORL_DCB_APP_ENTRY)), 0);
  port_.local_dcbx_cfg.app_mode = 0;
  ASSERT_EQ(norl_set_dcb_cfg(&port_), NORL_SUCCESS);
  EXPECT_EQ(engine().local_type(), 0);
  EXPECT_EQ(norl_set_dcb_cfg(nullptr), NORL_ERR_PARAM);
}

// A stopped agent hears no peer: the remote read answers 2 and the
// configuration read still succeeds, the remote configuration untouched.
NORL_MODEL_TEST(NorlDcbModel, StoppedAgentHasNoPeer) {
  engine().set_peer(PeerFrame(Sample(1)));
  bool running = false;
  ASSERT_EQ(norl_aq_lldp_cmd_0a09(&hw_, false, &running, nullptr), NORL_SUCCESS);
  EXPECT_TRUE(running);
  ASSERT_EQ(norl_aq_stop_lldp(&hw_, true, false, nullptr), NORL_SUCCESS);
  ASSERT_EQ(norl_aq_lldp_cmd_0a09(&hw_, false, &running, nullptr), NORL_SUCCESS);
  EXPECT_FALSE(running);
  port_.remote_dcbx_cfg.numapps = 77;
  ASSERT_EQ(norl_get_mib_dcb_cfgs(&port_, NORL_DCB_MIB_TO_LOCAL), NORL_SUCCESS);
  EXPECT_EQ(port_.remote_dcbx_cfg.numapps, 77u);
  EXPECT_EQ(hw_.adminq.sq_last_status, 2u);
  ASSERT_EQ(norl_aq_lldp_cmd_0a06(&hw_, false, nullptr), NORL_SUCCESS);
  ASSERT_EQ(norl_get_mib_dcb_cfgs(&port_, NORL_DCB_MIB_TO_LOCAL), NORL_SUCCESS);
  EXPECT_EQ(port_.remote_dcbx_cfg.numapps, 1u);
  // Another failure of the remote read is returned.
  dev().ClearCommands();
  Fail(0x0A00, 14, 1);
  EXPECT_EQ(norl_get_mib_dcb_cfgs(&port_, NORL_DCB_MIB_TO_LOCAL), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(Sent(0x0A00), 2);
}

// ---------------------------------------------------------------------------
// TC nodes of the scheduler tree against the firmware's TC elements

class NorlDcbTcNodes : public NorlSchedPortTest {
 protected:
  // The root's children by TEID: (TC number, in use).
  std::map<std::uint32_t, std::pair<int, int>> Tcs() {
    std::map<std::uint32_t, std::pair<int, int>> out;
    for (std::uint8_t i = 0; i < port_->root->num_children; ++i) {
      const NORL_SCHED_NODE* n = port_->root->children[i];
      out[n->info.node_teid] = {n->tc_num, n->in_use};
    }
    return out;
  }
  NORL_STATUS Refresh() { return norl_refresh_port_tc_nodes(port_, answer_, sizeof(answer_), nullptr); }
  std::uint8_t answer_[64] = {};
};

// TC numbers follow the firmware's TC elements; a TC the software tree
// lacks is queried and added; one the firmware dropped is no longer in use.
NORL_MODEL_TEST(NorlDcbTcNodes, NodesFollowTheFirmwareTcs) {
  ASSERT_TRUE(sched().SetTrafficClasses(0, 0x5));
  Load();
  std::array<std::uint32_t, 8> fw = sched().TcTeids(0);
  ASSERT_EQ(Refresh(), NORL_SUCCESS) << Log();
  EXPECT_EQ(Tcs(), (std::map<std::uint32_t, std::pair<int, int>>{{fw[0], {0, 1}}, {fw[2], {2, 1}}}));
  EXPECT_EQ(norl_sched_get_tc_node(port_, 2)->info.node_teid, fw[2]);
  EXPECT_EQ(CommandsOf(0x040E), 1u);
  const SeenCommand& query = dev().Commands().back();
  EXPECT_EQ(norl_desc_get32(&query.desc, 16), port_->root->info.node_teid);

  // TC 1 comes up in the firmware, TC 2 goes away.
  ASSERT_TRUE(sched().SetTrafficClasses(0, 0x3));
  fw = sched().TcTeids(0);
  dev().ClearCommands();
  ASSERT_EQ(Refresh(), NORL_SUCCESS) << Log();
  EXPECT_EQ(CommandsOf(0x0404), 2u);  // the update's query and the node's own
  const auto tcs = Tcs();
  ASSERT_EQ(tcs.size(), 3u);
  EXPECT_EQ(tcs.at(fw[0]), std::make_pair(0, 1));
  EXPECT_EQ(tcs.at(fw[1]).first, 1);
  for (const auto& [teid, state] : tcs) {
    if (teid != fw[0] && teid != fw[1]) EXPECT_EQ(state.second, 0);
  }
  const NORL_SCHED_NODE* added = norl_sched_find_node_in_tree(port_->root, fw[1]);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->info.data.elem_type, NORL_AQC_ELEM_TYPE_TC);
  EXPECT_EQ(added->tx_sched_layer, 1);
}

NORL_MODEL_TEST(NorlDcbTcNodes, RefusalsAndShortBuffers) {
  EXPECT_EQ(Refresh(), NORL_ERR_PARAM);  // no tree yet
  Load();
  EXPECT_EQ(norl_refresh_port_tc_nodes(port_, answer_, 63, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_refresh_port_tc_nodes(port_, nullptr, 64, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(CommandsOf(0x040E), 0u);
  // A TC the tree lacks whose element query fails: the failure comes back
  // and nothing is added.
  ASSERT_TRUE(sched().SetTrafficClasses(0, 0x3));
  Knob fail;
  fail.opcode = 0x0404;
  fail.return_code = 2;
  dev().AddKnob(fail);
  EXPECT_EQ(Refresh(), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(Tcs().size(), 1u);
}

}  // namespace
}  // namespace norl_test
