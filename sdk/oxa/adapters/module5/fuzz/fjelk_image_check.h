// Runs an NVM image file, as the integrity tool's DEBUG_FILE option hands it
// to the 40G module, through the module's image routines on a real adapter
// of either class, and checks what must hold for any image: every module
// handed out lies wholly inside the image, and nothing reads outside it.
// Shared by the fuzz target and the seed replay.
//
// Input: byte 0 bit 0 chooses the class (0 Dervosk, 1 Roskim), bit 1 puts the
// payload into the second Shadow RAM bank (offset 0x10000); bytes 1-3 (little
// endian) give the image length in 4 KB units (up to 16 MB, so images have
// the sizes of real flashes); the rest is the payload, laid at its offset in
// an image filled with 0xFF. An image is never shorter than its payload.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#endif
#endif

#include "sdk/oxa/adapters/module5/fjelk_flash.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fuzz/fjelk_fuzz_rig.h"

struct FjelkImageCheckResult {
  const char* failure;       // null when every check held
  std::uint32_t modules;     // modules found in the image
  std::uint32_t image_size;  // bytes of the image built from the input
};

// Images are at most 16 MB (4095 units of 4 KB) plus a payload at 0x10000.
inline constexpr std::size_t kFjelkLargestImage = 0xFFF * 4096 + 0x10000;

// Where the image's bytes are laid for the routines: one buffer for the
// process, the image at its end, so a read past the image's end is a read
// past the allocation, and the bytes before the image poisoned for the
// address sanitizer, so a read before its start is caught as well. Building
// a 16 MB image afresh for every input (and the kernel's zeroed pages for it)
// cost most of a run.
class FjelkImageBuffer {
 public:
  FjelkImageBuffer() : bytes_(new std::uint8_t[kFjelkLargestImage]), capacity_(kFjelkLargestImage) {}
  ~FjelkImageBuffer() { Unpoison(); }
  FjelkImageBuffer(const FjelkImageBuffer&) = delete;
  FjelkImageBuffer& operator=(const FjelkImageBuffer&) = delete;

  // The image's first byte, its length bytes laid out as FjelkImageFromInput says.
  std::uint8_t* Lay(const std::uint8_t* data, std::size_t size, std::size_t length, std::size_t at) {
    Unpoison();
    if (length > capacity_) {  // a payload longer than any image: a buffer of its own size
      bytes_.reset(new std::uint8_t[length]);
      capacity_ = length;
    }
    std::uint8_t* base = bytes_.get() + (capacity_ - length);
    std::memset(base, 0xFF, length);
    if (size > 4) std::memcpy(base + at, data + 4, size - 4);
    poisoned_ = capacity_ - length;
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    __asan_poison_memory_region(bytes_.get(), poisoned_);
#endif
#endif
    return base;
  }

 private:
  void Unpoison() {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    __asan_unpoison_memory_region(bytes_.get(), poisoned_);
#endif
#endif
    poisoned_ = 0;
  }
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_;
  std::size_t poisoned_ = 0;
};

// The image's length and where the payload lies in it.
inline std::size_t FjelkImageLayout(const std::uint8_t* data, std::size_t size, bool* roskim, std::size_t* at) {
  *roskim = size > 0 && (data[0] & 1) != 0;
  *at = 0;
  if (size < 4) return size;
  *at = (data[0] & 2) != 0 ? 0x10000 : 0;
  const std::size_t units = (static_cast<std::size_t>(data[1]) | static_cast<std::size_t>(data[2]) << 8 |
                             static_cast<std::size_t>(data[3]) << 16) & 0xFFF;
  return std::max(units * 4096, *at + (size - 4));
}

// The adapter of the class, opened on first use, with the tools admin queue
// held for the process as a tool holds it through a whole verification:
// each Shadow RAM word the routines read then takes a reference to the
// running queue instead of starting it again (most of an input's time).
inline OXA_ADAPTER_HANDLE FjelkHeldAdapter(fjelk_fuzz::Rig& rig, fjelk_fuzz::Rig::Function function) {
  if (rig.handle(function) == nullptr && rig.Open(function) != OXA_SUCCESS) return nullptr;
  OXA_ADAPTER_HANDLE handle = rig.handle(function);
  if (_OxaFjelkFamily(handle)->tools_aq_references == 0) (void)_OxaFjelkAcquireToolsAq(handle, 1);
  return handle;
}

inline FjelkImageCheckResult CheckFjelkImage(fjelk_fuzz::Rig& rig, const std::uint8_t* data, std::size_t size) {
  FjelkImageCheckResult result{nullptr, 0, 0};
  bool roskim = false;
  std::size_t at = 0;
  const std::size_t length_bytes = FjelkImageLayout(data, size, &roskim, &at);
  result.image_size = static_cast<std::uint32_t>(length_bytes);
  const auto function = roskim ? fjelk_fuzz::Rig::kRoskim : fjelk_fuzz::Rig::kDervosk;
  OXA_ADAPTER_HANDLE handle = FjelkHeldAdapter(rig, function);
  if (handle == nullptr) {
    result.failure = "the adapter did not open";
    return result;
  }
  static FjelkImageBuffer buffer;
  std::uint8_t* base = buffer.Lay(data, size, length_bytes, at);
  const auto length = static_cast<std::uint32_t>(length_bytes);

  const BOOLEAN flat = _OxaFjelkIsFlatNvm(handle, base, length);
  if (!roskim && flat) {
    result.failure = "a Dervosk-class image is never flat";
    return result;
  }
  std::uint32_t from_buffer = 0;
  for (OXA_FLASH_MODULE_ID id : {14u, 29u, 30u, 31u, 32u, 33u}) {
    (void)_OxaFjelkGetFlashModuleSizeFromBuffer(handle, id, reinterpret_cast<std::uint16_t*>(base), length,
                                                &from_buffer);
  }
  volatile std::uint8_t sink = 0;
  for (std::uint32_t id = 0; id <= 37; ++id) {
    std::uint8_t* module = nullptr;
    std::uint32_t module_size = 0;
    const OXA_STATUS status = _OxaFjelkGetModuleFromComboImage(handle, id, base, length, &module, &module_size);
    if (status != OXA_SUCCESS) continue;
    if (module == nullptr || module < base || module > base + length ||
        static_cast<std::uint64_t>(module - base) + module_size > length) {
      result.failure = "a module handed out runs past the image";
      return result;
    }
    if (module_size != 0) sink = static_cast<std::uint8_t>(sink + module[0] + module[module_size - 1]);
    ++result.modules;
  }
  (void)sink;
  return result;
}
