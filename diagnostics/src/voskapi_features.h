// Offload and feature tests and the test services the family tests share with
// them: each feature test checks the offload it needs, builds a parameter
// record from the feature preset and calls one slot of the node's table.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskapi_slots.h"

// Feature tests (node, link settings or null, stop flag): 1 for a null node,
// 0xC86B8014 when the adapter lacks the offload, 0xC86A0003 without the slot,
// else the slot's result.
OXA_STATUS VoskTestTxChecksumOffload(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                     std::int32_t* stop);
OXA_STATUS VoskTestRxChecksumOffload(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                     std::int32_t* stop);
OXA_STATUS VoskTestVlan(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                        std::int32_t* stop);
OXA_STATUS VoskTestPortVlan(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                            std::int32_t* stop);
OXA_STATUS VoskTestPlaxen(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                          std::int32_t* stop);
OXA_STATUS VoskTestDceArbiter(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                              std::int32_t* stop);
OXA_STATUS VoskTestMultipleRxQueues(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                    std::int32_t* stop);
OXA_STATUS VoskTestNfsPacketType(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                 std::int32_t* stop);
OXA_STATUS VoskTestTavroth(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                           std::int32_t* stop);
OXA_STATUS VoskTestIpSec(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                         std::int32_t* stop);
OXA_STATUS VoskTestIpSecWithTso(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                std::int32_t* stop);
OXA_STATUS VoskTestTimeSync(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                            std::int32_t* stop);
OXA_STATUS VoskTestBcnTx(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                         std::int32_t* stop);
OXA_STATUS VoskTestSctpTxCrcOffload(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                    std::int32_t* stop);
OXA_STATUS VoskTestSctpRxCrcOffload(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                    std::int32_t* stop);
OXA_STATUS VoskTestRssOffload(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                              std::int32_t* stop);
OXA_STATUS VoskTestFcoe(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                        std::int32_t* stop);
OXA_STATUS VoskTestSkimmetFilters(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                  std::int32_t* stop);
OXA_STATUS VoskTest5TupleFilters(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                 std::int32_t* stop);
OXA_STATUS VoskTest5TupleFiltersEx(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                   std::int32_t* stop);
OXA_STATUS VoskTestRscOffload(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                              std::int32_t* stop);
OXA_STATUS VoskTestNvgreFiltering(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                  std::int32_t* stop);
OXA_STATUS VoskTestVxlanFiltering(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                  std::int32_t* stop);
OXA_STATUS VoskTestNvgreOffload(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                std::int32_t* stop);
OXA_STATUS VoskTestVxlanOffload(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                                std::int32_t* stop);
// Feature tests that take only the stop flag (1 without one).
OXA_STATUS VoskTestWakeUpFilters(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
OXA_STATUS VoskTestIov(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
OXA_STATUS VoskTestRxFilters(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
// Passes by selector: 0 or 1 one pass numbered 4, any other passes 0 to 7;
// the last pass's result.
OXA_STATUS VoskTestBcnRxFilter(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings,
                               std::uint32_t selector, std::int32_t* stop);

// Services.
// The master or slave time-sync test by the record's Mode; argument carries
// the stop flag to the slot.
OXA_STATUS VoskTestTimeSyncMode(VOSK_ADAPTER_NODE* node,
                                VOSK_TIME_SYNC_TEST_PARAMETERS* parameters,
                                std::uint64_t argument);
// The 500-packet lock-step on a virtual function.
OXA_STATUS VoskTestIovTransmitAndReceive(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
// The MSI-X vector records and message pages of the interrupt tests.
void VoskSetupInterruptTestResources(VOSK_ADAPTER_NODE* node);

// The caller's IPsec SA array and its entry count.
struct VOSK_IPSEC_SA_TABLE {
  OXA_IPSEC_SA_ENTRY* Entries;
  std::uint32_t Count;
};
// Fills the entries of the caller's array from the adapter's current number
// of SA entries up to the count with pseudo-random associations and installs
// the array (entries beyond it cleared); writes only inside the caller's
// array. 1 for a missing argument, else 0.
std::uint32_t VoskFillIpSecSaTable(OXA_ADAPTER_HANDLE* handle, VOSK_IPSEC_SA_TABLE* table);
// The caller's 5-tuple filter settings and the number of filters its array
// holds.
struct VOSK_TUPLE_FILTER_TABLE {
  OXA_TUPLE_FILTER_SETTINGS Settings;
  std::uint8_t Count;
};
// Fills the caller's filter array with pseudo-random filters (without an
// array, allocates a zeroed one of the adapter's filter count into the
// settings; the caller frees it) and installs them, the filters beyond the
// caller's count cleared; writes only inside the caller's array. 1 for a
// missing argument, else 0.
std::uint32_t VoskFillTupleFilterTable(OXA_ADAPTER_HANDLE* handle,
                                       VOSK_TUPLE_FILTER_TABLE* table);
// The IEEE test modes (1 for a null node or stop flag). VoskRunIeeeTest's
// first argument after the mode is not used; the stop flag is the second.
OXA_STATUS VoskRunIeeeTest(VOSK_ADAPTER_NODE* node, std::int32_t mode, std::uint32_t argument,
                           std::int32_t* stop);
OXA_STATUS VoskRunIeeeTestUntilStopped(VOSK_ADAPTER_NODE* node, std::int32_t mode,
                                       std::uint32_t pattern0, std::uint32_t pattern1,
                                       std::int32_t* stop);
// The 10G lane-control flags (1 for a null node).
OXA_STATUS VoskGetIeeeLaneControlBits(VOSK_ADAPTER_NODE* node, std::uint8_t* flags);
OXA_STATUS VoskSetIeeeLaneControlBits(VOSK_ADAPTER_NODE* node, std::uint32_t flags);
// A reserved entry: 0xC86A0003.
OXA_STATUS VoskReservedEntry(VOSK_ADAPTER_NODE* node, std::uint32_t first, std::uint64_t second);
