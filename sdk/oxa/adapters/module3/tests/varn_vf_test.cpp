// The 10G VF operations against the simulated controller: a PF record and a
// VF record share one simulated function; the VF's register access goes
// through varn_translate_vf_register with its own number (as the VF adapter
// module's register operations do), so both sides meet in the model's
// mailbox. The model's PF-driver stand-in answers, refuses or stays silent
// by its knob.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_fake_device.h"
#include "sdk/oxa/adapters/module3/tests/varn_model_device.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_device.h"
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_mbx.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_vf.h"
#include "sim/devices/varn_model.h"

namespace varn_test {
namespace {

// ---- the register map ----

struct MapCase {
  std::uint32_t reg;
  std::uint32_t vf;
  std::uint32_t pf;
};

class VfRegisterMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(VfRegisterMap, MapsToThePfRegisterOfTheVf) {
  const MapCase& c = GetParam();
  EXPECT_EQ(varn_translate_vf_register(c.reg, c.vf), c.pf) << std::hex << c.reg << " vf " << std::dec << c.vf;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VfRegisterMap,
    ::testing::Values(
        // Queue registers: VF 3's queue 2 is PF queue 14; from PF queue 64 on the receive side moves to 0xD000.
        MapCase{0x2028 + 128, 3, 0x6028 + 64 * 14}, MapCase{0x1028, 16, 0xD028}, MapCase{0x1014 + 64 * 3, 15, 0x1014 + 64 * 63},
        MapCase{0x1000 + 64 * 3, 63, 0xD000 + 64 * 191}, MapCase{0x203C + 64 * 3, 63, 0x603C + 64 * 255},
        // Offsets that are no queue register of the VF stay as they are.
        MapCase{0x1234, 5, 0x1234}, MapCase{0x1030, 1, 0x1030}, MapCase{0x2014, 1, 0x2014},
        MapCase{0x1014 + 64 * 4, 1, 0x1014 + 64 * 4},
        // Fixed registers.
        MapCase{0x0000, 7, 0x031C}, MapCase{0x0008, 7, 0x0008}, MapCase{0x0010, 9, 0x42A4},
        MapCase{0x02FC, 63, 0x4CFC}, MapCase{0x0300, 2, 0xEA08}, MapCase{0x1024, 2, 0xD0A0},
        MapCase{0x101C, 1, 0x105C}, MapCase{0x2020, 5, 0x8428}, MapCase{0x2024, 5, 0x842C},
        MapCase{0x010C, 4, 0x0E10},
        // All sixteen mailbox words, and nothing after them.
        MapCase{0x0200, 2, 0x13080}, MapCase{0x023C, 2, 0x130BC}, MapCase{0x0240, 2, 0x0240}));

// ---- a PF and a VF over the model ----

struct Access {
  bool vf;
  bool write;
  std::uint32_t offset;  // after translation
  std::uint32_t value;
};

class PfVfRig;
PfVfRig* g_rig = nullptr;

class PfVfRig {
 public:
  PfVfRig(std::uint16_t pf_id, std::uint16_t vf_id, std::uint32_t vf_number, nlohmann::json knobs)
      : device_(Model(pf_id, knobs)), vf_number_(vf_number) {
    g_rig = this;
    const VARN_OS_SERVICES services = {&Read, &Write, &ReadConfig, &WriteConfig, &Delay};
    varn_set_os_services(&services);
    PrepareRecord(&pf, pf_id);
    (void)varn_init_shared_code(&pf);
    (void)pf.mbx.ops.init_params(&pf);
    PrepareRecord(&vf, vf_id);
    (void)varn_set_mac_type(&vf);
    (void)varn_init_ops_vf(&vf);
    (void)vf.mbx.ops.init_params(&vf);
    log.clear();
  }
  ~PfVfRig() {
    varn_set_os_services(nullptr);
    g_rig = nullptr;
  }

  sim::VarnModel& model() { return device_.model(); }
  const sim::VarnMailbox::VfRecord& served() { return model().mailbox()->vf(vf_number_); }
  // The PF register file as the PF sees it.
  std::uint32_t Pf(std::uint32_t offset) { return device_.Read32(offset); }
  void SetPf(std::uint32_t offset, std::uint32_t value) { device_.Write32(offset, value); }
  std::uint64_t NowUs() { return device_.NowUs(); }
  // The PF's link register shows this value (a link partner the model's own
  // catalogue does not give, e.g. 2.5G or 10M).
  void ShowLinks(std::uint32_t value) {
    sim::RegisterFileModel::Register links;
    links.name = "LINKS";
    links.on_read = [value](std::uint32_t) { return value; };
    model().Define(0, 0x42A4, std::move(links));
  }
  std::size_t Count(bool vf_side, bool write, std::uint32_t offset) const {
    std::size_t n = 0;
    for (const Access& a : log) n += a.vf == vf_side && a.write == write && a.offset == offset;
    return n;
  }

  VARN_HW pf{};
  VARN_HW vf{};
  std::vector<Access> log;

 private:
  static nlohmann::json Model(std::uint16_t id, nlohmann::json knobs) {
    knobs["device_id"] = id;
    return knobs;
  }
  std::uint32_t Translate(VARN_HW* hw, std::uint32_t offset) const {
    return hw == &vf ? varn_translate_vf_register(offset, vf_number_) : offset;
  }
  static std::uint32_t Read(VARN_HW* hw, std::uint32_t offset) {
    const std::uint32_t at = g_rig->Translate(hw, offset);
    g_rig->log.push_back({hw == &g_rig->vf, false, at, 0});
    return g_rig->device_.Read32(at);
  }
  static void Write(VARN_HW* hw, std::uint32_t offset, std::uint32_t value) {
    const std::uint32_t at = g_rig->Translate(hw, offset);
    g_rig->log.push_back({hw == &g_rig->vf, true, at, value});
    g_rig->device_.Write32(at, value);
  }
  static std::uint16_t ReadConfig(VARN_HW*, std::uint32_t offset) { return g_rig->device_.ReadConfig16(offset); }
  static void WriteConfig(VARN_HW*, std::uint32_t offset, std::uint16_t value) {
    g_rig->device_.WriteConfig16(offset, value);
  }
  static void Delay(std::uint32_t microseconds) { g_rig->device_.Delay(microseconds); }

  ModelDevice device_;
  std::uint32_t vf_number_;
};

using Mac = std::array<std::uint8_t, 6>;

Mac AddressOf(const std::uint8_t* bytes) {
  Mac a{};
  std::memcpy(a.data(), bytes, 6);
  return a;
}

TEST(VfOverModel, ResetTakesTheAddressFromThePfAndClearsOnlyItsOwnQueues) {
  PfVfRig rig(VARN_DEV_ID_FRANDLE_SFP, VARN_DEV_ID_FRANDLE_VF, 5,
              {{"mailbox_peer", "answer"}, {"vf_mac", "02 aa bb cc dd 10"}});
  rig.SetPf(0x5090, 1);  // the PF's multicast filter type
  // Leftovers in VF 5's PF queues (20-23), in VF 6's and in PF queues 4-6.
  const std::uint32_t poisoned[] = {0x1014 + 64 * 20, 0x1014 + 64 * 23, 0x6010 + 64 * 21, 0xEA00 + 4 * 5,
                                    0x1014 + 64 * 24, 0x1014 + 64 * 4, 0x1010 + 64 * 6,  0x6010 + 64 * 4};
  for (std::uint32_t reg : poisoned) rig.SetPf(reg, 0xFFFF);

  ASSERT_EQ(varn_reset_hw(&rig.vf), VARN_SUCCESS);
  EXPECT_EQ(AddressOf(rig.vf.mac.permanent_addr), (Mac{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x15}));
  EXPECT_EQ(rig.vf.mac.multicast_hash_select, 1);
  EXPECT_EQ(rig.vf.mbx.poll_count, 2000u);
  ASSERT_EQ(rig.served().requests.size(), 1u);
  EXPECT_EQ(rig.served().requests[0][0], 0x1u);
  EXPECT_TRUE(rig.vf.stopped);
  // The fixed-link VF never writes its reset bit.
  EXPECT_EQ(rig.Count(true, true, 0x0300 + 4 * 5), 0u);

  // The VF's own queues got their defaults ...
  for (std::uint32_t q = 20; q < 24; ++q) {
    EXPECT_EQ(rig.Pf(0x1014 + 64 * q), 0x402u) << q;
    EXPECT_EQ(rig.Pf(0x100C + 64 * q), 0xA200u) << q;
    EXPECT_EQ(rig.Pf(0x600C + 64 * q), 0x2A00u) << q;
    EXPECT_EQ(rig.Pf(0x6010 + 64 * q), 0u) << q;
  }
  EXPECT_EQ(rig.Pf(0xEA00 + 4 * 5), 0u);
  // ... and nobody else's were touched.
  for (std::uint32_t reg : {0x1014u + 64 * 24, 0x1014u + 64 * 4, 0x1010u + 64 * 6, 0x6010u + 64 * 4})
    EXPECT_EQ(rig.Pf(reg), 0xFFFFu) << std::hex << reg;

  ASSERT_EQ(varn_init_hw(&rig.vf), VARN_SUCCESS);
  EXPECT_FALSE(rig.vf.stopped);
  EXPECT_EQ(AddressOf(rig.vf.mac.station_addr), AddressOf(rig.vf.mac.permanent_addr));
}

TEST(VfOverModel, RequestsTheStandInAnswers) {
  PfVfRig rig(VARN_DEV_ID_YARVEL_COPPER, VARN_DEV_ID_YARVEL_VF, 2, {{"mailbox_peer", "answer"}});
  ASSERT_EQ(varn_reset_hw(&rig.vf), VARN_SUCCESS);

  const std::uint8_t mine[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_EQ(varn_set_rar(&rig.vf, 0, mine, 0, 1), VARN_SUCCESS);
  EXPECT_EQ(rig.served().mac, AddressOf(mine));
  // A multicast address is refused: the station address falls back.
  const std::uint8_t group[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
  std::memcpy(rig.vf.mac.station_addr, mine, 6);
  EXPECT_EQ(varn_set_rar(&rig.vf, 0, group, 0, 1), VARN_ERR_MBX);
  EXPECT_EQ(AddressOf(rig.vf.mac.station_addr), AddressOf(rig.vf.mac.permanent_addr));
  EXPECT_EQ(rig.served().mac, AddressOf(mine));

  EXPECT_EQ(rig.vf.mac.ops.set_uc_addr(&rig.vf, 3, mine), VARN_SUCCESS);
  EXPECT_EQ(rig.served().unicast.at(3), AddressOf(mine));
  EXPECT_EQ(rig.vf.mac.ops.set_uc_addr(&rig.vf, 11, mine), VARN_ERR_UC_ADDR_REFUSED);
  EXPECT_EQ(rig.vf.mac.ops.set_uc_addr(&rig.vf, 256, mine), VARN_ERR_PARAM);
  EXPECT_EQ(rig.vf.mac.ops.set_uc_addr(&rig.vf, 0, nullptr), VARN_SUCCESS);
  EXPECT_TRUE(rig.served().unicast.empty());

  EXPECT_EQ(varn_set_vfta(&rig.vf, 100, 0, true, false), VARN_SUCCESS);
  EXPECT_EQ(rig.served().vlans, (std::set<std::uint16_t>{100}));
  EXPECT_EQ(varn_set_vfta(&rig.vf, 100, 0, false, false), VARN_SUCCESS);
  EXPECT_TRUE(rig.served().vlans.empty());
  EXPECT_EQ(varn_set_vfta(&rig.vf, 4096, 0, true, false), 0x40000000);
}

std::uint8_t* NextAddress(VARN_HW*, std::uint8_t** list, std::uint32_t* pool) {
  std::uint8_t* addr = *list;
  *list += 6;
  *pool = 0;
  return addr;
}

TEST(VfOverModel, ThirtyOneMulticastAddressesSendThirtyHashesInSixteenWords) {
  PfVfRig rig(VARN_DEV_ID_MENDO_SFP, VARN_DEV_ID_MENDO_VF, 9, {{"mailbox_peer", "answer"}});
  ASSERT_EQ(varn_reset_hw(&rig.vf), VARN_SUCCESS);
  ASSERT_EQ(rig.vf.mac.multicast_hash_select, 0);
  // Address i ends in 0xFB - i: its hash (filter type 0) is that byte times 16.
  std::vector<std::uint8_t> list;
  for (int i = 0; i < 31; ++i)
    list.insert(list.end(), {0x01, 0x00, 0x5E, 0x00, 0x00, static_cast<std::uint8_t>(0xFB - i)});
  ASSERT_EQ(varn_update_mc_addr_list(&rig.vf, list.data(), 31, NextAddress, true), VARN_SUCCESS);
  const auto& served = rig.served();
  ASSERT_EQ(served.requests.size(), 2u);
  EXPECT_EQ(served.requests[1][0], 0x001E0003u);
  ASSERT_EQ(served.multicast_hashes.size(), 30u);
  for (std::uint32_t i = 0; i < 30; ++i) EXPECT_EQ(served.multicast_hashes[i], 0xFB0u - 0x10u * i) << i;
  // The last two hashes travel in word 15.
  EXPECT_EQ(rig.Count(true, true, 0x13000 + 64 * 9 + 4 * 15), 1u);
}

TEST(VfOverModel, RefusingPfLeavesTheAddressAndKeepsTheLinkDown) {
  PfVfRig rig(VARN_DEV_ID_MENDO_SFP, VARN_DEV_ID_MENDO_VF, 1, {{"mailbox_peer", "nack"}});
  rig.SetPf(0x5090, 3);
  const Mac preset = {0x02, 0, 0, 0, 0, 0x77};
  std::memcpy(rig.vf.mac.permanent_addr, preset.data(), 6);
  ASSERT_EQ(varn_reset_hw(&rig.vf), VARN_SUCCESS);
  EXPECT_EQ(AddressOf(rig.vf.mac.permanent_addr), preset);
  EXPECT_EQ(rig.vf.mac.multicast_hash_select, 3);

  const std::uint8_t other[6] = {0x02, 1, 2, 3, 4, 5};
  std::memcpy(rig.vf.mac.station_addr, other, 6);
  EXPECT_EQ(varn_set_rar(&rig.vf, 0, other, 0, 1), VARN_ERR_MBX);
  EXPECT_EQ(AddressOf(rig.vf.mac.station_addr), preset);
  EXPECT_EQ(rig.vf.mac.ops.set_uc_addr(&rig.vf, 1, other), VARN_ERR_UC_ADDR_REFUSED);
  EXPECT_EQ(varn_set_vfta(&rig.vf, 5, 0, true, false), 0x40000000);

  // Link up, but the PF's last word refuses without clear-to-send.
  rig.ShowLinks(0x70000000);
  std::uint32_t speed = 0;
  bool up = true;
  EXPECT_EQ(varn_check_link(&rig.vf, &speed, &up, false), -1);
  EXPECT_FALSE(up);
}

TEST(VfOverModel, SilentPfFailsTheResetAndAMissingResetIndicationEndsAfter200Checks) {
  PfVfRig rig(VARN_DEV_ID_FRANDLE_SFP, VARN_DEV_ID_FRANDLE_VF, 4, {});
  const std::uint64_t start = rig.NowUs();
  EXPECT_EQ(varn_reset_hw(&rig.vf), VARN_ERR_MBX);
  // 50 ms, 10 ms and two waits of 2000 polls 500 us apart.
  EXPECT_GE(rig.NowUs() - start, 2'000'000u);
  EXPECT_LT(rig.NowUs() - start, 2'100'000u);

  // The power-up indication is used up: nothing signals a reset any more.
  rig.log.clear();
  EXPECT_EQ(varn_reset_hw(&rig.vf), VARN_ERR_RESET_FAILED);
  EXPECT_EQ(rig.Count(true, false, 0x4C00 + 4 * 4), 200u);
  for (const Access& a : rig.log) EXPECT_FALSE(a.write && a.offset >= 0x13000) << std::hex << a.offset;
}

TEST(VfOverModel, FunctionLevelResetReachesTheVfsOwnControlAndThePfSeesIt) {
  PfVfRig rig(VARN_DEV_ID_FRANDLE_SFP, VARN_DEV_ID_FRANDLE_VF, 40, {{"mailbox_peer", "answer"}});
  rig.vf.mac.fixed_link_model = false;
  ASSERT_EQ(varn_reset_hw(&rig.vf), VARN_SUCCESS);
  EXPECT_EQ(rig.Count(true, true, 0x0300 + 4 * 40), 1u);
  // Its packet-split register: cleared by the stop and by the register clear.
  EXPECT_EQ(rig.Count(true, true, 0xEA00 + 4 * 40), 2u);
  // VF 40's event: Frandle's upper register, bit 8; cleared once seen.
  EXPECT_EQ(varn_check_for_rst(&rig.pf, 40), VARN_SUCCESS);
  EXPECT_EQ(rig.Count(false, false, 0x01C0), 1u);
  EXPECT_EQ(rig.Count(false, true, 0x0704), 1u);
  EXPECT_EQ(varn_check_for_rst(&rig.pf, 40), VARN_ERR_MBX);
  EXPECT_EQ(varn_check_for_rst(&rig.pf, 41), VARN_ERR_MBX);
  EXPECT_EQ(rig.pf.mbx.stats.resets, 1u);
}

TEST(VfOverModel, PfAndVfExchangeMessagesThroughTheMailbox) {
  PfVfRig rig(VARN_DEV_ID_FRANDLE_SFP, VARN_DEV_ID_FRANDLE_VF, 17, {});
  std::uint32_t out[3] = {0x0101, 0x0202, 0x0303};
  // A posted write straight after the parameters fails without an access.
  EXPECT_EQ(varn_write_posted_mbx(&rig.pf, out, 3, 17), VARN_ERR_MBX);
  EXPECT_TRUE(rig.log.empty());

  ASSERT_EQ(varn_write_mbx(&rig.pf, out, 3, 17), VARN_SUCCESS);
  EXPECT_EQ(varn_check_for_msg(&rig.vf, 0), VARN_SUCCESS);
  std::uint32_t in[3] = {};
  ASSERT_EQ(varn_read_mbx(&rig.vf, in, 3, 0), VARN_SUCCESS);
  EXPECT_EQ(std::vector<std::uint32_t>(in, in + 3), std::vector<std::uint32_t>(out, out + 3));
  EXPECT_EQ(rig.Pf(0x0714), 1u << 17);
  EXPECT_EQ(varn_check_for_ack(&rig.pf, 17), VARN_SUCCESS);
  EXPECT_EQ(rig.Pf(0x0714), 0u);

  const std::uint32_t back[2] = {0xCAFE, 0xF00D};
  ASSERT_EQ(varn_write_mbx(&rig.vf, back, 2, 0), VARN_SUCCESS);
  // VF 17's message: bit 1 of the second cause register.
  EXPECT_EQ(rig.Pf(0x0714), 1u << 1);
  rig.log.clear();
  EXPECT_EQ(varn_check_for_msg(&rig.pf, 17), VARN_SUCCESS);
  EXPECT_EQ(rig.Count(false, false, 0x0714), 1u);
  EXPECT_EQ(rig.Pf(0x0714), 0u);
  std::uint32_t got[2] = {};
  ASSERT_EQ(varn_read_mbx(&rig.pf, got, 2, 17), VARN_SUCCESS);
  EXPECT_EQ(got[0], 0xCAFEu);
  EXPECT_EQ(got[1], 0xF00Du);
  EXPECT_EQ(varn_check_for_ack(&rig.vf, 0), VARN_SUCCESS);
  EXPECT_EQ(varn_check_for_ack(&rig.vf, 0), VARN_ERR_MBX);

  // While the PF holds VF 17's lock the VF cannot write.
  rig.SetPf(0x4B00 + 4 * 17, 0x8);
  rig.log.clear();
  EXPECT_EQ(varn_write_mbx(&rig.vf, back, 2, 0), VARN_ERR_MBX);
  EXPECT_EQ(rig.Count(true, true, 0x13000 + 64 * 17), 0u);
  rig.SetPf(0x4B00 + 4 * 17, 0);
  EXPECT_EQ(varn_write_mbx(&rig.vf, back, 2, 0), VARN_SUCCESS);
}

struct VfLinkCase {
  std::uint16_t pf_id;
  std::uint16_t vf_id;
  std::uint32_t links;
  bool up;
  std::uint32_t speed;
};

class VfLink : public ::testing::TestWithParam<VfLinkCase> {};

TEST_P(VfLink, SpeedFromTheLinkRegisterOnceThePfClearsTheVf) {
  const VfLinkCase& c = GetParam();
  PfVfRig rig(c.pf_id, c.vf_id, 3, {{"mailbox_peer", "answer"}});
  ASSERT_EQ(varn_reset_hw(&rig.vf), VARN_SUCCESS);
  ASSERT_EQ(varn_set_rar(&rig.vf, 0, rig.vf.mac.permanent_addr, 0, 1), VARN_SUCCESS);
  rig.ShowLinks(c.links);
  std::uint32_t speed = 0xDEAD;
  bool up = !c.up;
  EXPECT_EQ(varn_check_link(&rig.vf, &speed, &up, false), VARN_SUCCESS);
  EXPECT_EQ(up, c.up);
  if (c.up) EXPECT_EQ(speed, c.speed);
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, VfLink,
    ::testing::Values(VfLinkCase{VARN_DEV_ID_FRANDLE_SFP, VARN_DEV_ID_FRANDLE_VF, 0x78000000, true, VARN_LINK_SPEED_10GB},
                      VfLinkCase{VARN_DEV_ID_MENDO_SFP, VARN_DEV_ID_MENDO_VF, 0x78000000, true, VARN_LINK_SPEED_2_5GB},
                      VfLinkCase{VARN_DEV_ID_MENDO_SFP, VARN_DEV_ID_MENDO_VF, 0x70000000, true, VARN_LINK_SPEED_10GB},
                      VfLinkCase{VARN_DEV_ID_YARVEL_COPPER, VARN_DEV_ID_YARVEL_VF, 0x60000000, true, VARN_LINK_SPEED_1GB},
                      VfLinkCase{VARN_DEV_ID_MENDOEM_A_FIXED_LINK, VARN_DEV_ID_MENDOEM_A_VF, 0x58000000, true,
                               VARN_LINK_SPEED_100MB},
                      VfLinkCase{VARN_DEV_ID_MENDO_SFP, VARN_DEV_ID_MENDO_VF, 0x40000000, true, VARN_LINK_SPEED_10MB},
                      VfLinkCase{VARN_DEV_ID_FRANDLE_SFP, VARN_DEV_ID_FRANDLE_VF, 0x40000000, true, 0},
                      VfLinkCase{VARN_DEV_ID_MENDO_SFP, VARN_DEV_ID_MENDO_VF, 0x38000000, false, 0}));

TEST(VfOverModel, VfSeesThePortsLinkPartner) {
  PfVfRig rig(VARN_DEV_ID_YARVEL_COPPER, VARN_DEV_ID_YARVEL_VF, 12,
              {{"mailbox_peer", "answer"}, {"link_partner", {{"up", true}, {"speed", "1G"}}}});
  ASSERT_EQ(varn_reset_hw(&rig.vf), VARN_SUCCESS);
  ASSERT_EQ(varn_set_rar(&rig.vf, 0, rig.vf.mac.permanent_addr, 0, 1), VARN_SUCCESS);
  std::uint32_t speed = 0;
  bool up = false;
  EXPECT_EQ(varn_check_link(&rig.vf, &speed, &up, false), VARN_SUCCESS);
  EXPECT_TRUE(up);
  EXPECT_EQ(speed, VARN_LINK_SPEED_1GB);
  EXPECT_EQ(rig.Count(true, false, 0x42A4), 1u);
}

TEST(VfOverModel, FrandleVfLinkMustHoldFiveRechecks) {
  for (const std::uint16_t vf_id : {VARN_DEV_ID_FRANDLE_VF, VARN_DEV_ID_YARVEL_VF}) {
    const std::uint16_t pf_id = vf_id == VARN_DEV_ID_FRANDLE_VF ? VARN_DEV_ID_FRANDLE_SFP : VARN_DEV_ID_YARVEL_COPPER;
    PfVfRig rig(pf_id, vf_id, 0, {{"mailbox_peer", "answer"}});
    ASSERT_EQ(varn_reset_hw(&rig.vf), VARN_SUCCESS);
    ASSERT_EQ(varn_set_rar(&rig.vf, 0, rig.vf.mac.permanent_addr, 0, 1), VARN_SUCCESS);
    // A link that bounces: up for the first five reads, then down.
    int reads = 0;
    sim::RegisterFileModel::Register links;
    links.name = "LINKS";
    links.on_read = [&reads](std::uint32_t) { return ++reads <= 5 ? 0x70000000u : 0u; };
    rig.model().Define(0, 0x42A4, std::move(links));
    std::uint32_t speed = 0;
    bool up = false;
    EXPECT_EQ(varn_check_link(&rig.vf, &speed, &up, false), VARN_SUCCESS);
    const bool frandle = vf_id == VARN_DEV_ID_FRANDLE_VF;
    EXPECT_EQ(up, !frandle) << vf_id;
    EXPECT_EQ(reads, frandle ? 6 : 1);
  }
}

TEST(VfOverModel, LinkCheckWithoutPollingReportsDown) {
  PfVfRig rig(VARN_DEV_ID_MENDO_SFP, VARN_DEV_ID_MENDO_VF, 3, {{"mailbox_peer", "answer"}});
  ASSERT_EQ(varn_reset_hw(&rig.vf), VARN_SUCCESS);
  rig.ShowLinks(0x70000000);
  std::uint32_t speed = 0;
  bool up = true;
  // The reset's answer does not clear the VF to send: no link yet.
  EXPECT_EQ(varn_check_link(&rig.vf, &speed, &up, false), VARN_SUCCESS);
  EXPECT_FALSE(up);
  // The next answer does.
  ASSERT_EQ(varn_set_rar(&rig.vf, 0, rig.vf.mac.permanent_addr, 0, 1), VARN_SUCCESS);
  rig.vf.mbx.poll_count = 0;
  EXPECT_EQ(varn_check_link(&rig.vf, &speed, &up, false), -1);
  EXPECT_FALSE(up);
  rig.vf.mbx.poll_count = 2000;
  EXPECT_EQ(varn_check_link(&rig.vf, &speed, &up, false), VARN_SUCCESS);
  EXPECT_TRUE(up);
}

TEST(VfOps, InitFillsTheVfSetAndAResetWithoutMailboxFailsSafely) {
  VARN_HW hw;
  PrepareRecord(&hw, VARN_DEV_ID_MENDOEM_X_VF);
  ASSERT_EQ(varn_set_mac_type(&hw), VARN_SUCCESS);
  hw.mac.ops.clear_vfta = &varn_start_hw_vf;  // a slot the VF set empties
  ASSERT_EQ(varn_init_ops_vf(&hw), VARN_SUCCESS);
  EXPECT_EQ(hw.mac.ops.clear_vfta, nullptr);
  EXPECT_EQ(hw.mac.ops.reset_hw, &varn_reset_hw_vf);
  EXPECT_EQ(hw.mac.ops.check_link, &varn_check_link_vf);
  EXPECT_EQ(hw.mac.max_tx_queues, 1u);
  EXPECT_TRUE(hw.mac.fixed_link_model);
  EXPECT_EQ(hw.mbx.ops.init_params, &varn_init_mbx_params_vf);
  EXPECT_EQ(varn_clear_hw_cntrs(&hw), VARN_NOT_IMPLEMENTED);
  // Without the mailbox parameters no reset is ever seen (and nothing crashes).
  FakeDevice device;
  DeviceRoutes routes(&device);
  EXPECT_EQ(varn_reset_hw(&hw), VARN_ERR_RESET_FAILED);
  bool up = true;
  std::uint32_t speed = 0;
  EXPECT_EQ(varn_check_link(&hw, &speed, &up, false), VARN_SUCCESS);
  EXPECT_FALSE(up);
}

// A PF (on a fake device) that shows every indication at once and answers
// with whatever word 0 holds.
class VfFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepareRecord(&hw, VARN_DEV_ID_MENDO_VF);
    ASSERT_EQ(varn_set_mac_type(&hw), VARN_SUCCESS);
    ASSERT_EQ(varn_init_ops_vf(&hw), VARN_SUCCESS);
    ASSERT_EQ(hw.mbx.ops.init_params(&hw), VARN_SUCCESS);
    device.on_read[0x02FC] = [](std::uint32_t& stored) { return stored | 0xB0u; };
    device.on_write[0x02FC] = [](std::uint32_t& stored, std::uint32_t written) { stored = written & 0x4u; };
  }
  FakeDevice device;
  DeviceRoutes routes{&device};
  VARN_HW hw{};
};

TEST_F(VfFakeTest, ResetAnswerThatIsNeitherAcknowledgeNorRefusalIsInvalid) {
  const std::uint8_t before[6] = {0x02, 9, 9, 9, 9, 9};
  std::memcpy(hw.mac.permanent_addr, before, 6);
  hw.mac.multicast_hash_select = 2;
  // The answer overwrites the request in word 0: an acknowledge of another request.
  device.on_write[0x0200] = [](std::uint32_t& stored, std::uint32_t) { stored = 0x80000002u; };
  device.regs[0x0204] = 0x11111111;
  device.regs[0x020C] = 3;
  EXPECT_EQ(varn_reset_hw(&hw), VARN_ERR_INVALID_MAC_ADDR);
  EXPECT_EQ(AddressOf(hw.mac.permanent_addr), AddressOf(before));
  EXPECT_EQ(hw.mac.multicast_hash_select, 2);
  // The same exchange with a plain acknowledge takes the address and word 3.
  device.on_write[0x0200] = [](std::uint32_t& stored, std::uint32_t) { stored = 0x80000001u; };
  EXPECT_EQ(varn_reset_hw(&hw), VARN_SUCCESS);
  EXPECT_EQ(AddressOf(hw.mac.permanent_addr), (Mac{0x11, 0x11, 0x11, 0x11, 0, 0}));
  EXPECT_EQ(hw.mac.multicast_hash_select, 3);
}

TEST_F(VfFakeTest, MulticastListWithoutIteratorIsRefusedBeforeAnyAccess) {
  hw.mbx.poll_count = 10;
  std::uint8_t list[6] = {0x01, 0, 0x5E, 0, 0, 1};
  EXPECT_EQ(varn_update_mc_addr_list(&hw, list, 1, nullptr, false), VARN_ERR_PARAM);
  EXPECT_TRUE(device.writes.empty());
  // An empty list still tells the PF (count 0).
  EXPECT_EQ(varn_update_mc_addr_list(&hw, list, 0, nullptr, false), VARN_SUCCESS);
  EXPECT_EQ(device.regs[0x0200], 0x3u);
}

}  // namespace
}  // namespace varn_test
