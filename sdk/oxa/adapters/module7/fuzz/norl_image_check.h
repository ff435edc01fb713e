// Runs an NVM image held in memory, as the integrity tool's DEBUG_FILE option
// and the image functions of the 100G module receive it, through the
// module's image operations of an open 100G adapter, and checks what must
// hold for any image: every module handed out lies wholly inside the image,
// its size agrees with the size read from the buffer, and nothing reads
// outside the image (the sanitizers see that). Shared by the fuzz target and
// the seed replay.
//
// Input: byte 0 bit 0 takes the rest of the input as the image itself, of
// whatever length; otherwise bit 1 puts the payload into the second Shadow
// RAM bank (offset 0x10000), bytes 1-3 (little endian) give the image length
// in 4 KB units (up to 16 MB) and the payload is laid at its offset in an
// image filled with 0xFF, which is never shorter than the payload.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "sdk/oxa/adapters/module7/norl_flash.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashaccess.h"

struct NorlImageCheckResult {
  const char* failure;       // null when every check held
  std::uint32_t modules;     // modules found in the image
  std::uint32_t image_size;  // bytes of the image built from the input
};

// Holds the image of one input at its start and keeps every byte after the
// image poisoned, so that a read past the image's end is reported as a read
// of an exact-size allocation would be, and a read before its start falls
// into the allocation's own left redzone. One block for the process: images
// reach 16 MB, and a fresh allocation of that size per input cost more than
// the image operations themselves (page faults and clearing).
class NorlImageArena {
 public:
  NorlImageArena() = default;
  ~NorlImageArena() { Unpoison(); }
  NorlImageArena(const NorlImageArena&) = delete;
  NorlImageArena& operator=(const NorlImageArena&) = delete;

  // Room for length bytes at the block's start (never null, even for 0).
  std::uint8_t* Place(std::size_t length) {
    Unpoison();
    if (length > capacity_ || block_ == nullptr) {
      capacity_ = std::max<std::size_t>(length, kUsualCapacity);
      block_.reset(new std::uint8_t[capacity_]);
    }
    ASAN_POISON_MEMORY_REGION(block_.get() + length, capacity_ - length);
    return block_.get();
  }
  std::size_t capacity() const { return capacity_; }

 private:
  // The largest image of the length field (4095 units of 4 KB) and a payload.
  static constexpr std::size_t kUsualCapacity = 0xFFF * 4096 + 0x10000;
  void Unpoison() {
    if (block_ != nullptr) ASAN_UNPOISON_MEMORY_REGION(block_.get(), capacity_);
  }
  std::unique_ptr<std::uint8_t[]> block_;
  std::size_t capacity_ = 0;
};

inline NorlImageArena& TheNorlImageArena() {
  static NorlImageArena arena;
  return arena;
}

// Lays the image of an input into the arena; returns its length.
inline std::size_t NorlImageFromInput(NorlImageArena& arena, const std::uint8_t* data, std::size_t size,
                                      std::uint8_t** image) {
  if (size == 0) {
    *image = arena.Place(0);
    return 0;
  }
  if ((data[0] & 1) != 0) {
    *image = arena.Place(size - 1);
    if (size > 1) std::memcpy(*image, data + 1, size - 1);
    return size - 1;
  }
  if (size < 4) {
    *image = arena.Place(size);
    std::memset(*image, 0xFF, size);
    return size;
  }
  const std::size_t at = (data[0] & 2) != 0 ? 0x10000 : 0;
  const std::size_t units = (static_cast<std::size_t>(data[1]) | static_cast<std::size_t>(data[2]) << 8 |
                             static_cast<std::size_t>(data[3]) << 16) & 0xFFF;
  const std::size_t payload = size - 4;
  const std::size_t length = std::max(units * 4096, at + payload);
  *image = arena.Place(length);
  std::memset(*image, 0xFF, length);
  if (payload != 0) std::memcpy(*image + at, data + 4, payload);
  return length;
}

inline NorlImageCheckResult CheckNorlImage(OXA_ADAPTER_HANDLE handle, const std::uint8_t* data, std::size_t size) {
  NorlImageCheckResult result{nullptr, 0, 0};
  std::uint8_t* base = nullptr;
  const auto length = static_cast<std::uint32_t>(NorlImageFromInput(TheNorlImageArena(), data, size, &base));
  result.image_size = length;

  std::uint32_t bank = 0;
  (void)_OxaNorlGetShadowRamValidBankOffsetFromImage(handle, base, length, &bank);
  std::uint32_t type = 0;
  (void)OxaGetFlashImageType(handle, base, length, &type);
  std::uint32_t start = 0;
  (void)_OxaNorlGetFlashVerifyStartOffset(handle, base, length, &start);
  volatile std::uint8_t sink = 0;
  for (std::uint32_t id = 0; id <= 38; ++id) {
    std::uint32_t from_buffer = 0;
    const OXA_STATUS sized = OxaGetFlashModuleSizeFromBuffer(handle, id, reinterpret_cast<std::uint16_t*>(base),
                                                             length, &from_buffer);
    std::uint32_t offset = 0;
    (void)_OxaNorlGetFlashModuleOffsetFromImage(handle, base, length, id, &offset);
    std::uint8_t* module = nullptr;
    std::uint32_t module_size = 0;
    if (OxaGetModuleFromComboImage(handle, id, base, length, &module, &module_size) != OXA_SUCCESS) continue;
    if (module == nullptr || module < base || module > base + length ||
        static_cast<std::uint64_t>(module - base) + module_size > length) {
      result.failure = "a module handed out runs past the image";
      return result;
    }
    if (sized != OXA_SUCCESS || from_buffer != module_size) {
      result.failure = "the module's size differs from the size read from the buffer";
      return result;
    }
    if (module_size != 0) sink = static_cast<std::uint8_t>(sink + module[0] + module[module_size - 1]);
    ++result.modules;
  }
  return result;
}
