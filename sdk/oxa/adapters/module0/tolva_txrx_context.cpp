// Two small ring-side operations of the 1G module: the Jarnel's test split
// of its packet buffers, and the transmit offload record that the offload
// descriptors are built from.
#include <cstring>

#include "sdk/oxa/adapters/module0/tolva_i_filter.h"
#include "sdk/oxa/adapters/module0/tolva_txrx.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

constexpr const char kSource[] = "tolva_txrx_context";

constexpr std::uint32_t kExtendedControl = 0x0018;
constexpr std::uint32_t kExtendedControlBit29 = 1u << 29;
constexpr std::uint32_t kReceivePacketBufferSizes = 0x2404;
constexpr std::uint32_t kTransmitPacketBufferSizes = 0x3404;
constexpr std::uint32_t kTwoReceiveBuffersOf32K = 0x200020;
constexpr std::uint32_t kTwoTransmitBuffersOf20K = 0x140014;
constexpr std::uint32_t kPacketBufferCount = 2;
constexpr std::uint32_t kSecondQueue = 8;
constexpr std::uint32_t kAdvanced = 1;

// The fields of the offload record that only describe the packet at hand:
// they never make a new context.
constexpr std::size_t kFlagsOffset = 0;
constexpr std::size_t kMacSecurityOffset = offsetof(TOLVA_TX_OFFLOAD_SETTINGS, MacSecurity);
constexpr std::size_t kPayloadOffset = offsetof(TOLVA_TX_OFFLOAD_SETTINGS, PayloadLength);

}  // namespace

OXA_STATUS _OxaTolvaConfigurePacketBuffers(OXA_ADAPTER_HANDLE handle, BOOLEAN enable, void* buffers) {
  if (_OxaGetValidAdapterStructure(handle, kSource, __LINE__) == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (buffers != nullptr) {
    const std::uint32_t count = kPacketBufferCount;
    std::memcpy(buffers, &count, sizeof count);
  }
  if (enable != TRUE || _OxaTolvaMacId(handle) != TOLVA_OXA_MAC_JARNEL) {
    (void)OxaFreeReceiveResources(handle);
    (void)OxaSetCurrentTxQueue(handle, 0);
    (void)OxaSetCurrentRxQueue(handle, 0);
    return OXA_SUCCESS;
  }
  OxaDebugPrint(TOLVA_DEBUG_QUEUE_SETUP, "Setting TX FIFO size to 2 buffers of 20K\n");
  TolvaWrite(handle, kTransmitPacketBufferSizes, kTwoTransmitBuffersOf20K);
  OxaDebugPrint(TOLVA_DEBUG_QUEUE_SETUP, "Setting RX FIFO size to 2 buffers of 32K\n");
  TolvaWrite(handle, kReceivePacketBufferSizes, kTwoReceiveBuffersOf32K);
  TolvaModify(handle, kExtendedControl, 0, kExtendedControlBit29);
  TolvaModify(handle, TOLVA_MRQC, 0, 1);
  (void)OxaSetTxDescriptorType(handle, kAdvanced);
  (void)OxaSetRxDescriptorType(handle, kAdvanced);
  OXA_STATUS status = OXA_SUCCESS;
  for (const std::uint32_t queue : {0u, kSecondQueue}) status = OxaSetCurrentTxQueue(handle, queue);
  for (const std::uint32_t queue : {0u, kSecondQueue}) status = OxaSetCurrentRxQueue(handle, queue);
  return status;
}

OXA_STATUS _OxaTolvaSetupTxOffloadContext(OXA_ADAPTER_HANDLE handle, void* record) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  // No record to take: refused rather than read through a null pointer.
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  const auto* incoming = static_cast<const std::uint8_t*>(record);
  std::uint8_t* stored = adapter->TxOffloadParameters;

  // The stored record with the caller's per-packet fields: whatever else
  // differs from it asks for a new context.
  std::uint8_t merged[TOLVA_TX_OFFLOAD_RECORD_SIZE];
  std::memcpy(merged, stored, sizeof merged);
  std::memcpy(merged + kFlagsOffset, incoming + kFlagsOffset, sizeof(std::uint32_t));
  merged[kMacSecurityOffset] = incoming[kMacSecurityOffset];
  if (_OxaTolvaMacId(handle) > 59) std::memcpy(merged + kPayloadOffset, incoming + kPayloadOffset, sizeof(std::uint32_t));

  const bool changed = std::memcmp(merged, incoming, sizeof merged) != 0;
  std::memcpy(stored, incoming, TOLVA_TX_OFFLOAD_RECORD_SIZE);
  if (changed) _OxaTolvaTxOffloadSettings(adapter)->Changed = 1;
  return OXA_SUCCESS;
}
