// Allocation of a node's test-packet header stack and the per-queue counters.
#include "diagnostics/src/voskpacket.h"

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"

namespace {
constexpr const char* kSourceFile = "voskpacket";
}  // namespace

OXA_STATUS _VoskAllocatePacketHeaderStack(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OxaFreeMemory(node->PacketHeaderStack, kSourceFile, __LINE__);
  // The allocator hands out zeroed memory: every record is free.
  node->PacketHeaderStack = static_cast<VOSK_PACKET_HEADER_STACK*>(
      OxaAllocateMemory(sizeof(VOSK_PACKET_HEADER_STACK), kSourceFile, __LINE__));
  if (node->PacketHeaderStack == nullptr) return OXA_STATUS_BUFFER_TOO_SMALL;
  node->PacketHeaderStack->PacketCounter = 1;
  return OXA_SUCCESS;
}

OXA_STATUS _VoskClearQueueCounters(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr || node->ThreadStates == nullptr) return OXA_SUCCESS;
  const std::uint32_t queues = OxaGetRxQueueCount(node->AdapterHandle);
  for (std::uint32_t i = 0; i < queues; ++i) node->ThreadStates[i].ReceivedCount = 0;
  return OXA_SUCCESS;
}
