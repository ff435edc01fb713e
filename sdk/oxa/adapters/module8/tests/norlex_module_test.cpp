// Module 8 on the simulated norlex controller: the claim, the open with and
// without the admin queue, register access at the window's end, the admin
// queue operations, resets, release and the failed opens.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module8/module8.h"
#include "sdk/oxa/adapters/module8/norlex_device_ids.h"
#include "sdk/oxa/adapters/module8/norlex_i.h"
#include "sdk/oxa/adapters/module8/tests/norlex_module_rig.h"
#include "sdk/oxa/src/devicemodule_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/clock.h"
#include "sim/machine.h"

namespace norlex_test {
namespace {

constexpr OXA_STATUS kNotImplemented = 0xC86A0003;
constexpr OXA_STATUS kNotEnabled = 0xC86A0005;
constexpr OXA_STATUS kInvalidRegister = 0xC86A2006;
constexpr OXA_STATUS kInitFailed = 0xC86A2002;
// Open flag that brings up the admin queue and the Shadow RAM operations; an open with flags 0 has
// neither.
constexpr std::uint32_t kEeprom = 0x20000000;

std::uint64_t Count(const std::string& text, const std::string& what) {
  std::uint64_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct ClaimCase {
  std::uint16_t vendor;
  std::uint16_t device;
  // 0 stands for an id pair the family does not claim.
  std::uint64_t mac_type;
};

class NorlexClaims : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(NorlexClaims, HeaderIdsGiveTheFamilyMacType) {
  const ClaimCase& c = GetParam();
  std::uint8_t header[256] = {};
  // PCI configuration space is little-endian, so vendor 0x1234 is stored as 0x34, 0x12.
  header[0] = static_cast<std::uint8_t>(c.vendor);
  header[1] = static_cast<std::uint8_t>(c.vendor >> 8);
  header[2] = static_cast<std::uint8_t>(c.device);
  header[3] = static_cast<std::uint8_t>(c.device >> 8);
  EXPECT_EQ(_OxaNorlexGetMacTypeFromPci(header), c.mac_type);
  // The header check and the id check must agree with the mac type query, or the module would
  // claim a device it has no type for.
  EXPECT_EQ(_OxaNorlexIsDeviceSupported(header), c.mac_type != 0);
  OXA_PCI_IDS ids{c.vendor, c.device, 0, 0, 0};
  EXPECT_EQ(_OxaModule8IsDeviceIdSupported(&ids), c.mac_type != 0);
}

// One pair is claimed. The others change either the device id or the vendor id, which shows that
// both have to match.
INSTANTIATE_TEST_SUITE_P(Ids, NorlexClaims,
                         ::testing::Values(ClaimCase{OXA_MAKER_VENDOR_ID, NORLEX_DEV_ID_TARVEL, 0x80001},
                                           ClaimCase{OXA_MAKER_VENDOR_ID, 0x8A01, 0},
                                           ClaimCase{OXA_MAKER_VENDOR_ID, 0x9A00, 0},
                                           ClaimCase{OXA_MAKER_VENDOR_ID, 0x7A00, 0},
                                           ClaimCase{0x1234, NORLEX_DEV_ID_TARVEL, 0}));

class NorlexModule : public ::testing::Test {
 protected:
  // Built afresh for each test but not opened. Tests that need a special model make a second
  // ModuleRig, whose Attach then hands its own driver handle to the library.
  ModuleRig rig;
  // Sends the version query through the adapter layer.
  OXA_STATUS Version(NORL_AQ_DESC* desc) {
    // Callers reuse descriptors, so leftovers of an earlier answer are wiped before the query is
    // filled in.
    std::memset(desc, 0, sizeof *desc);
    desc->opcode = 0x0001;
    desc->flags = 0x2000;
    return OxaSendAdminQCmd(rig.handle(), desc, sizeof *desc, nullptr, 0, 0);
  }
  // A success status alone does not count: byte 25 of the descriptor must also be 3. Version
  // zeroes the descriptor first, so that value can only come from an answer written back.
  bool QueueRunning() {
    NORL_AQ_DESC desc;
    return Version(&desc) == OXA_SUCCESS && norl_desc_get8(&desc, 16 + 9) == 3;
  }
};

TEST_F(NorlexModule, TheAdapterLayerFindsModuleEightAndItsProductName) {
  // A start value other than 8, so the result has to come from the lookup.
  OXA_MODULE_NUMBER module = 99;
  ASSERT_TRUE(_OxaFindModuleForLocation(&rig.location(), &module));
  EXPECT_EQ(module, 8u);
  std::uint64_t mac_type = 0;
  EXPECT_EQ(_OxaModule8GetMacTypeFromLocation(&rig.location(), &mac_type), OXA_SUCCESS);
  EXPECT_EQ(mac_type, 0x80001u);
  char name[96] = {};
  std::uint32_t length = sizeof name;
  ASSERT_EQ(_OxaModule8GetBrandingStringByLocation(&rig.location(), name, &length), OXA_SUCCESS);
  EXPECT_STREQ(name, "Torq Tarvel 100G Network Connection");
}

TEST_F(NorlexModule, ZeroInitOpensNoQueueAndReadsThePfNumber) {
  // A rig of its own, because the PF number is part of the model description and fixed when the
  // machine is built.
  ModuleRig pf3(nlohmann::json{{"pf_number", 3}});
  ASSERT_EQ(pf3.Open(0), OXA_SUCCESS) << pf3.Log();
  OXA_ADAPTER_STRUCTURE* record = pf3.record();
  EXPECT_EQ(record->MacType, 0x80001u);
  EXPECT_EQ(OxaGetAdapterModuleNumber(pf3.handle()), 8u);
  EXPECT_EQ(record->RegisterWindowPhysicalAddress, kBar0);
  const auto mappings = pf3.machine().Mappings();
  // The register window is the one mapping an open makes; its length of 0x800000 bytes sets the
  // limit that the register access test probes.
  ASSERT_EQ(mappings.size(), 1u);
  EXPECT_EQ(mappings[0].length, 0x800000u);
  const NORLEX_HW* hw = _OxaNorlexHw(pf3.handle());
  ASSERT_NE(hw, nullptr);
  EXPECT_EQ(hw->pf_id, 3);
  EXPECT_EQ(hw->aq_running, 0);
  // The ring has no entries while the configured sizes below are already filled in: an open with
  // flags 0 records the sizes but builds no queue.
  EXPECT_EQ(hw->adminq.sq.count, 0);
  EXPECT_EQ(hw->adminq.num_sq_entries, 32);
  EXPECT_EQ(hw->adminq.sq_buf_size, 4096);
  EXPECT_EQ(pf3.model().commands_taken(), 0u);
  EXPECT_EQ(pf3.model().RegisterValue(0x15E000), 0u);
  // No admin queue and no Shadow RAM operations are installed.
  NORL_AQ_DESC desc{};
  std::uint32_t words = 0;
  std::uint32_t pending = 0;
  EXPECT_EQ(OxaInitializeAdminQ(pf3.handle(), 32), kNotImplemented);
  EXPECT_EQ(OxaShutdownAdminQ(pf3.handle()), kNotImplemented);
  EXPECT_EQ(OxaSendAdminQCmd(pf3.handle(), &desc, 32, nullptr, 0, 0), kNotImplemented);
  EXPECT_EQ(OxaReceiveAdminQCmd(pf3.handle(), &desc, 32, nullptr, 0, &pending), kNotImplemented);
  EXPECT_EQ(OxaReadEeprom16(pf3.handle(), 0, reinterpret_cast<std::uint16_t*>(&words)), kNotImplemented);
  EXPECT_EQ(OxaStartAdapter(pf3.handle()), kNotImplemented);
  // Stopping succeeds although starting is not implemented, so an adapter without a queue can
  // still be stopped.
  EXPECT_EQ(OxaStopAdapter(pf3.handle()), OXA_SUCCESS);
  const std::string log = pf3.Log();
  EXPECT_NE(log.find("Entering _OxaNorlexInitializeAdapter: PF0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("QUARVEL support defined!\n"), std::string::npos);
  EXPECT_EQ(log.find("norlex_init_hw"), std::string::npos);
}

TEST_F(NorlexModule, EepromInitOpensTheQueueAndTheShadowRam) {
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS) << rig.Log();
  const NORLEX_HW* hw = _OxaNorlexHw(rig.handle());
  ASSERT_NE(hw, nullptr);
  EXPECT_EQ(hw->aq_running, 1);
  EXPECT_EQ(hw->adminq.sq.count, 32);
  EXPECT_EQ(hw->adminq.rq.count, 32);
  // Bit 31 plus the entry count: 32 entries are 0x20, giving 0x80000020. After a reopen with 8
  // entries the same register reads 0x80000008.
  EXPECT_EQ(rig.model().RegisterValue(0x15E000), 0x80000020u);
  EXPECT_EQ(rig.model().RegisterValue(0x9E000), 0x80000020u);
  EXPECT_EQ(hw->fw_maj_ver, 3);
  EXPECT_EQ(hw->fw_min_ver, 10);
  EXPECT_EQ(hw->fw_build, 0x0001E240u);
  EXPECT_EQ(hw->api_maj_ver, 1);
  EXPECT_EQ(hw->api_min_ver, 7);
  EXPECT_EQ(hw->nvm.sr_words, 32768);
  EXPECT_TRUE(QueueRunning());
  std::uint32_t words = 0;
  // The size is counted in 16-bit words, not bytes: 32768 words are 64 KiB, the same figure as
  // nvm.sr_words.
  EXPECT_EQ(OxaGetEepromSize(rig.handle(), &words), OXA_SUCCESS);
  EXPECT_EQ(words, 32768u);
  // Buffers larger than the queue's (also beyond 16 bits) are refused unsent.
  std::vector<std::uint8_t> big(0x10000 + 16);
  NORL_AQ_DESC desc{};
  desc.opcode = 0x0701;
  // Taken before the refused sends; an unchanged count afterwards shows that neither reached the
  // firmware.
  const std::uint64_t taken = rig.model().commands_taken();
  // One byte more than the 4096-byte queue buffer.
  EXPECT_EQ(OxaSendAdminQCmd(rig.handle(), &desc, 32, big.data(), 4097, 0), 0xC86A0A03u);
  // Cut to 16 bits this length would be 16 and would pass the size check, so the check has to use
  // the full 32-bit value.
  EXPECT_EQ(OxaSendAdminQCmd(rig.handle(), &desc, 32, big.data(), 0x10000 + 16, 0), 0xC86A0A03u);
  EXPECT_EQ(rig.model().commands_taken(), taken);
  // The streamed front() is evaluated only when the expectation fails, that is when the list has
  // an entry; on an empty list it would be undefined.
  EXPECT_TRUE(rig.model().stray_accesses().empty()) << rig.model().stray_accesses().front();
  // Drops the messages of the open, so the count below covers the release alone.
  rig.ClearLog();
  rig.Close();
  EXPECT_EQ(Count(rig.Log(), "Shutting down AQ\n"), 1u);
}

TEST_F(NorlexModule, RegisterAccessStopsAtTheWindowsEnd) {
  // The model answers 0xDEADBEEF at 0x1000, which the access functions treat as a failed read.
  ModuleRig dead(nlohmann::json{{"deadbeef_registers", {0x1000}}});
  ASSERT_EQ(dead.Open(0), OXA_SUCCESS);
  const OXA_ADAPTER_HANDLE h = dead.handle();
  std::uint32_t value = 0x12345678;
  EXPECT_EQ(OxaReadMacRegister32(h, 0x7FFFFC, &value), OXA_SUCCESS);
  // A register is four bytes and must end inside the window: 0x7FFFFC ends exactly at 0x800000,
  // while 0x7FFFFD would run one byte past it. For 0xFFFFFFFF, offset plus 4 wraps to 3 in 32
  // bits, so a bounds check built on that sum would let it through.
  struct Case {
    std::uint32_t offset;
    OXA_STATUS status;
  } cases[] = {{0x7FFFFC, OXA_SUCCESS}, {0x7FFFFD, kInvalidRegister}, {0x7FFFFF, kInvalidRegister},
               {0x800000, kInvalidRegister}, {0xFFFFFFFF, kInvalidRegister}};
  for (const Case& c : cases) {
    // Set again on each round, so a refused read is shown to leave the caller's value alone.
    value = 0x5A5A5A5A;
    EXPECT_EQ(_OxaNorlexReadMacRegister32(h, c.offset, &value), c.status) << std::hex << c.offset;
    if (c.status != OXA_SUCCESS) EXPECT_EQ(value, 0x5A5A5A5Au) << std::hex << c.offset;
    EXPECT_EQ(_OxaNorlexWriteMacRegister32(h, c.offset, 0), c.status) << std::hex << c.offset;
  }
  // Offset 0 is valid, so this refusal comes from the missing pointer alone.
  EXPECT_EQ(_OxaNorlexReadMacRegister32(h, 0, nullptr), 1u);
  value = 0;
  // Unlike an offset out of range, this read does reach the device: the status reports failure,
  // yet the value read is still handed back.
  EXPECT_EQ(OxaReadMacRegister32(h, 0x1000, &value), kInvalidRegister);
  EXPECT_EQ(value, 0xDEADBEEFu);
  const std::string log = dead.Log();
  // The loop both reads and writes at 0x800000, yet this exact line may appear only once.
  EXPECT_EQ(Count(log, "Cannot access register 0x00800000 - Offset is out of the range\n"), 1u) << log;
  EXPECT_EQ(Count(log, "Cannot access register 0x00001000 - (Register returned 0xDEADBEEF value)\n"), 1u);
  EXPECT_NE(log.find("_OxaNorlexReadMacRegister32"), std::string::npos);
  EXPECT_TRUE(dead.model().stray_accesses().empty()) << dead.model().stray_accesses().front();
}

TEST_F(NorlexModule, AdminQueueOperations) {
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS) << rig.Log();
  const OXA_ADAPTER_HANDLE h = rig.handle();
  NORL_AQ_DESC desc{};
  // 16 bytes cannot hold the 32-byte descriptor, so both directions refuse the size before using
  // it.
  EXPECT_EQ(OxaSendAdminQCmd(h, &desc, 16, nullptr, 0, 0), OXA_INVALID_PARAMETER);
  std::uint32_t pending = 55;
  EXPECT_EQ(OxaReceiveAdminQCmd(h, &desc, 16, nullptr, 0, &pending), OXA_INVALID_PARAMETER);

  // Nothing waiting: no receive pending and a cleared descriptor.
  std::memset(&desc, 0xCC, sizeof desc);
  std::uint8_t message[64];
  std::memset(message, 0xCC, sizeof message);
  EXPECT_EQ(OxaReceiveAdminQCmd(h, &desc, 32, message, sizeof message, &pending), 0xC86A2023u);
  const NORL_AQ_DESC cleared{};
  EXPECT_EQ(std::memcmp(&desc, &cleared, sizeof desc), 0);
  EXPECT_EQ(message[0], 0);  // bytes beyond the (empty) message are 0
  EXPECT_EQ(pending, 0u);

  // A firmware refusal and a firmware event.
  EXPECT_EQ(OxaInitializeAdminQ(h, 32), 0xC86A0A01u);
  std::memset(&desc, 0, sizeof desc);
  desc.opcode = 0x0701;  // NVM read without the resource
  desc.flags = 0x2000;
  EXPECT_EQ(OxaSendAdminQCmd(h, &desc, 32, nullptr, 0, 0), 0xC86A0A02u);
  // The descriptor is copied back even though the call failed, so a caller can read the firmware's
  // own code from it.
  EXPECT_NE(desc.retval, 0);
  EXPECT_NE(rig.Log().find("ERROR: Admin Queue command failed (AQ retval: 0x"), std::string::npos);

  // Shut down: sends are refused without reaching the hardware.
  EXPECT_EQ(OxaShutdownAdminQ(h), OXA_SUCCESS);
  EXPECT_EQ(rig.model().RegisterValue(0x15E000), 0u);
  const std::uint64_t taken = rig.model().commands_taken();
  // The status differs from the one an open without a queue gives: after a shutdown the operations
  // stay installed and only the queue is off, which is why it can be initialized again.
  EXPECT_EQ(Version(&desc), kNotEnabled);
  EXPECT_EQ(rig.model().commands_taken(), taken);
  // A second shutdown finds nothing to stop and still succeeds.
  EXPECT_EQ(OxaShutdownAdminQ(h), OXA_SUCCESS);

  // And opened again with other entry counts.
  EXPECT_EQ(OxaInitializeAdminQ(h, 8), OXA_SUCCESS);
  EXPECT_EQ(rig.model().RegisterValue(0x15E000), 0x80000008u);
  EXPECT_TRUE(QueueRunning());
  EXPECT_TRUE(rig.model().stray_accesses().empty()) << rig.model().stray_accesses().front();
}

TEST_F(NorlexModule, ResetKinds) {
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS) << rig.Log();
  const OXA_ADAPTER_HANDLE h = rig.handle();
  // An unknown kind is refused before anything is stopped.
  for (std::uint32_t kind : {0u, 3u, 8u}) {
    // Refusal must come before the queue is shut down; otherwise a mistyped kind would leave the
    // adapter without its queue.
    EXPECT_EQ(OxaResetAdapterEx(h, kind), kNotImplemented) << kind;
    EXPECT_TRUE(QueueRunning()) << kind;
  }
  // Resets are compared with the count after the open, so any the open itself performs do not
  // matter.
  const std::uint32_t pf_resets = rig.model().pf_resets();
  EXPECT_EQ(OxaResetAdapterEx(h, 7), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(rig.model().pf_resets(), pf_resets + 1);
  EXPECT_TRUE(QueueRunning());
  // The plain reset does what kind 7 does: one more PF reset, with the queue running afterwards.
  EXPECT_EQ(OxaResetAdapter(h), OXA_SUCCESS);
  EXPECT_EQ(rig.model().pf_resets(), pf_resets + 2);
  EXPECT_TRUE(QueueRunning());

  // These kinds raise the model's other reset counter. The queue has to answer after each, so the
  // reset path must set it up again.
  for (std::uint32_t kind : {6u, 5u, 4u}) {
    const std::uint32_t resets = rig.model().resets();
    EXPECT_EQ(OxaResetAdapterEx(h, kind), OXA_SUCCESS) << kind << rig.Log();
    EXPECT_EQ(rig.model().resets(), resets + 1) << kind;
    EXPECT_TRUE(QueueRunning()) << kind;
  }
  EXPECT_TRUE(rig.model().stray_accesses().empty()) << rig.model().stray_accesses().front();
}

TEST_F(NorlexModule, AStuckPfResetFailsTheReset) {
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS) << rig.Log();
  // Set only after the open, so the failure belongs to the requested reset.
  rig.model().SetPfResetStuck(true);
  EXPECT_EQ(OxaResetAdapterEx(rig.handle(), 7), 0xC86A2005u);
  // The hardware status is a negative number printed as 32-bit hex: fffffff7 is -9.
  EXPECT_NE(rig.Log().find("ERROR: Failed to reset adapter (HW status: fffffff7)\n"), std::string::npos)
      << rig.Log();
}

TEST_F(NorlexModule, ResetWithTransmitReceiveFlagEndsInTheUnimplementedStart) {
  // With this flag the queue is opened too, but a reset goes on to start the adapter, which this
  // module does not implement. The reset therefore returns that status although its earlier steps
  // succeeded.
  ASSERT_EQ(rig.Open(0x80000000), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(OxaResetAdapterEx(rig.handle(), 7), kNotImplemented);
  EXPECT_TRUE(QueueRunning());  // the queue was opened again before the start
}

TEST_F(NorlexModule, SilentFirstVersionQueriesCostTwoTimeOutsAndTwoWaits) {
  ModuleRig silent(nlohmann::json{{"silent_version_queries", 2}});
  // Read after the rig is built, so only the open is timed. The clock is the simulation's own.
  const std::uint64_t before = sim::now_ns();
  ASSERT_EQ(silent.Open(kEeprom), OXA_SUCCESS) << silent.Log();
  const std::uint64_t spent_ms = (sim::now_ns() - before) / 1000000;
  // Two 20 s time-outs (20000 polls 1 ms apart) and two 100 ms waits.
  EXPECT_GE(spent_ms, 2u * 20000 + 2 * 100);
  // The bounds are 40200 and 42200 ms; the 2000 ms between them leave room for the rest of the
  // open, but not for a third time-out.
  EXPECT_LT(spent_ms, 2u * 20000 + 2 * 100 + 2000);
  // One line for each silent query; the third query is answered and the open goes on.
  EXPECT_EQ(Count(silent.Log(), "Control Send Queue Writeback timeout.\n"), 2u);
  EXPECT_TRUE(_OxaNorlexHw(silent.handle())->aq_running);
}

TEST_F(NorlexModule, AFailedOpenLeavesNoMappingAndNoFamilyRecord) {
  // The firmware refuses its first version query: the queue never opens.
  ModuleRig refused(nlohmann::json{{"return_codes", {{{"opcode", 1}, {"code", 14}}}}});
  const std::size_t mappings = refused.MappingCount();
  EXPECT_EQ(refused.Open(kEeprom), kInitFailed);
  EXPECT_EQ(refused.MappingCount(), mappings);
  // The record can still be inspected because a failed open keeps its handle until Close.
  EXPECT_EQ(refused.record()->FamilyRecord, nullptr);
  EXPECT_EQ(refused.record()->RegisterWindowAddress, 0u);
  EXPECT_NE(refused.Log().find("Device not supported by SharedCode.\n"), std::string::npos);
  // The send queue's length register is back at 0, so the failed open did not leave a ring enabled
  // in the device.
  EXPECT_EQ(refused.model().RegisterValue(0x15E000), 0u);
  // The next open works.
  EXPECT_EQ(refused.Open(kEeprom), OXA_SUCCESS);

  // Register access through the IO window or port IO is refused outright.
  EXPECT_EQ(rig.Open(0x4), OXA_INVALID_PARAMETER);
  EXPECT_EQ(rig.record()->FamilyRecord, nullptr);
  EXPECT_EQ(rig.Open(0x2), OXA_INVALID_PARAMETER);
  // No memory resource: nothing mapped, nothing kept.
  rig.info().ResourceCount = 0;
  // info() returns a reference to the rig's own structure, so the next Open passes this emptied
  // resource list on.
  rig.info().Resources[0] = {};
  EXPECT_EQ(rig.Open(0), kInitFailed);
  EXPECT_EQ(rig.record()->FamilyRecord, nullptr);
}

TEST_F(NorlexModule, ABlankNvmStillOpens) {
  ModuleRig blank(nlohmann::json{{"blank", true}});
  ASSERT_EQ(blank.Open(kEeprom), OXA_SUCCESS) << blank.Log();
  // A blank NVM is noted in the hardware record and is not an error: the open succeeds and the
  // admin queue still runs.
  EXPECT_EQ(_OxaNorlexHw(blank.handle())->nvm.blank_nvm_mode, 1);
  EXPECT_TRUE(_OxaNorlexHw(blank.handle())->aq_running);
}

TEST_F(NorlexModule, OpenReleaseCyclesLeaveNothingBehind) {
  const std::size_t mappings = rig.MappingCount();
  for (int i = 0; i < 200; ++i) {
    // Even rounds open without the queue and odd rounds with it, so each kind of open also follows
    // a release of the other kind.
    ASSERT_EQ(rig.Open(i % 2 == 0 ? 0u : kEeprom), OXA_SUCCESS) << i;
    ASSERT_EQ(rig.MappingCount(), mappings + 1) << i;
    // The release gives back the family record (the leak check of the
    // sanitizer build sees one left behind) and the mapping.
    ASSERT_EQ(_OxaNorlexReleaseAdapter(rig.handle()), OXA_SUCCESS);
    EXPECT_EQ(rig.record()->FamilyRecord, nullptr);
    EXPECT_EQ(rig.record()->RegisterWindowAddress, 0u);
    // Close releases through the adapter layer after the module's own release has already run, so
    // the layer must cope with a family record that is gone.
    rig.Close();
    // Checked on every round, so a lost mapping is reported at the cycle that leaked it.
    ASSERT_EQ(rig.MappingCount(), mappings) << i;
  }
}

}  // namespace
}  // namespace norlex_test
