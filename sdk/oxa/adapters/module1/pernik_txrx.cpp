// The 10/100 data path: the command-block ring and the receive frame area,
// reclaiming, transmit, receive, the units and the statistics dump.
#include <cstring>

#include "sdk/oxa/adapters/module1/pernik_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr const char kSource[] = "pernik_txrx.cpp";

void Put16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint16_t Get16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }
std::uint32_t Get32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0] | at[1] << 8 | at[2] << 16) | static_cast<std::uint32_t>(at[3]) << 24;
}

OXA_ADAPTER_STRUCTURE* Valid(OXA_ADAPTER_HANDLE handle, std::int32_t line) {
  return _OxaGetValidAdapterStructure(handle, kSource, line);
}

std::uint8_t ReceiveUnitStatus(OXA_ADAPTER_HANDLE handle) {
  return static_cast<std::uint8_t>(_OxaPernikCsrRead16(handle, PERNIK_CSR_SCB_STATUS) & 0x3C);
}

constexpr std::uint8_t kRuReady = 0x10;
constexpr std::uint8_t kRuNoResources = 0x08;

void FreeCbRing(OXA_ADAPTER_HANDLE handle, PERNIK_CB_ENTRY* entries, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (entries[i].Block != nullptr) OxaFreeDeviceDmaMemory(handle, entries[i].Block, kSource, __LINE__);
    OxaFreeMemory(entries[i].Staging, kSource, __LINE__);
  }
  OxaFreeMemory(entries, kSource, __LINE__);
}

void FreeRfa(OXA_ADAPTER_HANDLE handle, PERNIK_RFA_ENTRY* entries, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i)
    if (entries[i].Rfd != nullptr) OxaFreeDeviceDmaMemory(handle, entries[i].Rfd, kSource, __LINE__);
  OxaFreeMemory(entries, kSource, __LINE__);
}

// When the receive unit ran out of descriptors, it starts again at the next
// one to process.
void CheckReceiveNoResources(OXA_ADAPTER_HANDLE handle, PERNIK_ADAPTER* adapter) {
  if (ReceiveUnitStatus(handle) != kRuNoResources) return;
  OxaDebugPrint(PERNIK_DEBUG_FAILURE, "RNR at Rx pointers: RxToProcess=%08p\n", static_cast<void*>(adapter->RxToProcess));
  (void)_OxaPernikIssueScbCommand(handle, PERNIK_SCB_RU_START,
                                  static_cast<std::uint32_t>(adapter->RxToProcess->PhysicalAddress));
}

}  // namespace

// ---------------------------------------------------------------------------
// Rings

OXA_STATUS _OxaPernikAllocateTransmitResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* options) {
  (void)options;
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (Valid(handle, __LINE__) == nullptr || adapter == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  // Refused before anything is freed: the ring in place stays.
  if (count > PERNIK_MAX_RING_COUNT && count != 0xFFFFFFFFu) {
    OxaDebugPrint(PERNIK_DEBUG_RINGS, "Command block count %u is more than the ring can hold\n", count);
    return OXA_INVALID_PARAMETER;
  }
  (void)_OxaPernikFreeTransmitResources(handle);
  adapter->CbToSend = nullptr;
  adapter->CbToCleanUp = nullptr;
  if (count == 0 || count == 0xFFFFFFFFu) count = PERNIK_DEFAULT_CB_COUNT;
  auto* entries = static_cast<PERNIK_CB_ENTRY*>(OxaAllocateMemory(count * sizeof(PERNIK_CB_ENTRY), kSource, __LINE__));
  if (entries == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  OxaDebugPrint(PERNIK_DEBUG_RINGS, "Allocating %d command block descriptors\n", count);
  for (std::uint32_t i = 0; i < count; ++i) {
    PERNIK_CB_ENTRY& e = entries[i];
    e.Next = &entries[(i + 1) % count];
    e.Previous = &entries[(i + count - 1) % count];
    e.Block = static_cast<std::uint8_t*>(
        OxaAllocateDeviceDmaMemory(handle, PERNIK_CB_SIZE, PERNIK_RING_ALIGNMENT, &e.PhysicalAddress, kSource, __LINE__));
    e.Staging = static_cast<std::uint8_t*>(OxaAllocateMemory(PERNIK_CB_SIZE, kSource, __LINE__));
    // A block without its staging buffer would fail the packet loading later:
    // the ring is refused whole.
    if (e.Block == nullptr || e.Staging == nullptr) {
      FreeCbRing(handle, entries, count);
      OxaDebugPrint(PERNIK_DEBUG_RINGS, "CB resource allocation failed.\n");
      return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(e.Block, 0, PERNIK_CB_SIZE);
  }
  adapter->CbList = adapter->CbToSend = adapter->CbToCleanUp = entries;
  adapter->CbCount = count;
  OxaDebugPrint(PERNIK_DEBUG_RINGS, "CB descriptor ring at physical addr: 0x%08X'%08X\n",
                static_cast<std::uint32_t>(entries[0].PhysicalAddress >> 32),
                static_cast<std::uint32_t>(entries[0].PhysicalAddress));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikAllocateReceiveResources(OXA_ADAPTER_HANDLE handle, std::uint32_t count, void* options) {
  (void)options;
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (Valid(handle, __LINE__) == nullptr || adapter == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (count > PERNIK_MAX_RING_COUNT && count != 0xFFFFFFFFu) {
    OxaDebugPrint(PERNIK_DEBUG_RINGS, "Receive frame descriptor count %u is more than the ring can hold\n", count);
    return OXA_INVALID_PARAMETER;
  }
  (void)_OxaPernikFreeReceiveResources(handle);
  if (count == 0 || count == 0xFFFFFFFFu) count = PERNIK_DEFAULT_RFD_COUNT;
  auto* entries = static_cast<PERNIK_RFA_ENTRY*>(OxaAllocateMemory(count * sizeof(PERNIK_RFA_ENTRY), kSource, __LINE__));
  if (entries == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  OxaDebugPrint(PERNIK_DEBUG_RINGS, "Allocating %d receive resources\n", count);
  for (std::uint32_t i = 0; i < count; ++i) {
    PERNIK_RFA_ENTRY& e = entries[i];
    e.Next = &entries[(i + 1) % count];
    e.Previous = &entries[(i + count - 1) % count];
    e.Rfd = static_cast<std::uint8_t*>(
        OxaAllocateDeviceDmaMemory(handle, PERNIK_RFD_SIZE, PERNIK_RING_ALIGNMENT, &e.PhysicalAddress, kSource, __LINE__));
    if (e.Rfd == nullptr) {
      FreeRfa(handle, entries, count);
      OxaDebugPrint(PERNIK_DEBUG_RINGS, "RX resource allocation failed.\n");
      return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(e.Rfd, 0, PERNIK_RFD_SIZE);
  }
  adapter->RfaList = adapter->RxToProcess = entries;
  adapter->RfdCount = count;
  OxaDebugPrint(PERNIK_DEBUG_RINGS, "RX descriptor ring at physical addr: 0x%08X'%08X\n",
                static_cast<std::uint32_t>(entries[0].PhysicalAddress >> 32),
                static_cast<std::uint32_t>(entries[0].PhysicalAddress));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikFreeTransmitResources(OXA_ADAPTER_HANDLE handle) {
  if (Valid(handle, __LINE__) == nullptr) {
    OxaDebugPrint(PERNIK_DEBUG_RELEASE, "_OxaPernikFreeTransmitResources: Handle is not valid\n");
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter == nullptr || adapter->CbList == nullptr) return OXA_SUCCESS;
  OxaDebugPrint(PERNIK_DEBUG_RELEASE, "_OxaPernikFreeTransmitResources: freeing virtual memory.\n");
  FreeCbRing(handle, adapter->CbList, adapter->CbCount);
  // Nothing points into the freed ring: the operations see no ring.
  adapter->CbList = adapter->CbToSend = adapter->CbToCleanUp = nullptr;
  adapter->CbCount = 0;
  adapter->CommandUnitRunning = 0;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikFreeReceiveResources(OXA_ADAPTER_HANDLE handle) {
  if (Valid(handle, __LINE__) == nullptr) {
    OxaDebugPrint(PERNIK_DEBUG_RELEASE, "_OxaPernikFreeReceiveResources: Handle is not valid\n");
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter == nullptr || adapter->RfaList == nullptr) return OXA_SUCCESS;
  OxaDebugPrint(PERNIK_DEBUG_RELEASE, "_OxaPernikFreeReceiveResources: freeing virtual memory.\n");
  FreeRfa(handle, adapter->RfaList, adapter->RfdCount);
  adapter->RfaList = adapter->RxToProcess = nullptr;
  adapter->RfdCount = 0;
  return OXA_SUCCESS;
}

void _OxaPernikSetupTransmitStructures(OXA_ADAPTER_HANDLE handle) {
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter->CbList == nullptr) return;
  auto* image = static_cast<std::uint8_t*>(OxaAllocateMemory(PERNIK_CB_SIZE, kSource, __LINE__));
  if (image == nullptr) return;
  PERNIK_CB_ENTRY* e = adapter->CbList;
  for (std::uint32_t i = 0; i < adapter->CbCount; ++i, e = e->Next) {
    std::memset(image, 0, PERNIK_CB_SIZE);
    Put32(image + 4, static_cast<std::uint32_t>(e->Next->PhysicalAddress));
    Put32(image + 8, 0xFFFFFFFFu);
    Put16(image + 12, 0x8000);
    std::memcpy(e->Block, image, PERNIK_CB_SIZE);
    e->ByteCount = 0;
  }
  OxaFreeMemory(image, kSource, __LINE__);
  _OxaPernikDumpTransmitRing(handle);
  adapter->CbToSend = adapter->CbToCleanUp = adapter->CbList;
}

void _OxaPernikSetupReceiveStructures(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(PERNIK_DEBUG_ENTRY, "Entering _OxaPernikSetupReceiveStructures\n");
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter->RfaList == nullptr) return;
  auto* image = static_cast<std::uint8_t*>(OxaAllocateMemory(PERNIK_RFD_SIZE, kSource, __LINE__));
  if (image == nullptr) return;
  PERNIK_RFA_ENTRY* e = adapter->RfaList;
  for (std::uint32_t i = 0; i < adapter->RfdCount; ++i, e = e->Next) {
    std::memset(image, 0, PERNIK_RFD_SIZE);
    Put16(image + 2, e->Next == adapter->RfaList ? PERNIK_CB_END_OF_LIST : 0);
    Put32(image + 4, static_cast<std::uint32_t>(e->Next->PhysicalAddress));
    Put32(image + 8, 0xFFFFFFFFu);
    Put16(image + 14, 2048);
    std::memcpy(e->Rfd, image, PERNIK_RFD_SIZE);
  }
  OxaFreeMemory(image, kSource, __LINE__);
  adapter->RxToProcess = adapter->RfaList;
}

void _OxaPernikDumpTransmitRing(OXA_ADAPTER_HANDLE handle) {
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if ((OxaGetDebugPrintMask() & PERNIK_DEBUG_FAILURE) == 0 || adapter->CbList == nullptr) return;
  OxaDebugPrint(PERNIK_DEBUG_FAILURE, "Tx pointers: CbToSend=%08p, CbToCleanUp=%08p\n",
                static_cast<void*>(adapter->CbToSend), static_cast<void*>(adapter->CbToCleanUp));
  PERNIK_CB_ENTRY* e = adapter->CbList;
  for (std::uint32_t i = 0; i < adapter->CbCount; ++i, e = e->Next)
    OxaDebugPrint(PERNIK_DEBUG_FAILURE, "Tx-%02i) Stat=%04x Cmd=%04x Link=%08x Cur=%08p Next=%08p, Phys=%08x\n", i,
                  Get16(e->Block), Get16(e->Block + 2), Get32(e->Block + 4), static_cast<void*>(e),
                  static_cast<void*>(e->Next), static_cast<std::uint32_t>(e->PhysicalAddress));
}

// ---------------------------------------------------------------------------
// Reclaiming and counts

OXA_STATUS _OxaPernikGetTransmitResourceCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                     std::uint32_t* count) {
  (void)queue;
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  *count = 0;
  if (adapter == nullptr || adapter->CbToSend == nullptr) return OXA_STATUS_ADAPTER_START_REQUIRED;
  auto* block = static_cast<std::uint8_t*>(OxaAllocateMemory(PERNIK_CB_SIZE, kSource, __LINE__));
  if (block == nullptr) {
    OxaDebugPrint(PERNIK_DEBUG_MEMORY, "_OxaPernikGetTransmitResourceCountOnQueue: Memory allocation failed\n");
    return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  }
  // The newest completed block, walking back from the next to send.
  PERNIK_CB_ENTRY* stop = adapter->CbToCleanUp;
  for (PERNIK_CB_ENTRY* e = adapter->CbToSend; e != adapter->CbToCleanUp; e = e->Previous) {
    if ((Get16(e->Block) & PERNIK_CB_COMPLETE) != 0) {
      stop = e;
      break;
    }
  }
  // Reclaim up to it; the unit stays suspended on the stop block itself.
  while (adapter->CbToCleanUp != stop) {
    PERNIK_CB_ENTRY* e = adapter->CbToCleanUp;
    std::memcpy(block, e->Block, PERNIK_CB_SIZE);
    if ((Get16(block) & PERNIK_CB_COMPLETE) != 0) adapter->Statistics.Counter[PERNIK_STAT_TX_BYTES] += e->ByteCount;
    e->ByteCount = 0;
    const std::uint32_t link = Get32(block + 4);
    std::memset(block, 0, PERNIK_CB_SIZE);
    Put32(block + 4, link);
    Put32(block + 8, 0xFFFFFFFFu);
    std::memcpy(e->Block, block, PERNIK_CB_SIZE);
    adapter->CbToCleanUp = e->Next;
  }
  OxaFreeMemory(block, kSource, __LINE__);
  std::uint32_t free_blocks = 0;
  for (PERNIK_CB_ENTRY* e = adapter->CbToSend; e->Next != adapter->CbToCleanUp; e = e->Next) ++free_blocks;
  *count = free_blocks;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikGetTransmitResourceCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count) {
  return _OxaPernikGetTransmitResourceCountOnQueue(handle, 0, count);
}

OXA_STATUS _OxaPernikGetReceiveResourceCountOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                    std::uint32_t* count) {
  (void)queue;
  if (Valid(handle, __LINE__) == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  *count = 0;
  if (adapter->RxToProcess == nullptr) return OXA_STATUS_ADAPTER_START_REQUIRED;
  PERNIK_RFA_ENTRY* e = adapter->RxToProcess;
  for (std::uint32_t i = 0; i < adapter->RfdCount; ++i, e = e->Next) {
    if ((Get16(e->Rfd) & PERNIK_CB_COMPLETE) == 0) break;
    ++*count;
  }
  if (*count == 0) CheckReceiveNoResources(handle, adapter);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Transmit

OXA_STATUS _OxaPernikFillTransmitCb(OXA_ADAPTER_HANDLE handle, std::uint8_t* block, const void* data,
                                    std::uint32_t length) {
  if (length > PERNIK_MAX_FRAME) length = PERNIK_MAX_FRAME;
  std::memcpy(block + 16, data, length);
  Put16(block + 2, PERNIK_CB_TRANSMIT);
  Put32(block + 8, 0xFFFFFFFFu);
  Put16(block + 12, static_cast<std::uint16_t>(length | 0x8000));
  block[14] = static_cast<std::uint8_t>(length / 8);
  block[15] = 1;
  _OxaPernikAdapter(handle)->CbToSend->ByteCount = length;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikFillEndOfListNopCb(OXA_ADAPTER_HANDLE handle, std::uint8_t* block, const void* data,
                                        std::uint32_t length) {
  (void)handle;
  (void)data;
  (void)length;
  Put16(block + 2, PERNIK_CB_END_OF_LIST);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikTransmitData(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* frame, std::uint32_t length,
                                  void* options) {
  (void)queue;
  (void)options;
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter != nullptr && adapter->CommandUnitRunning)
    return _OxaPernikExecuteCb(handle, frame, length, _OxaPernikFillTransmitCb);
  OxaDebugPrint(PERNIK_DEBUG_FAILURE, "_OxaPernikTransmitData: OXA_ADAPTER_START_REQUIRED!!!\n");
  return OXA_STATUS_ADAPTER_START_REQUIRED;
}

OXA_STATUS _OxaPernikTransmitDataAndConfirm(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* frame,
                                            std::uint32_t length, std::uint32_t polls, void* options) {
  (void)queue;
  (void)options;
  auto* block = static_cast<std::uint8_t*>(OxaAllocateMemory(PERNIK_CB_SIZE, kSource, __LINE__));
  if (block == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  OXA_STATUS status = OXA_STATUS_ADAPTER_START_REQUIRED;
  if (adapter != nullptr && adapter->CommandUnitRunning) {
    status = _OxaPernikExecuteCb(handle, frame, length, _OxaPernikFillTransmitCb);
    if (status == OXA_SUCCESS) {
      PERNIK_CB_ENTRY* issued = adapter->CbToSend->Previous;
      status = PERNIK_OXA_TRANSMIT_TIMED_OUT;
      for (std::uint32_t i = 0; i < polls; ++i) {
        std::memcpy(block, issued->Block, PERNIK_CB_SIZE);
        if ((Get16(block) & PERNIK_CB_COMPLETE) != 0) {
          status = OXA_SUCCESS;
          break;
        }
        OxaDelayMicroseconds(1);
      }
    }
  }
  OxaFreeMemory(block, kSource, __LINE__);
  return status;
}

OXA_STATUS _OxaPernikLoadPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data, std::uint32_t total,
                                 std::uint32_t packet_size, void* count_place) {
  (void)queue;
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  auto* count = static_cast<std::uint32_t*>(count_place);
  if (count == nullptr || data == nullptr || packet_size > record->MaximumFrameSize) return OXA_INVALID_PARAMETER;
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter->CbToSend == nullptr) return OXA_STATUS_ADAPTER_START_REQUIRED;
  std::uint32_t free_blocks = 0;
  (void)OxaGetTransmitResourceCount(handle, &free_blocks);
  if (*count > free_blocks) *count = free_blocks;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint32_t offset = 0;
  PERNIK_CB_ENTRY* e = adapter->CbToSend;
  for (std::uint32_t i = 0; i < *count; ++i, e = e->Next) {
    if (offset >= total) offset = 0;
    std::memcpy(e->Staging, bytes + offset, packet_size);
    e->StagedSize = packet_size;
    offset += packet_size;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikTransmitPackets(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* data,
                                     std::uint32_t total, std::uint32_t packet_size, void* count_place) {
  if (Valid(handle, __LINE__) == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  auto* count = static_cast<std::uint32_t*>(count_place);
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter->CbToSend == nullptr) return OXA_STATUS_ADAPTER_START_REQUIRED;
  if (data != nullptr) {
    const OXA_STATUS status = OxaLoadPackets(handle, queue, data, total, packet_size, count);
    if (status != OXA_SUCCESS) return status;
    OxaDebugPrint(PERNIK_DEBUG_FAILURE, "Packet Count from OxaLoadPackets = %d\n", *count);
  } else {
    std::uint32_t free_blocks = 0;
    (void)OxaGetTransmitResourceCount(handle, &free_blocks);
    if (*count > free_blocks) *count = free_blocks;
    OxaDebugPrint(PERNIK_DEBUG_FAILURE, "Packet Count = %d\n", *count);
  }
  OXA_STATUS status = OXA_SUCCESS;
  PERNIK_CB_ENTRY* e = adapter->CbToSend;
  for (std::uint32_t i = 0; i < *count; ++i, e = e->Next) status = OxaTransmitData(handle, e->Staging, e->StagedSize, nullptr);
  return status;
}

// ---------------------------------------------------------------------------
// Receive

OXA_STATUS _OxaPernikReceiveDataOnQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue, void* buffer,
                                        std::uint32_t* length, std::uint32_t* end_of_frame) {
  (void)queue;
  if (Valid(handle, __LINE__) == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter->RxToProcess == nullptr) return OXA_STATUS_ADAPTER_START_REQUIRED;
  auto* rfd = static_cast<std::uint8_t*>(OxaAllocateMemory(PERNIK_RFD_SIZE, kSource, __LINE__));
  if (rfd == nullptr) {
    OxaDebugPrint(PERNIK_DEBUG_MEMORY, "_OxaPernikReceiveDataOnQueue: Memory allocation failed\n");
    return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  }
  PERNIK_RFA_ENTRY* entry = adapter->RxToProcess;
  std::memcpy(rfd, entry->Rfd, PERNIK_RFD_SIZE);
  if ((Get16(rfd) & PERNIK_CB_COMPLETE) == 0) {
    OxaFreeMemory(rfd, kSource, __LINE__);
    CheckReceiveNoResources(handle, adapter);
    return PERNIK_OXA_NO_RECEIVE_PENDING;
  }
  const std::uint16_t actual = Get16(rfd + 12);
  const OXA_STATUS status = (actual & 0xC000) == 0xC000 ? OXA_SUCCESS : PERNIK_OXA_HARDWARE_FAILURE;
  if (end_of_frame != nullptr) *end_of_frame = (actual & 0x8000) != 0 ? 1 : 0;
  std::uint32_t bytes = actual & 0x3FFF;
  if (bytes > 2048) bytes = 2048;
  if (buffer != nullptr && length != nullptr && *length != 0) {
    if (*length > bytes) *length = bytes;
    std::memcpy(buffer, rfd + 16, *length);
  }
  adapter->Statistics.Counter[PERNIK_STAT_RX_BYTES] += bytes;
  // The processed descriptor becomes the new end of the list.
  std::memset(rfd, 0, 16);
  Put16(rfd + 2, PERNIK_CB_END_OF_LIST);
  Put32(rfd + 4, static_cast<std::uint32_t>(entry->Next->PhysicalAddress));
  Put32(rfd + 8, 0xFFFFFFFFu);
  Put16(rfd + 14, 2048);
  std::memcpy(entry->Rfd, rfd, 16);
  std::memcpy(rfd, entry->Previous->Rfd, 16);
  Put16(rfd + 2, 0);
  std::memcpy(entry->Previous->Rfd, rfd, 16);
  OxaFreeMemory(rfd, kSource, __LINE__);
  CheckReceiveNoResources(handle, adapter);
  adapter->RxToProcess = entry->Next;
  return status;
}

// ---------------------------------------------------------------------------
// Units

OXA_STATUS _OxaPernikSetTransmitUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (enable == 1) {
    if (adapter->CommandUnitRunning) return OXA_SUCCESS;
    if (!adapter->AdapterStarted) OxaDebugPrint(PERNIK_DEBUG_LINK, "_OxaPernikSetTransmitUnit: WARNING!!! AdapterStarted is FALSE!\n");
    OxaDebugPrint(PERNIK_DEBUG_LINK, "Enabling the command unit!\n");
    return _OxaPernikIssueFirstCb(handle);
  }
  if (enable == 0) {
    OxaDebugPrint(PERNIK_DEBUG_LINK, "Disabling the command unit!\n");
    const OXA_STATUS status = _OxaPernikExecuteCb(handle, nullptr, 0, _OxaPernikFillEndOfListNopCb);
    adapter->CommandUnitRunning = 0;
    return status;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikSetReceiveUnit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (enable == 1 && !adapter->ReceiveUnitEnabled) {
    if (adapter->RfaList == nullptr) return OXA_STATUS_ADAPTER_START_REQUIRED;
    OxaDebugPrint(PERNIK_DEBUG_LINK, "Enabling the receive unit\n");
    (void)_OxaPernikIssueScbCommand(handle, PERNIK_SCB_RU_START, static_cast<std::uint32_t>(adapter->RfaList->PhysicalAddress));
    OxaDelayMilliseconds(10);
    const std::uint8_t ru = ReceiveUnitStatus(handle);
    if (ru != kRuReady) {
      OxaDebugPrint(PERNIK_DEBUG_LINK, "RU did not start RuStatus = %02X\n", ru);
      return OXA_STATUS_ADAPTER_START_REQUIRED;
    }
    adapter->ReceiveUnitEnabled = 1;
    return OXA_SUCCESS;
  }
  if (enable == 0 && adapter->ReceiveUnitEnabled) {
    OxaDebugPrint(PERNIK_DEBUG_LINK, "Stopping the receive unit\n");
    (void)_OxaPernikIssueScbCommand(handle, PERNIK_SCB_RU_ABORT, 0);
    OxaDelayMilliseconds(10);
    if (ReceiveUnitStatus(handle) == kRuReady) {
      OxaDebugPrint(PERNIK_DEBUG_LINK, "RU did not stop\n");
      return OXA_STATUS_ADAPTER_START_REQUIRED;
    }
    adapter->ReceiveUnitEnabled = 0;
    return OXA_SUCCESS;
  }
  return OXA_STATUS_INVALID_ADAPTER_HANDLE;
}

// ---------------------------------------------------------------------------
// Queue records and counts

OXA_STATUS _OxaPernikGetTransmitQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_TX_QUEUE_RECORD* out) {
  if (out == nullptr) return OXA_INVALID_PARAMETER;
  if (Valid(handle, __LINE__) == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter->CbList == nullptr) return OXA_STATUS_ADAPTER_START_REQUIRED;
  std::memcpy(static_cast<void*>(out), adapter->CbList, sizeof(PERNIK_CB_ENTRY));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikGetReceiveQueueRecord(OXA_ADAPTER_HANDLE handle, OXA_RX_QUEUE_RECORD* out) {
  if (out == nullptr) return OXA_INVALID_PARAMETER;
  if (Valid(handle, __LINE__) == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter->RfaList == nullptr) return OXA_STATUS_ADAPTER_START_REQUIRED;
  std::memcpy(static_cast<void*>(out), adapter->RfaList, sizeof(PERNIK_RFA_ENTRY));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikGetTransmitDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count) {
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  *count = 0;
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter == nullptr || adapter->CbList == nullptr) return PERNIK_OXA_RESOURCE_UNAVAILABLE;
  *count = adapter->CbCount;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikGetReceiveDescriptorCount(OXA_ADAPTER_HANDLE handle, std::uint32_t* count) {
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  *count = 0;
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter == nullptr || adapter->RfaList == nullptr) return PERNIK_OXA_RESOURCE_UNAVAILABLE;
  *count = adapter->RfdCount;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Statistics

OXA_STATUS _OxaPernikAllocateStatisticsMemory(OXA_ADAPTER_HANDLE handle) {
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter->StatisticsDump != nullptr) return OXA_SUCCESS;
  std::uint64_t physical = 0;
  adapter->StatisticsDump = static_cast<std::uint8_t*>(
      OxaAllocateDeviceDmaMemory(handle, PERNIK_DUMP_AREA_SIZE, 4, &physical, kSource, __LINE__));
  OxaDebugPrint(0x200200, "Allocated stats memory at 0x%08x'%08x\n", static_cast<std::uint32_t>(physical >> 32),
                static_cast<std::uint32_t>(physical));
  if (adapter->StatisticsDump != nullptr && physical < 0xFFFFFFFFull) {
    std::memset(adapter->StatisticsDump, 0, PERNIK_DUMP_AREA_SIZE);
    adapter->StatisticsDumpPhysical = physical;
    OxaDebugPrint(PERNIK_DEBUG_INIT, "Issuing CSR command giving HW stats memory address\n");
    (void)_OxaPernikIssueScbCommand(handle, PERNIK_SCB_LOAD_DUMP_ADDRESS, static_cast<std::uint32_t>(physical));
    return OXA_SUCCESS;
  }
  OxaDebugPrint(PERNIK_DEBUG_INIT, "Stats memory either out of range for adapter or failed to allocate\n");
  if (adapter->StatisticsDump != nullptr) OxaFreeDeviceDmaMemory(handle, adapter->StatisticsDump, kSource, __LINE__);
  adapter->StatisticsDump = nullptr;
  return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
}

void _OxaPernikFreeStatisticsMemory(OXA_ADAPTER_HANDLE handle) {
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter == nullptr) return;
  OxaDebugPrint(PERNIK_DEBUG_RINGS, "Freeing statistics memory\n");
  if (adapter->StatisticsDump != nullptr) OxaFreeDeviceDmaMemory(handle, adapter->StatisticsDump, kSource, __LINE__);
  adapter->StatisticsDump = nullptr;
  adapter->StatisticsDumpPhysical = 0;
}

namespace {

// Dumps and resets the controller's counters and adds them up.
OXA_STATUS DumpCounters(OXA_ADAPTER_HANDLE handle) {
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (!adapter->AdapterStarted || adapter->StatisticsDump == nullptr) return OXA_STATUS_ADAPTER_START_REQUIRED;
  auto* copy = static_cast<std::uint8_t*>(OxaAllocateMemory(PERNIK_DUMP_COPY_SIZE, kSource, __LINE__));
  if (copy == nullptr) {
    OxaDebugPrint(PERNIK_DEBUG_MEMORY, "_OxaPernikGetAdapterStatistics: Memory allocation failed\n");
    return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  }
  (void)_OxaPernikIssueScbCommand(handle, PERNIK_SCB_DUMP_RESET, 0);
  OxaDelayMilliseconds(20);
  if (Get32(adapter->StatisticsDump + PERNIK_DUMP_COMPLETE_OFFSET) == PERNIK_DUMP_COMPLETE) {
    std::memcpy(copy, adapter->StatisticsDump, PERNIK_DUMP_COPY_SIZE);
    Put32(adapter->StatisticsDump + PERNIK_DUMP_COMPLETE_OFFSET, 0);
    for (std::uint32_t i = 0; i < PERNIK_DUMP_COUNTERS; ++i) adapter->Statistics.Counter[i] += Get32(copy + 4 * i);
  }
  OxaFreeMemory(copy, kSource, __LINE__);
  return OXA_SUCCESS;
}

}  // namespace

OXA_STATUS _OxaPernikGetAdapterStatistics(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t length) {
  if (Valid(handle, __LINE__) == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  const OXA_STATUS status = DumpCounters(handle);
  if (status == OXA_STATUS_RESOURCE_ALLOCATION_FAILED) return status;
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  if (length < sizeof(PERNIK_STATISTICS)) return OXA_STATUS_BUFFER_TOO_SMALL;
  std::memcpy(buffer, &_OxaPernikAdapter(handle)->Statistics, sizeof(PERNIK_STATISTICS));
  return status;
}

OXA_STATUS _OxaPernikUpdatePacketCounters(OXA_ADAPTER_HANDLE handle, std::uint8_t first, std::uint8_t second) {
  (void)first;
  (void)second;
  (void)DumpCounters(handle);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikClearAdapterStatistics(OXA_ADAPTER_HANDLE handle) {
  if (Valid(handle, __LINE__) == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  (void)OxaUpdatePacketCounters(handle, 0, 0);
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  adapter->Statistics = {};
  if (adapter->StatisticsDump != nullptr) std::memset(adapter->StatisticsDump, 0, PERNIK_DUMP_COPY_SIZE);
  return OXA_SUCCESS;
}

std::uint32_t _OxaPernikGetHwStatFailures(OXA_ADAPTER_HANDLE handle) {
  (void)_OxaPernikUpdatePacketCounters(handle, 0, 0);
  const PERNIK_STATISTICS& s = _OxaPernikAdapter(handle)->Statistics;
  return static_cast<std::uint32_t>(s.Counter[10] + s.Counter[11]);
}
