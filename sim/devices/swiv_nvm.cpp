/*
 * Turns a JSON description of a board's NVM into the byte image itself. ParseSwivNvmLayout checks
 * the fields and fills a layout, BuildSwivNvm lays the modules out from it, and SealSwivNvm then
 * computes the checksums from the pointers and sizes found in the image rather than from the
 * layout. Because of that, sealing also works on an image that was edited after it was built. It
 * has to follow the last intended change, since each checksum covers bytes written earlier.
 */
#include "sim/devices/swiv_nvm.h"

#include <cstdio>
#include <string>

#include "sim/le_bytes.h"

namespace sim {

namespace {

// Most significant byte first: the bytes 00 40 00 give 0x004000. The caller guarantees that three
// bytes exist at this position.
std::uint32_t SwivNvmPointer(const std::vector<std::uint8_t>& image, std::size_t at) {
  return std::uint32_t{image[at]} << 16 | std::uint32_t{image[at + 1]} << 8 | image[at + 2];
}

// Bits 24-31 of the value are dropped, as the field holds three bytes.
void SwivNvmPutPointer(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t value) {
  image[at] = static_cast<std::uint8_t>(value >> 16);
  image[at + 1] = static_cast<std::uint8_t>(value >> 8);
  image[at + 2] = static_cast<std::uint8_t>(value);
}

std::array<std::uint8_t, 6> SwivNvmParseMac(const nlohmann::json& value, const std::string& path) {
  std::array<std::uint8_t, 6> mac{};
  unsigned b[6];
  char tail = 0;
  // The trailing %c catches text after the sixth byte: it would raise the conversion count to 7,
  // so exactly 6 means the string ended there.
  if (!value.is_string() ||
      std::sscanf(value.get<std::string>().c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4],
                  &b[5], &tail) != 6) {
    throw DescriptionError(path, "a MAC address is written as six hex bytes with colons (00:1f:5a:00:00:01)");
  }
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(b[i]);
  return mac;
}

}  // namespace

SwivNvmLayout ParseSwivNvmLayout(const Fields& f) {
  f.Allow({"bank_b_active", "etrack_id", "version", "seed", "macs", "active_pointer", "base_checksum_broken"});
  SwivNvmLayout l;
  l.bank_b_active = f.Boolean("bank_b_active", false);
  l.etrack_id = static_cast<std::uint32_t>(f.Unsigned("etrack_id", l.etrack_id, 0xFFFFFFFF));
  if (f.Has("version")) {
    const auto v = f.Unsigned("version", 0, 0xFFFFFFFF);
    // The top byte goes first: 0x00120340 is stored as 00 12 03 40.
    for (int i = 0; i < 4; ++i) l.version[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  }
  l.seed = static_cast<std::uint8_t>(f.Unsigned("seed", l.seed, 0xFF));
  if (f.Has("macs")) {
    const nlohmann::json& list = f.List("macs");
    if (list.size() > kSwivNvmMacEntries) {
      throw DescriptionError(f.PathOf("macs"), "the MAC module holds nine PEP entries");
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      l.macs.push_back(SwivNvmParseMac(list[i], f.PathOf("macs") + "[" + std::to_string(i) + "]"));
    }
  }
  if (f.Has("active_pointer"))
    l.active_pointer = static_cast<std::int64_t>(f.Unsigned("active_pointer", 0, 0xFFFFFF));
  l.base_checksum_broken = f.Boolean("base_checksum_broken", false);
  return l;
}

// The sum runs in 32 bits and is cut to 16 at the end, which gives the modulo. The bytes 1 and 2
// yield 0xBABD, and no bytes at all yield 0xBABA.
std::uint16_t SwivNvmSum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0xBABA;
  for (std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint16_t>(sum);
}

// All three modules are located and bounds-checked before the first checksum is stored, so a false
// return leaves the image unchanged.
bool SealSwivNvm(std::vector<std::uint8_t>& image) {
  // One unit covers the whole Base Configuration module, so the fixed byte positions used below
  // exist.
  if (image.size() < kSwivNvmUnit) return false;
  const auto module = [&image](std::size_t size_at, std::size_t pointer_at, std::uint32_t* offset,
                               std::uint32_t* size) {
    *offset = SwivNvmPointer(image, pointer_at);
    *size = std::uint32_t{image[size_at]} * kSwivNvmUnit;
    // A size of zero is refused too. Each module therefore has at least 4096 bytes, which keeps
    // the subtractions in the checksum ranges from wrapping.
    return *size != 0 && std::uint64_t{*offset} + *size <= image.size();
  };
  std::uint32_t mac = 0, mac_size = 0, m24 = 0, m24_size = 0, bank = 0, bank_size = 0;
  // The bank is found through byte 11 and that bank's own size and pointer, not through bytes 1-3.
  // A differing active pointer thus changes the sum only as three of the bytes 0-125.
  const bool b_active = (image[11] & 1) != 0;
  if (!module(12, 13, &mac, &mac_size) || !module(16, 17, &m24, &m24_size) ||
      !module(b_active ? 24 : 20, b_active ? 25 : 21, &bank, &bank_size)) {
    return false;
  }
  std::uint8_t* p = image.data();
  const auto bytes = [p](std::uint32_t from, std::uint32_t count) {
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < count; ++i) sum += p[from + i];
    return sum;
  };
  // The two ranges step around the checksum's own bytes. With a one-unit module the second range
  // is empty.
  le::Put16(p + mac + 4094, static_cast<std::uint16_t>(0xBABA + bytes(mac, 4094) + bytes(mac + 4096, mac_size - 4096)));
  le::Put16(p + m24 + 4, static_cast<std::uint16_t>(0xBABA + bytes(m24, 4) + bytes(m24 + 6, m24_size - 6)));
  le::Put16(p + 126, static_cast<std::uint16_t>(0xBABA + bytes(0, 126) + bytes(bank, bank_size)));
  return true;
}

std::vector<std::uint8_t> BuildSwivNvm(const SwivNvmLayout& l) {
  // The image ends where the furthest module ends, whatever their order, and is at least one unit
  // long. Gaps between modules keep the 0xFF fill.
  std::uint64_t end = kSwivNvmUnit;
  const auto reach = [&end](std::uint32_t offset, std::uint8_t units) {
    end = std::max<std::uint64_t>(end, std::uint64_t{offset} + std::uint64_t{units} * kSwivNvmUnit);
  };
  reach(l.mac_offset, l.mac_units);
  reach(l.module24_offset, l.module24_units);
  reach(l.bank_a_offset, l.bank_a_units);
  reach(l.bank_b_offset, l.bank_b_units);
  std::vector<std::uint8_t> image(end, 0xFF);
  std::uint8_t* p = image.data();
  // Base Configuration module.
  std::fill(p, p + 128, std::uint8_t{0});
  SwivNvmPutPointer(image, 1, l.bank_b_active ? l.bank_b_offset : l.bank_a_offset);
  for (int i = 0; i < 4; ++i) p[4 + i] = l.version[i];
  p[11] = l.bank_b_active ? 1 : 0;
  p[12] = l.mac_units;
  SwivNvmPutPointer(image, 13, l.mac_offset);
  p[16] = l.module24_units;
  SwivNvmPutPointer(image, 17, l.module24_offset);
  p[20] = l.bank_a_units;
  SwivNvmPutPointer(image, 21, l.bank_a_offset);
  p[24] = l.bank_b_units;
  SwivNvmPutPointer(image, 25, l.bank_b_offset);
  le::Put32(p + 84, l.etrack_id);
  // MAC module: the per-PEP entries, the rest a header of zeros.
  std::uint8_t* mac = p + l.mac_offset;
  std::fill(mac, mac + 8, std::uint8_t{0});
  // Entries past the end of the list are not touched and so stay all ones.
  for (std::size_t n = 0; n < l.macs.size() && n < kSwivNvmMacEntries; ++n) {
    const auto& m = l.macs[n];
    std::uint8_t* e = mac + 8 + 8 * n;
    // For 00:1f:5a:00:00:01 the entry is 00 00 00 01 00 1f 5a 00.
    const std::uint8_t entry[8] = {0, m[3], m[4], m[5], m[0], m[1], m[2], 0};
    std::copy(entry, entry + 8, e);
  }
  // Module 24 and the banks: patterns that tell them apart.
  const auto pattern = [p, &l](std::uint32_t offset, std::uint8_t units, std::uint8_t tag) {
    for (std::uint32_t i = 0; i < units * kSwivNvmUnit; ++i)
      p[offset + i] = static_cast<std::uint8_t>((i * 7 + l.seed * 13 + tag) & 0xFF);
  };
  // With seed 1 the first bytes are 0x31 here, 0xAD in bank A and 0xBD in bank B. The checksum
  // bytes inside module 24 are overwritten by the pattern and put right by the sealing.
  pattern(l.module24_offset, l.module24_units, 0x24);
  pattern(l.bank_a_offset, l.bank_a_units, 0xA0);
  pattern(l.bank_b_offset, l.bank_b_units, 0xB0);
  // A stale active-bank pointer is sealed like a good one: only the
  // pointer check sees it.
  if (l.active_pointer >= 0) SwivNvmPutPointer(image, 1, static_cast<std::uint32_t>(l.active_pointer));
  SealSwivNvm(image);
  // This comes after the sealing, which would otherwise repair it. Byte 126 is the checksum's low
  // byte, so flipping bit 0 moves the value by exactly one.
  if (l.base_checksum_broken) p[126] = static_cast<std::uint8_t>(p[126] ^ 0x01);
  return image;
}

}  // namespace sim
