// The 10G offload and packet-type checks in MAC loopback on the default
// machine's Sulvek and Frandle: the NFS packet-type test, the receive IPv4
// checksum check and the SCTP CRC check under the library's offload tests,
// and the FCoE transmit CRC test. Each passes on a healthy model and fails
// with its status and log line when one datapath knob breaks what it checks;
// the SCTP check reads no further than the frame the descriptor reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/machine.h"
#include "sim/pci.h"
#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_varn_nodes.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_rx_offload.h"
#include "diagnostics/src/voskdiag_sctp.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace diag_varn_offload_test {

using diag_varn_nodes::VarnNodes;

constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr OXA_STATUS kFailedValidation = 0x486B701A;
constexpr OXA_STATUS kNoSpace = 0xC86A0002;
constexpr std::uint32_t kLogMask = 0x800000;   // failure lines only: the passes log per frame
constexpr int kSulvek = 0x70, kFrandle = 0x71;
constexpr std::uint32_t kTxGoodPackets = 0x4080;

nlohmann::json Faults(const char* knob) { return {{"datapath", {{"offload_faults", {{knob, true}}}}}}; }
nlohmann::json Dropping() { return {{"datapath", {{"drop_every", 1}}}}; }

// The family's link settings with the MAC looped back.
VOSK_LINK_SETTINGS OffloadMacLoopback(VOSK_ADAPTER_NODE* node) {
  VOSK_LINK_SETTINGS s;
  std::memset(&s, 0, sizeof s);
  EXPECT_EQ(_VoskVarnGetDefaultLinkSettings(node, &s), OXA_SUCCESS);
  s.LoopbackMode = 1;
  return s;
}

struct OffloadOutcome {
  OXA_STATUS status = 1;
  std::string log;
  std::uint32_t filter = 0;        // register 0x5008 afterwards
  std::uint32_t sent = 0;          // frames the port sent
};

using OffloadRun = std::function<OXA_STATUS(VOSK_ADAPTER_NODE*)>;

// The bus's first port with the model fields (one per test on a fresh
// machine): `run` under the failure log.
OffloadOutcome OffloadOnPort(int bus, const nlohmann::json& model, const OffloadRun& run) {
  OffloadOutcome out;
  nlohmann::json d = DiagDefaultMachineBus(bus, model);
  // One function is enough: Frandle's second port would only idle.
  d["pci"]["functions"] = nlohmann::json::array({d["pci"]["functions"][0]});
  VarnNodes nodes;
  nodes.Open(d, VOSK_INIT_FLAG_TXRX);
  EXPECT_TRUE(nodes.ok());
  if (nodes.ok()) {
    VOSK_ADAPTER_NODE* node = nodes.node(0);
    std::uint32_t before = 0;
    (void)OxaReadMacRegister32(node->AdapterHandle, kTxGoodPackets, &before);
    const std::filesystem::path log = nodes.directory() / "offload.log";
    EXPECT_TRUE(DiagStartLog(log, kLogMask));
    out.status = run(node);
    out.log = DiagLogText(log);
    OxaSetDebugPrintMask(0);
    (void)OxaReadMacRegister32(node->AdapterHandle, 0x5008, &out.filter);
    (void)OxaReadMacRegister32(node->AdapterHandle, kTxGoodPackets, &out.sent);
  }
  nodes.Close();
  return out;
}

bool Logged(const OffloadOutcome& o, const char* line) { return o.log.find(line) != std::string::npos; }

// ---- NFS packet type ----

struct NfsCase {
  const char* name;
  int bus;
  nlohmann::json model;
  OXA_STATUS status;
  const char* line;  // failure line, or null
};

std::vector<NfsCase> NfsCases() {
  return {
      // 40000 frames (four seconds): the one healthy run.
      {"SulvekHealthy", kSulvek, nlohmann::json::object(), OXA_SUCCESS, nullptr},
      {"NfsFrameUntyped", kSulvek, Faults("nfs_unrecognised"), kFailedValidation,
       "NFS packet did not set NFS packet type bit correctly.\n"},
      // Phase 0 passes; the first non-NFS frame ends the test.
      {"OtherFrameTypedNfs", kFrandle, Faults("nfs_everywhere"), kFailedValidation,
       "Non-NFS packet set NFS packet type bit incorrectly.\n"},
      {"FramesLost", kSulvek, Dropping(), kFailedValidation, "No packet received in NFS test.\n"},
  };
}

class VarnNfsTest : public testing::TestWithParam<NfsCase> {};

TEST_P(VarnNfsTest, TypesNfsFramesOnly) {
  const NfsCase& c = GetParam();
  const OffloadOutcome out = OffloadOnPort(c.bus, c.model, [](VOSK_ADAPTER_NODE* node) {
    const auto slot = VoskSlot<VOSK_SLOT_TestNfsPacketType>(node);
    EXPECT_EQ(slot, &_VoskVarnTestNfs);
    if (slot == nullptr) return OXA_STATUS{1};
    // The runner's 4096-byte frames cost ten seconds here: small ones, same checks.
    VOSK_TXRX_PARAMETERS p;
    std::memset(&p, 0, sizeof p);
    p.PacketSize = 128;
    p.DontResetAdapter = 1;
    VOSK_LINK_SETTINGS s = OffloadMacLoopback(node);
    std::int32_t stop = 0;
    return slot(node, &p, &s, &stop);
  });
  EXPECT_EQ(out.status, c.status) << out.log;
  if (c.line != nullptr) EXPECT_TRUE(Logged(out, c.line)) << out.log;
  // The test leaves the NFS filter setting (bits 9:8 = 10b).
  EXPECT_EQ(out.filter & 0x300u, 0x200u);
}

INSTANTIATE_TEST_SUITE_P(Ports, VarnNfsTest, testing::ValuesIn(NfsCases()),
                         [](const testing::TestParamInfo<NfsCase>& info) { return std::string(info.param.name); });

// ---- receive IPv4 checksum ----

struct ChecksumCase {
  const char* name;
  nlohmann::json model;
  OXA_STATUS status;
  const char* line;
};

std::vector<ChecksumCase> ChecksumCases() {
  return {
      {"Healthy", nlohmann::json::object(), OXA_SUCCESS, nullptr},
      // No IPCS: failed even though only the error bit was asked for.
      {"NeverVerified", Faults("ip_unverified"), kFailedValidation,
       "IPv4 checksum test failed to set IPCS in RX descriptor.\n"},
      {"ErrorNeverReported", Faults("ip_error_dead"), kFailedValidation,
       "IPv4 invalid checksum test failed to set IPE bit in RX descriptor correctly.\n"},
      {"ErrorAlwaysReported", Faults("ip_error_stuck"), kFailedValidation,
       "IPv4 valid checksum set IPE bit in RX descriptor incorrectly.\n"},
      {"FramesLost", Dropping(), kNotReceived, "No packet received in IPV4 checksum test.\n"},
  };
}

class VarnRxChecksumCheck : public testing::TestWithParam<ChecksumCase> {};

TEST_P(VarnRxChecksumCheck, ReadsTheIpv4StatusOfEachFrame) {
  const ChecksumCase& c = GetParam();
  const OffloadOutcome out = OffloadOnPort(kFrandle, c.model, [](VOSK_ADAPTER_NODE* node) {
    EXPECT_EQ(VoskSlot<VOSK_SLOT_ReceivePacket>(node), &_VoskVarnCheckRxChecksumOffload);
    VOSK_TXRX_PARAMETERS p;
    std::memset(&p, 0, sizeof p);
    p.PacketsToSend = 8;
    p.PacketSize = 512;
    p.PacketFormat = 0xFF1F0001;
    p.EnableOffloads = 0x10;
    VOSK_LINK_SETTINGS s = OffloadMacLoopback(node);
    std::int32_t stop = 0;
    return _VoskGenericTestRxChecksumOffload(node, &p, &s, &stop);
  });
  EXPECT_EQ(out.status, c.status) << out.log;
  if (c.line != nullptr) EXPECT_TRUE(Logged(out, c.line)) << out.log;
}

INSTANTIATE_TEST_SUITE_P(Knobs, VarnRxChecksumCheck, testing::ValuesIn(ChecksumCases()),
                         [](const testing::TestParamInfo<ChecksumCase>& info) { return std::string(info.param.name); });

// ---- FCoE transmit CRC ----

struct FcoeCase {
  const char* name;
  nlohmann::json model;
  std::uint32_t packet_size;
  OXA_STATUS status;
  std::vector<const char*> lines;
};

std::vector<FcoeCase> FcoeCases() {
  return {
      {"Healthy", nlohmann::json::object(), 1008, OXA_SUCCESS, {}},
      {"CrcReversed", Faults("fcoe_crc_reversed"), 1008, kFailedValidation,
       {"\nFcoe Crc does not match.\n", "FcCrcExpected[0]=", "FcCrcExpected[3]=", "RxBuffer[1000+3]="}},
      // A frame the builder cannot hold is not sent.
      {"FrameTooLong", nlohmann::json::object(), 16389, kNoSpace, {}},
  };
}

class VarnFcoeCrcTest : public testing::TestWithParam<FcoeCase> {};

TEST_P(VarnFcoeCrcTest, ComparesTheInsertedCrc) {
  const FcoeCase& c = GetParam();
  const OffloadOutcome out = OffloadOnPort(kFrandle, c.model, [&c](VOSK_ADAPTER_NODE* node) {
    const auto slot = VoskSlot<VOSK_SLOT_TestFcoeCrcOffload>(node);
    EXPECT_EQ(slot, &_VoskVarnTestFcoeCrcOffload);
    if (slot == nullptr) return OXA_STATUS{1};
    VOSK_TXRX_PARAMETERS p;
    std::memset(&p, 0, sizeof p);
    p.PacketSize = c.packet_size;
    p.EnableOffloads = 0x800000;
    p.AcceptBroadcastPackets = 1;  // the FCoE header's destination is the broadcast address
    VOSK_LINK_SETTINGS s = OffloadMacLoopback(node);
    std::int32_t stop = 0;
    return slot(node, &p, &s, &stop);
  });
  EXPECT_EQ(out.status, c.status) << out.log;
  for (const char* line : c.lines) EXPECT_TRUE(Logged(out, line)) << line << "\n" << out.log;
  if (c.status == kNoSpace) EXPECT_EQ(out.sent, 0u);
  if (c.status == OXA_SUCCESS) EXPECT_EQ(out.sent, 2000u);
}

INSTANTIATE_TEST_SUITE_P(Knobs, VarnFcoeCrcTest, testing::ValuesIn(FcoeCases()),
                         [](const testing::TestParamInfo<FcoeCase>& info) { return std::string(info.param.name); });

// ---- SCTP CRC check ----

struct SctpCase {
  const char* name;
  int bus;
  nlohmann::json model;
  bool transmit;
  OXA_STATUS status;
  const char* line;
};

std::vector<SctpCase> SctpCases() {
  const nlohmann::json none = nlohmann::json::object();
  return {
      {"TransmitHealthy", kFrandle, none, true, OXA_SUCCESS, nullptr},
      {"ReceiveHealthy", kFrandle, none, false, OXA_SUCCESS, nullptr},
      {"TransmitCrcWrong", kFrandle, Faults("sctp_crc_wrong"), true, kFailedValidation, "SCTP CRC offload failed.\n"},
      {"ReceiveErrorNeverReported", kFrandle, Faults("sctp_error_dead"), false, kFailedValidation,
       "TestPass1: SCTP CRC error bit set failed.\n"},
      {"ReceiveErrorAlwaysReported", kFrandle, Faults("sctp_error_stuck"), false, kFailedValidation,
       "TestPass 0: SCTP CRC error bit not set failed.\n"},
      // Sulvek reports no SCTP packet type: the check always fails.
      {"SulvekTransmit", kSulvek, none, true, kFailedValidation, nullptr},
      {"SulvekReceive", kSulvek, none, false, kFailedValidation, nullptr},
  };
}

class VarnSctpCheck : public testing::TestWithParam<SctpCase> {};

TEST_P(VarnSctpCheck, JudgesEachFrameUnderTheLibrarysTests) {
  const SctpCase& c = GetParam();
  const OffloadOutcome out = OffloadOnPort(c.bus, c.model, [&c](VOSK_ADAPTER_NODE* node) {
    EXPECT_EQ(VoskSlot<VOSK_SLOT_CheckReceivedOffloadStatus>(node), &_VoskVarnVerifySctpCrcOffload);
    VOSK_TXRX_PARAMETERS p;
    std::memset(&p, 0, sizeof p);
    p.PacketSize = 1008;
    p.AcceptBroadcastPackets = 1;
    p.EnableOffloads = c.transmit ? 0x200000 : 0x400000;
    VOSK_LINK_SETTINGS s = OffloadMacLoopback(node);
    std::int32_t stop = 0;
    return c.transmit ? _VoskGenericTestSctpTxCrcOffload(node, &p, &s, &stop)
                      : _VoskGenericTestSctpRxCrcOffload(node, &p, &s, &stop);
  });
  EXPECT_EQ(out.status, c.status) << out.log;
  if (c.line != nullptr) EXPECT_TRUE(Logged(out, c.line)) << out.log;
}

INSTANTIATE_TEST_SUITE_P(Knobs, VarnSctpCheck, testing::ValuesIn(SctpCases()),
                         [](const testing::TestParamInfo<SctpCase>& info) { return std::string(info.param.name); });

// The check on descriptors it is handed, on Frandle: the packet type and
// checksum bits, and with the transmit offload on the frame's checksum,
// read only when the reported frame reaches it (the frame buffer here is
// exactly as long as the descriptor says, so a read past it is caught).
TEST(VarnSctpDescriptor, JudgesTheBitsAndStaysInsideTheFrame) {
  constexpr std::uint32_t kCrc = 0x1A2B3C4D;
  constexpr std::uint32_t kSctp = 1u << 10, kL4Checked = 1u << 5, kL4Error = 1u << 30;
  struct Case {
    const char* name;
    std::uint32_t word0, word2;
    std::uint16_t length;
    bool transmit;
    std::uint8_t pass;
    OXA_STATUS status;
  };
  const Case cases[] = {
      {"receive pass 0, no error", kSctp, kL4Checked, 60, false, 0, OXA_SUCCESS},
      {"receive pass 0, error", kSctp, kL4Checked | kL4Error, 60, false, 0, kFailedValidation},
      {"receive pass 1, error", kSctp, kL4Checked | kL4Error, 60, false, 1, OXA_SUCCESS},
      {"receive pass 1, no error", kSctp, kL4Checked, 60, false, 1, kFailedValidation},
      {"not typed SCTP", 0, kL4Checked, 60, false, 0, kFailedValidation},
      {"checksum not computed", kSctp, 0, 60, false, 0, kFailedValidation},
      {"transmit, CRC as expected", kSctp, kL4Checked, 60, true, 0, OXA_SUCCESS},
      {"transmit, CRC as expected but flagged", kSctp, kL4Checked | kL4Error, 60, true, 0, kFailedValidation},
      {"transmit, frame just holds the CRC", kSctp, kL4Checked, 46, true, 0, OXA_SUCCESS},
      {"transmit, frame ends inside the CRC", kSctp, kL4Checked, 45, true, 0, kFailedValidation},
      {"transmit, frame ends before the CRC", kSctp, kL4Checked, 20, true, 0, kFailedValidation},
  };
  VarnNodes nodes;
  nlohmann::json d = DiagDefaultMachineBus(kFrandle);
  d["pci"]["functions"] = nlohmann::json::array({d["pci"]["functions"][0]});
  nodes.Open(d, VOSK_INIT_FLAG_TXRX);
  ASSERT_TRUE(nodes.ok());
  VOSK_ADAPTER_NODE* node = nodes.node(0);
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(node->AdapterHandle);
  const std::uint32_t enabled = record->EnabledOffloads;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint8_t descriptor[32] = {};
    std::memcpy(descriptor, &c.word0, 4);
    std::memcpy(descriptor + 8, &c.word2, 4);
    descriptor[12] = static_cast<std::uint8_t>(c.length);
    descriptor[13] = static_cast<std::uint8_t>(c.length >> 8);
    auto frame = std::make_unique<std::uint8_t[]>(c.length);
    for (int i = 0; i < 4 && 42 + i < c.length; ++i) frame[42 + i] = static_cast<std::uint8_t>(kCrc >> (24 - 8 * i));
    record->EnabledOffloads = c.transmit ? (enabled | 0x200000u) : (enabled & ~0x200000u);
    EXPECT_EQ(_VoskVarnVerifySctpCrcOffload(node, descriptor, kCrc, frame.get(), c.pass), c.status);
  }
  record->EnabledOffloads = enabled;
  // Missing arguments are refused, nothing read.
  std::uint8_t descriptor[32] = {};
  std::uint8_t frame[64] = {};
  std::uint8_t good = 0;
  std::int32_t stop = 0;
  VOSK_TXRX_PARAMETERS p;
  std::memset(&p, 0, sizeof p);
  EXPECT_EQ(_VoskVarnVerifySctpCrcOffload(node, nullptr, kCrc, frame, 0), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskVarnVerifySctpCrcOffload(node, descriptor, kCrc, nullptr, 0), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskVarnCheckRxChecksumOffload(node, &p, &stop, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskVarnCheckRxChecksumOffload(node, nullptr, &stop, &good), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskVarnTestNfs(node, nullptr, nullptr, &stop), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskVarnTestFcoeCrcOffload(node, nullptr, nullptr, &stop), OXA_INVALID_PARAMETER);
  nodes.Close();
}

}  // namespace diag_varn_offload_test
