// The 10/100 IP security test: its record parser on test data of its own
// (every field checked against the data's length and the format's limits,
// the blocks it fills), the frame copy, and the whole test on a machine with
// only the 10/100 adapter: no security features, no built-in set for the
// revision, malformed data, the triple-DES record a controller without it
// skips, and the honest end of a run whose sending step cannot send.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/src/fuzz/pernik_ipsec_check.h"
#include "diagnostics/src/tests/diag_pernik_node.h"
#include "sdk/oxa/adapters/module1/pernik_d_ipsec.h"
#include "sdk/oxa/adapters/module1/pernik_i.h"

namespace diag_pernik_ipsec_test {

// Test data written field by field, as the format lays it out.
struct IpSecData {
  std::vector<std::uint8_t> bytes;
  void U16(std::uint16_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void Fill(std::size_t n, std::uint8_t first) {
    for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(first + i));
  }
  // One record; the offset is written for the two DES types only.
  void Record(const std::string& text, std::uint16_t type, std::uint16_t data, std::uint16_t offset,
              std::uint16_t security, std::uint16_t control) {
    U16(static_cast<std::uint16_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    U16(type);
    U16(data);
    Fill(data, 0x10);
    if (type <= 1) U16(offset);
    U16(security);
    Fill(security, 0x80);
    U16(control);
    Fill(control, 0xC0);
  }
};

IpSecData OneRecord(std::uint16_t type, std::uint16_t data = 64, std::uint16_t offset = 20,
                    std::uint16_t security = 24, std::uint16_t control = 40) {
  IpSecData d;
  d.Record("des record", type, data, offset, security, control);
  return d;
}

struct IpSecBlocks {
  std::uint8_t control[PERNIK_IPSEC_CONTROL_BLOCK_BYTES] = {};
  std::uint8_t security[PERNIK_IPSEC_SECURITY_RECORD_BYTES] = {};
  std::unique_ptr<std::uint8_t[]> data;
};

// Parses the first `length` bytes from an allocation of exactly that size,
// so a read past them is caught; the copy lives in the blocks (the record's
// description points into it).
struct IpSecBlocks;
OXA_STATUS ParseExact(const std::vector<std::uint8_t>& bytes, std::size_t length, IpSecBlocks* blocks,
                      PERNIK_IPSEC_TEST_RECORD* record, std::uint16_t adapter_type = 1) {
  std::unique_ptr<std::uint8_t[]>& copy = blocks->data;
  copy.reset(new std::uint8_t[length > 0 ? length : 1]);
  if (length > 0) std::memcpy(copy.get(), bytes.data(), length);
  PERNIK_IPSEC_CURSOR cursor{copy.get(), static_cast<std::uint32_t>(length), 0};
  const PERNIK_IPSEC_ADDRESSES addresses{0x12345678};
  return _VoskPernikParseIpSecTestRecord(record, &cursor, blocks->control, blocks->security, &addresses,
                                         adapter_type);
}

// A record lands where the blocks take it: the packet data in the data
// area, the security record at the control block's start, the control-block
// bytes in the security record; type 0 adds the buffer descriptor.
TEST(PernikIpSecParser, ARecordFillsTheBlocks) {
  const IpSecData d = OneRecord(0, 64, 20, 24, 40);
  for (std::uint16_t adapter_type : {0, 1}) {
    SCOPED_TRACE(adapter_type);
    IpSecBlocks b;
    PERNIK_IPSEC_TEST_RECORD r;
    ASSERT_EQ(ParseExact(d.bytes, d.bytes.size(), &b, &r, adapter_type), OXA_SUCCESS);
    EXPECT_EQ(std::string(r.Description, r.DescriptionLength), "des record");
    EXPECT_EQ(r.Type, 0);
    EXPECT_EQ(r.DataLength, 64);
    EXPECT_EQ(r.EncryptedOffset, 20);
    for (int i = 0; i < 64; ++i) {
      EXPECT_EQ(b.control[32 + i], 0x10 + i);
      EXPECT_EQ(r.Data[i], 0x10 + i);
    }
    for (int i = 0; i < 24; ++i) EXPECT_EQ(b.control[i], 0x80 + i);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(b.security[i], 0xC0 + i);
    EXPECT_EQ(b.security[40], 0);
    const std::uint8_t descriptor[8] = {0x78, 0x56, 0x34, 0x12, 64, 0, 0x80, 1};
    const std::uint8_t none[8] = {};
    EXPECT_EQ(std::memcmp(b.control + 160, adapter_type == 0 ? descriptor : none, 8), 0);
  }
}

// Data that ends anywhere inside a record is refused without a read past
// its end; the whole record parses. Authentication types carry no offset.
TEST(PernikIpSecParser, EveryTruncationIsRefused) {
  for (std::uint16_t type : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(type);
    const IpSecData d = OneRecord(type);
    const std::size_t with_offset = type <= 1 ? 2 : 0;
    EXPECT_EQ(d.bytes.size(), 2u + 10u + 2u + 2u + 64u + with_offset + 2u + 24u + 2u + 40u);
    for (std::size_t length = 0; length < d.bytes.size(); ++length) {
      IpSecBlocks b;
      PERNIK_IPSEC_TEST_RECORD r;
      EXPECT_EQ(ParseExact(d.bytes, length, &b, &r), 1u) << "length " << length;
    }
    IpSecBlocks b;
    PERNIK_IPSEC_TEST_RECORD r;
    EXPECT_EQ(ParseExact(d.bytes, d.bytes.size(), &b, &r), OXA_SUCCESS);
  }
}

// Each length at its limits, the type and the encrypted offset.
TEST(PernikIpSecParser, FieldsOutsideTheirLimitsAreRefused) {
  const struct {
    const char* name;
    IpSecData data;
    OXA_STATUS status;
  } cases[] = {
      {"data 1", OneRecord(2, 1), OXA_SUCCESS},
      {"data 128", OneRecord(2, 128), OXA_SUCCESS},
      {"data 0", OneRecord(2, 0), 1},
      {"data 129", OneRecord(2, 129), 1},
      {"security 32", OneRecord(2, 64, 0, 32), OXA_SUCCESS},
      {"security 0", OneRecord(2, 64, 0, 0), 1},
      {"security 33", OneRecord(2, 64, 0, 33), 1},
      {"control 106", OneRecord(2, 64, 0, 24, 106), OXA_SUCCESS},
      {"control 0", OneRecord(2, 64, 0, 24, 0), 1},
      {"control 107", OneRecord(2, 64, 0, 24, 107), 1},
      {"type 5", OneRecord(5), 1},
      {"offset at the last byte", OneRecord(0, 64, 63), OXA_SUCCESS},
      {"offset past the data", OneRecord(1, 64, 64), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IpSecBlocks b;
    PERNIK_IPSEC_TEST_RECORD r;
    EXPECT_EQ(ParseExact(c.data.bytes, c.data.bytes.size(), &b, &r), c.status);
  }
}

// The frame copy keeps the block's link word and refuses what no frame is.
TEST(PernikIpSecParser, FrameCopyKeepsTheLinkWordAndRefusesOversizedFrames) {
  std::vector<std::uint8_t> block(2048, 0xEE);
  const std::uint8_t link[4] = {1, 2, 3, 4};
  std::memcpy(block.data() + 4, link, 4);
  std::vector<std::uint8_t> frame(1519, 0x5A);
  EXPECT_EQ(_VoskPernikCopyFrameToCommandBlock(block.data(), frame.data(), 1519), PERNIK_DIAG_PACKET_TOO_LARGE);
  EXPECT_EQ(block[0], 0xEE);
  EXPECT_EQ(_VoskPernikCopyFrameToCommandBlock(block.data(), frame.data(), 1518), OXA_SUCCESS);
  EXPECT_EQ(block[0], 0x5A);
  EXPECT_EQ(std::memcmp(block.data() + 4, link, 4), 0);
  EXPECT_EQ(block[8], 0x5A);
  EXPECT_EQ(block[1517], 0x5A);
  EXPECT_EQ(block[1518], 0xEE);
}

// The fuzz seeds: "taken-" seeds parse all their records, "refused-" seeds
// stop at one; the check holds on every seed.
TEST(PernikIpSecFuzzSeeds, Corpus) {
  namespace fs = std::filesystem;
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "diagnostics/src/fuzz/corpus/pernik_ipsec";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    const pernik_ipsec_fuzz::Result r = pernik_ipsec_fuzz::CheckRecords(bytes.data(), bytes.size());
    EXPECT_EQ(r.failure, nullptr) << name << ": " << r.failure;
    EXPECT_EQ(r.refused, name.rfind("refused-", 0) == 0) << name;
    if (name.rfind("taken-five", 0) == 0) EXPECT_EQ(r.taken, 5u) << name;
    ++seeds;
  }
  EXPECT_GE(seeds, 10);
}

// ---- the whole test on the controller ----

struct IpSecRun {
  OXA_STATUS status = 0;
  std::string log;
};

IpSecRun RunIpSec(PernikDiagNode& n, const std::vector<std::uint8_t>* data) {
  n.StartLog();
  IpSecRun run;
  run.status = data != nullptr ? _VoskPernikTestIpSecurity(n.node, data->data(), static_cast<std::uint32_t>(data->size()))
                               : _VoskPernikTestIpSecurity(n.node, nullptr, 0);
  run.log = n.LogText();
  return run;
}

// Without the security bit the test fails at once, before any
// configuration; without a built-in set for the revision it does not apply.
TEST(PernikIpSecTest, RefusedBeforeAnyConfiguration) {
  const struct {
    const char* name;
    nlohmann::json model;
    OXA_STATUS status;
    const char* line;
  } cases[] = {
      {"no security features", {{"revision", 12}}, PERNIK_DIAG_IPSEC_FAILED,
       "_VoskPernikPerformIpSecurityTest: Security features are not available on this adapter.\n"},
      {"revision 10", {{"revision", 10}, {"security", true}}, PERNIK_DIAG_NOT_IMPLEMENTED,
       "_VoskPernikPerformIpSecurityTest: Invalid IPSec data.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PernikDiagNode n(c.model);
    ASSERT_NE(n.node, nullptr);
    const std::uint64_t configures = n.model().configure_commands();
    const IpSecRun run = RunIpSec(n, nullptr);
    EXPECT_EQ(run.status, c.status) << run.log;
    EXPECT_TRUE(PernikDiagHas(run.log, c.line)) << run.log;
    EXPECT_FALSE(PernikDiagHas(run.log, "Setting PHY LB Mode")) << run.log;
    EXPECT_FALSE(PernikDiagHas(run.log, "Returning from PHY LB Mode")) << run.log;
    EXPECT_EQ(n.model().configure_commands(), configures);
  }
}

class PernikIpSecRuns : public testing::Test {
 protected:
  static void SetUpTestSuite() { n_ = new PernikDiagNode({{"revision", 12}, {"security", true}}); }
  static void TearDownTestSuite() {
    delete n_;
    n_ = nullptr;
  }
  // A started adapter holds the default byte map in the controller.
  void SetUp() override {
    ASSERT_NE(n_->node, nullptr);
    ASSERT_EQ(OxaStartAdapter(n_->node->AdapterHandle), OXA_SUCCESS);
    ASSERT_EQ(OxaStopAdapter(n_->node->AdapterHandle), OXA_SUCCESS);
  }
  // The run leaves the controller's byte map, the loopback and the DMA
  // blocks as it found them.
  void ExpectRestored(const std::array<std::uint8_t, 32>& map, std::size_t blocks) {
    EXPECT_EQ(n_->model().configure_map(), map);
    EXPECT_EQ(_OxaPernikAdapter(n_->node->AdapterHandle)->LoopbackMode, 0u);
    EXPECT_EQ(n_->model().phy_register(0) & 0x4000, 0);
    EXPECT_EQ(n_->machine->machine().DmaBlocks().size(), blocks);
    EXPECT_TRUE(n_->model().stray_accesses().empty());
  }
  static inline PernikDiagNode* n_ = nullptr;
};

// The built-in set: the configuration is made (PHY loopback, the image),
// the first record is loaded and cannot be sent, and all is put back.
TEST_F(PernikIpSecRuns, TheBuiltInSetEndsHonestlyAtItsFirstRecord) {
  const std::array<std::uint8_t, 32> map = n_->model().configure_map();
  const std::size_t blocks = n_->machine->machine().DmaBlocks().size();
  const std::uint64_t configures = n_->model().configure_commands();
  ASSERT_NE(map[0], 0);
  const IpSecRun run = RunIpSec(*n_, nullptr);
  EXPECT_EQ(run.status, PERNIK_DIAG_IPSEC_FAILED) << run.log;
  EXPECT_TRUE(PernikDiagHas(run.log, "AdapterType=1\n")) << run.log;
  EXPECT_TRUE(PernikDiagHas(run.log, "NumTests=5\n")) << run.log;
  EXPECT_TRUE(PernikDiagHas(run.log, "_VoskPernikConfigureIpSecTest: Setting PHY LB Mode\n")) << run.log;
  EXPECT_EQ(PernikDiagCount(run.log, "Test # "), 1u) << run.log;
  EXPECT_EQ(PernikDiagCount(run.log, "Failed to send IPCB block.\n"), 1u) << run.log;
  EXPECT_FALSE(PernikDiagHas(run.log, "Test PASSED")) << run.log;
  EXPECT_TRUE(PernikDiagHas(run.log, "_VoskPernikRestoreConfigFromIpSecState: Returning from PHY LB Mode\n"))
      << run.log;
  // The image and the restore each went to the controller.
  EXPECT_GE(n_->model().configure_commands() - configures, 2u);
  ExpectRestored(map, blocks);
}

// Malformed data stops the run at its record with status 1; the
// configuration is put back all the same.
TEST_F(PernikIpSecRuns, MalformedRecordsStopWithStatusOne) {
  const std::array<std::uint8_t, 32> map = n_->model().configure_map();
  const std::size_t blocks = n_->machine->machine().DmaBlocks().size();
  for (std::uint16_t length : {0, 129}) {
    SCOPED_TRACE(length);
    IpSecData d;
    d.U16(1);
    d.U16(1);
    d.Record("bad length", 2, length, 0, 24, 40);
    const IpSecRun run = RunIpSec(*n_, &d.bytes);
    EXPECT_EQ(run.status, 1u) << run.log;
    EXPECT_TRUE(PernikDiagHas(run.log, "Invalid data doesn't allow runnung IPSec test.\n")) << run.log;
    EXPECT_FALSE(PernikDiagHas(run.log, "Failed to send IPCB block.")) << run.log;
    EXPECT_TRUE(PernikDiagHas(run.log, "Returning from PHY LB Mode")) << run.log;
    ExpectRestored(map, blocks);
  }
  // A header cut short.
  const std::vector<std::uint8_t> short_header = {1, 0, 1};
  EXPECT_EQ(RunIpSec(*n_, &short_header).status, 1u);
}

// Data for the older controllers on a newer one, or no tests at all: the
// test does not apply, and what it did is undone.
TEST_F(PernikIpSecRuns, DataTheControllerCannotRunIsRefused) {
  for (std::uint16_t adapter_type : {0, 1}) {
    SCOPED_TRACE(adapter_type);
    IpSecData d;
    d.U16(adapter_type);
    d.U16(adapter_type == 0 ? 1 : 0);
    if (adapter_type == 0) d.Record("des", 0, 64, 20, 24, 40);
    const IpSecRun run = RunIpSec(*n_, &d.bytes);
    EXPECT_EQ(run.status, PERNIK_DIAG_NOT_IMPLEMENTED) << run.log;
    EXPECT_TRUE(PernikDiagHas(run.log, "Adapter Does not support IPSec Testing.\n")) << run.log;
    EXPECT_FALSE(PernikDiagHas(run.log, "Setting PHY LB Mode")) << run.log;
    EXPECT_TRUE(PernikDiagHas(run.log, "Returning from PHY LB Mode")) << run.log;
  }
}

// A controller whose status reports no triple DES (link state not 11)
// skips that record and runs the next.
TEST(PernikIpSecTest, TripleDesIsSkippedWhereTheControllerLacksIt) {
  // A partner at 10 Mb/s only: the status byte's state is 10.
  PernikDiagNode n({{"revision", 12}, {"security", true}, {"phy", {{"partner_ability", 0x0061}}}});
  ASSERT_NE(n.node, nullptr);
  EXPECT_EQ(_VoskPernikIsIpSecTestable(n.node), PERNIK_IPSEC_NO_TRIPLE_DES);
  IpSecData only;
  only.U16(1);
  only.U16(1);
  only.Record("triple", 1, 64, 20, 32, 40);
  IpSecRun run = RunIpSec(n, &only.bytes);
  EXPECT_EQ(run.status, OXA_SUCCESS) << run.log;
  EXPECT_FALSE(PernikDiagHas(run.log, "_VoskPernikPerformIpSecurityTest: triple\n")) << run.log;

  IpSecData both;
  both.U16(1);
  both.U16(2);
  both.Record("triple", 1, 64, 20, 32, 40);
  both.Record("md5", 2, 64, 0, 24, 40);
  run = RunIpSec(n, &both.bytes);
  EXPECT_EQ(run.status, PERNIK_DIAG_IPSEC_FAILED) << run.log;
  EXPECT_TRUE(PernikDiagHas(run.log, "_VoskPernikPerformIpSecurityTest: md5\n")) << run.log;
  EXPECT_EQ(PernikDiagCount(run.log, "Failed to send IPCB block.\n"), 1u) << run.log;
}

// Revision 9 runs the older controllers' set, with the security function
// enabled in the general control byte.
TEST(PernikIpSecTest, RevisionNineRunsTheOlderSet) {
  PernikDiagNode n({{"revision", 9}, {"security", true}});
  ASSERT_NE(n.node, nullptr);
  const IpSecRun run = RunIpSec(n, nullptr);
  EXPECT_EQ(run.status, PERNIK_DIAG_IPSEC_FAILED) << run.log;
  EXPECT_TRUE(PernikDiagHas(run.log, "AdapterType=0\n")) << run.log;
  EXPECT_TRUE(PernikDiagHas(run.log, "NumTests=5\n")) << run.log;
  EXPECT_TRUE(PernikDiagHas(run.log, "Failed to send IPCB block.\n")) << run.log;
}

}  // namespace diag_pernik_ipsec_test
