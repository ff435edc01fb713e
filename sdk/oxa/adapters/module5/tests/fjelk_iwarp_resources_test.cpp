// The 40G iWARP tests' resource sets on the model's engine: two facing
// connections built by the adapter-module entries move registered regions
// through VSI loopback and complete every work request; freeing the sets
// leaves nothing in the engine. Then the entries' refusals and the steps a
// failure leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_iwarp_resources.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_engine_objects_bench.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

using fjelk_objects_test::ObjectsBench;

// Both connections use this one MAC. What tells them apart is the ARP index, the IP address and
// the QP and CQ ids.
constexpr std::uint8_t kResMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr std::uint32_t kResIp1 = 0xC0A80101, kResIp2 = 0xC0A80102;
// Bytes in each loopback region. A send moves the whole region, so the receive's byte_count is
// checked against the same number.
constexpr std::uint32_t kResRegion = 1024;

// The loopback test's connection `n` (1 or 2) with the default parts.
OXA_FJELK_IWARP_CONNECTION ResConnection(std::uint32_t n) {
  // The zeroed record leaves tcp_info and iwarp_info null, which is how a caller asks for the
  // default parts.
  OXA_FJELK_IWARP_CONNECTION c{};
  c.local_mac = kResMac;
  c.arp_index = static_cast<std::uint16_t>(n);
  // The addresses are mirrored, so connection 1's remote is connection 2's local and the two sets
  // face each other. Any n other than 1 gets the second side's addresses.
  c.local_ip = n == 1 ? kResIp1 : kResIp2;
  c.remote_ip = n == 1 ? kResIp2 : kResIp1;
  c.local_port = 1234;
  c.remote_port = 1234;
  c.pd_id = 0;
  // QP and CQ share the connection's number. Starting at 1 keeps them off CQ 0, which
  // ResEngineLeft leaves out as the bring-up's own.
  c.qp_id = n;
  c.cq_id = n;
  return c;
}

// Polls until `count` completions or a bounded number of empty polls; an
// empty CQ answers 0xC86A8001 each time.
std::vector<SKARV_CQ_POLL_INFO> ResPoll(OXA_FJELK_IWARP_RESOURCES& r, std::size_t count) {
  std::vector<SKARV_CQ_POLL_INFO> got;
  // The limit of 32 counts every poll, successful ones too: waiting for 5 completions leaves room
  // for at most 27 empty answers. It keeps a lost completion from hanging the test.
  for (int tries = 0; got.size() < count && tries < 32; ++tries) {
    SKARV_CQ_POLL_INFO info{};
    const OXA_STATUS status = _OxaFjelkGetWorkQueueCompletion(&r, &info);
    if (status == OXA_SUCCESS) got.push_back(info);
    else EXPECT_EQ(status, FJELK_OXA_PE_INIT_FAILED);
  }
  // The result may be shorter than `count`, so callers must assert its size before they index into
  // it.
  return got;
}

// The log written since `mark` (the rig's log only grows).
std::string ResLogSince(fjelk_test::ModuleRig& rig, std::size_t mark) {
  const std::string log = rig.Log();
  // A mark past the end returns the whole log, because substr would throw there. A mark equal to
  // the size gives an empty string.
  return mark <= log.size() ? log.substr(mark) : log;
}

// What the engine holds besides the bring-up's own objects.
std::string ResEngineLeft(sim::FjelkEngine& e) {
  // The leftovers are returned as text rather than a bool, so a failed comparison with "" prints
  // which kinds of object stayed behind.
  std::string left;
  if (!e.arp_entries().empty()) left += " ARP";
  if (!e.mac_ip_entries().empty()) left += " IP";
  if (!e.apbvt_ports().empty()) left += " APBVT";
  if (!e.qps().empty()) left += " QP";
  // Only id 0 is exempt. A forgotten CQ 1 would add " CQ1" to the answer.
  for (const auto& [id, cq] : e.cqs())
    if (id != 0) left += " CQ" + std::to_string(id);
  if (!e.stags().empty()) left += " STag";
  return left;
}

// Set one sends and set two receives. The test builds both, registers five regions on each side,
// posts, polls both CQs, compares the bytes and then tears everything down, checking the engine
// and the DMA block count against the start.
TEST(FjelkIwarpResourceSets, TwoSetsLoopFiveSendsIntoFiveReceivesAndLeaveNothing) {
  ObjectsBench bench;
  const OXA_ADAPTER_HANDLE h = bench.rig().handle();
  // Taken after the bench's bring-up and before the first set, so the equal count at the end
  // covers only what this test allocated.
  const std::size_t blocks = bench.rig().machine().DmaBlocks().size();
  const OXA_FJELK_IWARP_CONNECTION c1 = ResConnection(1), c2 = ResConnection(2);
  OXA_FJELK_IWARP_RESOURCES one{}, two{};
  ASSERT_EQ(_OxaFjelkInitializeIwarpResources(h, &c1, &one), OXA_SUCCESS) << bench.rig().Log();
  ASSERT_EQ(_OxaFjelkInitializeIwarpResources(h, &c2, &two), OXA_SUCCESS) << bench.rig().Log();
  // Each part recorded as it came to be; the engine's QP carries the
  // connection's addresses and the QP record as completion context.
  EXPECT_EQ(one.local_ip, kResIp1);
  EXPECT_EQ(one.remote_ip, kResIp2);
  EXPECT_EQ(one.local_port, 1234);
  EXPECT_EQ(one.arp_index, 1);
  EXPECT_EQ(two.arp_index, 2);
  // The engine hands out the IP table index, so the test asks only that the two differ, not for
  // fixed values.
  EXPECT_NE(one.ip_index, two.ip_index);
  EXPECT_EQ(std::memcmp(one.mac, kResMac, 6), 0);
  EXPECT_EQ(one.pd.signature, SKARV_PD_SIGNATURE);
  EXPECT_EQ(one.pd.dev, bench.dev());
  ASSERT_EQ(bench.engine().qps().count(1), 1u);
  const sim::FjelkEngine::Qp& engine_qp = bench.engine().qps().at(1);
  // The engine holds the address of the QP record inside `one`. The set must therefore stay where
  // it is, neither copied nor moved, for as long as its QP exists.
  EXPECT_EQ(engine_qp.completion_context, reinterpret_cast<std::uintptr_t>(&one.qp.qp_uk));
  EXPECT_EQ(engine_qp.local_ip, kResIp1);
  EXPECT_EQ(engine_qp.remote_ip, kResIp2);
  EXPECT_EQ(engine_qp.local_port, 1234);
  EXPECT_EQ(engine_qp.remote_port, 1234);
  EXPECT_EQ(engine_qp.arp_index, 1);
  EXPECT_EQ(engine_qp.send_cq, 1u);
  EXPECT_EQ(engine_qp.receive_cq, 1u);
  EXPECT_EQ(bench.engine().arp_entries().size(), 2u);
  EXPECT_EQ(bench.engine().mac_ip_entries().size(), 2u);
  // Both connections listen on local port 1234, so two sets still show a single port here.
  EXPECT_EQ(bench.engine().apbvt_ports(), std::vector<std::uint16_t>{1234});

  OXA_FJELK_STAG mine[5]{}, theirs[5]{};
  // A fixed seed repeats the same byte pattern from run to run with a given C library.
  std::srand(104);
  for (std::uint32_t i = 0; i < 5; ++i) {
    // The numbers run from 1 to 5 here and from 6 to 10 for the receiving side, so no two of the
    // ten regions share one.
    ASSERT_EQ(_OxaFjelkRegisterPeSteeringTag(h, &one.pd, 1 + i, kResRegion, 0, &mine[i]), OXA_SUCCESS)
        << bench.rig().Log();
    auto* bytes = static_cast<std::uint8_t*>(mine[i].buffer);
    for (std::uint32_t b = 0; b < kResRegion; ++b) bytes[b] = static_cast<std::uint8_t>(std::rand());
  }
  for (std::uint32_t i = 0; i < 5; ++i)
    ASSERT_EQ(_OxaFjelkRegisterPeSteeringTag(h, &two.pd, 6 + i, kResRegion, 0, &theirs[i]), OXA_SUCCESS)
        << bench.rig().Log();
  // Receives go first: each incoming send uses up one posted receive, so the buffers must be
  // waiting before the first send is looped back.
  for (std::uint32_t i = 0; i < 5; ++i)
    ASSERT_EQ(_OxaFjelkPostWorkRequestToIwarpReceiveQueue(&theirs[i], &two, i), OXA_SUCCESS) << bench.rig().Log();
  for (std::uint32_t i = 0; i < 5; ++i)
    ASSERT_EQ(_OxaFjelkPostWorkRequestToIwarpSendQueue(&mine[i], &one, i), OXA_SUCCESS) << bench.rig().Log();

  // Send completions arrive on set one's CQ and receive completions on set two's, so each set is
  // polled for its own five.
  const std::vector<SKARV_CQ_POLL_INFO> sent = ResPoll(one, 5);
  const std::vector<SKARV_CQ_POLL_INFO> received = ResPoll(two, 5);
  ASSERT_EQ(sent.size(), 5u) << bench.rig().Log();
  ASSERT_EQ(received.size(), 5u) << bench.rig().Log();
  for (std::uint32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].wr_id, i);
    EXPECT_EQ(sent[i].op_type, SKARV_OP_SEND);
    EXPECT_EQ(sent[i].comp_status, 0u);
    // The handle in a completion is the context given to the engine when the QP was made, which
    // leads the poller back to the QP record.
    EXPECT_EQ(sent[i].qp_handle, &one.qp.qp_uk);
    EXPECT_EQ(received[i].wr_id, i);
    EXPECT_EQ(received[i].op_type, SKARV_OP_RECEIVE);
    EXPECT_EQ(received[i].byte_count, kResRegion);
    EXPECT_EQ(received[i].comp_status, 0u);
    EXPECT_EQ(received[i].qp_handle, &two.qp.qp_uk);
    // Receives are used in the order they were posted, so send i must land in region i. Comparing
    // the bytes proves that data moved, not just that completions came.
    EXPECT_EQ(std::memcmp(theirs[i].buffer, mine[i].buffer, kResRegion), 0);
  }
  EXPECT_EQ(bench.engine().frames_looped(), 5u);
  // Nothing more on either CQ: one poll each, refused.
  const std::size_t mark = bench.rig().Log().size();
  SKARV_CQ_POLL_INFO none{};
  // An empty CQ answers FJELK_OXA_PE_INIT_FAILED and logs a line. After the free below, the same
  // poll answers FJELK_OXA_PE_NOT_ENABLED, so the two states can be told apart.
  EXPECT_EQ(_OxaFjelkGetWorkQueueCompletion(&one, &none), FJELK_OXA_PE_INIT_FAILED);
  EXPECT_NE(ResLogSince(bench.rig(), mark).find("iw_cq_poll_completion returned error 0x"), std::string::npos);
  EXPECT_EQ(_OxaFjelkGetWorkQueueCompletion(&two, &none), FJELK_OXA_PE_INIT_FAILED);

  // The regions were registered under the PD records embedded in the sets, so they are released
  // while those records still stand.
  for (OXA_FJELK_STAG& s : mine) ASSERT_EQ(_OxaFjelkFreePeSteeringTag(h, &s), OXA_SUCCESS);
  for (OXA_FJELK_STAG& s : theirs) ASSERT_EQ(_OxaFjelkFreePeSteeringTag(h, &s), OXA_SUCCESS);
  ASSERT_EQ(_OxaFjelkFreeIwarpResources(h, &one), OXA_SUCCESS) << bench.rig().Log();
  ASSERT_EQ(_OxaFjelkFreeIwarpResources(h, &two), OXA_SUCCESS) << bench.rig().Log();
  EXPECT_EQ(ResEngineLeft(bench.engine()), "");
  EXPECT_EQ(bench.dev()->recorded_qps, nullptr);
  EXPECT_EQ(bench.rig().machine().DmaBlocks().size(), blocks) << "every QP, CQ and region buffer given back";
  // The free also clears the ring pointers in the caller's record, so a later post or poll is
  // refused instead of touching released memory.
  EXPECT_EQ(one.qp.qp_uk.sq_base, nullptr);
  EXPECT_EQ(one.cq.cq_uk.cq_base, nullptr);
  // The OR is zero only if all four fields are zero, so one check covers them.
  EXPECT_EQ(one.local_ip | one.remote_ip | one.local_port | one.arp_index, 0u);
  // Both sets gone: the posts and the poll find no rings.
  EXPECT_EQ(_OxaFjelkPostWorkRequestToIwarpSendQueue(&mine[0], &one, 0), FJELK_OXA_PE_NOT_ENABLED);
  EXPECT_EQ(_OxaFjelkGetWorkQueueCompletion(&one, &none), FJELK_OXA_PE_NOT_ENABLED);
}

// The missing control QP must be noticed before the arguments are looked at. The same null
// arguments answer 1 in the next test, where a control QP exists.
TEST(FjelkIwarpResourceEntries, WithoutAControlQpTheObjectEntriesAnswerBeforeTheirArguments) {
  fjelk_test::ModuleRig rig(fjelk_objects_test::ObjectsModel());
  // The rig is opened directly instead of through ObjectsBench, so the adapter is open but the
  // bench's bring-up has not run.
  ASSERT_EQ(rig.Open(0x68001820), OXA_SUCCESS) << rig.Log();
  const OXA_ADAPTER_HANDLE h = rig.handle();
  SKARV_PD pd{};
  SKARV_QP qp{};
  SKARV_CQ cq{};
  SKARV_QP_HOST_CTX_INFO ctx{};
  // Each status comes from a call made while the array is being built, in the order listed. The
  // loop afterwards only compares the results.
  struct Case {
    const char* name;
    OXA_STATUS status;
  };
  // The null arguments would answer 1 with a control QP.
  const Case cases[] = {
      {"ARP add", _OxaFjelkManagePeArpTable(h, kResMac, 1)},
      {"ARP delete", _OxaFjelkManagePeArpTable(h, nullptr, 1)},
      {"IP allocate", _OxaFjelkAllocatePeIpTableEntry(h, nullptr)},
      {"IP table", _OxaFjelkManagePeIpTable(h, nullptr, 0, 0, 0, 9, nullptr)},
      {"PD", _OxaFjelkCreateProtectionDomain(h, 0, nullptr)},
      {"APBVT", _OxaFjelkManageAcceleratedPortBitVectorTable(h, 1234, 1)},
      {"QP", _OxaFjelkInitializePeQueuePair(h, &pd, &ctx, 1, &qp)},
      {"QP destroy", _OxaFjelkDestroyPeQueuePair(h, nullptr)},
      {"CQ", _OxaFjelkInitializePeCompletionQueue(h, 1, &cq)},
      {"CQ destroy", _OxaFjelkDestroyPeCompletionQueue(h, nullptr)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, FJELK_OXA_PE_NO_CQP) << c.name;
  // A refused initialisation must leave the caller's records without buffers, or there would be
  // something to free after a failure.
  EXPECT_EQ(qp.qp_uk.sq_base, nullptr);
  EXPECT_EQ(cq.cq_uk.cq_base, nullptr);
  // A resource set stops at its first step with that answer and its line.
  const OXA_FJELK_IWARP_CONNECTION c1 = ResConnection(1);
  OXA_FJELK_IWARP_RESOURCES r{};
  const std::size_t mark = rig.Log().size();
  EXPECT_EQ(_OxaFjelkInitializeIwarpResources(h, &c1, &r), FJELK_OXA_PE_NO_CQP);
  const std::string log = ResLogSince(rig, mark);
  EXPECT_NE(log.find("Failed to initialize ARP Table entry\n"), std::string::npos) << log;
  // The IP table entry point logs when it is entered, so the absence of its line shows that the
  // set stopped after the ARP step.
  EXPECT_EQ(log.find("Entering _OxaFjelkManagePeIpTable"), std::string::npos) << log;
  EXPECT_EQ(r.arp_index, 0);
}

TEST(FjelkIwarpResourceEntries, BadArgumentsAnswerOneAndIssueNothing) {
  ObjectsBench bench;
  const OXA_ADAPTER_HANDLE h = bench.rig().handle();
  // The IP table has indexes 0 to 63, so 64 is the first value refused and 63 the last one passed
  // on to the engine.
  std::uint8_t index = 0, high = 64, last = 63;
  OXA_FJELK_IWARP_RESOURCES r{};
  OXA_FJELK_STAG stag{};
  SKARV_CQ_POLL_INFO poll{};
  // The engine's opcode list grows with each command it runs. An unchanged size after the cases
  // means that no command got through.
  const std::size_t ran = bench.opcodes().size();
  struct Case {
    const char* name;
    OXA_STATUS status;
  };
  // For the IP table entry the action is 0 to allocate, 1 to add and 2 to delete; 3 is refused. An
  // add needs a MAC and either an IPv4 address or both 64-bit halves of an IPv6 address. One half
  // alone, with the other zero, counts as no address.
  const Case cases[] = {
      {"IP allocate without index", _OxaFjelkAllocatePeIpTableEntry(h, nullptr)},
      {"IP table without index", _OxaFjelkManagePeIpTable(h, kResMac, kResIp1, 0, 0, 1, nullptr)},
      {"IP add without MAC", _OxaFjelkManagePeIpTable(h, nullptr, kResIp1, 0, 0, 1, &index)},
      {"IP add without address", _OxaFjelkManagePeIpTable(h, kResMac, 0, 0, 0, 1, &index)},
      {"IP add with half an IPv6 address", _OxaFjelkManagePeIpTable(h, kResMac, 0, 1, 0, 1, &index)},
      {"IP add with the other half", _OxaFjelkManagePeIpTable(h, kResMac, 0, 0, 1, 1, &index)},
      {"IP delete of index 64", _OxaFjelkManagePeIpTable(h, nullptr, 0, 0, 0, 2, &high)},
      {"IP action 3", _OxaFjelkManagePeIpTable(h, kResMac, kResIp1, 0, 0, 3, &index)},
      {"PD without record", _OxaFjelkCreateProtectionDomain(h, 0, nullptr)},
      {"QP without record", _OxaFjelkInitializePeQueuePair(h, &bench.pd(), nullptr, 1, nullptr)},
      {"QP destroy without record", _OxaFjelkDestroyPeQueuePair(h, nullptr)},
      {"CQ without record", _OxaFjelkInitializePeCompletionQueue(h, 1, nullptr)},
      {"CQ destroy without record", _OxaFjelkDestroyPeCompletionQueue(h, nullptr)},
      {"set without connection", _OxaFjelkInitializeIwarpResources(h, nullptr, &r)},
      {"free without record", _OxaFjelkFreeIwarpResources(h, nullptr)},
      {"send without STag", _OxaFjelkPostWorkRequestToIwarpSendQueue(nullptr, &r, 0)},
      {"send without set", _OxaFjelkPostWorkRequestToIwarpSendQueue(&stag, nullptr, 0)},
      {"receive without STag", _OxaFjelkPostWorkRequestToIwarpReceiveQueue(nullptr, &r, 0)},
      {"poll without set", _OxaFjelkGetWorkQueueCompletion(nullptr, &poll)},
      {"poll without record", _OxaFjelkGetWorkQueueCompletion(&r, nullptr)},
  };
  // The set `r` is zeroed and has no rings, yet these posts and polls answer 1 and not
  // FJELK_OXA_PE_NOT_ENABLED: null arguments are caught before the rings are looked at.
  for (const Case& c : cases) EXPECT_EQ(c.status, 1u) << c.name;
  EXPECT_EQ(bench.opcodes().size(), ran) << "nothing reached the engine";
  EXPECT_EQ(index, 0);

  // Index 63 is the table's last: its delete is issued (and refused, as
  // nothing is there); an IPv6 address alone is enough for an add.
  EXPECT_EQ(_OxaFjelkManagePeIpTable(h, nullptr, 0, 0, 0, 2, &last), FJELK_OXA_PE_INIT_FAILED);
  EXPECT_EQ(bench.opcodes().back(), SKARV_CQP_OP_MANAGE_LOC_MAC_IP_TABLE);
  EXPECT_EQ(_OxaFjelkManagePeIpTable(h, kResMac, 0, 0x20010DB8ull, 1, 1, &index), OXA_SUCCESS) << bench.rig().Log();
  ASSERT_EQ(bench.engine().mac_ip_entries().count(index), 1u);
  EXPECT_EQ(_OxaFjelkManagePeIpTable(h, nullptr, 0, 0, 0, 2, &index), OXA_SUCCESS);
  EXPECT_TRUE(bench.engine().mac_ip_entries().empty());
  // Action 0 and the allocate entry take the engine's lowest free index,
  // which it then holds until deleted.
  std::uint8_t first = 0xFF, second = 0xFF;
  // Both indexes start at 0xFF, so the expected 0 and 1 can only have been written by the calls.
  EXPECT_EQ(_OxaFjelkManagePeIpTable(h, nullptr, 0, 0, 0, 0, &first), OXA_SUCCESS);
  EXPECT_EQ(_OxaFjelkAllocatePeIpTableEntry(h, &second), OXA_SUCCESS);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(_OxaFjelkManagePeIpTable(h, nullptr, 0, 0, 0, 2, &first), OXA_SUCCESS);
  EXPECT_EQ(_OxaFjelkManagePeIpTable(h, nullptr, 0, 0, 0, 2, &second), OXA_SUCCESS);
  EXPECT_TRUE(bench.engine().mac_ip_entries().empty());
  // A PD takes no command.
  SKARV_PD pd{};
  // Creating a PD only fills in the caller's record, so the opcode count must be the same on both
  // sides of the call.
  const std::size_t before_pd = bench.opcodes().size();
  EXPECT_EQ(_OxaFjelkCreateProtectionDomain(h, 9, &pd), OXA_SUCCESS);
  EXPECT_EQ(bench.opcodes().size(), before_pd);
  EXPECT_EQ(pd.signature, SKARV_PD_SIGNATURE);
  EXPECT_EQ(pd.size, sizeof pd);
  EXPECT_EQ(pd.dev, bench.dev());
  EXPECT_EQ(pd.pd_id, 9);
}

// Each case makes the engine fail one opcode, so the set stops at a different step. A step's
// fields are recorded only once it succeeds, and the free relies on those fields to know what to
// undo.
TEST(FjelkIwarpResourceSets, AFailedStepKeepsWhatCameBeforeAndTheFreeRemovesIt) {
  struct Case {
    const char* name;
    int opcode;           // the engine fails every WQE of it
    const char* line;     // the set's failure line
    bool arp, ip, apbvt;  // what the set recorded before failing
    // Kept apart from the other flags because the CQ is built before the QP. Only a failure at the
    // QP step leaves a CQ behind.
    bool cq;
    OXA_STATUS freed;     // the free's answer
  };
  // The ARP case is the only one whose free fails: it issues an ARP delete even though no entry
  // was recorded, and the engine fails that opcode as well. In the APBVT case the free succeeds
  // although its opcode always fails, so no port removal is issued for a port that was never
  // recorded.
  const Case cases[] = {
      {"ARP", 0x0F, "Failed to initialize ARP Table entry\n", false, false, false, false, FJELK_OXA_PE_INIT_FAILED},
      {"IP", 0x14, "Failed to initialize IP Table entry\n", true, false, false, false, OXA_SUCCESS},
      {"APBVT", 0x23, "Failed to initialize APBVT entry\n", true, true, false, false, OXA_SUCCESS},
      {"QP", 0x00, "Failed to initialize Queue Pair\n", true, true, true, true, OXA_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectsBench bench({{"error_opcode", c.opcode}});
    const OXA_ADAPTER_HANDLE h = bench.rig().handle();
    const std::size_t blocks = bench.rig().machine().DmaBlocks().size();
    const OXA_FJELK_IWARP_CONNECTION c1 = ResConnection(1);
    OXA_FJELK_IWARP_RESOURCES r{};
    // Marked after the bench is up, so the searches below cannot match lines from the bring-up.
    const std::size_t mark = bench.rig().Log().size();
    EXPECT_EQ(_OxaFjelkInitializeIwarpResources(h, &c1, &r), FJELK_OXA_PE_INIT_FAILED);
    const std::string log = ResLogSince(bench.rig(), mark);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_NE(log.find("poll_for_cqp_op_done returned error 0x"), std::string::npos) << log;
    EXPECT_EQ(r.arp_index, c.arp ? 1 : 0);
    EXPECT_EQ(bench.engine().arp_entries().size(), c.arp ? 1u : 0u);
    // The address is recorded only after the add, so a failed allocation leaves it at zero along
    // with an empty table.
    EXPECT_EQ(r.local_ip, c.ip ? kResIp1 : 0u);
    EXPECT_EQ(bench.engine().mac_ip_entries().size(), c.ip ? 1u : 0u);
    // An add follows only an allocation that succeeded.
    EXPECT_EQ(std::count(bench.opcodes().begin(), bench.opcodes().end(), SKARV_CQP_OP_MANAGE_LOC_MAC_IP_TABLE),
              c.ip ? 1 : 0);
    EXPECT_EQ(r.local_port, c.apbvt ? 1234 : 0);
    EXPECT_EQ(r.remote_ip, 0u) << "the quad-hash step never came";
    EXPECT_EQ(r.cq.cq_uk.cq_base != nullptr, c.cq);
    EXPECT_EQ(r.qp.qp_uk.sq_base, nullptr) << "a failed QP gives its buffers back";
    EXPECT_EQ(bench.dev()->recorded_qps, nullptr);
    EXPECT_TRUE(bench.engine().qps().empty());

    EXPECT_EQ(_OxaFjelkFreeIwarpResources(h, &r), c.freed) << bench.rig().Log();
    EXPECT_EQ(ResEngineLeft(bench.engine()), "");
    // In the QP case this also covers the CQ's buffer, which is still held after the failed
    // initialisation and goes back only with the free.
    EXPECT_EQ(bench.rig().machine().DmaBlocks().size(), blocks);
    EXPECT_EQ(r.local_ip | r.local_port, 0u);
  }
}

// An ARP index of 0 is a valid entry and cannot be told from "not set", so the free deletes entry
// 0 even for an empty set. The other zero or null fields make it skip their steps.
TEST(FjelkIwarpResourceSets, AZeroedSetFreesOnlyArpEntryZero) {
  ObjectsBench bench;
  const OXA_ADAPTER_HANDLE h = bench.rig().handle();
  // Entry 0 exists: the free of a never-built set removes it and nothing else.
  ASSERT_EQ(_OxaFjelkManagePeArpTable(h, kResMac, 0), OXA_SUCCESS) << bench.rig().Log();
  // Entry 5 is a bystander: it must survive the free, which shows that only the recorded index is
  // deleted.
  ASSERT_EQ(_OxaFjelkManagePeArpTable(h, kResMac, 5), OXA_SUCCESS) << bench.rig().Log();
  OXA_FJELK_IWARP_RESOURCES r{};
  const std::size_t ran = bench.opcodes().size();
  EXPECT_EQ(_OxaFjelkFreeIwarpResources(h, &r), OXA_SUCCESS) << bench.rig().Log();
  // Only the opcodes added since `ran` are compared. Exactly one ARP command must appear, with
  // nothing for a QP, CQ, port or IP entry.
  EXPECT_EQ(std::vector<std::uint8_t>(bench.opcodes().begin() + static_cast<std::ptrdiff_t>(ran),
                                      bench.opcodes().end()),
            std::vector<std::uint8_t>{SKARV_CQP_OP_MANAGE_ARP});
  EXPECT_EQ(bench.engine().arp_entries().count(0), 0u);
  EXPECT_EQ(bench.engine().arp_entries().count(5), 1u);
  // Again: nothing at 0 now, the engine refuses and the free says so.
  const std::size_t mark = bench.rig().Log().size();
  EXPECT_EQ(_OxaFjelkFreeIwarpResources(h, &r), FJELK_OXA_PE_INIT_FAILED);
  EXPECT_NE(ResLogSince(bench.rig(), mark).find("Failed to delete ARP Table entry\n"), std::string::npos);
  // The MAC argument selects the action: with a MAC the entry is added, with null it is deleted.
  EXPECT_EQ(_OxaFjelkManagePeArpTable(h, nullptr, 5), OXA_SUCCESS);
}

// First come the refusals that must not touch the rings, then a receive queue filled until it
// refuses, and last a send that must still work beside the full receive queue.
TEST(FjelkIwarpResourcePosts, PostsCheckTheirPdAndRingsAndReportARefusedPost) {
  ObjectsBench bench;
  const OXA_ADAPTER_HANDLE h = bench.rig().handle();
  const OXA_FJELK_IWARP_CONNECTION c1 = ResConnection(1);
  OXA_FJELK_IWARP_RESOURCES r{}, empty{};
  ASSERT_EQ(_OxaFjelkInitializeIwarpResources(h, &c1, &r), OXA_SUCCESS) << bench.rig().Log();
  SKARV_PD other{};
  ASSERT_EQ(_OxaFjelkCreateProtectionDomain(h, 5, &other), OXA_SUCCESS);
  OXA_FJELK_STAG foreign{}, own{};
  // Registered under a second PD, so the region is valid in itself and only its PD is wrong for
  // set `r`.
  ASSERT_EQ(_OxaFjelkRegisterPeSteeringTag(h, &other, 3, 256, 0, &foreign), OXA_SUCCESS) << bench.rig().Log();
  ASSERT_EQ(_OxaFjelkRegisterPeSteeringTag(h, &r.pd, 4, 256, 0, &own), OXA_SUCCESS) << bench.rig().Log();
  // A copy with its PD pointer cleared. The region still belongs to `own`, so only `own` is freed
  // at the end.
  OXA_FJELK_STAG no_pd = own;
  no_pd.pd = nullptr;
  // The rings are copied by value, as snapshots to compare with after the refused posts.
  const SKARV_RING sq = r.qp.qp_uk.sq_ring, rq = r.qp.qp_uk.rq_ring;
  const std::uint32_t doorbells = bench.engine().qp_doorbells();
  struct Case {
    const char* name;
    const OXA_FJELK_STAG* stag;
    OXA_FJELK_IWARP_RESOURCES* set;
    OXA_STATUS status;
  };
  // The third case also shows the order of the checks: the PD of `own` is not that of `empty`, yet
  // the answer is FJELK_OXA_PE_NOT_ENABLED, so missing rings are noticed before the PDs are
  // compared.
  const Case cases[] = {
      {"other PD", &foreign, &r, FJELK_OXA_PE_PD_MISMATCH},
      {"STag without PD", &no_pd, &r, FJELK_OXA_PE_NOT_ENABLED},
      {"set without rings", &own, &empty, FJELK_OXA_PE_NOT_ENABLED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_OxaFjelkPostWorkRequestToIwarpSendQueue(c.stag, c.set, 7), c.status) << c.name;
    EXPECT_EQ(_OxaFjelkPostWorkRequestToIwarpReceiveQueue(c.stag, c.set, 7), c.status) << c.name;
  }
  EXPECT_EQ(r.qp.qp_uk.sq_ring.head, sq.head) << "the rings stay untouched";
  EXPECT_EQ(r.qp.qp_uk.rq_ring.head, rq.head);
  EXPECT_EQ(bench.engine().qp_doorbells(), doorbells);

  // Receives nobody sends to fill the RQ; the refused one is reported.
  std::uint32_t posted = 0;
  OXA_STATUS status = OXA_SUCCESS;
  // The limit of 40 only stops a queue that never refuses. With a ring of 32, posts 0 to 30
  // succeed, the next is refused and `posted` ends at 31.
  while (posted < 40 && (status = _OxaFjelkPostWorkRequestToIwarpReceiveQueue(&own, &r, posted)) == OXA_SUCCESS)
    ++posted;
  EXPECT_EQ(status, FJELK_OXA_PE_INIT_FAILED);
  // Equal head and tail mean an empty ring, so a completely full one would look empty. That is why
  // one slot is never used.
  EXPECT_EQ(posted, r.qp.qp_uk.rq_ring.size - 1) << "one WQE of the ring stays free";
  // A send the engine runs names the STag by index and key: it completes.
  ASSERT_EQ(_OxaFjelkPostWorkRequestToIwarpSendQueue(&own, &r, 99), OXA_SUCCESS);
  SKARV_CQ_POLL_INFO info{};
  ASSERT_EQ(_OxaFjelkGetWorkQueueCompletion(&r, &info), OXA_SUCCESS) << bench.rig().Log();
  // Work request id 99 lies outside the receives' range, which stays below 40, so this completion
  // can only be the send's.
  EXPECT_EQ(info.wr_id, 99u);
  EXPECT_EQ(info.comp_status, 0u);

  EXPECT_EQ(_OxaFjelkFreePeSteeringTag(h, &foreign), OXA_SUCCESS);
  EXPECT_EQ(_OxaFjelkFreePeSteeringTag(h, &own), OXA_SUCCESS);
  EXPECT_EQ(_OxaFjelkFreeIwarpResources(h, &r), OXA_SUCCESS) << bench.rig().Log();
  EXPECT_EQ(ResEngineLeft(bench.engine()), "");
}

TEST(FjelkIwarpResourceSets, DefaultPartsFillTheirFieldsAndACallersPartsAreKept) {
  SKARV_CONN_OFFLOAD_INFO tcp;
  // Filling the record with 0xA5 first exposes any field the defaults leave unwritten.
  std::memset(&tcp, 0xA5, sizeof tcp);
  _OxaFjelkSetDefaultTcpInfo(&tcp);
  SKARV_CONN_OFFLOAD_INFO want_tcp{};
  want_tcp.field1 = want_tcp.field2 = want_tcp.field6 = 1;
  want_tcp.field8 = 255;
  want_tcp.field18 = want_tcp.field29 = want_tcp.field31 = want_tcp.field37 = want_tcp.field40 = 1482;
  want_tcp.field35 = 50;
  want_tcp.field41 = 50;
  // memcmp looks at every byte of the record, padding included, so the function has to clear all
  // of it and not only assign its fields.
  EXPECT_EQ(std::memcmp(&tcp, &want_tcp, sizeof tcp), 0);
  SKARV_IWARP_OFFLOAD_INFO iwarp;
  std::memset(&iwarp, 0xA5, sizeof iwarp);
  _OxaFjelkSetDefaultIwarpInfo(&iwarp);
  SKARV_IWARP_OFFLOAD_INFO want_iwarp{};
  want_iwarp.field6 = 4;
  want_iwarp.field8 = want_iwarp.field9 = want_iwarp.field10 = want_iwarp.field11 = 1;
  want_iwarp.field12 = want_iwarp.field13 = want_iwarp.field14 = want_iwarp.field16 = want_iwarp.field18 = 1;
  EXPECT_EQ(std::memcmp(&iwarp, &want_iwarp, sizeof iwarp), 0);
  // Null must be accepted and ignored; there is no result to check beyond the call returning.
  _OxaFjelkSetDefaultTcpInfo(nullptr);
  _OxaFjelkSetDefaultIwarpInfo(nullptr);

  // A caller's parts: the set writes its addresses, ports, ARP index and
  // PD into them and keeps the rest; the engine's QP takes them.
  ObjectsBench bench;
  const OXA_ADAPTER_HANDLE h = bench.rig().handle();
  OXA_FJELK_IWARP_CONNECTION c2 = ResConnection(2);
  c2.pd_id = 6;
  // Unequal ports, 1234 local and 4321 remote, let the checks below catch a swap that the default
  // equal pair would hide.
  c2.remote_port = 4321;
  SKARV_CONN_OFFLOAD_INFO own_tcp = want_tcp;
  // Two probes: the set must overwrite the 9 in field23 with 0, while the 1000 in field18 must
  // survive and not fall back to the default 1482.
  own_tcp.field23 = 9;
  own_tcp.field18 = 1000;
  SKARV_IWARP_OFFLOAD_INFO own_iwarp = want_iwarp;
  // The set writes through these pointers into the caller's records, so both must stay alive
  // during the call.
  c2.tcp_info = &own_tcp;
  c2.iwarp_info = &own_iwarp;
  OXA_FJELK_IWARP_RESOURCES r{};
  ASSERT_EQ(_OxaFjelkInitializeIwarpResources(h, &c2, &r), OXA_SUCCESS) << bench.rig().Log();
  EXPECT_EQ(own_tcp.field12, 1234);
  EXPECT_EQ(own_tcp.field13, 4321);
  // This is connection 2, so its local address is kResIp2: field16 takes the local address and
  // field17 the remote one.
  EXPECT_EQ(own_tcp.field16, kResIp2);
  EXPECT_EQ(own_tcp.field17, kResIp1);
  EXPECT_EQ(own_tcp.field20, 2);
  EXPECT_EQ(own_tcp.field23, 0);
  EXPECT_EQ(own_tcp.field18, 1000u);
  EXPECT_EQ(own_iwarp.field3, 6);
  ASSERT_EQ(bench.engine().qps().count(2), 1u);
  EXPECT_EQ(bench.engine().qps().at(2).pd_id, 6);
  EXPECT_EQ(bench.engine().qps().at(2).remote_port, 4321);
  EXPECT_EQ(r.remote_port, 4321);
  EXPECT_EQ(_OxaFjelkFreeIwarpResources(h, &r), OXA_SUCCESS) << bench.rig().Log();
  EXPECT_EQ(ResEngineLeft(bench.engine()), "");
}

// The last argument of mr_fast_register decides whether the doorbell is rung. Both forms write the
// WQE and advance the head.
TEST(FjelkIwarpResourcePosts, FastRegisterLaysOutItsWqeAndRingsOnlyWhenPosting) {
  ObjectsBench bench;
  const OXA_ADAPTER_HANDLE h = bench.rig().handle();
  const OXA_FJELK_IWARP_CONNECTION c1 = ResConnection(1);
  OXA_FJELK_IWARP_RESOURCES r{};
  ASSERT_EQ(_OxaFjelkInitializeIwarpResources(h, &c1, &r), OXA_SUCCESS) << bench.rig().Log();
  SKARV_QP_UK& uk = r.qp.qp_uk;
  ASSERT_NE(bench.qp_ops().mr_fast_register, nullptr);
  SKARV_FAST_REG_INFO info{};
  info.wr_id = 0x1122334455667788ull;
  // The low 12 bits, 0x9FF here, are not part of the address in the WQE. They are set on purpose,
  // to show that they are masked off.
  info.pbl_addr = 0xABCDE123456789FFull;
  info.fbo = 0x4444;
  info.va = 0x00007F0012345000ull;
  info.total_len = 0x12345678;
  info.fbits_46 = 2;
  info.fbits_44 = 1;
  // This value is split over two quads: the upper half 0x0ABC fills the 12 bits freed in quad 1,
  // and the lower half 0x5678 goes to the top 16 bits of quad 2.
  info.fword_48 = 0x0ABC5678;
  info.addr_type = 1;
  info.stag_idx = 0x123456;
  info.access_bits = 0x15;
  info.stag_key = 0x9A;
  info.fflag_61 = 1;
  info.fflag_62 = 1;
  const std::uint32_t doorbells = bench.engine().qp_doorbells();
  const std::uint32_t slot = uk.sq_ring.head;
  ASSERT_EQ(bench.qp_ops().mr_fast_register(&r.qp, &info, 0), SKARV_SUCCESS);
  // A send queue slot is 32 bytes, that is four 64-bit quads, so the slot number times 32 gives
  // the WQE.
  const auto* wqe = reinterpret_cast<const std::uint64_t*>(uk.sq_base + std::size_t{slot} * 32);
  EXPECT_EQ(wqe[0], info.va) << "virtual address for address type 1";
  EXPECT_EQ(wqe[1], 0xABCDE12345678000ull | 0xABC);
  EXPECT_EQ(wqe[2], 0x5678ull << 48 | 0x12345678);
  // From the low end: key in bits 0 to 7, STag index from 8, a constant 9 at 32 that comes from no
  // info field, fbits_44 and fbits_46 at their bits, access bits from 48, address type at 53, the
  // flags at 61 and 62, and the ring's polarity at 63.
  EXPECT_EQ(wqe[3], 0x9Aull | 0x123456ull << 8 | 9ull << 32 | 1ull << 44 | 2ull << 46 | 0x15ull << 48 | 1ull << 53 |
                        1ull << 61 | 1ull << 62 | std::uint64_t{uk.sq_polarity} << 63);
  EXPECT_EQ(uk.sq_wr_ids[slot], info.wr_id);
  // The head moves even without a doorbell, so the next WQE does not overwrite this one.
  EXPECT_EQ(uk.sq_ring.head, slot + 1);
  EXPECT_EQ(bench.engine().qp_doorbells(), doorbells) << "not posted";

  // The first-byte offset for address type 0, and the doorbell when posting.
  info.addr_type = 0;
  info.fflag_60 = 1;
  info.fflag_61 = 0;
  ASSERT_EQ(bench.qp_ops().mr_fast_register(&r.qp, &info, 1), SKARV_SUCCESS);
  const auto* next = reinterpret_cast<const std::uint64_t*>(uk.sq_base + std::size_t{slot + 1} * 32);
  EXPECT_EQ(next[0], 0x4444u);
  EXPECT_EQ(next[3] >> 53 & 1u, 0u);
  // Bits 60 to 62 read together: flag 60 was just set, 61 cleared and 62 left set from before,
  // which gives 101 in binary.
  EXPECT_EQ(next[3] >> 60 & 7u, 0b101u);
  // One doorbell in all for the two WQEs: the first was only written, the second was posted.
  EXPECT_EQ(bench.engine().qp_doorbells(), doorbells + 1);
  EXPECT_EQ(_OxaFjelkFreeIwarpResources(h, &r), OXA_SUCCESS) << bench.rig().Log();
}

TEST(FjelkIwarpResourcePosts, AFullSendQueueRefusesAFastRegisterAndKeepsItsHead) {
  ObjectsBench bench;
  const OXA_ADAPTER_HANDLE h = bench.rig().handle();
  const OXA_FJELK_IWARP_CONNECTION c1 = ResConnection(1);
  OXA_FJELK_IWARP_RESOURCES r{};
  ASSERT_EQ(_OxaFjelkInitializeIwarpResources(h, &c1, &r), OXA_SUCCESS) << bench.rig().Log();
  // A zeroed request is enough, because nothing is posted and the engine is never told of these
  // WQEs.
  SKARV_FAST_REG_INFO info{};
  SKARV_STATUS status = SKARV_SUCCESS;
  std::uint32_t written = 0;
  while (written < 200 && (status = bench.qp_ops().mr_fast_register(&r.qp, &info, 0)) == SKARV_SUCCESS) ++written;
  EXPECT_EQ(status, SKARV_ERR_QP_TOOMANY_WRS_POSTED);
  // The loop ends at 200 at the latest. With a ring of 64, for example, 63 writes succeed and the
  // next is refused.
  EXPECT_EQ(written, r.qp.qp_uk.sq_ring.size - 1) << "one slot of the ring stays free";
  const std::uint32_t head = r.qp.qp_uk.sq_ring.head;
  // A second attempt on the full ring must be refused in the same way, without moving the head.
  EXPECT_EQ(bench.qp_ops().mr_fast_register(&r.qp, &info, 0), SKARV_ERR_QP_TOOMANY_WRS_POSTED);
  EXPECT_EQ(r.qp.qp_uk.sq_ring.head, head);
  EXPECT_EQ(_OxaFjelkFreeIwarpResources(h, &r), OXA_SUCCESS) << bench.rig().Log();
}

// One allocation is made to fail per case. The first comes before any command is issued, the
// second while the QP is being built, after the ARP, IP and port steps have succeeded.
TEST(FjelkIwarpResourceSets, MemoryRunningOutGivesNotEnoughSpaceAndTakesNothing) {
  struct Case {
    const char* name;
    std::uint32_t size;  // the allocation that fails
    const char* line;    // the set's failure line, or none
  };
  // The allocation is picked by its size alone, so these sizes must follow the record's layout and
  // the receive queue's depth if either changes.
  const Case cases[] = {
      {"host-context info", sizeof(SKARV_QP_HOST_CTX_INFO), nullptr},
      {"receive ids", 32 * 8, "Failed to initialize Queue Pair\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectsBench bench;
    const OXA_ADAPTER_HANDLE h = bench.rig().handle();
    const std::size_t blocks = bench.rig().machine().DmaBlocks().size();
    const OXA_FJELK_IWARP_CONNECTION c1 = ResConnection(1);
    OXA_FJELK_IWARP_RESOURCES r{};
    const std::size_t mark = bench.rig().Log().size();
    // Armed only after the bench is up and switched off straight after the call, so neither the
    // bring-up nor the checks and the free below are hit.
    _OxaFailAllocationsOfSize(c.size, 0, 1);
    const OXA_STATUS status = _OxaFjelkInitializeIwarpResources(h, &c1, &r);
    _OxaFailAllocationsOfSize(c.size, 0, 0);
    EXPECT_EQ(status, FJELK_OXA_PE_NO_SPACE);
    const std::string log = ResLogSince(bench.rig(), mark);
    // A null line marks the case that fails before the first step, where not even the ARP entry
    // point may have been reached.
    if (c.line != nullptr) EXPECT_NE(log.find(c.line), std::string::npos) << log;
    else EXPECT_EQ(log.find("Entering _OxaFjelkManagePeArpTable"), std::string::npos) << "nothing issued";
    EXPECT_EQ(r.qp.qp_uk.sq_base, nullptr);
    EXPECT_TRUE(bench.engine().qps().empty());
    // In the early case no ARP entry exists, so the free's unconditional delete of index 0 is
    // refused. In the QP case the recorded entry is there and the free succeeds.
    EXPECT_EQ(_OxaFjelkFreeIwarpResources(h, &r), c.line != nullptr ? OXA_SUCCESS : FJELK_OXA_PE_INIT_FAILED);
    EXPECT_EQ(ResEngineLeft(bench.engine()), "");
    EXPECT_EQ(bench.rig().machine().DmaBlocks().size(), blocks) << "the QP's buffers given back";
  }
}

TEST(FjelkIwarpResourcePosts, SuspendAndResumeNameTheQpAndArePosted) {
  ObjectsBench bench;
  // The record is filled by hand with just the device, the id and the context word. The engine has
  // no such QP; the test is about the command words.
  SKARV_QP qp{};
  qp.dev = bench.dev();
  qp.qp_uk.qp_id = 0x2ABCD;
  qp.qp_ctx_word22_low = 0x8765;
  const auto& misc = bench.misc_ops();
  ASSERT_NE(misc.suspend_qp, nullptr);
  ASSERT_NE(misc.resume_qp, nullptr);
  struct Case {
    const char* name;
    // Both operations have the same signature, so one loop can check them and only the opcode and
    // quad 16 differ.
    SKARV_STATUS (*op)(SKARV_CQP*, SKARV_QP*, std::uint64_t);
    std::uint8_t opcode;
    std::uint64_t quad16;
  };
  const Case cases[] = {{"suspend", misc.suspend_qp, SKARV_CQP_OP_SUSPEND_QP, 0},
                        {"resume", misc.resume_qp, SKARV_CQP_OP_RESUME_QP, 0x8765}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The slot has to be read before the call, since the call takes it and moves the ring on.
    const std::uint32_t slot = bench.NextSlot();
    const std::size_t ran = bench.opcodes().size();
    ASSERT_EQ(c.op(bench.dev()->cqp, &qp, 0x51), SKARV_SUCCESS);
    // The ring's lap when the slot was taken (slot 0 begins a new one).
    const std::uint64_t polarity = bench.dev()->cqp->polarity & 1u;
    // The QP id sits in the low bits, the opcode starts at bit 32 and the polarity is bit 63. Quad
    // 16 carries the QP's context word for resume and stays zero for suspend.
    EXPECT_EQ(bench.WqeQuad(slot, 24), 0x2ABCDull | std::uint64_t{c.opcode} << 32 | polarity << 63);
    EXPECT_EQ(bench.WqeQuad(slot, 16), c.quad16);
    // Posted without being asked: the engine took it (and, not knowing
    // the opcode, completed it with an error).
    SKARV_CCQ_CQE_INFO info{};
    // Waiting also takes the completion off the queue, so the next case does not meet this one's.
    EXPECT_NE(bench.Wait(c.opcode, &info), SKARV_SUCCESS);
    ASSERT_EQ(bench.opcodes().size(), ran + 1);
    EXPECT_EQ(bench.opcodes().back(), c.opcode);
  }
}

}  // namespace
