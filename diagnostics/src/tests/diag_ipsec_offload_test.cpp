// The security-association offload tests on the 10G adapter in MAC loopback:
// MAC security marks every frame processed, the IPsec engines seal each
// frame with its association's key on transmit and recognise it on receive
// only when association and integrity value match, and the segments of an
// IPsec frame cut by segmentation offload come back each sealed. Each knob of
// the model's security path gives the test's failure and its log line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskdiag_ipsec.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sim/pcap_writer.h"
#include "sim/tests/tshark_check.h"

namespace diag_ipsec_offload_test {

constexpr OXA_STATUS kFailed = 0x486B701A;

// The association table the adapter reports: programming the 10G adapter's
// 1024 entries takes its set-up seconds; eight show every mode.
std::uint32_t g_associations = 8;

enum class Which { kTavroth, kIpSec, kIpSecWithTso };

class IpSecNode : public DiagEngineNodeTest<DiagFamily::k10G> {
 protected:
  // The suite's machine with these model fields (merged into the 10G model's).
  static void OpenWith(const nlohmann::json& model) {
    capture_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                         ("diag_ipsec_" + std::to_string(::getpid()) + ".pcap"));
    nlohmann::json description = DiagEngineMachine(DiagFamily::k10G, capture_->string());
    description["pci"]["functions"][0]["model"].merge_patch(model);
    node_ = DiagOpenFirstNode(description, DiagEngineInitFlags(DiagFamily::k10G), machine_, list_,
                              VOSK_SCAN_SUPPORTED_BY_FAMILY, [] { hook_ = new DiagTestHookScope(); });
    if (node_ == nullptr) return;
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetIpSecSaTableSize>(
        OxaGetAdapterStructure(node_->AdapterHandle)->Operations,
        +[](OXA_ADAPTER_HANDLE) -> std::uint32_t { return g_associations; });
    // A full table: every association in use.
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetIpSecRxSaIndex>(
        OxaGetAdapterStructure(node_->AdapterHandle)->Operations,
        +[](OXA_ADAPTER_HANDLE) -> std::uint32_t { return g_associations; });
  }
  static void SetUpTestSuite() { OpenWith(nlohmann::json::object()); }

  // One run of the test on frames of the given size (the Tavroth test's
  // preset: UDP).
  OXA_STATUS Run(Which test, std::uint32_t size = 128) {
    MacLoopback();
    VOSK_TXRX_PARAMETERS p = Parameters(0);
    p.PacketSize = size;
    p.PacketFormat = 0xFF060001;
    p.DontResetAdapter = 1;
    std::int32_t stop = 0;
    enabled_before_ = OxaGetEnabledOffloads(handle());
    OXA_STATUS result = 1;
    switch (test) {
      case Which::kTavroth: result = _VoskGenericTestTavroth(node_, &p, nullptr, &stop); break;
      case Which::kIpSec: result = _VoskGenericTestIpSec(node_, &p, nullptr, &stop); break;
      case Which::kIpSecWithTso: result = _VoskGenericTestIpSecWithTso(node_, &p, nullptr, &stop); break;
    }
    enabled_after_ = p.EnableOffloads;
    return result;
  }
  std::uint32_t enabled_before_ = 0, enabled_after_ = 0;
};

// ---------------------------------------------------------------------------
// Healthy runs

class DiagIpSecHealthyTest : public IpSecNode {};

// 100 frames, each back marked processed and unchanged; the offloads the
// adapter had are back afterwards.
TEST_F(DiagIpSecHealthyTest, TavrothFramesComeBackMarkedAndUnchanged) {
  StartLog(0x100000);
  EXPECT_EQ(Run(Which::kTavroth), OXA_SUCCESS);
  EXPECT_NE(LogText().find("Starting MacSec Support in HW test\n"), std::string::npos);
  EXPECT_EQ(Captured().size(), 100u);
  EXPECT_EQ(OxaGetEnabledOffloads(handle()), enabled_before_);
}

// 1500 frames through the eight associations: AH (modes 0) pass from their
// payload on, ESP frames (modes 1 and 2) differ from what was sent only in
// the integrity value the adapter wrote into their last 16 bytes, which the
// test accepts with its line. Every frame left with that value in place.
TEST_F(DiagIpSecHealthyTest, EveryFrameIsRecognisedAndEspDiffersOnlyInItsValue) {
  StartLog(0x100000);
  EXPECT_EQ(Run(Which::kIpSec), OXA_SUCCESS);
  const std::string log = LogText();
  EXPECT_NE(log.find("Starting IpSec Support in HW test\n"), std::string::npos);
  const std::string accepted =
      "Even though the packet match failed, it was expected and is at the expected location of ICV field which is "
      "updated by HW and we don't compute the value in SW \n";
  std::size_t recognised = 0, esp = 0;
  for (std::size_t at = 0; (at = log.find("IpSec Packet recognized.\n", at)) != std::string::npos; ++at) ++recognised;
  for (std::size_t at = 0; (at = log.find(accepted, at)) != std::string::npos; ++at) ++esp;
  EXPECT_EQ(recognised, 1500u);
  // Associations 1, 2, 4, 5, 7 of each eight are ESP.
  EXPECT_EQ(esp, 1500u / 8 * 5 + 2);
  const auto frames = Captured();
  ASSERT_EQ(frames.size(), 1500u);
  // The frame of association 1 is ESP: its last 16 bytes are the adapter's
  // value, not the zeros the test built there.
  const std::vector<std::uint8_t>& f = frames[1];
  ASSERT_GE(f.size(), 16u);
  EXPECT_NE(std::vector<std::uint8_t>(f.end() - 16, f.end()), std::vector<std::uint8_t>(16, 0));
  EXPECT_EQ(enabled_after_, enabled_before_);
  EXPECT_EQ(OxaGetEnabledOffloads(handle()), enabled_before_);
}

// Frames of 1400 bytes leave as three segments each, each recognised and
// matching the segment the software expects; tshark accepts the IPv4 and
// TCP checksums of the first packet's segments.
TEST_F(DiagIpSecHealthyTest, EverySegmentOfTheTsoTestIsRecognised) {
  StartLog(0x100000);
  EXPECT_EQ(Run(Which::kIpSecWithTso, 1400), OXA_SUCCESS);
  EXPECT_NE(LogText().find("Starting IpSec  and TSO Support in HW test\n"), std::string::npos);
  EXPECT_EQ(enabled_after_, enabled_before_);
  const auto frames = Captured();
  ASSERT_EQ(frames.size(), 4500u);
  const std::filesystem::path path = machine_->directory() / "ipsec_tso.pcap";
  sim::PcapWriter writer;
  writer.SetPath(path.string());
  for (std::size_t i = 0; i < 3; ++i) writer.Write(frames[i], 1000 * (i + 1));
  std::vector<sim_test::TsharkFrame> verdicts;
  ASSERT_TRUE(sim_test::TsharkFrames(path, sim_test::kTsharkAllChecks, {"ip.checksum.status", "tcp.checksum.status"},
                                     &verdicts));
  ASSERT_EQ(verdicts.size(), 3u);
  for (const auto& v : verdicts) {
    EXPECT_NE(v.protocols.find("ah:tcp"), std::string::npos) << v.protocols;
    EXPECT_EQ(v.fields[0], "1") << "IPv4 checksum good";
    EXPECT_EQ(v.fields[1], "1") << "TCP checksum good";
    for (const auto& problem : v.problems)
      EXPECT_EQ(problem.find("hecksum"), std::string::npos) << problem;
  }
}

// Through the test-only hook's slot row, as the runner calls it.
TEST_F(DiagIpSecHealthyTest, TheHooksSlotsHoldTheTests) {
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestTavroth>(node_), &_VoskGenericTestTavroth);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestIpSec>(node_), &_VoskGenericTestIpSec);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_TestIpSecWithTso>(node_), &_VoskGenericTestIpSecWithTso);
  MacLoopback();
  VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
  settings.LoopbackMode = 1;
  std::int32_t stop = 0;
  EXPECT_EQ(VoskTestTavroth(node_, &settings, &stop), OXA_SUCCESS);
  EXPECT_EQ(Captured().size(), 100u);
}

// ---------------------------------------------------------------------------
// The table the tests install

// Entry j of a table of count entries, by the index alone.
TEST(DiagIpSecTable, EntriesFollowTheirIndex) {
  struct Case {
    std::uint32_t j, count;
    bool segmentation;
    std::uint32_t ip, spi, mode, salt;
  };
  const Case cases[] = {
      {0, 8, false, 1, 1, 0, 0x85EBCA6B},
      {3, 256, false, 4, 4, 0, 4 * 0x85EBCA6Bu},      // packet 3 of 256: association 3, AH
      {255, 256, false, 256, 256, 0, 256 * 0x85EBCA6Bu},
      {128, 512, false, 1, 129, 2, 129 * 0x85EBCA6Bu},  // shares IP word 1 with entry 0
      {0, 512, false, 1, 1, 0, 0x85EBCA6B},
      {200, 1024, false, 73, 201, 2, 201 * 0x85EBCA6Bu},
      {1, 8, true, 2, 2, 0, 3 * 0x85EBCA6Bu},
  };
  for (const Case& c : cases) {
    OXA_IPSEC_SA_ENTRY e;
    std::memset(&e, 0xA5, sizeof e);
    _VoskFillIpSecTestEntry(&e, c.j, c.count, c.segmentation);
    std::uint32_t w[14];
    std::memcpy(w, &e, sizeof w);
    SCOPED_TRACE(testing::Message() << "entry " << c.j << " of " << c.count << (c.segmentation ? " with TSO" : ""));
    for (std::uint32_t k = 0; k < 4; ++k) EXPECT_EQ(w[k], (4 * c.j + k + 1) * 0x9E3779B9u) << "key word " << k;
    EXPECT_EQ(w[4], c.salt);
    EXPECT_EQ(w[5] | w[6] | w[7], 0u);
    EXPECT_EQ(w[8], c.ip);
    EXPECT_EQ(w[9], c.spi);
    EXPECT_EQ(w[10], c.mode);
    EXPECT_EQ(w[11], c.j + 1);
    EXPECT_EQ(w[12], c.j + 1);
    EXPECT_EQ(w[13], 0u) << "installed, IPv4";
  }
}

// ---------------------------------------------------------------------------
// One fault of the model's security path per suite

template <const char* Knobs>
class IpSecFaultNode : public IpSecNode {
 protected:
  static void SetUpTestSuite() { OpenWith(nlohmann::json::parse(Knobs)); }
};

inline constexpr char kMacSecurityUnrecognised[] = R"({"datapath": {"offload_faults": {"macsec_unrecognised": true}}})";
class DiagTavrothUnrecognisedTest : public IpSecFaultNode<kMacSecurityUnrecognised> {};

// The first frame comes back unmarked: the test fails at once, with the
// status logged and the frame dumped.
TEST_F(DiagTavrothUnrecognisedTest, TheFirstFrameFailsWithItsStatus) {
  StartLog(0x900000 | 0x100000);
  EXPECT_EQ(Run(Which::kTavroth), kFailed);
  const std::string log = LogText();
  EXPECT_NE(log.find("Received Packet:\n"), std::string::npos);
  EXPECT_NE(log.find("Tavroth offload failure.\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": Receive Flags 1\n"), std::string::npos) << "no 0x1000";
  EXPECT_EQ(Captured().size(), 1u);
}

// Each knob makes the first frame of both IPsec tests come back unrecognised.
inline constexpr char kWrongKey[] = R"({"ipsec": {"wrong_key": true}})";
inline constexpr char kNotInserted[] = R"({"ipsec": {"value_not_inserted": true}})";
inline constexpr char kUnrecognised[] = R"({"ipsec": {"unrecognised": true}})";
template <typename T>
class DiagIpSecFaultTest : public IpSecFaultNode<T::value> {};
struct WrongKey {
  static constexpr const char* value = kWrongKey;
};
struct NotInserted {
  static constexpr const char* value = kNotInserted;
};
struct Unrecognised {
  static constexpr const char* value = kUnrecognised;
};
class FaultNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, WrongKey> ? "WrongKey" : std::is_same_v<T, NotInserted> ? "NotInserted" : "Unrecognised";
  }
};
using Faults = testing::Types<WrongKey, NotInserted, Unrecognised>;
TYPED_TEST_SUITE(DiagIpSecFaultTest, Faults, FaultNames);

TYPED_TEST(DiagIpSecFaultTest, TheFirstFrameOfEachTestIsNotRecognised) {
  this->StartLog(0x900000);
  EXPECT_EQ(this->Run(Which::kIpSec), kFailed);
  std::string log = this->LogText();
  EXPECT_NE(log.find("IpSec offload failure.\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": Receive Flags 00000001\n"), std::string::npos) << "no 0x10000";
  EXPECT_EQ(this->Captured().size(), 1u);
  EXPECT_EQ(OxaGetEnabledOffloads(this->handle()), this->enabled_before_) << "the kept offloads are back";

  this->StartLog(0x900000);
  EXPECT_EQ(this->Run(Which::kIpSecWithTso, 1400), kFailed);
  log = this->LogText();
  EXPECT_NE(log.find("IpSec offload  along with TSo failure.\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": Receive Flags 1\n"), std::string::npos) << "no 0x10000";
  EXPECT_EQ(this->Captured().size(), 3u) << "one frame of three segments";
}

// Every second frame leaving the port is lost: the plain test misses its
// second frame, the TSO test the second segment of its first frame (the
// third does not match the segment it waits for and is skipped).
inline constexpr char kLost[] = R"({"datapath": {"drop_every": 2}})";
class DiagIpSecSegmentLostTest : public IpSecFaultNode<kLost> {};

TEST_F(DiagIpSecSegmentLostTest, AMissingFrameOrSegmentFails) {
  StartLog(0x900000);
  EXPECT_EQ(Run(Which::kIpSec), kFailed);
  EXPECT_NE(LogText().find("No packet received in Ipsec offload test.\n"), std::string::npos);
  EXPECT_EQ(Captured().size(), 2u);

  StartLog(0x900000 | 0x800000);
  EXPECT_EQ(Run(Which::kIpSecWithTso, 1400), kFailed);
  const std::string log = LogText();
  EXPECT_NE(log.find("No packet received in TX checksum offload test.\n"), std::string::npos);
  EXPECT_NE(log.find("Packet fails check"), std::string::npos) << "segment 2 compared with segment 1";
  EXPECT_EQ(Captured().size(), 3u);
}

// The receive side hands a recognised ESP frame up with the byte before its
// integrity value changed: the AH frame of association 0 passes, the ESP
// frame of association 1 fails without the integrity-value line.
inline constexpr char kChanged[] = R"({"datapath": {"offload_faults": {"esp_byte_changed": true}}})";
class DiagIpSecChangedTest : public IpSecFaultNode<kChanged> {};

TEST_F(DiagIpSecChangedTest, AnEspFrameChangedBeforeItsLastSixteenBytesFails) {
  StartLog(0x900000 | 0x100000);
  EXPECT_EQ(Run(Which::kIpSec), kFailed);
  const std::string log = LogText();
  EXPECT_NE(log.find("IpSec offload failure.\n"), std::string::npos);
  EXPECT_EQ(log.find("Even though the packet match failed"), std::string::npos);
  EXPECT_EQ(Captured().size(), 2u);
}

// Without one of its frame buffers a test sends nothing and answers "Not
// enough space"; the adapter's offloads are as before.
TEST_F(DiagIpSecHealthyTest, WithoutABufferNothingIsSent) {
  for (const Which test : {Which::kTavroth, Which::kIpSec, Which::kIpSecWithTso}) {
    for (std::uint32_t failing = 0; failing < 2; ++failing) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(test) << " buffer " << failing);
      _OxaFailAllocationsOfSize(VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM, failing, 1);
      EXPECT_EQ(Run(test), 0xC86A0002u);
      _OxaFailAllocationsOfSize(0, 0, 0);
      EXPECT_TRUE(Captured().empty());
      EXPECT_EQ(OxaGetEnabledOffloads(handle()), enabled_before_);
    }
  }
}

}  // namespace diag_ipsec_offload_test
