/*
 * Backs an adapter record with an in-memory EEPROM, flash and register device, so that update code
 * runs without hardware. The constructor fills the record's operation table with two kinds of
 * entry: local functions that work directly on the vectors, and library routines that run against
 * the same state. A control register write with bit 1 set calls Serve, which decodes a command
 * from the buffer registers, applies it to flash, logs it and leaves a reply there. The local
 * functions reach the object through one global pointer, so only one instance can be in use at a
 * time.
 */
#include "sdk/oxa/adapters/module3/tests/varn_update_fake.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_flash_hi.h"
#include "sdk/oxa/adapters/module3/varn_image.h"
#include "sdk/oxa/adapters/module3/varn_update.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/oxaflash.h"

namespace varn_test {
namespace {

constexpr std::uint32_t kHiBufferDwords = 448;
constexpr std::uint32_t kCounter = 0x15F40;
constexpr OXA_STATUS kIndexBad = 0xC86A200A;
constexpr OXA_STATUS kEmptyPointer = 0xC86A2036;
constexpr OXA_STATUS kCorrupted = 0xC86A2038;

FakeVarnAdapter* g_fake = nullptr;

OXA_STATUS GetEepromSize(OXA_ADAPTER_HANDLE, std::uint32_t* words) {
  *words = static_cast<std::uint32_t>(g_fake->eeprom.size());
  return OXA_SUCCESS;
}
// On failure the output is left untouched, and the status is the same for an address past the end
// and for a word the test marked unreadable.
OXA_STATUS ReadEeprom16(OXA_ADAPTER_HANDLE, std::uint32_t address, std::uint16_t* value) {
  if (address >= g_fake->eeprom.size() || g_fake->unreadable_words.count(address) != 0) return kIndexBad;
  *value = g_fake->eeprom[address];
  return OXA_SUCCESS;
}
OXA_STATUS ReadEepromBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t first, std::uint32_t count,
                              std::uint16_t* words) {
  // A failure part way leaves the words before it already filled in.
  for (std::uint32_t i = 0; i < count; ++i) {
    const OXA_STATUS status = ReadEeprom16(handle, first + i, &words[i]);
    if (status != OXA_SUCCESS) return status;
  }
  return OXA_SUCCESS;
}
OXA_STATUS WriteEeprom16(OXA_ADAPTER_HANDLE, std::uint32_t address, std::uint16_t value) {
  if (address >= g_fake->eeprom.size()) return kIndexBad;
  // Logged after the range check but before the refusal below, so word_writes includes refused
  // writes and omits out-of-range ones.
  g_fake->word_writes.push_back(address);
  if (g_fake->unwritable_words.count(address) != 0) return 0xC86A200C;
  g_fake->eeprom[address] = value;
  return OXA_SUCCESS;
}
OXA_STATUS WriteEepromBuffer16(OXA_ADAPTER_HANDLE, std::uint32_t first, std::uint32_t count, std::uint16_t* words) {
  // Counted before either failure return, so buffer_writes gives attempts rather than successes.
  ++g_fake->buffer_writes;
  if (g_fake->buffer_write_status != OXA_SUCCESS) return g_fake->buffer_write_status;
  // The sum is taken in 64 bits, so a large first plus count cannot wrap around and pass the
  // check.
  if (std::uint64_t{first} + count > g_fake->eeprom.size()) return kIndexBad;
  for (std::uint32_t i = 0; i < count; ++i) g_fake->eeprom[first + i] = words[i];
  return OXA_SUCCESS;
}
// Succeeds without touching the buffer, so an image keeps the size word the test gave it.
// UpdateChecksums does the same for checksums.
OXA_STATUS UpdateEepromSizeWord(OXA_ADAPTER_HANDLE, std::uint16_t*, std::uint32_t, std::uint32_t) {
  return OXA_SUCCESS;
}
OXA_STATUS UpdateChecksums(OXA_ADAPTER_HANDLE, std::uint16_t*, std::uint32_t, BOOLEAN) { return OXA_SUCCESS; }
// Only counts the call; no checksum word in eeprom changes.
OXA_STATUS UpdateEepromChecksum(OXA_ADAPTER_HANDLE) {
  ++g_fake->checksum_updates;
  return OXA_SUCCESS;
}
OXA_STATUS GetFlashSize(OXA_ADAPTER_HANDLE, std::uint32_t* size) {
  *size = static_cast<std::uint32_t>(g_fake->flash.size());
  return OXA_SUCCESS;
}
// Assembles the word low byte first: bytes 0x34, 0x12 give 0x1234. The offset is in bytes, unlike
// the word addresses of the EEPROM functions.
OXA_STATUS ReadFlash16(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint16_t* value) {
  if (std::uint64_t{offset} + 2 > g_fake->flash.size()) return 1;
  *value = static_cast<std::uint16_t>(g_fake->flash[offset] | g_fake->flash[offset + 1] << 8);
  return OXA_SUCCESS;
}
// Acquire and Release only count, so a test can compare the two totals. Neither changes the
// ownership fields that Serve records with each request.
OXA_STATUS Acquire(OXA_ADAPTER_HANDLE, BOOLEAN) {
  ++g_fake->acquires;
  return OXA_SUCCESS;
}
OXA_STATUS Release(OXA_ADAPTER_HANDLE) {
  ++g_fake->releases;
  return OXA_SUCCESS;
}
std::uint32_t ProtectionMode(OXA_ADAPTER_HANDLE) { return g_fake->protection_mode; }
BOOLEAN IsSupported(OXA_ADAPTER_HANDLE, OXA_FLASH_MODULE_ID id) {
  return g_fake->modules.count(id) != 0 ? TRUE : FALSE;
}
OXA_STATUS ModuleSize(OXA_ADAPTER_HANDLE, OXA_FLASH_MODULE_ID id, std::uint32_t* size) {
  auto module = g_fake->modules.find(id);
  if (module == g_fake->modules.end()) return 0xC86A201F;
  *size = module->second.size;
  return OXA_SUCCESS;
}
OXA_STATUS PointerOffset(OXA_ADAPTER_HANDLE, OXA_FLASH_MODULE_ID id, std::uint32_t* offset) {
  auto module = g_fake->modules.find(id);
  if (module == g_fake->modules.end()) return 0xC86A201F;
  *offset = module->second.pointer_word;
  return OXA_SUCCESS;
}
OXA_STATUS FlashModuleOffset(OXA_ADAPTER_HANDLE, OXA_FLASH_MODULE_ID id, std::uint32_t* offset) {
  const std::uint32_t at = g_fake->ModuleOffset(id);
  if (at == ~0u) return kCorrupted;
  *offset = at;
  return OXA_SUCCESS;
}
OXA_STATUS ReadModule(OXA_ADAPTER_HANDLE, OXA_FLASH_MODULE_ID id, std::uint32_t offset, std::uint8_t* buffer,
                      std::uint32_t count) {
  const std::uint32_t at = g_fake->ModuleOffset(id);
  // The limit is the end of flash, not the module's own size. ModuleOffset returns ~0u when the
  // module is unknown or its pointer is unset.
  if (at == ~0u || std::uint64_t{at} + offset + count > g_fake->flash.size()) return 0xC86A2052;
  std::memcpy(buffer, &g_fake->flash[at + offset], count);
  return OXA_SUCCESS;
}
// Returns a pointer into the caller's image, not a copy, so the result lives only as long as that
// image. Id 0 means the leading part that mirrors the whole EEPROM, two bytes per word.
OXA_STATUS ComboModule(OXA_ADAPTER_HANDLE, std::uint32_t id, std::uint8_t* image, std::uint32_t length,
                       std::uint8_t** module, std::uint32_t* size) {
  const std::uint32_t shadow_bytes = static_cast<std::uint32_t>(g_fake->eeprom.size() * 2);
  if (id == 0) {
    if (length < shadow_bytes) return kImageBad;
    *module = image;
    *size = shadow_bytes;
    return OXA_SUCCESS;
  }
  auto entry = g_fake->modules.find(id);
  if (entry == g_fake->modules.end()) return 0xC86A201F;
  const std::uint32_t word = entry->second.pointer_word;
  if (2 * word + 2 > length) return kImageBad;
  // The pointer comes from the image being examined, not from the current eeprom contents, so the
  // two may place a module differently.
  const std::uint16_t pointer = static_cast<std::uint16_t>(image[2 * word] | image[2 * word + 1] << 8);
  if (pointer == 0 || pointer == 0xFFFF) return kEmptyPointer;
  // Bit 15 is dropped and the rest counts 4096-byte units: 0x8012 becomes 0x12, giving byte offset
  // 0x12000.
  const std::uint32_t at = (pointer & 0x7FFFu) * 4096;
  if (std::uint64_t{at} + entry->second.size > length) return kImageBad;
  *module = image + at;
  *size = entry->second.size;
  return OXA_SUCCESS;
}
OXA_STATUS Reload(OXA_ADAPTER_HANDLE) {
  ++g_fake->reloads;
  return OXA_SUCCESS;
}

// Most significant byte first: 00 01 20 00 gives 0x00012000. The cast keeps a top byte of 0x80 or
// more from being shifted into the sign bit of an int.
std::uint32_t Be32(const std::uint8_t* b) {
  return static_cast<std::uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

}  // namespace

// EEPROM starts as zeros, so every module pointer reads as unset until a test fills it in. Flash
// starts as 0xFF, the same value an erase leaves. The hooks below capture this, so the object must
// stay at its address.
FakeVarnAdapter::FakeVarnAdapter(std::uint64_t mac_type, std::uint32_t eeprom_words, std::uint32_t flash_bytes)
    : eeprom(eeprom_words, 0), flash(flash_bytes, 0xFF) {
  g_fake = this;
  OXA_DEVICE_LOCATION location{};
  location.LocationWord = 0x00000500;
  EXPECT_EQ(_OxaAllocateAdapterStructure(&location, &record_), OXA_SUCCESS);
  handle_ = _OxaAdapterHandleFromStructure(record_);
  record_->MacType = mac_type;
  record_->FamilyRecord = &family;
  record_->FlashInfo.JedecId = 0xEF14;
  record_->EepromInfo.SizeInWords = eeprom_words;
  record_->EepromInfo.Kind = mac_type >= 0x30003 ? 2 : 1;
  record_->EepromInfo.Sized = 1;
  PrepareRecord(&family.Hw, 0x1000);
  family.Hw.adapter = handle_;
  family.Hw.mac.type = VARN_MAC_FRANDLE;
  family.Hw.reg_table = &varn_reg_table_sulvek_frandle;
  family.Hw.mac.ops.acquire_swfw_sync = varn_acquire_swfw_sync;
  family.Hw.mac.ops.release_swfw_sync = varn_release_swfw_sync;
  // Returns the old value and then sets bit 0, so the first reader sees the bit clear and later
  // readers see it set until it is written back to zero.
  device.on_read[kSwsm] = [](std::uint32_t& stored) {
    const std::uint32_t seen = stored;
    stored |= 1;
    return seen;
  };
  device.regs[kHiControl] = 0x1;
  // The command is served inside the write itself, so the reply is in place by the time the write
  // returns.
  device.on_write[kHiControl] = [this](std::uint32_t& stored, std::uint32_t written) {
    stored = written;
    if ((written & 0x2) != 0) Serve(stored);
  };
  device.regs[kCounter] = counter;
  // Computed from the counter member rather than the stored value, so repeated reads after
  // activation stay at counter + 1 instead of climbing.
  device.on_read[kCounter] = [this](std::uint32_t& stored) {
    if (activated_ && counter_rises) stored = counter + 1;
    return stored;
  };

  auto& ops = record_->Operations;
  using O = OXA_ADAPTER_OPERATIONS;
  _OxaSetOperation<&O::GetEepromSize>(ops, GetEepromSize);
  _OxaSetOperation<&O::ReadEeprom16>(ops, ReadEeprom16);
  _OxaSetOperation<&O::ReadEepromBuffer16>(ops, ReadEepromBuffer16);
  _OxaSetOperation<&O::WriteEeprom16>(ops, WriteEeprom16);
  _OxaSetOperation<&O::WriteEepromBuffer16>(ops, WriteEepromBuffer16);
  _OxaSetOperation<&O::UpdateEepromSizeWord>(ops, UpdateEepromSizeWord);
  _OxaSetOperation<&O::UpdateManageabilityChecksums>(ops, UpdateChecksums);
  _OxaSetOperation<&O::UpdateEepromChecksum>(ops, UpdateEepromChecksum);
  // This entry and the others prefixed _Oxa are library routines; the rest are the local functions
  // above.
  _OxaSetOperation<&O::WriteEepromImage>(ops, _OxaVarnWriteEepromImage);
  _OxaSetOperation<&O::WriteSharedEepromImage>(ops, _OxaVarnWriteSharedEepromImage);
  _OxaSetOperation<&O::GetFlashSize>(ops, GetFlashSize);
  _OxaSetOperation<&O::ReadFlash16>(ops, ReadFlash16);
  _OxaSetOperation<&O::AcquireFlashOwnership>(ops, Acquire);
  _OxaSetOperation<&O::ReleaseFlashOwnership>(ops, Release);
  _OxaSetOperation<&O::EraseFlashRegion>(ops, _OxaVarnHostIfEraseFlashRegion);
  _OxaSetOperation<&O::WriteFlashRegion>(ops, _OxaVarnHostIfWriteFlashRegion);
  _OxaSetOperation<&O::GetFlashProtectionMode>(ops, ProtectionMode);
  _OxaSetOperation<&O::IsFlashModuleSupported>(ops, IsSupported);
  _OxaSetOperation<&O::GetFlashModuleSize>(ops, ModuleSize);
  _OxaSetOperation<&O::GetFlashModulePointerOffset>(ops, PointerOffset);
  _OxaSetOperation<&O::GetFlashModuleOffset>(ops, FlashModuleOffset);
  _OxaSetOperation<&O::ReadFlashModule>(ops, ReadModule);
  _OxaSetOperation<&O::GetModuleFromComboImage>(ops, ComboModule);
  _OxaSetOperation<&O::ReloadNvm>(ops, Reload);
  _OxaSetOperation<&O::ValidateImageForUpdate>(ops, _OxaMendoValidateImageForUpdate);
}

FakeVarnAdapter::~FakeVarnAdapter() {
  // family is a member of this object, so the record must let go of it before being freed. g_fake
  // is cleared last, so an operation called during the freeing would still find the object.
  record_->FamilyRecord = nullptr;
  EXPECT_TRUE(_OxaFreeAdapterStructure(record_));
  g_fake = nullptr;
}

// Replaces bits 13 to 15 and keeps the others: function 2 turns 0x0500 into 0x4500. Values must be
// 0 to 7 to stay within the field.
void FakeVarnAdapter::SetFunction(std::uint32_t function) {
  record_->DeviceLocation.LocationWord = (record_->DeviceLocation.LocationWord & ~0xE000u) | (function << 13);
}

// Returns copies in the order served, including requests that were answered with a failure.
std::vector<FakeVarnAdapter::Request> FakeVarnAdapter::RequestsOf(std::uint8_t code) const {
  std::vector<Request> out;
  for (const Request& r : requests) {
    if (r.code == code) out.push_back(r);
  }
  return out;
}

// Follows the module's pointer word in eeprom to a byte offset, so rewriting that word moves the
// module at once. A value of 0 or 0xFFFF counts as unset and yields ~0u.
std::uint32_t FakeVarnAdapter::ModuleOffset(std::uint32_t id) const {
  auto module = modules.find(id);
  if (module == modules.end() || module->second.pointer_word >= eeprom.size()) return ~0u;
  const std::uint16_t pointer = eeprom[module->second.pointer_word];
  if (pointer == 0 || pointer == 0xFFFF) return ~0u;
  return (pointer & 0x7FFFu) * 4096;
}

void FakeVarnAdapter::Serve(std::uint32_t& control) {
  // The request: the dwords written into the buffer since the previous
  // command (the log already holds this command's control write).
  std::uint32_t top = 0;
  bool seen_control = false;
  // Walks the log backwards: the first control write met is the current one, the second ends the
  // previous exchange. Writes at buffer offsets 0, 4 and 8 give a top of 12.
  for (auto w = device.writes.rbegin(); w != device.writes.rend(); ++w) {
    if (w->first == kHiControl) {
      if (seen_control) break;
      seen_control = true;
    } else if (w->first >= kHiBuffer && w->first < kHiBuffer + 4 * kHiBufferDwords) {
      top = std::max(top, w->first - kHiBuffer + 4);
    }
  }
  std::vector<std::uint8_t> b(4 * kHiBufferDwords, 0);
  // Unpacks each dword low byte first, so b[0] is the low byte of the first register. Bytes beyond
  // top may be left over from earlier exchanges.
  for (std::uint32_t i = 0; i < kHiBufferDwords; ++i) {
    const std::uint32_t v = device.regs[kHiBuffer + 4 * i];
    for (int k = 0; k < 4; ++k) b[4 * i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  Request request{b[0], Be32(&b[4]), 0, top, device.NowUs(),
                  record_->FlashInfo.ReadOwnershipHeld != 0 || record_->FlashInfo.WriteOwnershipHeld != 0};
  std::uint8_t status = 1;
  // The index counts requests of all codes from zero, and is compared before this one is logged,
  // so 0 fails the first request.
  const bool fail = failing_request == static_cast<int>(requests.size());
  std::vector<std::uint32_t> reply;
  switch (b[0]) {
    case 0x30: {
      request.count = static_cast<std::uint32_t>(b[8]) << 8 | b[9];
      if (fail || std::uint64_t{request.address} + request.count > flash.size()) status = 0x2;
      const std::uint32_t length = 8 + (status == 1 ? request.count : 0);
      // The length is split: its low byte goes to bits 8 to 15, its next three bits share the
      // status byte. A 1024-byte read has length 1032 (0x408), so the dword is 0x00810830.
      reply.push_back(0x30u | (length & 0xFF) << 8 | (((length >> 8) & 7u) << 5 | status) << 16);
      reply.push_back(device.regs[kHiBuffer + 4]);
      reply.push_back(device.regs[kHiBuffer + 8]);
      // Data is packed low byte first and the last dword is padded with zeros: 6 bytes take two
      // dwords. A failed read sends only the three leading dwords.
      for (std::uint32_t k = 0; status == 1 && k < request.count; k += 4) {
        std::uint32_t v = 0;
        for (std::uint32_t j = 0; j < 4 && k + j < request.count; ++j) {
          v |= static_cast<std::uint32_t>(flash[request.address + k + j]) << (8 * j);
        }
        reply.push_back(v);
      }
      break;
    }
    case 0x32:
      request.count = static_cast<std::uint32_t>(b[8]) << 8 | b[9];
      if (fail || std::uint64_t{request.address} + request.count > flash.size()) {
        status = 0;
      } else {
        // Data starts at byte 12, after the code, address and count dwords. Bytes are replaced
        // outright, so no earlier erase is needed here.
        for (std::uint32_t k = 0; k < request.count; ++k) flash[request.address + k] = b[12 + k];
      }
      reply.push_back(0x32u | std::uint32_t{status} << 16);
      break;
    case 0x35:
      request.count = b[8];
      // Count is in 4096-byte sectors and the address must sit on a sector boundary: 0x12800
      // leaves 0x800 and is refused with flash unchanged.
      if (fail || (request.address & 0xFFF) != 0 ||
          std::uint64_t{request.address} + 4096ull * request.count > flash.size()) {
        status = 0;
      } else {
        for (std::uint32_t k = 0; k < 4096 * request.count; ++k) flash[request.address + k] = 0xFF;
      }
      reply.push_back(0x35u | std::uint32_t{status} << 16);
      break;
    case 0x34:
      // Byte 4 is also the top byte of the address decoded above, so the logged address means
      // nothing for this code.
      request.count = b[4];
      status = fail ? 0 : apply_status;
      reply.push_back(0x34u | std::uint32_t{status} << 16);
      break;
    case 0x38:
      // Lets the counter register rise on its next read. No reply is queued, so the buffer keeps
      // the request, and failing_request has no effect here.
      activated_ = true;
      break;
    case 0x39:
      reply.push_back(0x39u | 4u << 8 | std::uint32_t{fail ? 0u : 1u} << 16);
      reply.push_back(update_behavior);
      break;
    default:
      reply.push_back(std::uint32_t{b[0]});
      break;
  }
  // Logged after the switch so that count is filled in, whether or not the command succeeded.
  requests.push_back(request);
  for (std::size_t i = 0; i < reply.size(); ++i) device.regs[kHiBuffer + 4 * static_cast<std::uint32_t>(i)] = reply[i];
  // Clears the start bit and sets bit 2, even for a failed command, whose failure shows only in
  // the reply: 0x3 becomes 0x5.
  control = (control & ~0x6u) | 0x4u;
}

}  // namespace varn_test
