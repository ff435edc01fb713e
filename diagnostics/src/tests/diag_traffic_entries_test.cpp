// The public traffic entries on a 1G node whose table holds recording
// routines: the fixed-speed pair's link settings and records, and what the
// transmit, receive, blast, sender, responder and loop entries do before their
// slot call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "diagnostics/src/tests/diag_traffic_node.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "sdk/oxa/src/device_i.h"

namespace diag_traffic_entries_test {

// The tests put recording routines into a node's slots, call the public entries and check what had
// been done by the time the slot ran. The recorders pass through Note, which saves the arguments
// and a snapshot of node state, current queues and reset count in g_seen, and then they answer
// with kAnswer. The fixture clears the record and starts counting resets before a test; a test
// that makes several calls clears g_seen again where it needs a fresh record. The peer test at the
// end uses no recorder and checks refused arguments and a peer that cannot be opened.
struct Recorded {
  int calls = 0;
  VOSK_LINK_SETTINGS* link = nullptr;
  // The contents are copied during the call because the fixed-speed entries are given no settings
  // or parameters by the test, and their own need not outlive the call. The pointers serve for
  // address comparison only.
  VOSK_LINK_SETTINGS link_copy{};
  VOSK_TXRX_PARAMETERS* parameters = nullptr;
  VOSK_TXRX_PARAMETERS parameters_copy{};
  std::int32_t* stop = nullptr;
  std::int32_t stop_value = -1;
  // The start values of state, queues and resets_before are ones the tests do not expect, so a
  // check fails if the slot was not reached.
  VOSK_TEST_STATE state = 0xFFFFFFFF;
  std::uint32_t rx_queue = 0xFFFFFFFF;
  std::uint32_t tx_queue = 0xFFFFFFFF;
  int resets_before = -1;
  std::uint8_t* destination = nullptr;
  const char* file = nullptr;
  std::uint16_t length = 0;
  std::uint64_t argument = 0;
  std::uint32_t count = 0;
};
// The record is global because a slot is a plain function pointer and has no argument through
// which a test could pass its own object.
Recorded g_seen;
int g_resets = 0;
// A test that gets this value back knows that the entry returned the slot's status unchanged.
constexpr OXA_STATUS kAnswer = 0xC86B8008;

// Both pointers may be null: the sender has no parameters, and the loop recorders have no link
// settings. The node must not be null.
void Note(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, VOSK_LINK_SETTINGS* link,
          std::int32_t* stop) {
  ++g_seen.calls;
  g_seen.parameters = parameters;
  if (parameters != nullptr) g_seen.parameters_copy = *parameters;
  g_seen.link = link;
  if (link != nullptr) g_seen.link_copy = *link;
  g_seen.stop = stop;
  // The flag's value is taken now, since it shows whether the entry cleared it before the slot
  // call; -1 means that no flag was passed.
  g_seen.stop_value = stop != nullptr ? *stop : -1;
  // State must be read inside the slot call, because the entries that set it to 1 have put it back
  // to 0 when they return.
  g_seen.state = node->TestState;
  // The queues are asked of the adapter and not taken from the parameters, which proves that the
  // entry really selected them.
  g_seen.rx_queue = OxaGetCurrentRxQueue(node->AdapterHandle);
  g_seen.tx_queue = OxaGetCurrentTxQueue(node->AdapterHandle);
  // This freezes the reset count at slot entry, so a later reset cannot be mistaken for one made
  // beforehand.
  g_seen.resets_before = g_resets;
}

OXA_STATUS RecordFixedSpeed(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* link,
                            VOSK_TXRX_PARAMETERS* parameters, std::int32_t* stop) {
  // This slot takes the link settings before the parameters, unlike Note and the receive slot, so
  // the two change places here.
  Note(node, parameters, link, stop);
  return kAnswer;
}
OXA_STATUS RecordReceive(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                         VOSK_LINK_SETTINGS* link, std::uint16_t length, std::uint64_t argument,
                         std::int32_t* stop) {
  Note(node, parameters, link, stop);
  g_seen.length = length;
  g_seen.argument = argument;
  return kAnswer;
}
OXA_STATUS RecordBlast(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                       VOSK_LINK_SETTINGS* link, std::uint8_t* destination, const char* file,
                       std::int32_t* stop) {
  Note(node, parameters, link, stop);
  g_seen.destination = destination;
  // Only the pointer is kept. That is enough here because the test passes a string literal, which
  // outlives the call.
  g_seen.file = file;
  return kAnswer;
}
OXA_STATUS RecordUntilStopped(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                              std::uint64_t argument, std::int32_t* stop) {
  Note(node, parameters, nullptr, stop);
  g_seen.argument = argument;
  return kAnswer;
}
OXA_STATUS RecordSamePacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                            std::uint8_t* destination, std::uint16_t length, std::uint8_t* data,
                            std::int32_t* stop) {
  Note(node, parameters, nullptr, stop);
  g_seen.destination = destination;
  g_seen.length = length;
  // The packet data's address goes into the integer argument field, and the test converts its own
  // pointer in the same way to compare.
  g_seen.argument = reinterpret_cast<std::uintptr_t>(data);
  return kAnswer;
}
OXA_STATUS RecordSender(VOSK_ADAPTER_NODE* node, std::uint32_t count, VOSK_LINK_SETTINGS* link,
                        std::uint16_t length, std::uint64_t argument, std::int32_t* stop) {
  Note(node, nullptr, link, stop);
  g_seen.count = count;
  g_seen.length = length;
  g_seen.argument = argument;
  return kAnswer;
}
OXA_STATUS RecordResponder(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                           VOSK_LINK_SETTINGS* link, std::int32_t* stop) {
  Note(node, parameters, link, stop);
  return kAnswer;
}

// The adapter calls this on a reset event. It counts in a global and ignores its argument, which
// is registered as 0.
void CountReset(std::uint64_t) { ++g_resets; }

class DiagTrafficEntries : public TrafficNodeTest {
 protected:
  // The base class goes first because the registration needs node_. The callback must be in place
  // before an entry runs, or resets_before would stay 0. Both queues start at 0 so that selecting
  // the last one shows on an adapter with several queues.
  void SetUp() override {
    TrafficNodeTest::SetUp();
    g_seen = Recorded{};
    g_resets = 0;
    ASSERT_EQ(OxaRegisterEventCallback(node_->AdapterHandle, CountReset, OXA_EVENT_CALLBACK_RESET,
                                       0),
              OXA_SUCCESS);
    (void)OxaSetCurrentTxQueue(node_->AdapterHandle, 0);
    (void)OxaSetCurrentRxQueue(node_->AdapterHandle, 0);
  }
  // The callback is removed while the base fixture still holds the node, as the call needs its
  // adapter handle.
  void TearDown() override {
    (void)OxaUnregisterEventCallback(node_->AdapterHandle, OXA_EVENT_CALLBACK_RESET);
    TrafficNodeTest::TearDown();
  }
};

TEST_F(DiagTrafficEntries, FixedSpeedPairChoosesLinkSettingsAndPacingBySpeed) {
  VoskSetSlot<VOSK_SLOT_TestFixedSpeedTransmit>(node_, RecordFixedSpeed);
  VoskSetSlot<VOSK_SLOT_TestFixedSpeedReceive>(node_, RecordFixedSpeed);
  // These settings are the baseline: the entries are expected to change the negotiation,
  // advertised and forced fields and to leave flow control and loopback as they are here.
  VOSK_LINK_SETTINGS current{};
  current.Size = sizeof current;
  ASSERT_EQ(OxaGetLinkSettings(node_->AdapterHandle, &current), OXA_SUCCESS);
  struct Side {
    std::uint32_t auto_negotiation;
    std::uint32_t advertised;  // kKeep: the current value stays
    std::uint32_t forced;
    std::uint32_t pacing;      // transmitter only
  };
  // This marker stands for "equal to the current setting" in the table and is replaced before the
  // comparison, so it is not expected in a link setting itself.
  constexpr std::uint32_t kKeep = 0xDEADBEEF;
  struct Case {
    std::uint32_t speed;
    Side transmit;
    Side receive;
  };
  // Transmitter and receiver can differ for one speed. For 8 the transmitter advertises 8, keeps
  // the forced value and paces at 300, while the receiver gets 4 in both fields. For 16 the
  // transmitter keeps its advertised value and forces 0, while the receiver gets 0x20 in both.
  // Speeds 1 and 2 alone switch negotiation off. 0x80 changes neither side's advertised value.
  const Case cases[] = {
      {1, {0, 1, 1, 500}, {0, 1, 1, 0}},
      {2, {0, 2, 2, 500}, {0, 2, 2, 0}},
      {4, {1, 4, kKeep, 300}, {1, 4, 4, 0}},
      {8, {1, 8, kKeep, 300}, {1, 4, 4, 0}},
      {16, {1, kKeep, 0, 0}, {1, 0x20, 0x20, 0}},
      {0x20, {1, 0x20, kKeep, 2}, {1, 0x20, 0x20, 0}},
      {0x400, {1, 0x400, kKeep, 2}, {1, 0x400, 0x400, 0}},
      {0x80, {1, kKeep, 0, 0}, {1, kKeep, 0, 0}},
  };
  for (const Case& c : cases) {
    for (int transmit = 0; transmit < 2; ++transmit) {
      SCOPED_TRACE(testing::Message() << "speed " << c.speed << (transmit ? " transmit" : " receive"));
      const Side& side = transmit ? c.transmit : c.receive;
      // Record and reset count start afresh for each call, so exactly one slot call and one reset
      // belong to this speed and side.
      g_seen = Recorded{};
      g_resets = 0;
      std::int32_t stop = 0;
      const OXA_STATUS status = transmit ? VoskTestFixedSpeedTransmit(node_, c.speed, 321, &stop)
                                         : VoskTestFixedSpeedReceive(node_, c.speed, 321, &stop);
      EXPECT_EQ(status, kAnswer);
      ASSERT_EQ(g_seen.calls, 1);
      EXPECT_EQ(g_seen.state, 1u);
      EXPECT_EQ(node_->TestState, 0u);
      EXPECT_EQ(g_seen.resets_before, 1) << "the adapter is reset before the slot";
      EXPECT_EQ(g_seen.stop, &stop);
      const VOSK_LINK_SETTINGS& link = g_seen.link_copy;
      EXPECT_EQ(link.AutoNegotiation, side.auto_negotiation);
      EXPECT_EQ(link.AdvertisedSpeedDuplex,
                side.advertised == kKeep ? current.AdvertisedSpeedDuplex : side.advertised);
      EXPECT_EQ(link.ForcedSpeedDuplex,
                side.forced == kKeep ? current.ForcedSpeedDuplex : side.forced);
      EXPECT_EQ(link.FlowControl, current.FlowControl) << "the rest is the current settings";
      EXPECT_EQ(link.LoopbackMode, current.LoopbackMode);
      // The structure starts zeroed and is compared as a whole, so a field that the entry sets
      // beyond those listed here fails the test too.
      VOSK_TXRX_PARAMETERS expected{};
      if (transmit) {
        expected.PacketsToSend = 321;
        expected.GenerateRandomPacketData = 1;
        expected.PacketFormat = 0xFF010001;
        expected.PacketSize = 1024;
        expected.PacketPacingMicrosecondValue = side.pacing;
      } else {
        expected.PacketsToReceive = 321;
      }
      EXPECT_EQ(std::memcmp(&g_seen.parameters_copy, &expected, sizeof expected), 0);
    }
  }
  // With its slot empty the entry must answer for itself instead of calling through a null
  // pointer.
  node_->TestFunctions.Slots[VOSK_SLOT_TestFixedSpeedReceive] = nullptr;
  std::int32_t stop = 0;
  EXPECT_EQ(VoskTestFixedSpeedReceive(node_, 0x20, 1, &stop), OXA_STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(VoskTestFixedSpeedTransmit(nullptr, 0x20, 1, &stop), OXA_INVALID_PARAMETER);
}

TEST_F(DiagTrafficEntries, ReceiveResetsUnlessToldNotToAndSelectsTheReceiveQueue) {
  VoskSetSlot<VOSK_SLOT_TestReceive>(node_, RecordReceive);
  // Queue numbers start at 0, so the last valid one is the count minus one.
  const std::uint32_t last_rx = OxaGetRxQueueCount(node_->AdapterHandle) - 1;
  for (std::uint8_t dont_reset : {0, 1}) {
    // The value is widened to int because a std::uint8_t would be printed as a character.
    SCOPED_TRACE(int{dont_reset});
    g_seen = Recorded{};
    g_resets = 0;
    VOSK_TXRX_PARAMETERS p{};
    p.DontResetAdapter = dont_reset;
    p.RxQueueNumber = last_rx;
    // The flag starts raised so that the recorded 0 proves the entry cleared it before the slot
    // call.
    std::int32_t stop = 1;
    EXPECT_EQ(VoskTestReceive(node_, &p, nullptr, 60, 0xABCD, &stop), kAnswer);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.resets_before, dont_reset ? 0 : 1);
    EXPECT_EQ(g_seen.rx_queue, last_rx);
    EXPECT_EQ(g_seen.stop_value, 0);
    EXPECT_EQ(g_seen.state, 1u);
    EXPECT_EQ(g_seen.length, 60);
    EXPECT_EQ(g_seen.argument, 0xABCDu);
    EXPECT_EQ(node_->TestState, 0u);
  }
  VOSK_TXRX_PARAMETERS p{};
  std::int32_t stop = 0;
  EXPECT_EQ(VoskTestReceive(nullptr, &p, nullptr, 0, 0, &stop), OXA_INVALID_PARAMETER);
  EXPECT_EQ(VoskTestReceive(node_, nullptr, nullptr, 0, 0, &stop), OXA_INVALID_PARAMETER);
  // The count is still 1 from the loop's last pass, so neither refused call reached the slot.
  EXPECT_EQ(g_seen.calls, 1);
}

TEST_F(DiagTrafficEntries, CustomBlastNeedsAFileForTheCustomPayloadFormat) {
  VoskSetSlot<VOSK_SLOT_TestCustomBlastTransmit>(node_, RecordBlast);
  VOSK_TXRX_PARAMETERS p{};
  // The low 16 bits are 3, the format kind that needs a payload file.
  p.PacketFormat = 0xFF020003;
  std::int32_t stop = 1;
  EXPECT_EQ(VoskTestCustomBlastTransmit(node_, &p, nullptr, nullptr, nullptr, &stop),
            OXA_INVALID_PARAMETER);
  EXPECT_EQ(g_seen.calls, 0);
  // The stop flag is cleared even when the call is then refused for the missing file.
  EXPECT_EQ(stop, 0);
  std::uint8_t destination[6] = {2, 0, 0, 0, 0, 1};
  EXPECT_EQ(VoskTestCustomBlastTransmit(node_, &p, nullptr, destination, "payload.txt", &stop),
            kAnswer);
  EXPECT_STREQ(g_seen.file, "payload.txt");
  EXPECT_EQ(g_seen.destination, destination);
  EXPECT_EQ(g_seen.state, 1u);
  // Only the format kind 3 (low 16 bits) needs a file.
  int calls = g_seen.calls;
  // The last three values end in the digit 3, but their low 16 bits are 0x0013, 0x0403 and 0x4003.
  // They must pass without a file, so a check of the low digit alone would be too wide.
  for (std::uint64_t format : {0xFF020001ull, 0xFF020013ull, 0xFF020403ull, 0xFF024003ull}) {
    p.PacketFormat = format;
    EXPECT_EQ(VoskTestCustomBlastTransmit(node_, &p, nullptr, nullptr, nullptr, &stop), kAnswer)
        << std::hex << format;
    EXPECT_EQ(g_seen.calls, ++calls);
  }
  // A file name is given here so that the null node or null parameters can be the only reason for
  // the refusal.
  EXPECT_EQ(VoskTestCustomBlastTransmit(nullptr, &p, nullptr, nullptr, "x", &stop),
            OXA_INVALID_PARAMETER);
  EXPECT_EQ(VoskTestCustomBlastTransmit(node_, nullptr, nullptr, nullptr, "x", &stop),
            OXA_INVALID_PARAMETER);
}

TEST_F(DiagTrafficEntries, SenderResponderAndLoopsReachTheirSlots) {
  VoskSetSlot<VOSK_SLOT_TestSender>(node_, RecordSender);
  VoskSetSlot<VOSK_SLOT_TestResponder>(node_, RecordResponder);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceiveUntilStopped>(node_, RecordUntilStopped);
  VoskSetSlot<VOSK_SLOT_TransmitAndReceiveSamePacket>(node_, RecordSamePacket);
  const std::uint32_t last_tx = OxaGetTxQueueCount(node_->AdapterHandle) - 1;
  const std::uint32_t last_rx = OxaGetRxQueueCount(node_->AdapterHandle) - 1;
  VOSK_TXRX_PARAMETERS p{};
  p.TxQueueNumber = last_tx;
  p.RxQueueNumber = last_rx;

  std::int32_t stop = 1;
  // The sender takes a packet count instead of parameters, so there is no queue choice to check.
  EXPECT_EQ(VoskTestSender(node_, 500, nullptr, 16, 0x55, &stop), kAnswer);
  EXPECT_EQ(g_seen.count, 500u);
  EXPECT_EQ(g_seen.length, 16);
  EXPECT_EQ(g_seen.argument, 0x55u);
  EXPECT_EQ(g_seen.stop_value, 0);
  EXPECT_EQ(g_seen.state, 1u);

  g_seen = Recorded{};
  stop = 1;
  EXPECT_EQ(VoskTestResponder(node_, &p, nullptr, &stop), kAnswer);
  EXPECT_EQ(g_seen.parameters, &p);
  EXPECT_EQ(g_seen.tx_queue, last_tx);
  EXPECT_EQ(g_seen.rx_queue, last_rx);
  EXPECT_EQ(g_seen.stop_value, 0);
  EXPECT_EQ(g_seen.state, 1u);

  (void)OxaSetCurrentTxQueue(node_->AdapterHandle, 0);
  (void)OxaSetCurrentRxQueue(node_->AdapterHandle, 0);
  g_seen = Recorded{};
  stop = 1;
  EXPECT_EQ(VoskTestTransmitAndReceiveUntilStopped(node_, &p, 0x99, &stop), kAnswer);
  EXPECT_EQ(g_seen.argument, 0x99u);
  // The queues were put back to 0 after the responder call, so these values come from this entry's
  // own selection.
  EXPECT_EQ(g_seen.tx_queue, last_tx);
  EXPECT_EQ(g_seen.rx_queue, last_rx);
  EXPECT_EQ(g_seen.stop_value, 0);
  EXPECT_EQ(g_seen.state, 1u);

  // The same-packet entry neither clears the stop flag nor sets the state.
  g_seen = Recorded{};
  stop = 1;
  // 7 is neither the idle 0 nor the running 1, so it shows that the entry leaves the state alone
  // both during and after the call.
  node_->TestState = 7;
  std::uint8_t destination[6] = {};
  std::uint8_t data[4] = {};
  EXPECT_EQ(VoskTestTransmitAndReceiveSamePacket(node_, &p, destination, 4, data, &stop), kAnswer);
  EXPECT_EQ(g_seen.stop_value, 1);
  EXPECT_EQ(g_seen.state, 7u);
  EXPECT_EQ(node_->TestState, 7u);
  EXPECT_EQ(g_seen.destination, destination);
  EXPECT_EQ(g_seen.argument, reinterpret_cast<std::uintptr_t>(data));
  // The state is put back because the check at the end expects 0 after the refused calls.
  node_->TestState = 0;

  for (std::uint32_t slot : {VOSK_SLOT_TestSender, VOSK_SLOT_TestResponder,
                             VOSK_SLOT_TestTransmitAndReceiveUntilStopped,
                             VOSK_SLOT_TransmitAndReceiveSamePacket}) {
    node_->TestFunctions.Slots[slot] = nullptr;
  }
  EXPECT_EQ(VoskTestSender(node_, 1, nullptr, 0, 0, &stop), OXA_STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(VoskTestResponder(node_, &p, nullptr, &stop), OXA_STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(VoskTestTransmitAndReceiveUntilStopped(node_, &p, 0, &stop), OXA_STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(VoskTestTransmitAndReceiveSamePacket(node_, &p, nullptr, 0, nullptr, &stop),
            OXA_STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(VoskTestSender(nullptr, 1, nullptr, 0, 0, &stop), OXA_INVALID_PARAMETER);
  EXPECT_EQ(VoskTestResponder(nullptr, &p, nullptr, &stop), OXA_INVALID_PARAMETER);
  EXPECT_EQ(VoskTestTransmitAndReceiveSamePacket(nullptr, &p, nullptr, 0, nullptr, &stop),
            OXA_INVALID_PARAMETER);
  EXPECT_EQ(node_->TestState, 0u);
}

TEST_F(DiagTrafficEntries, PeerSenderResponderNeedsNodeLocationAndStopFlagAndAnOpenablePeer) {
  // A valid location is used so that each of the three calls lacks just one argument.
  OXA_DEVICE_LOCATION location = *VoskGetAdapterLocation(node_);
  std::int32_t stop = 0;
  EXPECT_EQ(VoskTestPeerSenderResponder(nullptr, &location, &stop), OXA_INVALID_PARAMETER);
  EXPECT_EQ(VoskTestPeerSenderResponder(node_, nullptr, &stop), OXA_INVALID_PARAMETER);
  EXPECT_EQ(VoskTestPeerSenderResponder(node_, &location, nullptr), OXA_INVALID_PARAMETER);
  // A location with no function behind it: the peer does not open.
  OXA_DEVICE_LOCATION nowhere{};
  // The bus takes the low 8 bits, the device the next 5 and the function the top 3 of 16, so these
  // values give 0xFFFF.
  nowhere.LocationWord = 0xFF | 31u << 8 | 7u << 13;  // bus 255, device 31, function 7
  // Logging must be on before the call, since the message checked below is written during it.
  StartLog(VOSK_DEBUG_FAILURE);
  const OXA_STATUS status = VoskTestPeerSenderResponder(node_, &nowhere, &stop);
  EXPECT_NE(status, OXA_SUCCESS);
  EXPECT_NE(status, OXA_INVALID_PARAMETER) << "the failed open's own code";
  // The message shows that the arguments were accepted and that the failure came from opening the
  // adapter.
  EXPECT_NE(LogText().find("Error: adapter initialization failed\n"), std::string::npos);
}

}  // namespace diag_traffic_entries_test
