// Pause negotiation and programming and the packet-buffer split, driven
// through the SDK against the simulated controller and its link partner.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"

namespace varn_test {
namespace {

constexpr std::uint32_t kMediaFiber = 1, kMediaCopper = 4, kMediaBackplane = 5;
// In the advertisement word, 0x80 is the symmetric pause bit and 0x100 the asymmetric one.
constexpr std::uint32_t kPcsAdvert = 0x4218, kPcsLinkControl = 0x4208;
constexpr std::uint32_t kMflcn = 0x4294;

// The link as LINKS shows it (the link check of the generation is not what
// these tests are about).
VARN_STATUS LinksCheck(VARN_HW* hw, std::uint32_t* speed, bool* up, bool) {
  // Bit 30 says the link is up and bits 28-29 index the speed table: 0x70000000 gives up with
  // index 3, which is 10G, while index 0 gives speed 0.
  const std::uint32_t links = varn_rd32(hw, 0x42A4);
  *up = (links & (1u << 30)) != 0;
  static const std::uint32_t kSpeeds[] = {0, VARN_LINK_SPEED_100MB, VARN_LINK_SPEED_1GB, VARN_LINK_SPEED_10GB};
  *speed = kSpeeds[(links >> 28) & 3];
  return VARN_SUCCESS;
}

// The defaults describe a partner that is up and negotiating, so a test passes the last two
// arguments only to take one of these away.
nlohmann::json Partner(const char* speed, const char* pause, bool autoneg = true, bool up = true) {
  return {{"link_partner", {{"up", up}, {"speed", speed}, {"pause", pause}, {"autoneg", autoneg}}}};
}

// Call this after the rig is built and before any set-up or enable: it replaces the rig's link
// check with the LINKS reader above and gives a non-zero pause time, without which
// `varn_fc_enable` refuses to run. Tests that need another link check or mode change the record
// afterwards.
void Prepare(PortRig& rig, std::uint32_t media, std::uint32_t requested) {
  rig.hw.phy.media_type = media;
  rig.hw.flow_control.autoneg_disabled = false;
  rig.hw.flow_control.requested_mode = requested;
  rig.hw.flow_control.pause_time = 0x680;
  rig.hw.mac.ops.check_link = LinksCheck;
}

// ---- resolution ----

struct Resolution {
  std::uint32_t local, partner, requested, mode;
};

// The same two bits serve both sides here. Symmetric on both sides gives full pause if full was
// requested, otherwise receive only. With asymmetric on both sides, the one that also has
// symmetric is the one that receives. Every other pair listed gives none, such as S against A.
TEST(VarnNegotiateFc, ResolvesFromBothAdvertisements) {
  constexpr std::uint32_t S = 0x80, A = 0x100;
  const Resolution cases[] = {
      {S | A, A, VARN_FC_FULL, VARN_FC_RX_PAUSE},      // partner asymmetric only: we receive pause
      {A, S | A, VARN_FC_TX_PAUSE, VARN_FC_TX_PAUSE},  // we only send pause
      {S | A, S, VARN_FC_TX_PAUSE, VARN_FC_RX_PAUSE},  // both symmetric, full not asked for
      {S, S | A, VARN_FC_FULL, VARN_FC_FULL},
      {S, A, VARN_FC_FULL, VARN_FC_NONE},
      {A, A, VARN_FC_FULL, VARN_FC_NONE},
      {A, S, VARN_FC_FULL, VARN_FC_NONE},
  };
  for (const Resolution& c : cases) {
    VARN_HW hw{};
    hw.flow_control.requested_mode = c.requested;
    // 99 is no valid mode, so a call that returned success without storing a result would show.
    hw.flow_control.current_mode = 99;
    EXPECT_EQ(varn_negotiate_fc(&hw, c.local, c.partner, S, A, S, A), VARN_SUCCESS);
    EXPECT_EQ(hw.flow_control.current_mode, c.mode) << std::hex << c.local << " " << c.partner;
  }
  // An empty advertisement on either side is an error, not a result of "none", and it must leave
  // the mode alone; the 7 set beforehand proves that.
  VARN_HW hw{};
  hw.flow_control.current_mode = 7;
  EXPECT_EQ(varn_negotiate_fc(&hw, 0, S, S, A, S, A), VARN_ERR_FC_NOT_NEGOTIATED);
  EXPECT_EQ(varn_negotiate_fc(&hw, S, 0, S, A, S, A), VARN_ERR_FC_NOT_NEGOTIATED);
  EXPECT_EQ(hw.flow_control.current_mode, 7u);
}

// `requested` is the input and `mode` the expected outcome. Where `negotiated` is false, the port
// runs the requested mode, so `mode` repeats the request in those rows.
struct EndToEnd {
  const char* name;
  std::uint16_t device;
  std::uint32_t media;
  const char* speed;
  const char* pause;
  bool autoneg;
  std::uint32_t requested;
  bool negotiated;
  std::uint32_t mode;
};

class VarnFcOnTheLink : public ::testing::TestWithParam<EndToEnd> {};

// Set-up has to come first because it writes the advertisement that the negotiation inside
// `varn_fc_enable` then compares with the partner's. Running enable alone would negotiate with
// whatever the registers held before.
TEST_P(VarnFcOnTheLink, SetUpAndEnableRunThePortAsNegotiated) {
  const EndToEnd& c = GetParam();
  PortRig rig(c.device, Partner(c.speed, c.pause, c.autoneg));
  Prepare(rig, c.media, c.requested);
  ASSERT_EQ(varn_setup_fc(&rig.hw), VARN_SUCCESS);
  ASSERT_EQ(varn_fc_enable(&rig.hw), VARN_SUCCESS);
  EXPECT_EQ(rig.hw.flow_control.negotiated, c.negotiated);
  EXPECT_EQ(rig.hw.flow_control.current_mode, c.mode);
  // Mode bit 0 is receive pause and bit 1 is transmit pause, so full pause sets both. The
  // simulated controller's own view is checked here, not just the driver's record.
  EXPECT_EQ(rig.tables().ReceivePauseOn(), (c.mode & 1) != 0);
  EXPECT_EQ(rig.tables().TransmitPauseOn(), (c.mode & 2) != 0);
}

// "BackplanePartnerNone" differs from a negotiated "none": the empty partner advertisement makes
// the negotiation fail, so the port keeps full pause as requested. "FiberAt10GKeepsTheRequest"
// ends the same way because fiber negotiates pause at 1G only, whatever the partner advertises.
INSTANTIATE_TEST_SUITE_P(
    Cases, VarnFcOnTheLink,
    ::testing::Values(
        EndToEnd{"BackplaneFullBoth", VARN_DEV_ID_FRANDLE_BACKPLANE_KR, kMediaBackplane, "10G", "both", true,
                 VARN_FC_DEFAULT, true, VARN_FC_FULL},
        EndToEnd{"BackplanePartnerAsym", VARN_DEV_ID_FRANDLE_BACKPLANE_KR, kMediaBackplane, "10G", "asymmetric", true,
                 VARN_FC_FULL, true, VARN_FC_RX_PAUSE},
        EndToEnd{"BackplaneTxOnly", VARN_DEV_ID_FRANDLE_BACKPLANE_KR, kMediaBackplane, "10G", "both", true,
                 VARN_FC_TX_PAUSE, true, VARN_FC_TX_PAUSE},
        EndToEnd{"BackplanePartnerNone", VARN_DEV_ID_FRANDLE_BACKPLANE_KR, kMediaBackplane, "10G", "none", true,
                 VARN_FC_FULL, false, VARN_FC_FULL},
        EndToEnd{"BackplanePartnerNotNegotiating", VARN_DEV_ID_FRANDLE_BACKPLANE_KR, kMediaBackplane, "10G", "symmetric",
                 false, VARN_FC_RX_PAUSE, false, VARN_FC_RX_PAUSE},
        EndToEnd{"FiberAt1G", VARN_DEV_ID_FRANDLE_SFP, kMediaFiber, "1G", "asymmetric", true, VARN_FC_FULL, true,
                 VARN_FC_RX_PAUSE},
        EndToEnd{"FiberAt10GKeepsTheRequest", VARN_DEV_ID_FRANDLE_SFP, kMediaFiber, "10G", "asymmetric", true,
                 VARN_FC_FULL, false, VARN_FC_FULL},
        EndToEnd{"NoPauseRequested", VARN_DEV_ID_FRANDLE_SFP, kMediaFiber, "1G", "both", true, VARN_FC_NONE, false,
                 VARN_FC_NONE}),
    [](const ::testing::TestParamInfo<EndToEnd>& info) { return std::string(info.param.name); });

TEST(VarnFcAutoneg, LinkDownOrDisabledFallsBackToTheRequest) {
  PortRig rig(VARN_DEV_ID_FRANDLE_BACKPLANE_KR, Partner("10G", "asymmetric", true, false));
  Prepare(rig, kMediaBackplane, VARN_FC_FULL);
  ASSERT_EQ(varn_setup_fc(&rig.hw), VARN_SUCCESS);
  // The record is given the opposite of the expected outcome, so the fallback must really rewrite
  // both fields.
  rig.hw.flow_control.current_mode = VARN_FC_NONE;
  rig.hw.flow_control.negotiated = true;
  varn_fc_autoneg(&rig.hw);
  EXPECT_FALSE(rig.hw.flow_control.negotiated);
  EXPECT_EQ(rig.hw.flow_control.current_mode, VARN_FC_FULL);
  // Up now, but negotiation turned off by the caller.
  rig.tables().SetLinkPartner({true, 3, false, true, true, false});
  rig.hw.flow_control.autoneg_disabled = true;
  varn_fc_autoneg(&rig.hw);
  EXPECT_FALSE(rig.hw.flow_control.negotiated);
  EXPECT_EQ(rig.hw.flow_control.current_mode, VARN_FC_FULL);
  // Only the caller's switch changes here. The same link now resolves: both bits advertised
  // locally against asymmetric alone from the partner gives receive pause.
  rig.hw.flow_control.autoneg_disabled = false;
  varn_fc_autoneg(&rig.hw);
  EXPECT_TRUE(rig.hw.flow_control.negotiated);
  EXPECT_EQ(rig.hw.flow_control.current_mode, VARN_FC_RX_PAUSE);
}

// The last value given to `SetLinkPartner` is the PCS time-out. With it set, a partner that
// advertises both bits still does not count as negotiated; clearing it is enough for the next call
// to succeed.
TEST(VarnFcAutoneg, FiberPcsTimeOutIsNotANegotiation) {
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP, Partner("1G", "both"));
  Prepare(rig, kMediaFiber, VARN_FC_TX_PAUSE);
  ASSERT_EQ(varn_setup_fc(&rig.hw), VARN_SUCCESS);
  rig.tables().SetLinkPartner({true, 2, true, true, true, true});
  varn_fc_autoneg(&rig.hw);
  EXPECT_FALSE(rig.hw.flow_control.negotiated);
  rig.tables().SetLinkPartner({true, 2, true, true, true, false});
  varn_fc_autoneg(&rig.hw);
  EXPECT_TRUE(rig.hw.flow_control.negotiated);
  EXPECT_EQ(rig.hw.flow_control.current_mode, VARN_FC_TX_PAUSE);
  // A completed 1G PCS negotiation counts only while the link runs at 1G.
  rig.hw.mac.ops.check_link = [](VARN_HW*, std::uint32_t* speed, bool* up, bool) {
    *speed = VARN_LINK_SPEED_10GB;
    *up = true;
    return VARN_SUCCESS;
  };
  // Set-up is not run again, so the advertisement still holds the asymmetric bit alone. Had the
  // negotiation counted, the mode would be transmit pause; full pause can therefore only come from
  // the fallback to the request.
  rig.hw.flow_control.requested_mode = VARN_FC_FULL;
  varn_fc_autoneg(&rig.hw);
  EXPECT_FALSE(rig.hw.flow_control.negotiated);
  EXPECT_EQ(rig.hw.flow_control.current_mode, VARN_FC_FULL);
}

// The answer depends on media type first. Fiber qualifies at 1G and also while the link is down,
// when the speed does not rule it out; the device can still exclude it. Copper and backplane go by
// device ID, whatever the speed, and a media type of 0 is refused.
TEST(VarnFcAutoneg, WhichPortsNegotiatePause) {
  struct Case {
    std::uint16_t device;
    std::uint32_t media;
    const char* speed;
    bool up;
    bool supported;
  };
  const Case cases[] = {
      {VARN_DEV_ID_FRANDLE_SFP, kMediaFiber, "1G", true, true},
      {VARN_DEV_ID_FRANDLE_SFP, kMediaFiber, "10G", true, false},
      {VARN_DEV_ID_FRANDLE_SFP, kMediaFiber, "10G", false, true},
      {VARN_DEV_ID_MENDOEM_A_SFP, kMediaFiber, "1G", true, false},
      {VARN_DEV_ID_FRANDLE_COPPER, kMediaCopper, "10G", true, true},
      {VARN_DEV_ID_FRANDLE_SFP, kMediaCopper, "10G", true, false},
      {VARN_DEV_ID_FRANDLE_BACKPLANE_KR, kMediaBackplane, "10G", true, true},
      {VARN_DEV_ID_MENDOEM_X_BACKPLANE_NO_FC_AN, kMediaBackplane, "10G", true, false},
      {VARN_DEV_ID_FRANDLE_SFP, 0, "10G", true, false},
  };
  for (const Case& c : cases) {
    PortRig rig(c.device, Partner(c.speed, "both", true, c.up));
    Prepare(rig, c.media, VARN_FC_FULL);
    EXPECT_EQ(varn_device_supports_autoneg_fc(&rig.hw), c.supported) << std::hex << c.device << " " << c.media;
  }
}

// Auto-negotiation registers of a copper PHY (MDIO device 7), as the PHY's
// register slots reach them.
struct CopperPhy {
  // These values are static and so outlive each rig; every case has to set all three again before
  // set-up, or it would see the previous case's advertisement and write count.
  static inline std::uint16_t advert = 0;
  static inline std::uint16_t partner = 0;
  static inline int writes = 0;
  static VARN_STATUS Read(VARN_HW*, std::uint32_t reg, std::uint32_t device, std::uint16_t* value) {
    // Failing for other MDIO devices makes an access to the wrong device visible as an error.
    // Register 0x10 is the own advertisement and 0x13 the partner's; other registers read as zero.
    if (device != 7) return VARN_ERR_PHY;
    *value = reg == 0x10 ? advert : reg == 0x13 ? partner : 0;
    return VARN_SUCCESS;
  }
  static VARN_STATUS Write(VARN_HW*, std::uint32_t reg, std::uint32_t device, std::uint16_t value) {
    // Only the own advertisement can be written, so a stray write fails instead of being counted.
    if (device != 7 || reg != 0x10) return VARN_ERR_PHY;
    advert = value;
    ++writes;
    return VARN_SUCCESS;
  }
};

TEST(VarnFcCopper, ThePhyAdvertisesAndResolvesPause) {
  struct Case {
    std::uint16_t device;
    std::uint32_t requested;
    std::uint16_t partner;
    std::uint16_t advert;  // after set-up
    bool negotiated;
    std::uint32_t mode;
  };
  // Bit 0x400 is symmetric and 0x800 asymmetric pause. From the starting 0x0401, a transmit-only
  // request drops the stale 0x400 and adds 0x800, giving 0x0801, while bit 0 survives. Requesting
  // none leaves 0x0001 and still counts as negotiated, unlike the fiber case without pause above.
  const Case cases[] = {
      {VARN_DEV_ID_FRANDLE_COPPER, VARN_FC_FULL, 0x800, 0x0C01, true, VARN_FC_RX_PAUSE},
      {VARN_DEV_ID_FRANDLE_COPPER, VARN_FC_TX_PAUSE, 0xC00, 0x0801, true, VARN_FC_TX_PAUSE},
      {VARN_DEV_ID_FRANDLE_COPPER, VARN_FC_NONE, 0xC00, 0x0001, true, VARN_FC_NONE},
      // A copper port outside the negotiating set keeps its PHY and the request.
      {VARN_DEV_ID_FRANDLE_SFP, VARN_FC_FULL, 0x800, 0x0401, false, VARN_FC_FULL},
  };
  for (const Case& c : cases) {
    PortRig rig(c.device, Partner("10G", "both"));
    Prepare(rig, kMediaCopper, c.requested);
    rig.hw.phy.ops.read_reg = CopperPhy::Read;
    rig.hw.phy.ops.write_reg = CopperPhy::Write;
    CopperPhy::advert = 0x0401;  // a stale symmetric bit and another one
    CopperPhy::partner = c.partner;
    CopperPhy::writes = 0;
    ASSERT_EQ(varn_setup_fc(&rig.hw), VARN_SUCCESS);
    EXPECT_EQ(CopperPhy::advert, c.advert) << std::hex << c.device << " " << c.requested;
    // An expected value equal to the starting 0x0401 marks the port whose PHY must not be written
    // at all, not even with an unchanged value.
    EXPECT_EQ(CopperPhy::writes, c.advert != 0x0401 ? 1 : 0);
    varn_fc_autoneg(&rig.hw);
    EXPECT_EQ(rig.hw.flow_control.negotiated, c.negotiated) << c.requested;
    EXPECT_EQ(rig.hw.flow_control.current_mode, c.mode) << c.requested;
  }
}

// ---- advertisement ----

TEST(VarnSetupFc, AdvertisesThePauseBitsOfTheRequestedMode) {
  struct Case {
    std::uint32_t requested;
    std::uint32_t pcs_bits;    // bits 7-8
    std::uint32_t autoc_bits;  // bits 28-29
  };
  // Receive-only advertises the same bits as full pause, since the two bits have no way to say
  // "receive only". The resolution step separates them later: with both sides symmetric, a request
  // other than full becomes receive pause.
  const Case cases[] = {{VARN_FC_NONE, 0, 0},
                        {VARN_FC_RX_PAUSE, 0x180, 0x30000000},
                        {VARN_FC_TX_PAUSE, 0x100, 0x20000000},
                        {VARN_FC_FULL, 0x180, 0x30000000},
                        {VARN_FC_DEFAULT, 0x180, 0x30000000}};
  for (const Case& c : cases) {
    PortRig rig(VARN_DEV_ID_FRANDLE_BACKPLANE_KR);
    Prepare(rig, kMediaBackplane, c.requested);
    rig.Wr(kPcsAdvert, 0x20 | 0x80);  // another bit and a stale pause bit
    // Bit 28 is a stale pause bit and bit 0 an unrelated one. A transmit-only request must clear
    // the first, set bit 29 and keep the second: 0x20001001 with the restart bit.
    rig.Wr(kAutoc, 0x10000001u);
    // Dropping the log of the preparing writes leaves only those of set-up, which the count of
    // three below relies on.
    rig.Forget();
    ASSERT_EQ(varn_setup_fc(&rig.hw), VARN_SUCCESS);
    EXPECT_EQ(rig.Rd(kPcsAdvert), 0x20u | c.pcs_bits) << c.requested;
    EXPECT_EQ(rig.Rd(kAutoc), 0x1u | 0x1000u | c.autoc_bits) << c.requested;
    // Frandle's own write restarts the pipeline: the value, the restart with
    // the link mode's top bit flipped, the value again with the restart bit.
    const std::vector<std::uint32_t> writes = rig.WritesTo(kAutoc);
    ASSERT_EQ(writes.size(), 3u);
    // The restart bit is ORed in on both sides because the first write may come with or without
    // it. For full pause the next two must be exactly 0x30009001 and 0x30001001.
    EXPECT_EQ(writes[0] | 0x1000u, 0x1u | 0x1000u | c.autoc_bits);
    EXPECT_EQ(writes[1], (0x1u | 0x1000u | c.autoc_bits) ^ 0x8000u);
    EXPECT_EQ(writes[2], 0x1u | 0x1000u | c.autoc_bits);
    // The default is resolved into the record itself, so later steps see full pause as the
    // request.
    if (c.requested == VARN_FC_DEFAULT) EXPECT_EQ(rig.hw.flow_control.requested_mode, VARN_FC_FULL);
  }
}

TEST(VarnSetupFc, StrictModeRefusesReceiveOnlyAndClearsThePcsBit) {
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP);
  Prepare(rig, kMediaFiber, VARN_FC_RX_PAUSE);
  rig.hw.flow_control.strict_ieee = true;
  rig.Wr(kPcsLinkControl, 0x40000u | 0x1u);
  rig.Forget();
  EXPECT_EQ(varn_setup_fc(&rig.hw), VARN_ERR_INVALID_LINK_SETTINGS);
  rig.hw.flow_control.requested_mode = 9;
  EXPECT_EQ(varn_setup_fc(&rig.hw), VARN_ERR_CONFIG);
  // Both refusals, receive-only under strict rules and the unknown mode 9, must come before the
  // first register write, so a failed set-up leaves the port as it was.
  EXPECT_EQ(rig.WriteCount(), 0u);
  rig.hw.flow_control.requested_mode = VARN_FC_FULL;
  ASSERT_EQ(varn_setup_fc(&rig.hw), VARN_SUCCESS);
  EXPECT_EQ(rig.Rd(kPcsLinkControl), 0x1u);
  // Without strict mode, bit 0x40000 is left as found. The strict run above clears just that bit
  // and keeps bit 0.
  rig.hw.flow_control.strict_ieee = false;
  rig.Wr(kPcsLinkControl, 0x40000u);
  ASSERT_EQ(varn_setup_fc(&rig.hw), VARN_SUCCESS);
  EXPECT_EQ(rig.Rd(kPcsLinkControl), 0x40000u);
}

// ---- enable: registers ----

class VarnFcEnable : public ::testing::Test {
 protected:
  // `rig` must stay declared before `fc`, which refers into it; both exist by the time this body
  // runs. Fiber at 10G does not negotiate pause, so in these tests the requested mode is the one
  // that takes effect.
  VarnFcEnable() { Prepare(rig, kMediaFiber, VARN_FC_FULL); }
  PortRig rig{VARN_DEV_ID_FRANDLE_SFP, Partner("10G", "both")};
  VARN_FC_INFO& fc = rig.hw.flow_control;
};

TEST_F(VarnFcEnable, PauseTimeFillsBothHalvesOfEveryTimerWord) {
  ASSERT_EQ(varn_fc_enable(&rig.hw), VARN_SUCCESS);
  // Each word serves two classes, so four words cover all eight: 0x680 in both halves is
  // 0x06800680. The refresh value checked next is half the pause time, 0x340.
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(rig.Rd(0x3200 + 4 * i), 0x06800680u) << i;
  EXPECT_EQ(rig.Rd(0x32A0), 0x340u);
  for (std::uint32_t tc = 0; tc < 8; ++tc) EXPECT_EQ(rig.tables().PauseTime(tc), 0x680u);
  EXPECT_NE(rig.Rd(kMflcn) & 0x2u, 0u);
}

TEST_F(VarnFcEnable, BadSettingsFailBeforeAnyWrite) {
  fc.pause_time = 0;
  EXPECT_EQ(varn_fc_enable(&rig.hw), VARN_ERR_INVALID_LINK_SETTINGS);
  fc.pause_time = 0x680;
  struct Marks {
    std::uint32_t low, high;
  };
  // With transmit pause, a class that has a high mark needs a low mark that is non-zero and below
  // it. The rows try a zero, an equal and a larger low mark.
  for (const Marks m : {Marks{0, 100}, Marks{100, 100}, Marks{120, 100}}) {
    fc.low_water[6] = m.low;
    fc.high_water[6] = m.high;
    EXPECT_EQ(varn_fc_enable(&rig.hw), VARN_ERR_INVALID_LINK_SETTINGS) << m.low;
  }
  // Nothing negotiated yet: the requested transmit pause is what the marks
  // must suit, since a failed negotiation runs the port as requested.
  fc.current_mode = VARN_FC_NONE;
  EXPECT_EQ(varn_fc_enable(&rig.hw), VARN_ERR_INVALID_LINK_SETTINGS);
  EXPECT_EQ(rig.WriteCount(), 0u);
  // The last marks, 120 over 100, are still in place. They are accepted now because water marks
  // matter only when the port may send pause.
  fc.requested_mode = VARN_FC_RX_PAUSE;
  EXPECT_EQ(varn_fc_enable(&rig.hw), VARN_SUCCESS);
}

TEST_F(VarnFcEnable, TransmitPauseProgramsTheWaterMarksOfItsClasses) {
  fc.low_water[0] = 100;
  fc.high_water[0] = 140;
  fc.low_water[3] = 20;
  fc.high_water[3] = 30;
  // The buffers must be split before enabling, because a class without water marks takes its
  // threshold from its buffer size: 128 KB less 24576 bytes is 106496 for class 1. Marks are in
  // KB, hence the shift by 10, and bit 31 turns the threshold on.
  varn_set_rx_packet_buffers_generic(&rig.hw, 4, 0, VARN_PBA_EQUAL);
  ASSERT_EQ(varn_fc_enable(&rig.hw), VARN_SUCCESS);
  ASSERT_EQ(fc.current_mode, VARN_FC_FULL);
  EXPECT_EQ(rig.Rd(0x3220), (100u << 10) | 0x80000000u);
  EXPECT_EQ(rig.Rd(0x3260), (140u << 10) | 0x80000000u);
  const sim::VarnTables::Thresholds t3 = rig.tables().ReceiveThresholds(3);
  EXPECT_TRUE(t3.xoff_enabled);
  EXPECT_EQ(t3.low_bytes, 20u * 1024);
  EXPECT_EQ(t3.high_bytes, 30u * 1024);
  // A class without water marks: no low mark, the high one at the buffer's
  // end less the headroom; a class without a buffer gets no threshold.
  EXPECT_EQ(rig.Rd(0x3220 + 4), 0u);
  EXPECT_EQ(rig.Rd(0x3260 + 4), 128u * 1024 - 24576);
  EXPECT_EQ(rig.Rd(0x3260 + 4 * 5), 0u);
  EXPECT_FALSE(rig.tables().ReceiveThresholds(5).xoff_enabled);
}

TEST_F(VarnFcEnable, WithoutTransmitPauseNoClassSendsXoff) {
  fc.requested_mode = VARN_FC_RX_PAUSE;
  fc.low_water[0] = 100;
  fc.high_water[0] = 140;
  varn_set_rx_packet_buffers_generic(&rig.hw, 1, 0, VARN_PBA_EQUAL);
  ASSERT_EQ(varn_fc_enable(&rig.hw), VARN_SUCCESS);
  EXPECT_TRUE(rig.tables().ReceivePauseOn());
  EXPECT_FALSE(rig.tables().TransmitPauseOn());
  // The marks of class 0 are ignored here. Its high threshold is the whole 512 KB buffer less the
  // headroom, 499712 bytes, without the enable bit.
  EXPECT_EQ(rig.Rd(0x3220), 0u);
  EXPECT_EQ(rig.Rd(0x3260), 512u * 1024 - 24576);
}

// ---- packet buffers ----

TEST(VarnPacketBuffers, WeightedAndEqualSplits) {
  struct Case {
    std::int32_t count;
    std::uint32_t headroom;
    std::int32_t strategy;
    std::uint32_t rx_kb[8];
    std::uint32_t tx_kb;  // each used class
    std::uint32_t used;
  };
  // Headroom comes off 512 KB first. The weighted split gives the first half of the classes,
  // rounded down, 5/4 of an equal share and divides the rest evenly: 3 classes with 32 KB headroom
  // leave 480, so 200, then 280 / 2 = 140 each. A count of 0 acts as 1 and 12 as 8; headroom above
  // 512 leaves no receive space.
  const Case cases[] = {
      {8, 0, VARN_PBA_WEIGHTED, {80, 80, 80, 80, 48, 48, 48, 48}, 20, 8},
      {4, 0, VARN_PBA_EQUAL, {128, 128, 128, 128}, 40, 4},
      {3, 32, VARN_PBA_WEIGHTED, {200, 140, 140}, 53, 3},
      {1, 12, VARN_PBA_WEIGHTED, {500}, 160, 1},
      {0, 0, VARN_PBA_EQUAL, {512}, 160, 1},
      {12, 0, VARN_PBA_EQUAL, {64, 64, 64, 64, 64, 64, 64, 64}, 20, 8},
      {2, 600, VARN_PBA_EQUAL, {0, 0}, 80, 2},
  };
  for (const Case& c : cases) {
    PortRig rig(VARN_DEV_ID_FRANDLE_SFP);
    // Filling all eight size registers first shows that unused classes are really cleared and not
    // just still zero.
    for (std::uint32_t i = 0; i < 8; ++i) rig.Wr(0x3C00 + 4 * i, 0xDEAD);
    rig.Forget();
    rig.hw.mac.ops.setup_rx_packet_buffers(&rig.hw, c.count, c.headroom, c.strategy);
    for (std::uint32_t i = 0; i < 8; ++i) {
      EXPECT_EQ(rig.tables().ReceiveBufferBytes(i), c.rx_kb[i] << 10) << c.count << " class " << i;
      // The transmit side always shares 160 KB equally, whatever the strategy or headroom. Three
      // classes get 54613 bytes each, which is 53 KB rounded down, and so a threshold of 43.
      const std::uint32_t tx = i < c.used ? 0x28000u / c.used : 0u;
      EXPECT_EQ(rig.tables().TransmitBufferBytes(i), tx) << c.count << " class " << i;
      EXPECT_EQ(rig.tables().TransmitThresholdKb(i), i < c.used ? tx / 1024 - 10 : 0u);
      if (i < c.used) EXPECT_EQ(tx / 1024, c.tx_kb);
    }
    // Nothing beyond the eight classes is touched.
    for (const auto& [offset, value] : rig.device().writes) {
      // Each window is eight 32-bit registers: receive sizes, transmit sizes and transmit
      // thresholds.
      const bool rx = offset >= 0x3C00 && offset < 0x3C20;
      const bool txs = offset >= 0xCC00 && offset < 0xCC20;
      const bool thr = offset >= 0x4950 && offset < 0x4970;
      EXPECT_TRUE(rx || txs || thr) << std::hex << offset;
    }
  }
}

TEST(VarnPacketBuffers, AnUnknownStrategyWritesOnlyTheTransmitSide) {
  PortRig rig(VARN_DEV_ID_YARVEL_SFP);
  rig.Wr(0x3C00, 0xABCD);
  // Strategy 7 matches neither split, so class 0 keeps the 0xABCD written above, while two
  // transmit classes still get 0x28000 / 2 = 0x14000 each.
  rig.hw.mac.ops.setup_rx_packet_buffers(&rig.hw, 2, 0, 7);
  EXPECT_EQ(rig.tables().ReceiveBufferBytes(0), 0xABCDu);
  EXPECT_EQ(rig.tables().TransmitBufferBytes(1), 0x14000u);
  EXPECT_EQ(rig.tables().ReceiveBufferBytes(2), 0u);
}

}  // namespace
}  // namespace varn_test
