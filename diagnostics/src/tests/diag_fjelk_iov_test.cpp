// The 40G virtual-function tests on the default machine's 40G adapter: the
// mailbox test through slot TestIov (the module's PF-side receive and send
// are not provided, so the test stops at the PF's receive), each failing
// step of the VF open, the VF-to-VF test's end state, and, on mailbox
// entries doubled where the module has none, every later step.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskapi_slots.h"
#include "sdk/oxa/adapters/module5/fjelk_d.h"
#include "sdk/oxa/adapters/module5/fjelk_d_tests.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_vf.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/device_priv_i.h"
#include "sdk/oxa/src/deviceops_i.h"
#include "sim/devices/fjelk_model.h"
#include "sim/devices/fjelk_port.h"
#include "sim/devices/fjelk_switch.h"
#include "sim/machine.h"

namespace diag_fjelk_iov_test {

constexpr std::uint32_t kInitFlags = diag_test_hook::kFortyGTrafficInitFlags;
constexpr OXA_STATUS kIovFailed = 0xC86B8031;
constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr std::uint32_t kTxQueueEnable = 0x100000;
constexpr std::uint32_t kRxQueueEnable = 0x120000;
constexpr std::uint32_t kQueueEnabled = 0x4;

nlohmann::json Refused(const char* opcode) {
  return {{"faults", {{{"kind", "return_code"}, {"opcode", opcode}, {"code", 16}, {"count", 0}}}}};
}

// A PF function with `queues` transmit and receive queue pairs.
nlohmann::json QueuePairs(std::uint32_t queues) {
  return {{"function_capabilities",
           {{0x0005, 1, 0, 3, 0, 0},      {0x0013, 1, 0, 64, 0, 0},     {0x0040, 1, 0, 64, 6, 0},
            {0x0041, 1, 0, queues, 0, 0}, {0x0042, 1, 0, queues, 0, 0}, {0x0043, 1, 0, 129, 0, 0}}}};
}

class FortyG {
 public:
  explicit FortyG(const nlohmann::json& model) {
    node_ = DiagOpenFirstNode(DiagDefaultMachineBus(0x18, model), kInitFlags, machine_, list_);
  }
  ~FortyG() { DiagCloseNode(machine_, list_, node_); }
  FortyG(const FortyG&) = delete;
  FortyG& operator=(const FortyG&) = delete;

  VOSK_ADAPTER_NODE* node() const { return node_; }
  OXA_ADAPTER_HANDLE handle() const { return node_->AdapterHandle; }
  std::filesystem::path LogPath() const { return machine_->directory() / "diag.log"; }
  sim::FjelkModel& model() const {
    return *dynamic_cast<sim::FjelkModel*>(machine_->machine().FindFunction(0, 0x18, 0, 0)->model.get());
  }
  OXA_PRIVATE_OPERATIONS& priv() const { return *OxaGetAdapterStructure(handle())->PrivateOperations; }
  bool Enabled(std::uint32_t base, std::uint32_t queue) const {
    std::uint32_t value = 0;
    EXPECT_EQ(OxaReadMacRegister32(handle(), base + 4 * queue, &value), OXA_SUCCESS);
    return (value & kQueueEnabled) != 0;
  }
  // Nothing of a VF is left: no VSI beyond the main one, its queues off.
  void ExpectNoVfLeft(std::uint32_t first_queue, std::uint32_t last_queue) const {
    EXPECT_EQ(model().fabric().vsi_count(), 1u);
    for (std::uint32_t q = first_queue; q <= last_queue; ++q) {
      EXPECT_FALSE(Enabled(kTxQueueEnable, q)) << q;
      EXPECT_FALSE(Enabled(kRxQueueEnable, q)) << q;
    }
  }

 private:
  sim::TempMachine* machine_ = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
};

bool Has(const std::string& log, const char* line) { return log.find(line) != std::string::npos; }

TEST(FjelkIovMailbox, OnTheModuleTheTestStopsAtThePfReceiveAndReleasesTheVf) {
  FortyG bench(nlohmann::json::object());
  ASSERT_NE(bench.node(), nullptr);
  ASSERT_EQ(VoskSlot<VOSK_SLOT_TestIov>(bench.node()), &_VoskFjelkTestIov);
  ASSERT_EQ(bench.model().fabric().vsi_count(), 1u);
  ASSERT_TRUE(DiagStartLog(bench.LogPath(), FJELK_DIAG_DEBUG_FAILURE));
  std::int32_t stop = 0;
  EXPECT_EQ(VoskTestIov(bench.node(), &stop), kIovFailed);
  const std::string log = DiagLogText(bench.LogPath());
  // VF 0 opened and sent (the module's send answers 0); the PF's receive is
  // not provided and answers "not implemented".
  EXPECT_TRUE(Has(log, "_VoskFjelkTestIovMailbox: PF failed to receive message from VF")) << log;
  EXPECT_FALSE(Has(log, "failed to initialize virtual adapter")) << log;
  EXPECT_FALSE(Has(log, "failed to send message from VF to PF")) << log;
  EXPECT_FALSE(Has(log, "from PF")) << log;
  EXPECT_FALSE(Has(log, "failed to release")) << log;
  // The VF's VSI and queue 1 went with its release; the VEB stays.
  bench.ExpectNoVfLeft(1, 1);
  EXPECT_EQ(bench.model().fabric().veb_count(), 1u);
}

struct OpenFault {
  const char* name;
  const char* opcode;
};

// A failed open leaves what it set up until the release: the test releases
// the half-open VF, so no VSI or enabled queue outlives it.
TEST(FjelkIovMailbox, AFailedVfOpenFailsTheTestAndLeavesNoVfBehind) {
  const OpenFault cases[] = {{"VEB refused", "0x0230"}, {"VSI refused", "0x0210"}, {"VF filter refused", "0x0250"}};
  for (const OpenFault& c : cases) {
    SCOPED_TRACE(c.name);
    FortyG bench(Refused(c.opcode));
    ASSERT_NE(bench.node(), nullptr);
    ASSERT_TRUE(DiagStartLog(bench.LogPath(), FJELK_DIAG_DEBUG_FAILURE));
    EXPECT_EQ(_VoskFjelkTestIov(bench.node(), nullptr), kIovFailed);
    const std::string log = DiagLogText(bench.LogPath());
    EXPECT_TRUE(Has(log, "_VoskFjelkTestIovMailbox: failed to initialize virtual adapter")) << log;
    EXPECT_FALSE(Has(log, "PF failed to receive")) << log;
    bench.ExpectNoVfLeft(1, 1);
  }
}

// The mailbox entries the module does not provide, doubled by a loop that
// hands each message to the other side; knobs corrupt or fail one step.
struct Mailbox {
  std::vector<std::uint8_t> to_pf;
  std::vector<std::uint8_t> to_vf;
  std::vector<std::string> calls;
  std::uint32_t to_vf_number = 0xFFFFFFFF;
  // Knobs.
  const char* failing = nullptr;  // the call that answers an error
  int corrupt_to_pf = -1;         // byte flipped on the way to the PF
  int corrupt_to_vf = -1;
  int length_off_to_pf = 0;         // added to the length the PF's receive reports
  bool vf_receive_writes = true;    // false: the length comes back, the data not
};
Mailbox* g_mailbox = nullptr;

OXA_STATUS Call(const char* name) {
  g_mailbox->calls.emplace_back(name);
  return g_mailbox->failing != nullptr && std::strcmp(g_mailbox->failing, name) == 0 ? 0xC86A0A02 : OXA_SUCCESS;
}
OXA_STATUS VfSend(OXA_VF_HANDLE* vf, void* buffer, std::uint16_t length) {
  (void)vf;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  g_mailbox->to_pf.assign(bytes, bytes + length);
  if (g_mailbox->corrupt_to_pf >= 0) g_mailbox->to_pf[g_mailbox->corrupt_to_pf] ^= 0x40;
  return Call("vf send");
}
OXA_STATUS PfReceive(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint16_t* length) {
  (void)handle;
  const std::size_t n = g_mailbox->to_pf.size();
  if (n > *length) return OXA_STATUS_BUFFER_TOO_SMALL;
  std::memcpy(buffer, g_mailbox->to_pf.data(), n);
  *length = static_cast<std::uint16_t>(static_cast<int>(n) + g_mailbox->length_off_to_pf);
  return Call("pf receive");
}
OXA_STATUS PfSend(OXA_ADAPTER_HANDLE handle, std::uint32_t vf, void* buffer, std::uint16_t length) {
  (void)handle;
  g_mailbox->to_vf_number = vf;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  g_mailbox->to_vf.assign(bytes, bytes + length);
  if (g_mailbox->corrupt_to_vf >= 0) g_mailbox->to_vf[g_mailbox->corrupt_to_vf] ^= 0x40;
  return Call("pf send");
}
OXA_STATUS VfReceive(OXA_VF_HANDLE* vf, void* buffer, std::uint16_t* length) {
  (void)vf;
  if (g_mailbox->to_vf.size() > *length) return OXA_STATUS_BUFFER_TOO_SMALL;
  if (g_mailbox->vf_receive_writes) std::memcpy(buffer, g_mailbox->to_vf.data(), g_mailbox->to_vf.size());
  *length = static_cast<std::uint16_t>(g_mailbox->to_vf.size());
  return Call("vf receive");
}

struct MailboxCase {
  const char* name;
  Mailbox knobs;
  OXA_STATUS status;
  const char* log;  // the failure line, or null
  std::size_t calls;  // mailbox calls made before the test ended
};

TEST(FjelkIovMailbox, EachStepOnDoubledMailboxEntries) {
  const auto knob = [](auto set) {
    Mailbox m;
    set(m);
    return m;
  };
  const MailboxCase cases[] = {
      {"intact echo", Mailbox{}, OXA_SUCCESS, nullptr, 4},
      {"VF send fails", knob([](Mailbox& m) { m.failing = "vf send"; }), kIovFailed,
       "_VoskFjelkTestIovMailbox: failed to send message from VF to PF", 1},
      {"PF receive fails", knob([](Mailbox& m) { m.failing = "pf receive"; }), kIovFailed,
       "_VoskFjelkTestIovMailbox: PF failed to receive message from VF", 2},
      {"byte 9 corrupted to the PF", knob([](Mailbox& m) { m.corrupt_to_pf = 9; }), kIovFailed,
       "_VoskFjelkTestIovMailbox: Incorrect message received from VF", 2},
      // The bytes are all there; only the length says otherwise.
      {"a 9-byte echo to the PF", knob([](Mailbox& m) { m.length_off_to_pf = -1; }), kIovFailed,
       "_VoskFjelkTestIovMailbox: Incorrect message received from VF", 2},
      {"an 11-byte echo to the PF", knob([](Mailbox& m) { m.length_off_to_pf = 1; }), kIovFailed,
       "_VoskFjelkTestIovMailbox: Incorrect message received from VF", 2},
      {"PF send fails", knob([](Mailbox& m) { m.failing = "pf send"; }), kIovFailed,
       "_VoskFjelkTestIovMailbox: failed to send message from PF to VF", 3},
      {"VF receive fails", knob([](Mailbox& m) { m.failing = "vf receive"; }), kIovFailed,
       "_VoskFjelkTestIovMailbox: VF failed to receive message from PF", 4},
      {"byte 0 corrupted to the VF", knob([](Mailbox& m) { m.corrupt_to_vf = 0; }), kIovFailed,
       "_VoskFjelkTestIovMailbox: Incorrect message received from PF", 4},
      // The buffer is cleared before the PF's send: the PF's copy does not
      // pass for the VF's.
      {"VF receive writes no data", knob([](Mailbox& m) { m.vf_receive_writes = false; }), kIovFailed,
       "_VoskFjelkTestIovMailbox: Incorrect message received from PF", 4},
  };
  for (const MailboxCase& c : cases) {
    SCOPED_TRACE(c.name);
    FortyG bench(nlohmann::json::object());
    ASSERT_NE(bench.node(), nullptr);
    using P = OXA_PRIVATE_OPERATIONS;
    _OxaSetOperation<&P::VfSendMessageToPf>(bench.priv(), VfSend);
    _OxaSetOperation<&P::PfReceiveMessageFromVf>(bench.priv(), PfReceive);
    _OxaSetOperation<&P::PfSendMessageToVf>(bench.priv(), PfSend);
    _OxaSetOperation<&P::VfReceiveMessageFromPf>(bench.priv(), VfReceive);
    Mailbox mailbox = c.knobs;
    g_mailbox = &mailbox;
    ASSERT_TRUE(DiagStartLog(bench.LogPath(), FJELK_DIAG_DEBUG_FAILURE));
    EXPECT_EQ(_VoskFjelkTestIovMailbox(bench.node()), c.status);
    g_mailbox = nullptr;
    const std::string log = DiagLogText(bench.LogPath());
    if (c.log != nullptr) EXPECT_TRUE(Has(log, c.log)) << log;
    EXPECT_FALSE(Has(log, "failed to release")) << log;
    if (c.log == nullptr) EXPECT_FALSE(Has(log, "_VoskFjelkTestIovMailbox")) << log;
    EXPECT_EQ(mailbox.calls.size(), c.calls);
    const std::vector<std::uint8_t> message = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89};
    if (c.calls >= 1 && c.knobs.corrupt_to_pf < 0) EXPECT_EQ(mailbox.to_pf, message);
    if (c.calls >= 3) EXPECT_EQ(mailbox.to_vf_number, 0u);
    if (c.calls >= 3 && c.knobs.corrupt_to_vf < 0) EXPECT_EQ(mailbox.to_vf, message);
    bench.ExpectNoVfLeft(1, 1);
  }
}

// A release that fails is the test's failure, also when every step passed.
OXA_STATUS ReleaseThenRefuse(OXA_VF_HANDLE* vf) {
  (void)_OxaFjelkVfReleaseAdapter(vf);
  return OXA_STATUS_NOT_IMPLEMENTED;
}

TEST(FjelkIovMailbox, AFailedReleaseFailsThePassingTest) {
  FortyG bench(nlohmann::json::object());
  ASSERT_NE(bench.node(), nullptr);
  using P = OXA_PRIVATE_OPERATIONS;
  _OxaSetOperation<&P::VfSendMessageToPf>(bench.priv(), VfSend);
  _OxaSetOperation<&P::PfReceiveMessageFromVf>(bench.priv(), PfReceive);
  _OxaSetOperation<&P::PfSendMessageToVf>(bench.priv(), PfSend);
  _OxaSetOperation<&P::VfReceiveMessageFromPf>(bench.priv(), VfReceive);
  _OxaSetOperation<&P::VfReleaseAdapter>(bench.priv(), ReleaseThenRefuse);
  Mailbox mailbox;
  g_mailbox = &mailbox;
  ASSERT_TRUE(DiagStartLog(bench.LogPath(), FJELK_DIAG_DEBUG_FAILURE));
  EXPECT_EQ(_VoskFjelkTestIovMailbox(bench.node()), kIovFailed);
  g_mailbox = nullptr;
  const std::string log = DiagLogText(bench.LogPath());
  EXPECT_TRUE(Has(log, "_VoskFjelkTestIovMailbox: failed to release virtual adapter")) << log;
  EXPECT_FALSE(Has(log, "Incorrect")) << log;
  EXPECT_EQ(mailbox.calls.size(), 4u);
}

TEST(FjelkVfToVf, OnTheModuleNothingReachesVf2AndThePortEndsWithoutLoopback) {
  FortyG bench(nlohmann::json::object());
  ASSERT_NE(bench.node(), nullptr);
  ASSERT_TRUE(DiagStartLog(bench.LogPath(), FJELK_DIAG_DEBUG_FAILURE));
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskFjelkTestVfToVfCommunication(bench.node(), &stop), kNotReceived);
  const std::string log = DiagLogText(bench.LogPath());
  // VF 1 sends on PF queue 2, VF 2 listens on queue 3: the PF has no ring on
  // queue 2, and nothing arrives.
  EXPECT_TRUE(Has(log, "_VoskFjelkTestVfToVfCommunication: Failed to send packet #0 using TQ:2")) << log;
  EXPECT_TRUE(Has(log, "_VoskFjelkTestVfToVfCommunication: No packet received \n")) << log;
  EXPECT_FALSE(Has(log, "initialize virtual adapter")) << log;
  EXPECT_FALSE(Has(log, "release virtual adapter")) << log;
  EXPECT_EQ(bench.model().port().Loopback(), sim::FjelkLoopback::kNone);
  bench.ExpectNoVfLeft(2, 3);
}

struct VfOpenCase {
  const char* name;
  std::uint32_t queue_pairs;
  const char* log;
};

// With one queue per VF, VF n needs n + 2 below the PF's queue count.
TEST(FjelkVfToVf, AVfThatCannotOpenFailsTheTestAndBothAreReleased) {
  const VfOpenCase cases[] = {
      {"three queue pairs: VF 1 refused", 3, "_VoskFjelkTestVfToVfCommunication: failed to initialize virtual adapter #1"},
      {"four queue pairs: VF 2 refused", 4, "_VoskFjelkTestVfToVfCommunication: failed to initialize virtual adapter #2"},
  };
  for (const VfOpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    FortyG bench(QueuePairs(c.queue_pairs));
    ASSERT_NE(bench.node(), nullptr);
    ASSERT_TRUE(DiagStartLog(bench.LogPath(), FJELK_DIAG_DEBUG_FAILURE));
    std::int32_t stop = 0;
    EXPECT_EQ(_VoskFjelkTestVfToVfCommunication(bench.node(), &stop), kIovFailed);
    const std::string log = DiagLogText(bench.LogPath());
    EXPECT_TRUE(Has(log, c.log)) << log;
    EXPECT_FALSE(Has(log, "Failed to send packet")) << log;
    EXPECT_EQ(bench.model().port().Loopback(), sim::FjelkLoopback::kNone);
    bench.ExpectNoVfLeft(1, c.queue_pairs - 1);
  }
}

// VF 2's receive queue reported as VF 1's transmit queue.
OXA_STATUS SameRxQueue(OXA_VF_HANDLE* vf, std::uint32_t* queue) {
  (void)vf;
  *queue = 2;
  return OXA_SUCCESS;
}

TEST(FjelkVfToVf, VfsOnOneQueuePairFailWithoutSending) {
  FortyG bench(nlohmann::json::object());
  ASSERT_NE(bench.node(), nullptr);
  _OxaSetOperation<&OXA_PRIVATE_OPERATIONS::VfGetCurrentRxQueue>(bench.priv(), SameRxQueue);
  ASSERT_TRUE(DiagStartLog(bench.LogPath(), FJELK_DIAG_DEBUG_FAILURE));
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskFjelkTestVfToVfCommunication(bench.node(), &stop), kIovFailed);
  const std::string log = DiagLogText(bench.LogPath());
  EXPECT_TRUE(Has(log, "_VoskFjelkTestVfToVfCommunication: Transmit and receive queues belong to the same QP!\n"))
      << log;
  EXPECT_FALSE(Has(log, "Failed to send packet")) << log;
  EXPECT_FALSE(Has(log, "No packet received")) << log;
  EXPECT_EQ(bench.model().port().Loopback(), sim::FjelkLoopback::kNone);
  bench.ExpectNoVfLeft(2, 3);
}

// The queues' traffic doubled: the VFs are the module's, but on it no frame
// reaches VF 2 (its filter holds the VF's zero address), so the frames sent
// on one queue are handed to the receive side of any other as a wire would,
// with knobs that lose, corrupt or shorten one.
struct Wire {
  std::vector<std::vector<std::uint8_t>> frames;
  std::size_t next = 0;
  std::vector<std::uint32_t> tx_queues, rx_queues;
  std::vector<std::uint8_t> first_sent;
  // Knobs.
  int fail_transmit = -1;  // this frame's transmit fails
  int lose = -1;           // this frame never arrives
  int corrupt = -1;        // this frame arrives with byte 2 flipped
  int shorten = -1;        // this frame arrives one byte short
};
Wire* g_wire = nullptr;

OXA_STATUS WireTransmit(OXA_ADAPTER_HANDLE, std::uint32_t queue, void* buffer, std::uint32_t size, void*) {
  const int index = static_cast<int>(g_wire->tx_queues.size());
  g_wire->tx_queues.push_back(queue);
  if (index == g_wire->fail_transmit) return 0xC86A2014;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::vector<std::uint8_t> frame(bytes, bytes + size);
  if (index == 0) g_wire->first_sent = frame;
  if (index == g_wire->lose) return OXA_SUCCESS;
  if (index == g_wire->corrupt) frame[2] ^= 0x01;
  if (index == g_wire->shorten) frame.pop_back();
  g_wire->frames.push_back(frame);
  return OXA_SUCCESS;
}
OXA_STATUS WireCount(OXA_ADAPTER_HANDLE, std::uint32_t queue, std::uint32_t* count) {
  *count = queue == 3 ? static_cast<std::uint32_t>(g_wire->frames.size() - g_wire->next) : 0;
  return OXA_SUCCESS;
}
OXA_STATUS WireReceive(OXA_ADAPTER_HANDLE, std::uint32_t queue, void* buffer, std::uint32_t* size, std::uint32_t*) {
  g_wire->rx_queues.push_back(queue);
  if (queue != 3 || g_wire->next == g_wire->frames.size()) return 0xC86A2014;
  const std::vector<std::uint8_t>& frame = g_wire->frames[g_wire->next++];
  if (frame.size() > *size) return OXA_STATUS_BUFFER_TOO_SMALL;
  std::memcpy(buffer, frame.data(), frame.size());
  *size = static_cast<std::uint32_t>(frame.size());
  return OXA_SUCCESS;
}

struct WireCase {
  const char* name;
  Wire knobs;
  OXA_STATUS status;
  const char* log;  // the failure line, or null
  std::size_t sent;
  std::size_t received;  // receive calls on VF 2's queue
};

TEST(FjelkVfToVf, TheReceiveChecksOnADoubledWire) {
  const auto knob = [](auto set) {
    Wire w;
    set(w);
    return w;
  };
  const WireCase cases[] = {
      {"eight frames arrive", Wire{}, OXA_SUCCESS, nullptr, 8, 8},
      // The seven present are still examined.
      {"frame 6 lost", knob([](Wire& w) { w.lose = 6; }), kIovFailed,
       "_VoskFjelkTestVfToVfCommunication: Incorrect number of packets received\n", 8, 7},
      {"transmit of frame 4 fails", knob([](Wire& w) { w.fail_transmit = 4; }), kIovFailed,
       "_VoskFjelkTestVfToVfCommunication: Failed to send packet #4 using TQ:2", 5, 4},
      {"frame 5 corrupted", knob([](Wire& w) { w.corrupt = 5; }), kIovFailed,
       "_VoskFjelkTestVfToVfCommunication: Incorrect packet data received\n", 8, 8},
      // A wrong length ends the checks.
      {"frame 3 one byte short", knob([](Wire& w) { w.shorten = 3; }), kIovFailed,
       "_VoskFjelkTestVfToVfCommunication: Incorrect received packet length\n", 8, 4},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    FortyG bench(nlohmann::json::object());
    ASSERT_NE(bench.node(), nullptr);
    OXA_ADAPTER_OPERATIONS& ops = OxaGetAdapterStructure(bench.handle())->Operations;
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::TransmitData>(ops, WireTransmit);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetReceiveResourceCount>(ops, WireCount);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReceiveData>(ops, WireReceive);
    Wire wire = c.knobs;
    g_wire = &wire;
    ASSERT_TRUE(DiagStartLog(bench.LogPath(), FJELK_DIAG_DEBUG_FAILURE));
    std::int32_t stop = 0;
    EXPECT_EQ(_VoskFjelkTestVfToVfCommunication(bench.node(), &stop), c.status);
    g_wire = nullptr;
    const std::string log = DiagLogText(bench.LogPath());
    if (c.log != nullptr) EXPECT_TRUE(Has(log, c.log)) << log;
    if (c.log == nullptr) EXPECT_FALSE(Has(log, "VfToVf")) << log;
    // VF 1 sends on queue 2, VF 2 receives on queue 3.
    EXPECT_EQ(wire.tx_queues, std::vector<std::uint32_t>(c.sent, 2));
    EXPECT_EQ(wire.rx_queues, std::vector<std::uint32_t>(c.received, 3));
    // 64 bytes to the test's address, the payload its eight bytes.
    ASSERT_EQ(wire.first_sent.size(), 64u);
    const std::vector<std::uint8_t> destination = {0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF};
    const std::vector<std::uint8_t> payload = {1, 1, 2, 3, 5, 8, 13, 21};
    EXPECT_EQ(std::vector<std::uint8_t>(wire.first_sent.begin(), wire.first_sent.begin() + 6), destination);
    EXPECT_EQ(std::vector<std::uint8_t>(wire.first_sent.begin() + 14, wire.first_sent.begin() + 22), payload);
    EXPECT_EQ(bench.model().port().Loopback(), sim::FjelkLoopback::kNone);
    bench.ExpectNoVfLeft(2, 3);
  }
}

// A VF without a current transmit queue: nothing to send on.
OXA_STATUS NoTxQueue(OXA_VF_HANDLE*, std::uint32_t*) { return 0xC86A2014; }

TEST(FjelkVfToVf, AVfWithoutACurrentQueueFailsWithoutSending) {
  FortyG bench(nlohmann::json::object());
  ASSERT_NE(bench.node(), nullptr);
  _OxaSetOperation<&OXA_PRIVATE_OPERATIONS::VfGetCurrentTxQueue>(bench.priv(), NoTxQueue);
  ASSERT_TRUE(DiagStartLog(bench.LogPath(), FJELK_DIAG_DEBUG_FAILURE));
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskFjelkTestVfToVfCommunication(bench.node(), &stop), kIovFailed);
  const std::string log = DiagLogText(bench.LogPath());
  EXPECT_TRUE(Has(log, "_VoskFjelkTestVfToVfCommunication: VF queue not available\n")) << log;
  EXPECT_FALSE(Has(log, "Failed to send packet")) << log;
  EXPECT_FALSE(Has(log, "No packet received")) << log;
  EXPECT_EQ(bench.model().port().Loopback(), sim::FjelkLoopback::kNone);
  bench.ExpectNoVfLeft(2, 3);
}

// The release of one VF is refused after the VF is gone.
std::uint32_t g_refused_vf = 0;
OXA_STATUS ReleaseRefusedFor(OXA_VF_HANDLE* vf) {
  const std::uint32_t number = static_cast<FJELK_VF_INTERFACE*>(vf->PrivateData)->vf_number;
  (void)_OxaFjelkVfReleaseAdapter(vf);
  return number == g_refused_vf ? OXA_STATUS_NOT_IMPLEMENTED : OXA_SUCCESS;
}

TEST(FjelkVfToVf, AFailedReleaseOfEitherVfFailsThePassingTest) {
  const struct {
    std::uint32_t vf;
    const char* log;
    const char* other;
  } cases[] = {
      {1, "_VoskFjelkTestVfToVfCommunication: failed to release virtual adapter",
       "_VoskGenericTestVfToVfCommunication: failed to release virtual adapter"},
      {2, "_VoskGenericTestVfToVfCommunication: failed to release virtual adapter",
       "_VoskFjelkTestVfToVfCommunication: failed to release virtual adapter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vf);
    FortyG bench(nlohmann::json::object());
    ASSERT_NE(bench.node(), nullptr);
    OXA_ADAPTER_OPERATIONS& ops = OxaGetAdapterStructure(bench.handle())->Operations;
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::TransmitData>(ops, WireTransmit);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetReceiveResourceCount>(ops, WireCount);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReceiveData>(ops, WireReceive);
    _OxaSetOperation<&OXA_PRIVATE_OPERATIONS::VfReleaseAdapter>(bench.priv(), ReleaseRefusedFor);
    g_refused_vf = c.vf;
    Wire wire;
    g_wire = &wire;
    ASSERT_TRUE(DiagStartLog(bench.LogPath(), FJELK_DIAG_DEBUG_FAILURE));
    std::int32_t stop = 0;
    EXPECT_EQ(_VoskFjelkTestVfToVfCommunication(bench.node(), &stop), kIovFailed);
    g_wire = nullptr;
    const std::string log = DiagLogText(bench.LogPath());
    EXPECT_TRUE(Has(log, c.log)) << log;
    EXPECT_FALSE(Has(log, c.other)) << log;
    // The eight frames passed: the release is the only failure.
    EXPECT_FALSE(Has(log, "Incorrect")) << log;
    EXPECT_EQ(wire.rx_queues.size(), 8u);
    EXPECT_EQ(bench.model().port().Loopback(), sim::FjelkLoopback::kNone);
  }
}

TEST(FjelkIovTests, ANullNodeIsRefused) {
  EXPECT_EQ(_VoskFjelkTestIov(nullptr, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskFjelkTestIovMailbox(nullptr), OXA_INVALID_PARAMETER);
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskFjelkTestVfToVfCommunication(nullptr, &stop), OXA_INVALID_PARAMETER);
}

}  // namespace diag_fjelk_iov_test
