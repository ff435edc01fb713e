// The check behind the 10G host-interface flash fuzz target (and its seed
// replay test): flash reads, region writes and erases of a simulated Mendo
// adapter go through the firmware's host interface while the model's reply
// patches, decoded from the input, change bytes of the replies as they lie
// in the interface's buffer (command code, length, status, echoed address
// and count, data). The flash as the model holds it is the truth:
// - caller buffers are exact-size heap blocks: a copy past one is a
//   sanitizer report;
// - a read is reported successful only when every reply it took is a read
//   reply (code 0x30) with status 1 and a length that covers its chunk, and
//   then it gives the flash's bytes (unless a patch changed the data bytes);
// - a write or erase is reported successful only when every reply says
//   status 1, and then the flash holds what was asked;
// - afterwards no flash ownership or firmware semaphore is held, and after
//   the last record a plain read gives the flash's bytes.
// What a write or an erase changed is put back after each record.
//
// Input: records (at most 4) of an operation (mod 4: read, 32-bit read,
// region write into the free area, erase in the free area), an offset (3
// bytes) and a count (2 bytes), the patched command (mod 3: 0x30, 0x32,
// 0x35), its nth (1-3) and count (1-2) requests, up to 4 pairs of (reply
// byte: 2 bytes, mod 1040; value) and a seed byte for the written data.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_flash_hi.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/devices/varn_flash.h"
#include "sim/devices/varn_model.h"

namespace varn_flash_hi_fuzz {

struct Result {
  const char* failure = nullptr;
  std::uint32_t operations = 0;
  std::uint32_t succeeded = 0;
  std::uint32_t patched = 0;  // operations during which a patch changed a reply
};

inline constexpr std::uint8_t kCodes[] = {0x30, 0x32, 0x35};
inline constexpr std::uint32_t kChunk = 1024;
inline constexpr std::uint32_t kSector = 4096;
inline constexpr std::size_t kMaxRecords = 4;

class Rig {
 public:
  Rig() : rig_(VARN_DEV_ID_MENDO_SFP, {{"image", {{"layout", "full"}}}}) {
    rig_.SetLogMask(0);
    open_ = rig_.Open(VARN_INIT_EEPROM | VARN_INIT_FLASH);
  }
  OXA_STATUS open_status() const { return open_; }
  OXA_ADAPTER_HANDLE handle() const { return rig_.handle(); }
  sim::VarnModel& model() const { return rig_.model(); }
  sim::VarnFlash& flash() const { return *rig_.model().adapter().flash(); }
  // The free area (Shadow RAM words 64 and 65): the only place the secured
  // flash takes writes.
  std::uint32_t free_start() const {
    const std::uint16_t pointer = rig_.model().adapter().shadow()->Read(64);
    return (pointer & 0x8000) != 0 ? std::uint32_t{pointer & 0x7FFFu} * kSector : pointer;
  }
  std::uint32_t free_size() const {
    const std::uint16_t units = rig_.model().adapter().shadow()->Read(65);
    return units == 0xFFFF ? 0 : std::uint32_t{units} * kSector;
  }

 private:
  varn_test::ModuleRig rig_;
  OXA_STATUS open_ = 0;
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t Bytes(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint32_t{Byte()} << (8 * i);
    return v;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Whether a read reply for a chunk, as the patch leaves it, is one the read
// may take: code 0x30, status 1 in the low four bits and a length (bytes
// after the first dword) that covers the chunk and fits the buffer.
inline bool GoodReadReply(std::uint32_t chunk, const std::vector<std::pair<std::uint16_t, std::uint8_t>>& bytes) {
  const std::uint32_t length = 8 + chunk;
  std::uint8_t b[3] = {0x30, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(((length >> 8) & 7u) << 5 | 1u)};
  for (const auto& [at, value] : bytes)
    if (at < 3) b[at] = value;
  const std::uint32_t said = ((std::uint32_t{b[2]} << 3) & 0xF00u) | b[1];
  return b[0] == 0x30 && (b[2] & 0x0F) == 1 && said >= length && 12 + said <= 1792;
}

inline Result CheckFlashHi(Rig& rig, const std::uint8_t* data, std::size_t size) {
  Result result;
  if (rig.open_status() != OXA_SUCCESS) return {"the adapter did not open"};
  OXA_ADAPTER_HANDLE h = rig.handle();
  sim::VarnModel& model = rig.model();
  sim::VarnFlash& flash = rig.flash();
  const std::uint32_t flash_size = flash.size();
  const std::uint32_t free_start = rig.free_start();
  const std::uint32_t free_size = rig.free_size();
  if (free_size == 0 || free_start % kSector != 0) return {"the image has no free area"};
  const std::size_t misuse = model.misuse_log().size();

  Reader in(data, size);
  while (in.more() && result.operations < kMaxRecords) {
    const std::uint8_t op = in.Byte() % 4;
    const std::uint32_t offset_in = in.Bytes(3);
    const std::uint32_t count_in = in.Bytes(2);
    sim::VarnModel::HostReplyPatch patch;
    patch.code = kCodes[in.Byte() % std::size(kCodes)];
    patch.nth = 1u + in.Byte() % 3u;
    patch.count = 1u + in.Byte() % 2u;
    const std::uint8_t pairs = in.Byte() % 5;
    for (std::uint8_t p = 0; p < pairs; ++p) {
      const std::uint16_t at = static_cast<std::uint16_t>(in.Bytes(2) % 1040u);
      patch.bytes.emplace_back(at, in.Byte());
    }
    const std::uint8_t seed = in.Byte();
    const auto patch_bytes = patch.bytes;
    const std::uint8_t code = patch.code;
    const std::uint32_t nth = patch.nth;
    const std::uint32_t times = patch.count;
    model.ClearHostReplyPatches();
    if (!patch.bytes.empty()) model.AddHostReplyPatch(std::move(patch));

    // The requests of each code the operation sends, in order, and the
    // chunk (read and write) each one carries.
    std::vector<std::uint32_t> chunks;
    OXA_STATUS status = OXA_SUCCESS;
    bool exact = true;
    bool changed = false;
    std::uint32_t first = 0, length = 0;  // the range a write or an erase changes
    if (op == 0 || op == 1) {
      const std::uint32_t count = op == 1 ? 4u : (1u + count_in % 1300u) & ~3u;
      const std::uint32_t offset = (offset_in % flash_size) & ~3u;
      const bool allowed = std::uint64_t{offset} + count <= flash_size;
      std::vector<std::uint8_t> got(std::max<std::uint32_t>(count, 1u), 0xA5);
      if (op == 1) {
        std::uint32_t value = 0;
        status = OxaReadFlash32(h, offset, &value);
        for (int k = 0; k < 4; ++k) got[k] = static_cast<std::uint8_t>(value >> (8 * k));
      } else {
        status = _OxaVarnHostIfReadFlashData(h, offset, count, got.data(), nullptr);
      }
      if (!allowed && status == OXA_SUCCESS) return {"a read past the flash succeeded"};
      if (allowed && count != 0) {
        std::vector<std::uint8_t> truth(count);
        flash.Read(offset, truth.data(), count);
        exact = std::equal(truth.begin(), truth.end(), got.begin());
        for (std::uint32_t done = 0; done < count; done += kChunk) chunks.push_back(std::min(kChunk, count - done));
      }
    } else {
      // A range inside the free area.
      first = free_start + (offset_in % free_size);
      length = 1u + count_in % std::min<std::uint32_t>(kSector + 100, free_start + free_size - first);
      if (op == 3) first &= ~(kSector - 1);
      const std::uint32_t erase_first = first & ~(kSector - 1);
      const std::uint32_t erase_end = (first + length + kSector - 1) & ~(kSector - 1);
      std::vector<std::uint8_t> before(erase_end - erase_first);
      flash.Read(erase_first, before.data(), before.size());
      std::vector<std::uint8_t> wanted(length);
      for (std::uint32_t i = 0; i < length; ++i) wanted[i] = static_cast<std::uint8_t>(seed + i * 37 + (i >> 8));
      if (op == 2) {
        std::vector<std::uint8_t> buffer = wanted;
        status = OxaWriteFlashRegion(h, buffer.data(), length, first, nullptr);
        if (code == 0x32)
          for (std::uint32_t done = 0; done < length; done += kChunk) chunks.push_back(std::min(kChunk, length - done));
      } else {
        status = OxaEraseFlashRegion(h, first, length);
        std::fill(wanted.begin(), wanted.end(), std::uint8_t{0xFF});
      }
      std::vector<std::uint8_t> after(before.size());
      flash.Read(erase_first, after.data(), after.size());
      exact = std::equal(wanted.begin(), wanted.end(), after.begin() + (first - erase_first));
      changed = after != before;
      // Put back what the operation changed.
      if (changed) {
        flash.Erase(erase_first, static_cast<std::uint32_t>(before.size()));
        flash.Program(erase_first, before.data(), before.size());
      }
      // The erases cover the sectors the range touches: one request per
      // sector while 12 KB or less remain, else three sectors at a time.
      if (code == 0x35) {
        for (std::uint32_t a = erase_first; a < erase_end;) {
          chunks.push_back(0);
          a += erase_end - a > 3 * kSector ? 3 * kSector : kSector;
        }
      }
    }
    ++result.operations;
    model.ClearHostReplyPatches();

    // The requests of the patched code the patch changed: one of them
    // refused makes the operation fail.
    bool broken = false;
    bool lied = false;
    const bool reading = op == 0 || op == 1;
    if (!patch_bytes.empty() && ((reading && code == 0x30) || (!reading && code != 0x30))) {
      for (std::uint32_t k = nth - 1; k < nth - 1 + times && k < chunks.size(); ++k) {
        ++result.patched;
        if (reading) {
          if (!GoodReadReply(chunks[k], patch_bytes)) broken = true;
          for (const auto& [at, value] : patch_bytes)
            if (at >= 12) lied = true;
        } else {
          std::uint8_t status_byte = 1;
          for (const auto& [at, value] : patch_bytes)
            if (at == 2) status_byte = value;
          if (status_byte != 1) broken = true;
        }
      }
    }
    if (status == OXA_SUCCESS) {
      ++result.succeeded;
      if (broken) return {"success although a reply was malformed or refused"};
      if (!exact && !lied) return {"success with flash contents other than asked for"};
    }
    const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(h);
    if (record->FlashInfo.ReadOwnershipHeld || record->FlashInfo.WriteOwnershipHeld)
      return {"flash ownership is still held after the operation"};
    if (model.adapter().sync_bits() != 0) return {"a firmware semaphore is still held after the operation"};
    if (model.misuse_log().size() != misuse) return {"the driver misused the device"};
  }
  // The interface still works.
  std::uint32_t value = 0;
  std::uint8_t truth[4];
  flash.Read(0, truth, 4);
  if (OxaReadFlash32(h, 0, &value) != OXA_SUCCESS ||
      value != (truth[0] | truth[1] << 8 | truth[2] << 16 | static_cast<std::uint32_t>(truth[3]) << 24)) {
    return {"a plain flash read fails after the operations"};
  }
  return result;
}

}  // namespace varn_flash_hi_fuzz
