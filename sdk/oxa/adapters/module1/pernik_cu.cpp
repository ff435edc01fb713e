// The 10/100 command unit: SCB commands, the suspend-bit hand-over of one
// command block, the first block, the fillers and the configure byte map.
#include <cstdio>
#include <cstring>

#include "sdk/oxa/adapters/module1/pernik_i.h"
#include "sdk/oxa/src/deviceapi_status_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Feeds the 10/100 controller's command unit from a linked chain of command blocks.
// _OxaPernikIssueFirstCb starts the unit on a suspended no-op block and has to run first, because
// _OxaPernikExecuteCb refuses work until CommandUnitRunning is set. Later commands are filled in
// at CbToSend, marked to suspend, released by clearing the previous block's suspend bit and set
// going by a resume. Configuration takes the same route: the byte map lives in the adapter record,
// and a filler copies it into a block.
constexpr const char kSource[] = "pernik_cu.cpp";

// Stores the low byte first whatever the host's byte order, so 0x4002 becomes 02 40. Get16 is its
// inverse, and neither needs an aligned address.
void Put16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t Get16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

// Byte offset of the 16-bit command word in a block; the fillers put their payload at byte 8.
constexpr std::uint32_t kCommandWord = 2;

}  // namespace

// The command byte reads zero once the controller has taken the previous command, so a new one may
// be written only then. The wait is at most 100 polls 5 microseconds apart, about 500
// microseconds, and on a timeout nothing is written.
OXA_STATUS _OxaPernikIssueScbCommand(OXA_ADAPTER_HANDLE handle, std::uint8_t command, std::uint32_t pointer) {
  bool accepted = false;
  for (int i = 0; i < 100; ++i) {
    if (_OxaPernikCsrRead8(handle, PERNIK_CSR_SCB_COMMAND) == 0) {
      accepted = true;
      break;
    }
    OxaDelayMicroseconds(5);
  }
  if (!accepted) {
    OxaDebugPrint(PERNIK_DEBUG_FAILURE, "Command failed and timed out (this should not happen)\n");
    return OXA_STATUS_TIMEOUT_ERROR;
  }
  // The pointer goes in before the command byte, since writing that byte sets the unit off. A zero
  // pointer means the command takes no address, and the register keeps its old content.
  if (pointer != 0) _OxaPernikCsrWrite32(handle, PERNIK_CSR_SCB_GENERAL_POINTER, pointer);
  _OxaPernikCsrWrite8(handle, PERNIK_CSR_SCB_COMMAND, command);
  return OXA_SUCCESS;
}

// Keeps the top two status bits in place without shifting them, so callers compare against 0x00,
// 0x40, 0x80 or 0xC0.
std::uint8_t _OxaPernikGetCommandUnitStatus(OXA_ADAPTER_HANDLE handle) {
  return static_cast<std::uint8_t>(_OxaPernikCsrRead8(handle, PERNIK_CSR_SCB_STATUS) & 0xC0);
}

// Queues one command behind the block on which the unit is suspended. The filler writes the
// command word and payload, while this routine owns the suspend bits, the resume and the advance
// of CbToSend.
OXA_STATUS _OxaPernikExecuteCb(OXA_ADAPTER_HANDLE handle, const void* data, std::uint32_t length,
                               PERNIK_CB_FILLER filler) {
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter == nullptr || !adapter->CommandUnitRunning || adapter->CbToSend == nullptr) {
    OxaDebugPrint(PERNIK_DEBUG_FAILURE, "_OxaPernikExecuteCb: Command issued when cmd unit not running\n");
    return OXA_STATUS_ADAPTER_START_REQUIRED;
  }
  // Transmits are recognised by their filler and must leave one more block free than other
  // commands. With two blocks free a transmit is refused while a configure still goes through;
  // with one free both are refused.
  const bool transmit = filler == _OxaPernikFillTransmitCb;
  const std::uint32_t needed = transmit ? 2 : 1;
  std::uint32_t free_blocks = 0;
  (void)_OxaPernikGetTransmitResourceCount(handle, &free_blocks);
  if (free_blocks <= needed) {
    // Only a shortage met by a non-transmit command is logged; a refused transmit returns the same
    // code silently.
    if (!transmit) OxaDebugPrint(PERNIK_DEBUG_FAILURE, "_OxaPernikExecuteCb: No resources - ResourceCount = %d\n", free_blocks);
    return PERNIK_OXA_RESOURCE_UNAVAILABLE;
  }
  auto* block = static_cast<std::uint8_t*>(OxaAllocateMemory(PERNIK_CB_SIZE, kSource, __LINE__));
  auto* previous = static_cast<std::uint8_t*>(OxaAllocateMemory(PERNIK_CB_SIZE, kSource, __LINE__));
  if (block == nullptr || previous == nullptr) {
    OxaDebugPrint(PERNIK_DEBUG_MEMORY, "_OxaPernikExecuteCb: Memory allocation failed\n");
    OxaFreeMemory(block, kSource, __LINE__);
    OxaFreeMemory(previous, kSource, __LINE__);
    return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  }
  // The block is edited in a private copy and written back whole, so the chain receives it already
  // complete with its suspend bit.
  PERNIK_CB_ENTRY* entry = adapter->CbToSend;
  entry->ByteCount = 0;
  std::memcpy(block, entry->Block, PERNIK_CB_SIZE);
  (void)filler(handle, block, data, length);
  // The suspend bit is added after the filler has run, because the fillers overwrite the whole
  // command word. It must be in the chain before the previous block is released, or the unit could
  // run on past this block.
  Put16(block + kCommandWord, static_cast<std::uint16_t>(Get16(block + kCommandWord) | PERNIK_CB_SUSPEND));
  std::memcpy(entry->Block, block, PERNIK_CB_SIZE);

  // The unit is suspended on the previous block: without its suspend bit it
  // follows the link into the new one at the resume.
  std::memcpy(previous, entry->Previous->Block, PERNIK_CB_SIZE);
  Put16(previous + kCommandWord, static_cast<std::uint16_t>(Get16(previous + kCommandWord) & ~PERNIK_CB_SUSPEND));
  std::memcpy(entry->Previous->Block, previous, PERNIK_CB_SIZE);

  // A resume carries no address: the unit continues through the link of the block it is suspended
  // on.
  const OXA_STATUS status = _OxaPernikIssueScbCommand(handle, PERNIK_SCB_CU_RESUME, 0);
  adapter->CbToSend = entry->Next;
  OxaFreeMemory(block, kSource, __LINE__);
  OxaFreeMemory(previous, kSource, __LINE__);
  return status;
}

// Puts the unit into the state _OxaPernikExecuteCb builds on: suspended on a known block whose
// suspend bit can later be cleared. The no-op does no work of its own. Unlike later commands, this
// one is launched by a start command that carries the block's physical address.
OXA_STATUS _OxaPernikIssueFirstCb(OXA_ADAPTER_HANDLE handle) {
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter == nullptr || adapter->CbToSend == nullptr) return PERNIK_OXA_RESOURCE_UNAVAILABLE;
  std::uint32_t free_blocks = 0;
  (void)_OxaPernikGetTransmitResourceCount(handle, &free_blocks);
  if (free_blocks < 2) return PERNIK_OXA_RESOURCE_UNAVAILABLE;
  auto* block = static_cast<std::uint8_t*>(OxaAllocateMemory(PERNIK_CB_SIZE, kSource, __LINE__));
  if (block == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  PERNIK_CB_ENTRY* entry = adapter->CbToSend;
  std::memcpy(block, entry->Block, PERNIK_CB_SIZE);
  Put16(block + kCommandWord, PERNIK_CB_NOP | PERNIK_CB_SUSPEND);
  std::memcpy(entry->Block, block, PERNIK_CB_SIZE);
  OxaFreeMemory(block, kSource, __LINE__);
  (void)_OxaPernikIssueScbCommand(handle, PERNIK_SCB_CU_START, static_cast<std::uint32_t>(entry->PhysicalAddress));
  adapter->CbToSend = entry->Next;
  // From here on _OxaPernikExecuteCb accepts commands, and CbToSend already points past the no-op,
  // which is now the previous block.
  adapter->CommandUnitRunning = 1;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikFillIaSetupCb(OXA_ADAPTER_HANDLE handle, std::uint8_t* block, const void* data,
                                   std::uint32_t length) {
  if (_OxaGetValidAdapterStructure(handle, kSource, __LINE__) == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  Put16(block + kCommandWord, PERNIK_CB_IA_SETUP);
  // At most six address bytes are copied; a shorter length of 4 copies four and leaves the other
  // two as they were in the block.
  std::memcpy(block + 8, data, length < 6 ? length : 6);
  return OXA_SUCCESS;
}

// Ignores data and length because the payload is the adapter's stored map.
OXA_STATUS _OxaPernikFillConfigureCb(OXA_ADAPTER_HANDLE handle, std::uint8_t* block, const void* data,
                                     std::uint32_t length) {
  (void)data;
  (void)length;
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  Put16(block + kCommandWord, PERNIK_CB_CONFIGURE);
  std::memcpy(block + 8, adapter->ConfigByteMap, PERNIK_CONFIG_MAP_SIZE);
  // Keeps the cached pause time in step with the map being sent. Byte 17 is the high half, so the
  // default map, with byte 17 at 0x40 and byte 16 at 0, gives 0x4000.
  adapter->FlowControlPauseTime = static_cast<std::uint16_t>(adapter->ConfigByteMap[17] << 8 | adapter->ConfigByteMap[16]);
  return OXA_SUCCESS;
}

// Sends the stored map to the controller; a change to ConfigByteMap has no effect on the hardware
// until this runs.
OXA_STATUS _OxaPernikExecuteConfigure(OXA_ADAPTER_HANDLE handle) {
  return _OxaPernikExecuteCb(handle, nullptr, 0, _OxaPernikFillConfigureCb);
}

// Rebuilds the map in memory only, discarding earlier changes; _OxaPernikExecuteConfigure has to
// follow for the controller to see it. Bytes not assigned below stay zero from the memset.
void _OxaPernikSetupDefaultConfigByteMap(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  if (record == nullptr) return;
  OxaDebugPrint(PERNIK_DEBUG_LINK, "Setup default config byte map\n");
  std::uint8_t* map = _OxaPernikAdapter(handle)->ConfigByteMap;
  std::memset(map, 0, PERNIK_CONFIG_MAP_SIZE);
  // Byte 0 depends on the MAC type: 22 below PERNIK_MAC_TYPE_REVISION_8, 24 from that type on.
  map[0] = static_cast<std::uint8_t>((map[0] & 0xC0) | (record->MacType < PERNIK_MAC_TYPE_REVISION_8 ? 22 : 24));
  map[1] = static_cast<std::uint8_t>((map[1] & 0xF0) | 8);
  map[6] = 0x32;
  map[7] = 0x07;
  map[8] = 0x01;
  map[10] = 0x2B;
  map[12] = 0x60;
  map[14] = 0xF2;
  map[15] = 0x49;
  map[17] = 0x40;
  map[18] = 0xF2;
  map[19] = 0x80;
  map[20] = 0x3F;
  map[21] = 0x05;
}

namespace {

// Shared argument check of the map getter and setter; line is the caller's, so the handle check is
// given the calling position. Length is tested before buffer, which lets a caller pass a zero
// length and a null buffer to learn the required size.
OXA_STATUS CheckMapBuffer(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t* length, std::int32_t line) {
  if (_OxaGetValidAdapterStructure(handle, kSource, line) == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (length == nullptr) return OXA_INVALID_PARAMETER;
  if (*length < PERNIK_CONFIG_MAP_SIZE) {
    *length = PERNIK_CONFIG_MAP_SIZE;
    return OXA_STATUS_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  return OXA_SUCCESS;
}

}  // namespace

OXA_STATUS _OxaPernikGetConfigurationByteMap(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t* length) {
  const OXA_STATUS status = CheckMapBuffer(handle, buffer, length, __LINE__);
  if (status != OXA_SUCCESS) return status;
  std::memcpy(buffer, _OxaPernikAdapter(handle)->ConfigByteMap, PERNIK_CONFIG_MAP_SIZE);
  return OXA_SUCCESS;
}

// The stored map is replaced before the command is issued, so it stays changed even when the
// command is refused, for example because the unit is not running. The next configure command then
// sends it.
OXA_STATUS _OxaPernikSetConfigurationByteMap(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t* length) {
  const OXA_STATUS status = CheckMapBuffer(handle, buffer, length, __LINE__);
  if (status != OXA_SUCCESS) return status;
  std::memcpy(_OxaPernikAdapter(handle)->ConfigByteMap, buffer, PERNIK_CONFIG_MAP_SIZE);
  OxaDebugPrint(PERNIK_DEBUG_INIT, "_OxaPernikSetConfigurationByteMap: issuing configure command\n");
  return _OxaPernikExecuteConfigure(handle);
}

void _OxaPernikPrintConfigByteMap(OXA_ADAPTER_STRUCTURE* record) {
  // Leaves before any formatting unless one of the two mask bits is set.
  if ((OxaGetDebugPrintMask() & 0x1800) == 0 || record == nullptr || record->FamilyRecord == nullptr) return;
  const std::uint8_t* map = static_cast<PERNIK_ADAPTER*>(record->FamilyRecord)->ConfigByteMap;
  OxaDebugPrint(0x1800, "Printing configuration byte map\n");
  // Four rows of eight read 32 map bytes, labelled 0x00, 0x08, 0x10 and 0x18. A row takes 6
  // characters of label and 24 of values, well within the 80-character buffer.
  for (std::uint32_t line = 0; line < 4; ++line) {
    char text[80];
    int at = std::snprintf(text, sizeof text, "0x%02X: ", line * 8);
    for (std::uint32_t i = 0; i < 8; ++i)
      at += std::snprintf(text + at, sizeof text - static_cast<std::size_t>(at), "%02X ", map[line * 8 + i]);
    OxaDebugPrint(0x1800, "%s\n", text);
  }
}
