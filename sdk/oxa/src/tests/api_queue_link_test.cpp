// Transmit, receive, queue and link functions over a family that fills a few
// entries: current-queue and on-queue forms, packet-set checks, the receive
// drain, link modes and their names, and the NVM MAC address fallbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/tests/fake_family_adapter.h"

namespace {

using Ops = OXA_ADAPTER_OPERATIONS;

// What the fake family saw.
struct QueueFamilyLog {
  // Queue numbers from the transmit and receive fakes alike, in call order.
  std::vector<std::uint32_t> queues;
  std::vector<std::uint32_t> timeouts;
  // Buffer pointers as the family got them; a null one marks a packet received only to be dropped.
  std::vector<void*> buffers;
  std::uint32_t current_tx_queue = 0;
  std::uint32_t tx_queue_count = 0;
  std::uint32_t rx_waiting = 0;        // packets the receive queue holds
  std::uint32_t rx_arrivals = 0;       // packets arriving per received one
  // The list that the fake family reports as supported, in this order.
  std::vector<std::uint32_t> listed_modes;
  // While this stays unknown, the link mode is decided by media_type below.
  std::uint32_t family_link_mode = OXA_LINK_MODE_UNKNOWN;
  std::uint32_t media_type = OXA_MEDIA_TYPE_COPPER;
  std::vector<std::uint32_t> set_modes;
  // Words 0 to 2 only; the read fake indexes this array with the offset it is given, without a
  // check.
  std::uint16_t nvm[3] = {};
  // Pairs of word offset and value, in the order written.
  std::vector<std::pair<std::uint32_t, std::uint16_t>> nvm_writes;
  int callbacks = 0;
};
QueueFamilyLog g_log;

OXA_STATUS FakeTransmitData(OXA_ADAPTER_HANDLE, std::uint32_t queue, void* buffer, std::uint32_t,
                            void*) {
  g_log.queues.push_back(queue);
  g_log.buffers.push_back(buffer);
  return OXA_SUCCESS;
}
OXA_STATUS FakeTransmitDataAndConfirm(OXA_ADAPTER_HANDLE, std::uint32_t queue, void*,
                                      std::uint32_t, std::uint32_t timeout, void*) {
  g_log.queues.push_back(queue);
  g_log.timeouts.push_back(timeout);
  return OXA_SUCCESS;
}
std::uint32_t FakeCurrentTxQueue(OXA_ADAPTER_HANDLE) { return g_log.current_tx_queue; }
std::uint32_t FakeTxQueueCount(OXA_ADAPTER_HANDLE) { return g_log.tx_queue_count; }
// Accepts everything, so a refusal in the packet test must come from the checks made before the
// family is called.
OXA_STATUS FakeLoadPackets(OXA_ADAPTER_HANDLE, std::uint32_t, void*, std::uint32_t, std::uint32_t,
                           void*) {
  return OXA_SUCCESS;
}
OXA_STATUS FakeReceiveResourceCount(OXA_ADAPTER_HANDLE, std::uint32_t, std::uint32_t* count) {
  *count = g_log.rx_waiting;
  return OXA_SUCCESS;
}
// Takes one packet off the queue and lets rx_arrivals new ones in. With 4 waiting and 1 arriving
// the count stays at 4, so a loop that waited for an empty queue would never end.
OXA_STATUS FakeReceiveData(OXA_ADAPTER_HANDLE, std::uint32_t queue, void* buffer, std::uint32_t*,
                           std::uint32_t*) {
  g_log.queues.push_back(queue);
  g_log.buffers.push_back(buffer);
  g_log.rx_waiting = g_log.rx_waiting - 1 + g_log.rx_arrivals;
  return OXA_SUCCESS;
}
std::uint32_t FakeLinkMode(OXA_ADAPTER_HANDLE) { return g_log.family_link_mode; }
std::uint32_t FakeMediaType(OXA_ADAPTER_HANDLE) { return g_log.media_type; }
// Fills the list without looking at the incoming count, so whoever calls it must provide room for
// every listed mode.
OXA_STATUS FakeSupportedLinkMode(OXA_ADAPTER_HANDLE, std::uint32_t* list, std::uint32_t* count) {
  for (std::size_t i = 0; i < g_log.listed_modes.size(); ++i) list[i] = g_log.listed_modes[i];
  *count = static_cast<std::uint32_t>(g_log.listed_modes.size());
  return OXA_SUCCESS;
}
OXA_STATUS FakeSetLinkMode(OXA_ADAPTER_HANDLE, std::uint32_t mode) {
  g_log.set_modes.push_back(mode);
  return OXA_SUCCESS;
}
OXA_STATUS FakeReadEeprom16(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint16_t* value) {
  *value = g_log.nvm[offset];
  return OXA_SUCCESS;
}
OXA_STATUS FakeWriteEeprom16(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint16_t value) {
  g_log.nvm_writes.emplace_back(offset, value);
  return OXA_SUCCESS;
}
// Puts the new size into the adapter record and ignores the output pointer, so a caller that wants
// the size has to read the record afterwards.
OXA_STATUS FakeGetMaximumFrameSize(OXA_ADAPTER_HANDLE handle, std::uint32_t*) {
  OxaGetAdapterStructure(handle)->MaximumFrameSize = 9018;
  return OXA_STATUS_NOT_IMPLEMENTED;   // its status is not the answer
}
// Fills all 72 bytes, which lets the test look at the last one to see that the whole record was
// passed through.
OXA_STATUS FakeReceiveQueueRecord(OXA_ADAPTER_HANDLE, OXA_RX_QUEUE_RECORD* record) {
  std::memset(record, 0x5A, 72);
  return OXA_SUCCESS;
}
OXA_STATUS FakeSetTransmitUnit(OXA_ADAPTER_HANDLE, BOOLEAN) { return OXA_SUCCESS; }
OXA_STATUS FakeGetNvmVersionString(OXA_ADAPTER_HANDLE, char* text) {
  std::strcpy(text, "1.23");
  return OXA_SUCCESS;
}

class QueueLinkApi : public FakeFamilyAdapterTest {
 protected:
  void SetUp() override {
    FakeFamilyAdapterTest::SetUp();
    g_log = QueueFamilyLog{};
    // The name table belongs to no adapter, so it outlives the fixture. It is cleared before each
    // test, and again in TearDown so that no names are left for tests of other fixtures.
    _OxaClearLinkModeNameTable();
  }
  void TearDown() override {
    _OxaClearLinkModeNameTable();
    FakeFamilyAdapterTest::TearDown();
  }
  Ops& ops() { return record_->Operations; }
};

// The caller's 0 reaches the family as 500, while 20 passes through as given. Both calls go to
// queue 3, the one that the family reports as current.
TEST_F(QueueLinkApi, ConfirmingTransmitOnCurrentQueueTurnsTimeoutZeroInto500) {
  _OxaSetOperation<&Ops::TransmitDataAndConfirm>(ops(), FakeTransmitDataAndConfirm);
  _OxaSetOperation<&Ops::GetCurrentTxQueue>(ops(), FakeCurrentTxQueue);
  g_log.current_tx_queue = 3;
  std::uint8_t frame[64] = {};
  EXPECT_EQ(OxaTransmitDataAndConfirm(handle_, frame, sizeof(frame), 0, nullptr), OXA_SUCCESS);
  EXPECT_EQ(OxaTransmitDataAndConfirm(handle_, frame, sizeof(frame), 20, nullptr), OXA_SUCCESS);
  EXPECT_EQ(g_log.timeouts, (std::vector<std::uint32_t>{500, 20}));
  EXPECT_EQ(g_log.queues, (std::vector<std::uint32_t>{3, 3}));
}

TEST_F(QueueLinkApi, OnQueueFormsTestTheQueueAgainstTheCountAndShareTheEntry) {
  _OxaSetOperation<&Ops::TransmitData>(ops(), FakeTransmitData);
  std::uint8_t frame[64] = {};
  // One queue without the count operation: queue 1 is refused like a bad handle.
  EXPECT_EQ(OxaTransmitDataOnQueue(handle_, 1, frame, 64, nullptr), 0xC86A2001u);
  // The refused call never reached the family, so the queue number is tested first.
  EXPECT_TRUE(g_log.queues.empty());
  EXPECT_EQ(OxaTransmitDataOnQueue(handle_, 0, frame, 64, nullptr), OXA_SUCCESS);
  _OxaSetOperation<&Ops::GetTxQueueCount>(ops(), FakeTxQueueCount);
  // With a count of 4 the valid queues are 0 to 3, so 3 is accepted and 4 is refused.
  g_log.tx_queue_count = 4;
  EXPECT_EQ(OxaTransmitDataOnQueue(handle_, 3, frame, 64, nullptr), OXA_SUCCESS);
  EXPECT_EQ(OxaTransmitDataOnQueue(handle_, 4, frame, 64, nullptr), 0xC86A2001u);
  // The current-queue form reaches the same family routine.
  EXPECT_EQ(OxaTransmitData(handle_, frame, 64, nullptr), OXA_SUCCESS);
  // The last 0 comes from the current-queue form: no current-queue entry is installed here, so
  // queue 0 is used.
  EXPECT_EQ(g_log.queues, (std::vector<std::uint32_t>{0, 3, 0}));
}

// The first call passes as 3000 bytes are three packets of 1000. The others each break one rule:
// 2500 is not a multiple of 1000, 1000 bytes cannot hold a packet of 2000, the set is empty, and
// queue 1 does not exist.
TEST_F(QueueLinkApi, LoadPacketsNeedsWholePacketsThatFitTheFrameSize) {
  _OxaSetOperation<&Ops::LoadPackets>(ops(), FakeLoadPackets);
  record_->MaximumFrameSize = 1000;
  std::uint8_t packets[3000] = {};
  std::uint8_t options[8] = {};
  EXPECT_EQ(OxaLoadPackets(handle_, 0, packets, 3000, 1000, options), OXA_SUCCESS);
  EXPECT_EQ(OxaLoadPackets(handle_, 0, packets, 2500, 1000, options), 1u);
  EXPECT_EQ(OxaLoadPackets(handle_, 0, packets, 1000, 2000, options), 1u);
  EXPECT_EQ(OxaLoadPackets(handle_, 0, packets, 0, 1000, options), 1u);
  EXPECT_EQ(OxaLoadPackets(handle_, 1, packets, 3000, 1000, options), 1u);
  // The call that succeeded at first now fails, because its packets of 1000 exceed the limit by
  // one byte. A packet equal to the limit is accepted.
  record_->MaximumFrameSize = 999;
  EXPECT_EQ(OxaLoadPackets(handle_, 0, packets, 3000, 1000, options), 1u);
}

// Without a selection entry queue 0 counts as already selected, so choosing it succeeds and
// choosing queue 1 is answered as not implemented. The queue count is 1 to match.
TEST_F(QueueLinkApi, FamilyWithoutQueueSelectionHasSelectedQueueZero) {
  EXPECT_EQ(OxaSetCurrentRxQueue(handle_, 0), OXA_SUCCESS);
  EXPECT_EQ(OxaSetCurrentRxQueue(handle_, 1), 0xC86A0003u);
  EXPECT_EQ(OxaSetCurrentTxQueue(handle_, 0), OXA_SUCCESS);
  EXPECT_EQ(OxaGetRxQueueCount(handle_), 1u);
  // Raw storage of the record's 72 bytes, so that single bytes can be checked without naming
  // members.
  std::uint8_t storage[72] = {};
  auto* record = reinterpret_cast<OXA_RX_QUEUE_RECORD*>(storage);
  _OxaSetOperation<&Ops::GetReceiveQueueRecord>(ops(), FakeReceiveQueueRecord);
  EXPECT_EQ(OxaGetReceiveQueueRecordOnQueue(handle_, 0, record), OXA_SUCCESS);
  EXPECT_EQ(storage[71], 0x5A);
  // The entry is installed by now, yet queue 1 still fails, because the family offers no way to
  // select it.
  EXPECT_EQ(OxaGetReceiveQueueRecordOnQueue(handle_, 1, record), 0xC86A0003u);
}

// The count is read once at the start and that many packets are dropped. Four are received
// although four are still waiting at the end, so steady traffic cannot keep the flush running.
TEST_F(QueueLinkApi, FlushDropsOnlyThePacketsWaitingAtTheStart) {
  _OxaSetOperation<&Ops::GetReceiveResourceCount>(ops(), FakeReceiveResourceCount);
  _OxaSetOperation<&Ops::ReceiveData>(ops(), FakeReceiveData);
  g_log.rx_waiting = 4;
  g_log.rx_arrivals = 1;   // a new packet for every one dropped
  EXPECT_EQ(OxaFlushRxQueue(handle_, 0), OXA_SUCCESS);
  ASSERT_EQ(g_log.buffers.size(), 4u);
  for (void* buffer : g_log.buffers) EXPECT_EQ(buffer, nullptr);

  // The fresh log sets the waiting count to 0, so the family's receive must not be called at all.
  g_log = QueueFamilyLog{};
  EXPECT_EQ(OxaFlushRxQueue(handle_, 0), OXA_SUCCESS);   // already empty
  EXPECT_TRUE(g_log.buffers.empty());
}

// Without an entry the record's 1518 is the answer. With one, the family first changes the record
// to 9018 and the call then reports that value with success, whatever status the family returned.
TEST_F(QueueLinkApi, MaximumFrameSizeIsTheRecordsValueAfterTheFamilyRefreshedIt) {
  record_->MaximumFrameSize = 1518;
  std::uint32_t size = 0;
  EXPECT_EQ(OxaGetMaximumFrameSize(handle_, &size), OXA_SUCCESS);
  EXPECT_EQ(size, 1518u);
  _OxaSetOperation<&Ops::GetMaximumFrameSize>(ops(), FakeGetMaximumFrameSize);
  EXPECT_EQ(OxaGetMaximumFrameSize(handle_, &size), OXA_SUCCESS);
  EXPECT_EQ(size, 9018u);
}

TEST_F(QueueLinkApi, PortNumberFallsBackToThePciFunction) {
  // The last argument is the PCI function, and the 1 comes back as the port number. An adapter
  // that is not open gives 0.
  record_->DeviceLocation.LocationWord = OxaPackLocationWord(0, 3, 0, 1);
  EXPECT_EQ(OxaGetPortNumber(handle_), 1u);
  EXPECT_EQ(OxaGetPortNumber(stranger_), 0u);
}

// Adds its context, so registering it with a context of 1 both counts the calls and shows that the
// context was passed on.
void CountCallback(std::uint64_t context) { g_log.callbacks += static_cast<int>(context); }

TEST_F(QueueLinkApi, TransmitUnitRunsItsCallbackOnlyAfterSuccess) {
  // Registered before the first call, so the count of 0 after the failure means the callback was
  // held back and not that it was absent.
  record_->EventCallbacks[OXA_EVENT_CALLBACK_TRANSMIT_UNIT] = {CountCallback, 1};
  EXPECT_EQ(OxaSetTransmitUnit(handle_, TRUE), 0xC86A0003u);
  EXPECT_EQ(g_log.callbacks, 0);
  _OxaSetOperation<&Ops::SetTransmitUnit>(ops(), FakeSetTransmitUnit);
  EXPECT_EQ(OxaSetTransmitUnit(handle_, TRUE), OXA_SUCCESS);
  EXPECT_EQ(g_log.callbacks, 1);
}

// The first call fails on its handle and the second on the missing entry, but both leave the entry
// line, so the log holds two.
TEST_F(QueueLinkApi, ResetLinkLogsItsEntryBeforeTheHandleCheck) {
  StartLog(0x11000);
  EXPECT_EQ(OxaResetLink(stranger_, nullptr, nullptr), 0xC86A2001u);
  EXPECT_EQ(OxaResetLink(handle_, nullptr, nullptr), 0xC86A0003u);
  EXPECT_EQ(CountOccurrences(Log(), "Entering OxaResetLink\n"), 2);
}

TEST_F(QueueLinkApi, UnknownFamilyLinkModeIsDecidedByTheMedia) {
  _OxaSetOperation<&Ops::GetLinkMode>(ops(), FakeLinkMode);
  _OxaSetOperation<&Ops::GetMediaType>(ops(), FakeMediaType);
  EXPECT_EQ(OxaGetLinkMode(handle_), OXA_LINK_MODE_COPPER);
  // SetUp emptied the name table and this test registers nothing itself, so the name has to be
  // supplied by the functions under test.
  ASSERT_NE(OxaGetLinkModeName(OXA_LINK_MODE_COPPER), nullptr);
  EXPECT_STREQ(OxaGetLinkModeName(OXA_LINK_MODE_COPPER), "Copper");
  g_log.media_type = OXA_MEDIA_TYPE_FIBER;
  EXPECT_EQ(OxaGetLinkMode(handle_), OXA_LINK_MODE_FIBER);
  g_log.media_type = OXA_MEDIA_TYPE_SERDES;
  EXPECT_EQ(OxaGetLinkMode(handle_), OXA_LINK_MODE_SERDES);
  // A media type that none of the known modes covers leaves the mode unknown.
  g_log.media_type = 7;
  EXPECT_EQ(OxaGetLinkMode(handle_), OXA_LINK_MODE_UNKNOWN);
  // A mode known to the family is returned as it is; the media type, still 7, no longer matters.
  g_log.family_link_mode = 33;
  EXPECT_EQ(OxaGetLinkMode(handle_), 33u);
  EXPECT_STREQ(OxaGetLinkModeName(OXA_LINK_MODE_UNKNOWN), "Unknown");
  // Passing a mode through does not give it a name, and a code without one answers null.
  EXPECT_EQ(OxaGetLinkModeName(33), nullptr);
}

// The capacity must equal the number of modes, here 5. A larger one is refused as well, but the
// count is set to 5 each time, so a caller can ask first, allocate exactly that many and call
// again.
TEST_F(QueueLinkApi, SupportedLinkModesAreCopiedOnlyIntoAnExactCapacity) {
  _OxaSetOperation<&Ops::GetSupportedLinkMode>(ops(), FakeSupportedLinkMode);
  g_log.listed_modes = {2, 17, 33, 35, 62};
  // The filler shows that the refused call copied nothing, although the list had room for all
  // five.
  std::vector<std::uint32_t> list(8, 0xEEEEEEEE);
  std::uint32_t count = 8;
  EXPECT_EQ(OxaGetSupportedLinkModes(handle_, list.data(), &count), 0xC86A0002u);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(list[0], 0xEEEEEEEEu);
  // The asking form: no list and a capacity of 0 still give the needed count.
  count = 0;
  EXPECT_EQ(OxaGetSupportedLinkModes(handle_, nullptr, &count), 0xC86A0002u);
  EXPECT_EQ(count, 5u);
  std::vector<std::uint32_t> exact(5, 0);
  count = 5;
  EXPECT_EQ(OxaGetSupportedLinkModes(handle_, exact.data(), &count), OXA_SUCCESS);
  EXPECT_EQ(exact, g_log.listed_modes);
  EXPECT_EQ(OxaGetSupportedLinkModes(handle_, exact.data(), nullptr), 0xC86A0002u);
}

// All three calls answer success, so the status does not tell whether the mode changed. Only the
// family's own record does, and it holds the single request for 33.
TEST_F(QueueLinkApi, OnlyAListedLinkModeIsSet) {
  _OxaSetOperation<&Ops::GetSupportedLinkMode>(ops(), FakeSupportedLinkMode);
  _OxaSetOperation<&Ops::SetLinkMode>(ops(), FakeSetLinkMode);
  _OxaSetOperation<&Ops::GetLinkMode>(ops(), FakeLinkMode);
  g_log.family_link_mode = 17;
  g_log.listed_modes = {17, 33};
  EXPECT_EQ(OxaSetLinkMode(handle_, 35), OXA_SUCCESS);   // not listed: nothing changes
  EXPECT_EQ(OxaSetLinkMode(handle_, 17), OXA_SUCCESS);   // already the mode
  EXPECT_TRUE(g_log.set_modes.empty());
  EXPECT_EQ(OxaSetLinkMode(handle_, 33), OXA_SUCCESS);
  EXPECT_EQ(g_log.set_modes, (std::vector<std::uint32_t>{33}));
}

// ---------------------------------------------------------------------------
// Link-mode name registry.

TEST_F(QueueLinkApi, RegistryHolds128CodesAndReturnsTheCodeAlways) {
  // The codes 1000 to 1127 are exactly 128 names and fill the table.
  for (std::uint32_t code = 1000; code < 1128; ++code) {
    EXPECT_EQ(OxaRegisterLinkModeName(code, ("mode " + std::to_string(code)).c_str()), code);
  }
  // The 129th code is returned like the others but is not stored, so only a lookup shows whether
  // the name was kept.
  EXPECT_EQ(OxaRegisterLinkModeName(5000, "one too many"), 5000u);
  EXPECT_EQ(OxaGetLinkModeName(5000), nullptr);
  EXPECT_STREQ(OxaGetLinkModeName(1127), "mode 1127");
  const OXA_LINK_MODE_NAME_ENTRY* table = _OxaGetLinkModeNameTable();
  // Entries are taken in order of registration, so the entry at each index holds 1000 plus that
  // index.
  for (std::uint32_t index = 0; index < OXA_LINK_MODE_NAME_ENTRY_COUNT; ++index) {
    EXPECT_EQ(table[index].Used, 1u);
    EXPECT_EQ(table[index].Code, 1000 + index);
  }
}

// Registering code 2 three times uses one entry and keeps the first text, even when a later text
// differs.
TEST_F(QueueLinkApi, RegistryKeepsTheFirstTextAndCutsLongNames) {
  EXPECT_EQ(OxaRegisterLinkModeName(2, "Copper"), 2u);
  EXPECT_EQ(OxaRegisterLinkModeName(2, "Copper"), 2u);
  EXPECT_EQ(OxaRegisterLinkModeName(2, "Something else"), 2u);
  EXPECT_STREQ(OxaGetLinkModeName(2), "Copper");
  // The second entry is still free, so the repeats did not take one.
  EXPECT_EQ(_OxaGetLinkModeNameTable()[1].Used, 0u);
  const std::string long_name(200, 'x');
  EXPECT_EQ(OxaRegisterLinkModeName(9, long_name.c_str()), 9u);
  // Of the 200 characters 127 are kept, which leaves one place for the terminator in a text of
  // 128.
  EXPECT_EQ(std::string(OxaGetLinkModeName(9)), std::string(127, 'x'));
}

// Checks the built-in list alone and needs no adapter, hence the plain test without the fixture.
TEST(LinkModeNames, KnownCodesAreUniqueAndNamed) {
  std::vector<bool> seen(65, false);
  for (const OXA_LINK_MODE_NAME& row : OXA_LINK_MODE_NAMES) {
    // Stops the test before a code beyond 64 could index past the end of seen.
    ASSERT_LT(row.Code, seen.size()) << row.Name;
    EXPECT_FALSE(seen[row.Code]) << row.Code;
    seen[row.Code] = true;
    EXPECT_GT(std::strlen(row.Name), 0u);
    // A name of 128 characters or more would be cut when it is registered.
    EXPECT_LT(std::strlen(row.Name), 128u);
  }
  // The trailing blank is part of the text and must stay for the comparison to hold.
  EXPECT_STREQ(OXA_LINK_MODE_NAMES[9].Name, "KX/KX4 1g/10g with Clause 37 1gb AN ");
}

// ---------------------------------------------------------------------------
// NVM MAC addresses and version strings.

TEST_F(QueueLinkApi, MacAddressFallbacksUseNvmWordsZeroToTwo) {
  // The address is put together from 16-bit words, so only the word access entries are installed;
  // no entry for MAC addresses is.
  _OxaSetOperation<&Ops::ReadEeprom16>(ops(), FakeReadEeprom16);
  _OxaSetOperation<&Ops::WriteEeprom16>(ops(), FakeWriteEeprom16);
  g_log.nvm[0] = 0x1100;
  g_log.nvm[1] = 0x3322;
  g_log.nvm[2] = 0x5544;
  std::uint8_t mac[6] = {};
  EXPECT_EQ(OxaReadMacAddressFromEeprom(handle_, 0, mac), OXA_SUCCESS);
  // Each word gives its low byte first: 0x1100 becomes 0x00, 0x11. Words 0, 1 and 2 fill the six
  // bytes in order.
  EXPECT_EQ(std::vector<std::uint8_t>(mac, mac + 6),
            (std::vector<std::uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
  // The word fallback serves index 0 only. Index 1 and index 2 are both refused, but with
  // different statuses.
  EXPECT_EQ(OxaReadMacAddressFromEeprom(handle_, 1, mac), 0xC86A2026u);
  EXPECT_EQ(OxaReadMacAddressFromEeprom(handle_, 2, mac), 0xC86A0003u);

  std::uint8_t written[6] = {0xA0, 0xA1, 0xB0, 0xB1, 0xC0, 0xC1};
  EXPECT_EQ(OxaWriteMacAddressToEeprom(handle_, 0, written), OXA_SUCCESS);
  using Write = std::pair<std::uint32_t, std::uint16_t>;
  // The write mirrors the read: 0xA0 and 0xA1 become the word 0xA1A0 at offset 0, so an address
  // that is written and read back keeps its byte order.
  EXPECT_EQ(g_log.nvm_writes, (std::vector<Write>{{0, 0xA1A0}, {1, 0xB1B0}, {2, 0xC1C0}}));
  EXPECT_EQ(OxaWriteMacAddressToEeprom(handle_, 1, written), 0xC86A0003u);
}

// There is no fallback for the version text: without the entry the call fails, and with it the
// family writes straight into text the caller can read.
TEST_F(QueueLinkApi, VersionStringComesFromTheFamily) {
  char text[16] = {};
  EXPECT_EQ(OxaGetNvmVersionString(handle_, text), 0xC86A0003u);
  _OxaSetOperation<&Ops::GetNvmVersionString>(ops(), FakeGetNvmVersionString);
  EXPECT_EQ(OxaGetNvmVersionString(handle_, text), OXA_SUCCESS);
  EXPECT_STREQ(text, "1.23");
}

}  // namespace
