/*
 * Drives the adapter layer against a fresh BoardRig in each test that needs a board, then compares
 * status codes with what the adapter record, the model's registers, its list of indirect accesses
 * and the debug log show. Opening a port causes accesses of its own, so tests that compare
 * indirect accesses clear the model's list after Open and just before the call under test. Some
 * tests call the module's inner functions directly to reach argument and id checks behind the
 * public entry points.
 */
#include <algorithm>
// The module-4 family's spine on a simulated two-port board: the probe, the
// open, register access through the window and the indirect windows, the
// blank-NVM rule and the reset's hardware initialisation.
#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module4/dunmo_device_ids.h"
#include "sdk/oxa/adapters/module4/dunmo_i.h"
#include "sdk/oxa/adapters/module4/module4.h"
#include "sdk/oxa/adapters/module4/tests/dunmo_module_rig.h"
#include "sdk/oxa/src/module4_vendor_id.h"
#include "sdk/oxa/src/oxa_vendor_id.h"

namespace {

using dunmo_test::BoardRig;
using dunmo_test::Writes;

TEST(DunmoProbe, OnlyTheFamilyVendorWithOneOfItsTwoDeviceIds) {
  struct Case {
    std::uint16_t vendor;
    std::uint16_t device;
    bool supported;
  };
  // The third row has the right vendor with a wrong device and the fourth the reverse, so a probe
  // that looked at one id alone would fail a row.
  const Case cases[] = {
      {OXA_MODULE4_VENDOR_ID, DUNMO_DEV_ID_DUAL_PORT, true},
      {OXA_MODULE4_VENDOR_ID, DUNMO_DEV_ID_DUAL_PORT_B, true},
      {OXA_MODULE4_VENDOR_ID, 0x4402, false},
      {OXA_MAKER_VENDOR_ID, DUNMO_DEV_ID_DUAL_PORT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.device);
    // Subsystem ids and revision are not looked at.
    OXA_PCI_IDS ids{c.vendor, c.device, 0x1234, 0x5678, 0x42};
    EXPECT_EQ(_OxaModule4IsDeviceIdSupported(&ids), c.supported ? TRUE : FALSE);
    // The MAC type doubles as a support answer: 0x40001 for both device ids, 0 for a pair that is
    // not supported.
    EXPECT_EQ(_OxaDunmoGetMacTypeFromIds(&ids), c.supported ? 0x40001u : 0u);
  }
  EXPECT_FALSE(_OxaDunmoIsDeviceSupported(nullptr));
}

TEST(DunmoOpen, BothPortsOpenWithTheirPortNumberAndModuleFour) {
  BoardRig rig;
  for (int port = 0; port < 2; ++port) {
    SCOPED_TRACE(port);
    EXPECT_TRUE(_OxaModule4IsLocationSupported(&rig.location(port)));
    ASSERT_EQ(rig.Open(port), 0u);
    const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(rig.handle(port));
    ASSERT_NE(dunmo, nullptr);
    EXPECT_EQ(dunmo->PortNumber, port);
    EXPECT_EQ(rig.record(port)->MacType, 0x40001u);
    EXPECT_EQ(rig.record(port)->SecondWindowAddress, 0u);
    EXPECT_EQ(rig.record(port)->MaximumFrameSize, 2048u);
    // Masked because the record holds other flags as well; only the transmit/receive part matters
    // here.
    EXPECT_EQ(rig.record(port)->InitFlags & DUNMO_INIT_TX_RX, DUNMO_INIT_TX_RX);
    EXPECT_EQ(dunmo->TxQueueCount, 1u);
    EXPECT_EQ(dunmo->RxQueueCount, 1u);
    const OXA_LINK_SETTINGS& link = rig.record(port)->CachedLinkSettings;
    EXPECT_EQ(link.Size, 36u);
    EXPECT_EQ(link.AutoNegotiation, 1u);
    EXPECT_EQ(link.ForcedSpeedDuplex, 0xFFFFu);
    EXPECT_EQ(link.LoopbackMode, 0u);
  }
  const std::string log = rig.Log();
  EXPECT_NE(log.find("Entering _OxaDunmoInitializeAdapter"), std::string::npos);
  EXPECT_NE(log.find("Queue Counts: Tx = 1, Rx = 1"), std::string::npos);
  EXPECT_TRUE(rig.model(0).stray_accesses().empty());
  EXPECT_TRUE(rig.model(1).stray_accesses().empty());
}

TEST(DunmoOpen, ARecordWithAnotherDeviceIdIsRefused) {
  BoardRig rig;
  // A normal open comes first because the test needs a live adapter record whose device id it can
  // then change.
  ASSERT_EQ(rig.Open(0), 0u);
  // The family's open looks at the ids in the adapter record.
  rig.record(0)->DeviceId = 0x4402;
  OXA_ADAPTER_HANDLE handle = rig.handle(0);
  EXPECT_EQ(_OxaDunmoInitializeAdapter(&rig.location(0), &rig.info(0), &handle, dunmo_test::kAllFlags), 0xC86A2002u);
  // The record still carries the refused id, yet the answer is 1 and not 0xC86A2002, so the null
  // info argument is caught before the ids are looked at.
  EXPECT_EQ(_OxaDunmoInitializeAdapter(&rig.location(0), nullptr, &handle, 0), 1u);
}

TEST(DunmoOpen, ADeviceOfAnotherIdIsNotClaimedByTheModule) {
  // Only port 0 gets the foreign id. Port 1 keeps the default one and is still claimed below,
  // which shows that the check goes by function and not by board.
  BoardRig rig({{"device_id", 0x4402}});
  EXPECT_FALSE(_OxaModule4IsLocationSupported(&rig.location(0)));
  OXA_ADAPTER_HANDLE handle = nullptr;
  EXPECT_EQ(_OxaModule4InitializeAdapter(&rig.location(0), &rig.info(0), &handle, 0), 0xC86A201Fu);
  EXPECT_TRUE(_OxaModule4IsLocationSupported(&rig.location(1)));
}

TEST(DunmoOpen, WithoutARegisterWindowTheOpenFails) {
  BoardRig rig;
  // Open passes the rig's own info record, so edits made through info() take effect at the next
  // Open. With no resource listed there is no base address to map.
  rig.info(0).ResourceCount = 0;
  rig.info(0).Resources[0] = {};
  EXPECT_EQ(rig.Open(0), 0xC86A2002u);
  EXPECT_NE(rig.Log().find("Register set address is NULL. Cannot continue init"), std::string::npos);
}

TEST(DunmoRegisters, TheWindowEndsAt4095) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(0);
  std::uint32_t value = 0;
  EXPECT_EQ(OxaWriteMacRegister32(h, 0x30, 0x12345678), 0u);
  EXPECT_EQ(OxaReadMacRegister32(h, 0x30, &value), 0u);
  EXPECT_EQ(value, 0x12345678u);
  EXPECT_EQ(rig.model(0).Register(0x30), 0x12345678u);
  // The limit is on the offset itself: 4095 is accepted although it is not a multiple of four, and
  // 4096 is the first offset refused.
  EXPECT_EQ(OxaWriteMacRegister32(h, 4095, 0xA5A5A5A5), 0u);
  EXPECT_EQ(OxaReadMacRegister32(h, 4095, &value), 0u);
  EXPECT_EQ(value, 0xA5A5A5A5u);
  EXPECT_EQ(OxaReadMacRegister32(h, 4096, &value), 0xC86A2006u);
  EXPECT_EQ(OxaWriteMacRegister32(h, 4096, 0), 0xC86A2006u);
  // The inner function is called directly to check its own null test, which answers 1 where a bad
  // offset gives 0xC86A2006.
  EXPECT_EQ(_OxaDunmoReadMacRegister32(h, 0x30, nullptr), 1u);
  // Nothing reached past the 4 KB window.
  EXPECT_TRUE(rig.model(0).stray_accesses().empty());
}

TEST(DunmoRegisters, IndirectWindowByPortExceptTheMdioRegister) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  ASSERT_EQ(rig.Open(1), 0u);
  struct Case {
    int port;
    std::uint32_t index;
    int window;
  };
  // Port 0 goes through window 0 and port 1 through window 1, except that index 0x2084 uses window
  // 0 from both ports. The third row is that exception; the last two are port 1's normal case.
  const Case cases[] = {{0, 0x2084, 0}, {0, 0x2000, 0}, {1, 0x2084, 0}, {1, 0x2200, 1}, {1, 0x6000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.port << " " << std::hex << c.index);
    rig.model(c.port).ClearIndirectAccesses();
    // The index is part of the value, for example 0x5A5A2084 for index 0x2084, so data from a
    // different index would not match.
    EXPECT_EQ(OxaWriteIndirectRegister(rig.handle(c.port), c.index, 0x5A5A0000u | c.index), 0u);
    std::uint32_t value = 0;
    EXPECT_EQ(OxaReadIndirectRegister(rig.handle(c.port), c.index, &value), 0u);
    EXPECT_EQ(value, 0x5A5A0000u | c.index);
    const auto accesses = rig.model(c.port).indirect_accesses();
    // One register operation is one entry in the list, so the write and the read back give exactly
    // two, in that order.
    ASSERT_EQ(accesses.size(), 2u);
    for (const sim::DunmoIndirectAccess& a : accesses) {
      EXPECT_EQ(a.window, c.window);
      EXPECT_EQ(a.index, c.index);
    }
    EXPECT_TRUE(accesses[0].write);
    EXPECT_FALSE(accesses[1].write);
  }
}

TEST(DunmoOpen, ABlankEepromOrFlashLeavesTheAdapterForNvmWorkOnly) {
  struct Case {
    const char* knob;
    bool blank;
  };
  // The first row turns its knob off and is the control: the same set-up must then keep the
  // transmit/receive flag.
  const Case cases[] = {{"blank_eeprom", false}, {"blank_eeprom", true}, {"blank_flash", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.knob << " " << c.blank);
    // The knob goes into port 0's description only, yet both ports are expected to lose the flag.
    BoardRig rig({{c.knob, c.blank}});
    for (int port = 0; port < 2; ++port) {
      // A blank NVM is not an open error; the status stays 0 and only the flags tell the caller
      // that traffic is off.
      ASSERT_EQ(rig.Open(port), 0u);
      EXPECT_EQ(rig.record(port)->InitFlags & DUNMO_INIT_TX_RX, c.blank ? 0u : DUNMO_INIT_TX_RX);
    }
  }
}

// The hardware initialisation of port p, in order, after the port reset.
std::vector<std::pair<std::uint32_t, std::uint32_t>> DunmoInitWrites(std::uint32_t p) {
  // Entries with p are per port and the rest are shared. With p = 0x200 for port 1, 0x2004 + p is
  // 0x2204, while 0x5004 stays the same. The caller compares the list element by element, so the
  // order counts.
  return {{0x5004, 0x10001},           {0x2838 + p, 0x11110000}, {0x2000 + p, 1},       {0x2004 + p, 0x15},
          {0x2008 + p, 0xFFFF},        {0x200C + p, 1},          {0x2010 + p, 0x3C1},   {0x8E8, 0x81800000},
          {0x5008, 0x1F1F1F1F},        {0x5010, 0x1F1F1F1F},     {0x5018, 0x1F1F1F1F},  {0x5020, 0x1F1F1F1F},
          {0x10C8, 3},                 {0x60C0, 0x28E},          {0x60B8, 3},           {0x60C8, 0x20}};
}

TEST(DunmoReset, ANeverStartedAdapterRunsTheHardwareInitialisationWhenReady) {
  // Only the exact value 0x80 counts as ready. 0x81 has the same bit set but must skip the
  // initialisation, so a plain bit test in the driver would fail here.
  for (const std::uint32_t ready : {0x80u, 0x00u, 0x81u}) {
    for (int port = 0; port < 2; ++port) {
      SCOPED_TRACE(testing::Message() << "ready " << ready << " port " << port);
      const nlohmann::json knob = {{"hardware_ready", ready}};
      BoardRig rig(knob, knob);
      ASSERT_EQ(rig.Open(port), 0u);
      OXA_ADAPTER_HANDLE h = rig.handle(port);
      // 0x00330100 sets bits 21, 20, 17 and 16 plus bit 8, so the check at the end can see which
      // of them the reset clears.
      ASSERT_EQ(OxaWriteMacRegister32(h, 0x30, 0x00330100), 0u);
      rig.model(port).ClearIndirectAccesses();
      (void)OxaResetAdapter(h);
      const std::uint32_t p = 0x200u * static_cast<std::uint32_t>(port);
      // Units off, the SerDes pulse of the port reset, then the initialisation.
      std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
          {0x2000 + p, 0}, {0x200C + p, 0}, {0x2808 + p, 1}, {0x2808 + p, 0}};
      if (ready == 0x80) {
        const auto init = DunmoInitWrites(p);
        expected.insert(expected.end(), init.begin(), init.end());
      }
      // The PHY reset's MDIO frames follow; they are looked at with the PHY.
      auto writes = Writes(rig.model(port).indirect_accesses());
      std::erase_if(writes, [](const auto& w) { return w.first == 0x2084 || w.first == 0x21F0; });
      // The reset ends with the start, whose first writes give the control
      // queue pair's context address, high half then low half.
      const std::uint32_t q = 8u * static_cast<std::uint32_t>(port);
      const auto start = std::find_if(writes.begin(), writes.end(), [q](const auto& w) { return w.first == 0x04 + q; });
      // Both iterators are checked before use: start + 1 is only valid when start was found, and
      // it is read on the line after.
      ASSERT_NE(start, writes.end());
      ASSERT_NE(start + 1, writes.end());
      EXPECT_EQ((start + 1)->first, 0x00 + q);
      // The start's writes are cut off, leaving just those of the reset to compare with the
      // expected list.
      writes.erase(start, writes.end());
      EXPECT_EQ(writes, expected);
      // Bit 8 set: bits 21, 20, 17 and 16 cleared, then the port's reset bits.
      EXPECT_EQ(rig.model(port).Register(0x30), 0x00000100u | (port == 0 ? 0x1Du : 0x2Du));
      EXPECT_EQ(rig.Log().find("Reset register val") != std::string::npos, ready == 0x80);
    }
  }
}

TEST(DunmoReset, WithoutBitEightOnlyBitsTwentyAndSixteenAreCleared) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  ASSERT_EQ(OxaWriteMacRegister32(rig.handle(0), 0x30, 0x00330000), 0u);
  (void)OxaResetAdapter(rig.handle(0));
  // 0x00330000 without bits 20 and 16 is 0x00220000; with port 0's reset bits added the register
  // reads 0x0022001D.
  EXPECT_EQ(rig.model(0).Register(0x30), 0x00220000u | 0x1Du);
}

TEST(DunmoReset, WithoutTransmitAndReceiveOnlyTheUnitsStop) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(1, dunmo_test::kAllFlags & ~DUNMO_INIT_TX_RX), 0u);
  rig.model(1).ClearIndirectAccesses();
  EXPECT_EQ(OxaResetAdapter(rig.handle(1)), 0u);
  // Port 1's offset of 0x200 gives 0x2200 and 0x220C. The SerDes pulse, the initialisation and the
  // start's context address writes are all absent.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{0x2200, 0}, {0x220C, 0}};
  EXPECT_EQ(Writes(rig.model(1).indirect_accesses()), expected);
}

TEST(DunmoOpen, ReleaseGivesBackTheMapping) {
  BoardRig rig;
  // Taken as a baseline after the rig is built, so the test does not depend on how many mappings
  // exist before the open.
  const std::size_t before = rig.MappingCount();
  ASSERT_EQ(rig.Open(0), 0u);
  EXPECT_GT(rig.MappingCount(), before);
  rig.Close(0);
  EXPECT_EQ(rig.MappingCount(), before);
}

}  // namespace
