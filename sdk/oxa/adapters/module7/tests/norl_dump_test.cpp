// The capability dump and the context unpacker of the 100G hardware code.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_common_dump.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_sched.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/tests/norl_model_device.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"
#include "sim/devices/norl_datapath.h"
#include "sim/devices/norl_model.h"
#include "sim/devices/norl_scheduler.h"

namespace norl_test {
namespace {

// Base of the dump fixtures. Printed() returns only the dump's own text, so a test can compare
// whole blocks, tabs and order included; Log() also holds the lines of other debug masks.
class NorlDumpTest : public NorlTest {
 protected:
  // The hardware code's lines (output mask 0x40), without their log prefix.
  std::string Printed() {
    std::istringstream log(Log());
    std::string printed;
    for (std::string line; std::getline(log, line);) {
      const std::string prefix = "00000040:00000: ";
      if (line.rfind(prefix, 0) == 0) printed += line.substr(prefix.size()) + "\n";
    }
    return printed;
  }
};

TEST_F(NorlDumpTest, TheCapabilitiesArePrintedInOrderForBothRecords) {
  hw_.dev_caps.common_cap.switching_mode = 1;
  hw_.dev_caps.common_cap.num_txq = 64;
  hw_.dev_caps.common_cap.wr_csr_prot = 0x12345678ABCDull;
  hw_.dev_caps.num_vsi_allocd_to_host = 7;
  hw_.func_caps.common_cap.max_mtu = 9728;
  hw_.func_caps.guar_num_vsi = 3;
  hw_.num_ports = 2;
  hw_.ena_lports = 0x5;
  hw_.dev_caps.common_cap.led_pin_num = 2;
  hw_.dev_caps.common_cap.led[0] = 1;
  hw_.dev_caps.common_cap.led[11] = 1;
  hw_.dev_caps.common_cap.sdp_pin_num = 1;
  hw_.dev_caps.common_cap.sdp[7] = 1;
  // The pin count of this record stays 0 while pin 3 is set. Its sdp line is expected all the
  // same, since the dump goes by the pin entries and not by the count.
  hw_.func_caps.common_cap.sdp[3] = 1;
  norl_print_caps(&hw_);
  const std::string log = Log();
  const std::vector<std::string> lines = {
      "dev cap: switching_mode = 1\n",       "dev cap: num_txq = 64\n",
      "dev cap: wr_csr_prot = 0x12345678ABCD\n", "dev cap: num_lports = 2\n",
      "dev cap: ena_lports (bitmap) = 0x5\n", "dev cap: led_pin_num = 2\n",
      "dev cap: led[0] = 1\n",               "dev cap: led[11] = 1\n",
      "dev cap: sdp_pin_num = 1\n",          "dev cap: sdp[7] = 1\n",
      "dev cap: num_vsi_allocd_to_host = 7\n", "func cap: switching_mode = 0\n",
      "func cap: max_mtu = 9728\n",          "func cap: led_pin_num = 0\n",
      "func cap: sdp_pin_num = 0\n",         "func cap: sdp[3] = 1\n",
      "func cap: guar_num_vsi = 3\n"};
  std::size_t at = 0;
  for (const std::string& line : lines) {
    // Each search starts at the previous hit, so a line printed too early is not found and the
    // test fails. Lines in between are not checked, which lets the list name only some of the
    // capabilities.
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << log;
    at = found;
  }
  // Only the pins that are present have a line.
  EXPECT_EQ(Count(log, "dev cap: led["), 2);
  EXPECT_EQ(Count(log, "dev cap: sdp["), 1);
  EXPECT_EQ(Count(log, "func cap: led["), 0);
  EXPECT_EQ(Count(log, "func cap: sdp["), 1);
}

struct PortDump {
  std::uint8_t switch_mode;
  std::uint8_t flags;
  const char* text;
};

class NorlPortDump : public NorlDumpTest, public ::testing::WithParamInterface<PortDump> {};

// The whole text is compared, so a missing, extra or moved line fails. The TEID is set in hex and
// printed in decimal: 0x1234 comes out as 4660.
TEST_P(NorlPortDump, LinesInOrder) {
  NORL_PORT_INFO port{};
  port.hw = &hw_;
  port.phys_port = 3;
  port.virt_port = 2;
  port.swid = 17;
  port.dflt_vsi_num = 9;
  port.pf_vf_num = 4;
  port.flags = GetParam().flags;
  port.last_node_teid = 0x1234;
  port.media_type = 3;
  const std::uint8_t mac[6] = {0x00, 0xA0, 0xC9, 0x0B, 0xFE, 0x7F};
  std::memcpy(port.lan_addr, mac, sizeof mac);
  hw_.switch_mode = GetParam().switch_mode;
  ClearLog();
  norl_print_port_info(&port);
  EXPECT_EQ(Printed(), GetParam().text);
  hw_.switch_mode = 0;
}

// The same port prints differently in the two cases: mode 0 gives no phys_port line and calls the
// number 4 a pf_num, while mode 1 with the VF flag adds phys_port = 3 and calls it a vf_num.
INSTANTIATE_TEST_SUITE_P(
    Modes, NorlPortDump,
    ::testing::Values(PortDump{0, NORL_PORT_FLAG_PHYS_PORT_VALID,
                               "\tvirt_port = 2\n\tswid = 17\n\tdflt_vsi = 9\n\tpf_num = 4\n"
                               "\tlast_node_teid = 4660\n\tmedia_type = 3\n"
                               "\tmac_addr: 00:a0:c9:0b:fe:7f\n"},
                      PortDump{1, NORL_PORT_FLAG_IS_VF,
                               "\tphys_port = 3\n\tvirt_port = 2\n\tswid = 17\n\tdflt_vsi = 9\n\tvf_num = 4\n"
                               "\tlast_node_teid = 4660\n\tmedia_type = 3\n"
                               "\tmac_addr: 00:a0:c9:0b:fe:7f\n"}));

// ---- scheduler topology and tree ----

TEST_F(NorlDumpTest, AnElementPrintsOnlyItsValidSectionsAndItsGenericFields) {
  NORL_SCHED_ELEM_INFO e{};
  e.parent_teid = 7;
  e.node_teid = 300;
  e.data.elem_type = NORL_AQC_ELEM_TYPE_SE_GENERIC;
  // Bits 1 and 2 select the cir and eir sections. srl_id is set to 9 as well but must not show,
  // because bit 3 is clear.
  e.data.valid_sections = 0x6;
  // 0x6B is 3 << 5 | 5 << 1 | 1: bit 0 gives the mode pss, bits 1-3 the priority 5 and bits 5-6
  // the adjustment value 3.
  e.data.generic = 0x6B;
  e.data.cir_bw = {12, 34};
  e.data.eir_bw = {56, 78};
  e.data.srl_id = 9;
  ClearLog();
  norl_print_topo_elem(&hw_, 4, &e);
  EXPECT_EQ(Printed(),
            "\t\telement 4\n\t\t\tparent TEID 7\n\t\t\tnode TEID 300\n\t\t\telement type se generic\n"
            "\t\t\tvalid sections\n\t\t\t\tcir bw:profile id 12, weight 34\n"
            "\t\t\t\teir bw:profile id 56, weight 78\n\t\t\tgeneric\n\t\t\t\tscheduling mode pss\n"
            "\t\t\t\tpriority 5\n\t\t\t\tadjustment value 3\n");
  // Bits 0 and 3 now select the generic section and the shared bandwidth, so the profile id 9 set
  // earlier appears, with no cir or eir line in between. A generic field of 0 reads as mode bps.
  e.data.valid_sections = 0x9;
  e.data.generic = 0;
  ClearLog();
  norl_print_topo_elem(&hw_, 0, &e);
  const std::string printed = Printed();
  EXPECT_EQ(Count(printed, "\t\t\t\tgeneric section\n\t\t\t\tshared bw: rl profile id 9\n\t\t\tgeneric\n"), 1)
      << printed;
  EXPECT_EQ(Count(printed, "scheduling mode bps\n"), 1);
  struct Name {
    std::uint8_t type;
    const char* text;
  };
  for (const Name n : {Name{0, "undefined"}, Name{1, "root port"}, Name{2, "tc"}, Name{4, "sw entry point se"},
                       Name{5, "leaf"}, Name{6, "se padded"}, Name{7, "unknown"}}) {
    e.data.elem_type = n.type;
    ClearLog();
    norl_print_topo_elem(&hw_, 0, &e);
    EXPECT_EQ(Count(Printed(), std::string("\t\t\telement type ") + n.text + "\n"), 1) << n.text;
  }
}

// A root with two TC children, each with one leaf.
struct SmallTree {
  // The child arrays hold pointers to this object's own nodes, so a copy would still point into
  // the original: the tree has to stay where it was built while a dump walks it.
  NORL_SCHED_NODE root{}, tc_a{}, leaf_a{}, tc_b{}, leaf_b{};
  NORL_SCHED_NODE* root_children[2] = {&tc_a, &tc_b};
  NORL_SCHED_NODE* a_children[1] = {&leaf_a};
  NORL_SCHED_NODE* b_children[1] = {&leaf_b};
  SmallTree() {
    root.info.node_teid = 0x10;
    root.children = root_children;
    root.num_children = 2;
    tc_a.info = {0x10, 0x20, {}};
    tc_a.tx_sched_layer = 1;
    tc_a.children = a_children;
    tc_a.num_children = 1;
    leaf_a.info = {0x20, 0x21, {}};
    leaf_a.tx_sched_layer = 2;
    tc_b.info = {0x10, 0x30, {}};
    tc_b.tx_sched_layer = 1;
    tc_b.tc_num = 1;
    tc_b.children = b_children;
    tc_b.num_children = 1;
    leaf_b.info = {0x30, 0x31, {}};
    leaf_b.tx_sched_layer = 2;
    leaf_b.tc_num = 1;
  }
};

TEST_F(NorlDumpTest, TheTreeIsPrintedChildrenBeforeTheirParent) {
  OpenAdminQueue();
  SmallTree tree;
  NORL_PORT_INFO port{};
  port.hw = &hw_;
  port.root = &tree.root;
  port.port_state = 1;
  hw_.debug_mask = NORL_DBG_SCHED;
  ClearLog();
  norl_print_sched_tree(&port);
  const std::string log = Log();
  std::size_t at = 0;
  // The search moves forward only, so the list proves the order: leaf 0x21, its TC 0x20, leaf
  // 0x31, its TC 0x30, and the root 0x10 last.
  for (const char* line : {"Node Layer: 0x2 Node TEID: 0x21 ", "Parent TEID: 0x20 num_children: 0 ",
                           "Node Layer: 0x1 Node TEID: 0x20 ", "Node Layer: 0x2 Node TEID: 0x31 ", "tc_num :0x1\n",
                           "Node Layer: 0x1 Node TEID: 0x30 ", "Parent TEID: 0x10 num_children: 1 ",
                           "Node Layer: 0x0 Node TEID: 0x10 ", "Parent TEID: 0x0 num_children: 2 "}) {
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << log;
    at = found;
  }
  EXPECT_EQ(Count(log, "Node Layer: "), 5);

  // Nothing without the scheduler's debug bit or a ready port.
  for (const std::uint8_t state : {std::uint8_t{1}, std::uint8_t{0}}) {
    port.port_state = state;
    // Each round removes one condition alone: first the port is ready and all debug bits but the
    // scheduler's are set, then all bits are set and the port is not ready.
    hw_.debug_mask = state == 1 ? ~std::uint64_t{NORL_DBG_SCHED} : ~std::uint64_t{0};
    ClearLog();
    norl_print_sched_tree(&port);
    EXPECT_EQ(Count(Log(), "Node Layer: "), 0);
  }
  norl_print_sched_tree(nullptr);
}

// Whatever the firmware answers, the dump reads only its 4096 bytes: the
// last element printed ends inside the buffer.
TEST_F(NorlDumpTest, ARandomTopologyAnswerIsNeverReadPastItsBuffer) {
  OpenAdminQueue();
  NORL_PORT_INFO port{};
  port.hw = &hw_;
  int dumped = 0;
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    dev().ClearKnobs();
    dev().AddKnob(RandomAnswers(NORL_AQC_OPC_GET_DFLT_TOPO, seed));
    ClearLog();
    // Random bytes can also make the command fail, and such a seed has nothing to check. The count
    // tested at the end makes sure that the loop cannot pass without a single dump.
    if (norl_print_dflt_topo(&port) != NORL_SUCCESS) continue;
    ++dumped;
    const std::string printed = Printed();
    // Branch b's element e lies at 224 b + 8 + 24 e.
    int branch = -1;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("\tbranch ", 0) == 0) branch = std::stoi(line.substr(8));
      if (line.rfind("\t\telement ", 0) == 0) {
        const int e = std::stoi(line.substr(10));
        // The end of element e has to lie within the buffer. In branch 18, for instance, element 1
        // ends at 4032 + 8 + 48 = 4088 and is allowed, while element 2 would end at 4112.
        EXPECT_LE(224 * branch + 8 + 24 * (e + 1), 4096) << line;
      }
    }
  }
  dev().ClearKnobs();
  EXPECT_GT(dumped, 0);
}

class NorlTopologyDump : public NorlDumpTest {
 protected:
  // A fatal assertion in the base SetUp leaves only that function, so it is checked for here
  // before the queue is opened on a device that did not come up.
  void SetUp() override {
    NorlDumpTest::SetUp();
    if (HasFatalFailure()) return;
    OpenAdminQueue();
    port_.hw = &hw_;
  }
  sim::NorlScheduler& sched() { return static_cast<ModelDevice&>(dev()).model().datapath().scheduler(); }
  NORL_PORT_INFO port_{};
};

NORL_MODEL_TEST(NorlTopologyDump, TheFirmwaresDefaultBranchIsPrintedElementByElement) {
  const std::vector<sim::NorlSchedElement> branch = sched().Topology(0).branches.at(0);
  ASSERT_EQ(branch.size(), 9u);
  ClearLog();
  ASSERT_EQ(norl_print_dflt_topo(&port_), NORL_SUCCESS) << Log();
  const std::string printed = Printed();
  // A single branch is fewer than expected, and the dump goes on.
  const std::string head = "CHECK: num_branches unexpected 1\nscheduler tree topology for port 0\n\tbranch 0\n";
  EXPECT_NE(printed.find(head), std::string::npos) << printed;
  // The leading newline keeps the "element type" lines out of the count: they have one tab more,
  // and the text without the newline would match inside them.
  EXPECT_EQ(Count(printed, "\n\t\telement "), 9);
  EXPECT_EQ(Count(printed, "CHECK: num_elems"), 0);
  const char* types[9] = {"root port", "tc", "sw entry point se", "se generic", "se generic",
                          "se generic", "se generic", "se generic", "leaf"};
  std::size_t at = 0;
  for (std::size_t e = 0; e < 9; ++e) {
    const std::string lines = "\t\telement " + std::to_string(e) + "\n\t\t\tparent TEID " +
                              std::to_string(static_cast<int>(branch[e].parent)) + "\n\t\t\tnode TEID " +
                              std::to_string(static_cast<int>(branch[e].teid)) + "\n\t\t\telement type " +
                              types[e] + "\n";
    const std::size_t found = printed.find(lines, at);
    ASSERT_NE(found, std::string::npos) << lines << printed;
    at = found;
  }
}

NORL_MODEL_TEST(NorlTopologyDump, UnexpectedCountsAreFlaggedAndDumpedAnyway) {
  sim::NorlSchedKnobs knobs;
  // Eight branches of nine elements are filled, which gives the 72 elements counted below; the
  // ninth branch is only announced.
  knobs.traffic_classes = 0xFF;
  knobs.topology_branches = 9;
  sched().SetKnobs(knobs);
  ClearLog();
  ASSERT_EQ(norl_print_dflt_topo(&port_), NORL_SUCCESS);
  std::string printed = Printed();
  EXPECT_EQ(Count(printed, "CHECK: num_branches unexpected 9\n"), 1) << printed;
  EXPECT_EQ(Count(printed, "\tbranch "), 9);
  EXPECT_EQ(Count(printed, "\tbranch 8\n"), 1);
  // The ninth branch lies outside the answer: its count reads 0.
  EXPECT_EQ(Count(printed, "CHECK: num_elems unexpected 0\n"), 1);
  EXPECT_EQ(Count(printed, "\n\t\telement "), 72);

  knobs = {};
  // Nine elements fill a branch exactly, 8 + 9 * 24 = 224 bytes, so element 9 starts at byte 224,
  // where the second branch begins.
  knobs.topology_elements = 10;
  sched().SetKnobs(knobs);
  ClearLog();
  ASSERT_EQ(norl_print_dflt_topo(&port_), NORL_SUCCESS);
  printed = Printed();
  EXPECT_EQ(Count(printed, "CHECK: num_elems unexpected 10\n"), 1) << printed;
  EXPECT_EQ(Count(printed, "\n\t\telement "), 10);
  // The tenth reaches into the (empty) second branch.
  EXPECT_EQ(Count(printed, "\t\telement 9\n\t\t\tparent TEID 0\n\t\t\tnode TEID 0\n\t\t\telement type undefined\n"), 1);

  // Branch headers past the buffer's end are not read.
  knobs = {};
  // Branch 18 starts at 224 * 18 = 4032 and its header still fits in the 4096 bytes; branch 19
  // would start at 4256.
  knobs.topology_branches = 30;
  sched().SetKnobs(knobs);
  ClearLog();
  ASSERT_EQ(norl_print_dflt_topo(&port_), NORL_SUCCESS);
  printed = Printed();
  EXPECT_EQ(Count(printed, "CHECK: num_branches unexpected 30\n"), 1) << printed;
  EXPECT_EQ(Count(printed, "\tbranch 18\n"), 1);
  EXPECT_EQ(Count(printed, "\tbranch 19\n"), 0);
}

NORL_MODEL_TEST(NorlTopologyDump, AFailedCommandPrintsNothing) {
  Knob refuse;
  refuse.opcode = NORL_AQC_OPC_GET_DFLT_TOPO;
  refuse.return_code = 2;
  dev().AddKnob(refuse);
  ClearLog();
  EXPECT_EQ(norl_print_dflt_topo(&port_), NORL_ERR_CFG);
  EXPECT_EQ(Count(Log(), "scheduler tree topology"), 0);
  EXPECT_EQ(Count(Log(), "\tbranch"), 0);
  EXPECT_EQ(Count(Log(), "CHECK"), 0);
}

NORL_MODEL_TEST(NorlTopologyDump, TheTreeDumpShowsTheFirmwaresCurrentRecords) {
  NORL_PORT_INFO* saved = hw_.port_info;
  hw_.port_info = &port_;
  hw_.txrx_mode = 1;
  ASSERT_EQ(norl_sched_init_layer_props(&hw_), NORL_SUCCESS);
  ASSERT_EQ(norl_sched_load_port_topology(&port_), NORL_SUCCESS) << Log();
  hw_.debug_mask = NORL_DBG_SCHED;
  ClearLog();
  norl_print_sched_tree(&port_);
  const std::string log = Log();
  const std::size_t tc = log.find("elem type 0x2 valid sec 0x");
  const std::size_t root = log.find("elem type 0x1 valid sec 0x");
  EXPECT_NE(tc, std::string::npos) << log;
  EXPECT_NE(root, std::string::npos) << log;
  EXPECT_LT(tc, root);
  EXPECT_EQ(Count(log, "SRL id alloc 0x"), 2);
  // A node the firmware does not know prints only its own fields.
  port_.root->children[0]->info.node_teid = 0x777;
  ClearLog();
  norl_print_sched_tree(&port_);
  EXPECT_EQ(Count(Log(), "Node TEID: 0x777 "), 1);
  // Only the root's record is left: the firmware has no record for the changed TEID, and the dump
  // goes on to the parent.
  EXPECT_EQ(Count(Log(), "elem type 0x"), 1);
  // The true TEID is put back first, so that the cleanup takes down the tree under the ids it was
  // loaded with.
  port_.root->children[0]->info.node_teid = sched().TcTeids(0)[0];
  norl_sched_cleanup_all(&hw_);
  hw_.port_info = saved;
}

TEST(NorlUnpack, AOneBitFieldTakesOnlyItsBit) {
  // An entry gives the offset in the record, the size in bytes, the width in bits and the first
  // bit in the image; an all-zero entry ends the table. Bit 201 is 25 * 8 + 1, so the field is bit
  // 1 of image byte 25.
  const NORL_CTX_ELE table[] = {{42, 1, 1, 201}, {0, 0, 0, 0}};
  std::vector<std::uint8_t> image(32, 0);
  std::vector<std::uint8_t> record(64, 0xEE);
  // Every bit of the byte is set but the field's own, so a neighbour that leaks in would make the
  // result nonzero.
  image[25] = static_cast<std::uint8_t>(~0x02);
  ASSERT_EQ(norl_unpack_ctx(image.data(), record.data(), table), NORL_SUCCESS);
  EXPECT_EQ(record[42], 0);
  image[25] = 0x02;
  ASSERT_EQ(norl_unpack_ctx(image.data(), record.data(), table), NORL_SUCCESS);
  EXPECT_EQ(record[42], 1);
  EXPECT_EQ(record[41], 0xEE);
  EXPECT_EQ(record[43], 0xEE);
}

TEST(NorlUnpack, FieldsOfEverySizeAndAnEntryOfAnotherSizeSkipped) {
  const NORL_CTX_ELE table[] = {{0, 8, 57, 32},   // bytes 4-11, no shift
                                {8, 2, 12, 3},    // bits 3-14
                                {12, 4, 32, 64},  // a full-width dword at byte 8
                                {16, 3, 8, 0},    // size 3: skipped
                                {0, 0, 0, 0}};
  // With all bits of the image set, each field must come out as ones of exactly its width: 12 bits
  // from bit 3 give 0xFFF. A mask that is one bit too wide or too narrow shows at once.
  std::vector<std::uint8_t> image(16, 0xFF);
  std::vector<std::uint8_t> record(20, 0);
  ASSERT_EQ(norl_unpack_ctx(image.data(), record.data(), table), NORL_SUCCESS);
  std::uint64_t qword = 0;
  std::memcpy(&qword, record.data(), 8);
  EXPECT_EQ(qword, (1ull << 57) - 1);
  std::uint16_t word = 0;
  std::memcpy(&word, record.data() + 8, 2);
  EXPECT_EQ(word, 0xFFF);
  std::uint32_t dword = 0;
  std::memcpy(&dword, record.data() + 12, 4);
  // A full 32-bit width needs care in the mask, since shifting a 32-bit value by 32 is undefined
  // in C; a mask that came out as 0 would fail here.
  EXPECT_EQ(dword, 0xFFFFFFFFu);
  EXPECT_EQ(record[16], 0);
  char text[8];
  // The return value is the length the whole text needs, 9, although the buffer of 8 takes just 7
  // characters and the terminating zero.
  EXPECT_EQ(norl_snprintf(text, sizeof text, "%s", "123456789"), 9);
  EXPECT_STREQ(text, "1234567");
}

}  // namespace
}  // namespace norl_test
