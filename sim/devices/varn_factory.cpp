// The full factory NVM of the simulated 10G controller: what a new adapter
// of the default machine carries.
//
// Every generation: the size word, LAN sections (words 9, 10), a block at
// word 6 (its length word first; LAN-swap word at +5, I/O and flash-size word
// at +7 with the I/O bit 0x1000 clear, the alternate MAC address), PBA,
// versions, ETrack id, SAN MAC block (word 40) and per-port MAC copies (word
// 55), and the checksum word by the generation's rule.
// Sulvek, Frandle: word 15 (4 KB units) gives the manageability area with
// CRC-8 sections. Yarvel: word 15 points to the firmware module (0x40000
// bytes) and word 62 to the free area of the same size. Mendo family: word
// 15 gives the firmware sections inside the Shadow RAM, words 58, 4, 5 and
// 64 the modules 20, 9 (Mendo only), 7 and the free area, each of word 65
// (4 KB units); 20, 9 and 7 carry signed headers (7 at its end).
#include <algorithm>
#include <cstring>

#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/devices/varn_nvm.h"
#include "sim/le_bytes.h"
#include "sim/signing.h"

namespace sim {

namespace {

constexpr std::uint32_t kSector = 4096;
constexpr std::uint32_t kBlock6 = 0x60;        // word 6's block
constexpr std::uint32_t kBlock6Words = 36;
constexpr std::uint32_t kSanBlock = 0xA0;      // word 40
constexpr std::uint32_t kMacCopies = 0xA8;     // word 55
constexpr std::uint32_t kFeatureArea = 0xC0;   // word 0x49 (MendoEM_a)
constexpr std::uint32_t kEepromFirmwareUnits = 1;  // EEPROM parts: word 15 = 0x8001 (word 0x800)
constexpr std::uint32_t kMendoFirmwareUnits = 1;   // Mendo family: word 0x800 of the Shadow RAM
constexpr std::uint32_t kYarvelModuleBytes = 0x40000;

std::uint32_t VarnFactoryLog2(std::uint64_t v) {
  std::uint32_t n = 0;
  while ((std::uint64_t{1} << (n + 1)) <= v) ++n;
  return n;
}

std::uint32_t VarnFactorySizeCode(std::uint32_t bytes) {
  return bytes <= 0x10000 ? 0u : std::min(7u, VarnFactoryLog2(bytes / 0x10000));
}

std::uint16_t MacWord(const std::array<std::uint8_t, 6>& mac, int k) {
  return static_cast<std::uint16_t>(mac[2 * k] | mac[2 * k + 1] << 8);
}

std::uint32_t MacTypeOf(VarnGeneration g) {
  switch (g) {
    case VarnGeneration::kMendo: return 0x30004;
    case VarnGeneration::kMendoEmX: return 0x30005;
    case VarnGeneration::kMendoEmA: return 0x30006;
    default: return 0;
  }
}

void VarnFactoryPut16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
using le::Put32;

// A manageability section (EEPROM parts): length n in the low byte, the CRC
// of words p .. p + n - 1 (high byte of p as 0) in the high byte.
void ManageabilitySection(std::vector<std::uint16_t>& w, std::uint32_t p, std::uint32_t n) {
  w[p] = static_cast<std::uint16_t>(n);
  for (std::uint32_t k = 1; k < n; ++k) w[p + k] = static_cast<std::uint16_t>(0x3100 + 0x11 * k + p);
  w[p] = static_cast<std::uint16_t>(VarnCrc8(std::span(w).subspan(p, n)) << 8 | n);
}

// A firmware section (Mendo family): length n, then data; CRC of words
// s .. s + n - 1 in the high byte of word s + n, its low byte 0.
void FirmwareSection(std::vector<std::uint16_t>& w, std::uint32_t s, std::uint32_t n, bool keep_data = false) {
  w[s] = static_cast<std::uint16_t>(n);
  if (!keep_data)
    for (std::uint32_t k = 1; k < n; ++k) w[s + k] = static_cast<std::uint16_t>(0x4200 + 0x13 * k + s);
  w[s + n] = static_cast<std::uint16_t>(VarnCrc8(std::span(w).subspan(s, n)) << 8);
}

}  // namespace

std::uint8_t VarnCrc8(std::span<const std::uint16_t> words) {
  std::uint8_t crc = 0;
  auto step = [&crc](std::uint8_t byte) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
  };
  for (std::uint16_t w : words) {
    step(static_cast<std::uint8_t>(w));
    step(static_cast<std::uint8_t>(w >> 8));
  }
  return crc;
}

VarnFactoryLayout VarnFullLayout(VarnGeneration g, std::uint32_t words, std::uint32_t flash_bytes,
                                 std::uint32_t free_area_units) {
  VarnFactoryLayout l;
  l.block6 = kBlock6;
  if (!VarnHasShadowRam(g)) {
    l.firmware_base = kEepromFirmwareUnits * 2048;
    return l;
  }
  if (g == VarnGeneration::kYarvel) {
    l.firmware_base = 0;
    const std::uint32_t first = 2 * words * 2;  // after both banks
    l.modules.push_back({20, 0x0F, first, kYarvelModuleBytes});
    l.modules.push_back({29, 0x3E, first + kYarvelModuleBytes, kYarvelModuleBytes});
    for (auto& m : l.modules)
      if (m.offset + m.size > flash_bytes) m.size = 0;  // does not fit: left out
    return l;
  }
  l.firmware_base = kMendoFirmwareUnits * 2048;
  const std::uint32_t area = free_area_units * kSector;
  std::uint32_t at = 2 * words * 2;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> order = {{20, 0x3A}};
  if (g == VarnGeneration::kMendo) order.push_back({9, 0x04});
  order.push_back({7, 0x05});
  order.push_back({29, 0x40});
  for (const auto& [id, word] : order) {
    if (at + area <= flash_bytes) l.modules.push_back({id, word, at, area});
    at += area;
  }
  return l;
}

std::vector<std::uint8_t> BuildVarnFactoryNvm(const VarnImageOptions& o, std::uint32_t bytes, std::string* error) {
  const VarnGeneration g = o.generation;
  const bool shadow = VarnHasShadowRam(g);
  const bool mendo = VarnIsMendoFamily(g);
  const std::uint32_t words = o.words;
  std::vector<std::uint8_t> nvm(bytes, 0xFF);
  std::vector<std::uint16_t> w(words, 0xFFFF);
  auto set = [&](std::uint32_t i, std::uint16_t v) {
    if (i < w.size()) w[i] = v;
  };
  const VarnFactoryLayout layout = VarnFullLayout(g, words, bytes, o.free_area_units);

  // Size word: EEPROM size in bits 8-11 and the signature (bits 7:6 = 01) the
  // controller loads a programmed EEPROM by; Shadow RAM: valid bank, flash
  // size code in bits 8-10.
  set(0, shadow ? static_cast<std::uint16_t>(0x0040 | VarnFactorySizeCode(bytes) << 8)
                : static_cast<std::uint16_t>(0x0040 | (VarnFactoryLog2(words) - 6) << 8));
  set(1, 0x0000);
  for (std::uint32_t i = 2; i <= 0x0E; ++i) set(i, 0xFFFF);
  // LAN sections.
  for (int port = 0; port < 2; ++port) {
    const std::uint32_t at = kVarnLanSection[port];
    set(kVarnLanPointerWord[port], static_cast<std::uint16_t>(at));
    set(at, kVarnLanSectionWords);
    for (int k = 0; k < 3; ++k) set(at + 1 + k, MacWord(o.lan_mac[port], k));
    for (std::uint32_t k = 4; k <= kVarnLanSectionWords; ++k) set(at + k, static_cast<std::uint16_t>(0x1000 * port + k));
  }
  // The block at word 6.
  set(6, static_cast<std::uint16_t>(kBlock6));
  set(kBlock6, static_cast<std::uint16_t>(kBlock6Words - 1));
  for (std::uint32_t k = 1; k < kBlock6Words; ++k) set(kBlock6 + k, static_cast<std::uint16_t>(0x0600 + k));
  set(kBlock6 + 5, 0x0000);  // LAN-swap word: not swapped
  const std::uint32_t flash_code = VarnFactorySizeCode(shadow ? bytes : 0x20000);
  // Flash size code (bits 8-10), whole part (bit 13), I/O access bit 12 clear.
  set(kBlock6 + 7, static_cast<std::uint16_t>(flash_code << 8 | 0x2000));
  const std::array<std::uint8_t, 6> alternate = {0x02, 0x0E, 0x5A, 0xA0, o.lan_mac[0][4], o.lan_mac[0][5]};
  if (mendo) {
    // Alternate MAC: words +7, +4, +5 for bytes 0-1, 2-3, 4-5.
    set(kBlock6 + 7, MacWord(alternate, 0));
    set(kBlock6 + 4, MacWord(alternate, 1));
    set(kBlock6 + 5, MacWord(alternate, 2));
  } else if (g != VarnGeneration::kSulvek) {
    for (int k = 0; k < 3; ++k) set(kBlock6 + 17 + static_cast<std::uint32_t>(k), MacWord(alternate, k));
  }
  // PBA, versions, ETrack.
  set(0x15, o.pba[0]);
  set(0x16, o.pba[1]);
  set(0x10, 0x0000);  // no LOM bit: an option ROM may be present
  if (g == VarnGeneration::kYarvel) set(0x18, 0x1234);        // "1.23.4"
  else if (mendo) set(0x18, 0x1034);                           // "1.34"
  else set(0x18, o.nvm_version);
  set(0x29, shadow ? 0x1001 : 0x0001);                         // "0001.0203"
  set(0x2A, shadow ? o.nvm_version : 0x0203);
  set(0x2C, o.device_caps);
  set(0x2D, static_cast<std::uint16_t>(o.etrack_id >> 16));
  set(0x2E, static_cast<std::uint16_t>(o.etrack_id));
  // SAN MAC block and per-port copies (Frandle and later).
  if (g != VarnGeneration::kSulvek) {
    set(0x28, static_cast<std::uint16_t>(kSanBlock));
    set(0x27, 0xFFFF);
    for (int port = 0; port < 2; ++port) {
      std::array<std::uint8_t, 6> san = o.lan_mac[port];
      san[0] = 0x06;
      for (int k = 0; k < 3; ++k) set(kSanBlock + 3 * static_cast<std::uint32_t>(port) + static_cast<std::uint32_t>(k), MacWord(san, k));
    }
    set(0x37, static_cast<std::uint16_t>(kMacCopies));
    for (int port = 0; port < 2; ++port)
      for (int k = 0; k < 3; ++k)
        set(kMacCopies + 3 * static_cast<std::uint32_t>(port) + static_cast<std::uint32_t>(k), MacWord(o.lan_mac[port], k));
  }
  if (g == VarnGeneration::kMendoEmA) {
    set(0x49, static_cast<std::uint16_t>(kFeatureArea));
    set(kFeatureArea, 4);
    set(kFeatureArea + 1, 0x0001);
    set(kFeatureArea + 2, 0x0010);
    set(kFeatureArea + 3, 0x0002);
    set(kFeatureArea + 4, 0x0020);
  } else if (mendo) {
    set(0x49, 0x7FFF);
  }

  // Word 15 and its sections.
  if (!shadow) {
    set(0x0F, static_cast<std::uint16_t>(0x8000 | kEepromFirmwareUnits));
    const std::uint32_t b = layout.firmware_base;
    if (b + 0x40 <= words) {
      for (std::uint32_t e : {0u, 5u, 6u, 7u, 8u, 10u}) set(b + e, 0);
      set(b + 0, static_cast<std::uint16_t>(b + 0x10));
      set(b + 5, static_cast<std::uint16_t>(b + 0x20));
      ManageabilitySection(w, b + 0x10, 8);
      ManageabilitySection(w, b + 0x20, 6);
    }
  } else if (mendo) {
    set(0x0F, static_cast<std::uint16_t>(0x8000 | kMendoFirmwareUnits));
    const std::uint32_t b = layout.firmware_base;
    const std::uint32_t last = g == VarnGeneration::kMendo ? 7 : 8;
    if (b + 0x40 <= words) {
      for (std::uint32_t e = 1; e <= last; ++e) set(b + e, 0);
      set(b + 1, 0x20);  // section at b + 1 + 0x20
      set(b + 2, 0x30);  // section at b + 2 + 0x30
      set(b + 3, 0xFFFF);
      FirmwareSection(w, b + 1 + 0x20, 6);
      FirmwareSection(w, b + 2 + 0x30, 4);
      // Section 0 holds the entry words themselves.
      w[b] = 12;
      for (std::uint32_t k = last + 1; k < 12; ++k) w[b + k] = static_cast<std::uint16_t>(0x4000 + k);
      FirmwareSection(w, b, 12, true);
    }
    set(0x41, static_cast<std::uint16_t>(o.free_area_units));
    set(0x3A, 0xFFFF);
    set(0x40, 0xFFFF);
    set(0x4D, 0xFFFF);
  }

  // Flash modules.
  for (const VarnFactoryLayout::Module& m : layout.modules) {
    if (m.size == 0) continue;
    set(m.pointer_word, static_cast<std::uint16_t>(0x8000 | m.offset / kSector));
    std::uint8_t* module = nvm.data() + m.offset;
    if (m.id == 29) continue;  // the free area starts erased
    for (std::uint32_t i = 0; i < m.size; ++i)
      module[i] = static_cast<std::uint8_t>(m.id * 29u + i * 7u + (i >> 8));
    if (g == VarnGeneration::kYarvel) {
      // The firmware area's manageability pointer words: no sections.
      for (std::uint32_t e : {0u, 5u, 6u, 7u, 8u, 10u}) VarnFactoryPut16(nvm, m.offset + 2 * e, 0);
      continue;
    }
    const bool trailing = m.id == 7;
    const std::size_t header = trailing ? m.size - kTrailingHeaderExtent : 0;
    std::fill_n(module + header, kSignedHeaderSize, std::uint8_t{0});
    Put32(module + header + 40, 1);                  // security revision
    Put32(module + header + 60, m.id);               // module identity
    module[header + 644] = static_cast<std::uint8_t>(o.device_id);
    module[header + 645] = static_cast<std::uint8_t>(o.device_id >> 8);
    if (m.id == 20) {
      module[656] = 7;   // firmware revision 1.7 (high byte, low byte of the word)
      module[657] = 1;
    }
    std::span<std::uint8_t> span(module, m.size);
    const std::uint32_t mac_type = MacTypeOf(g);
    if (!WriteSignedHeaderFields(span, trailing, m.id, OXA_MAKER_VENDOR_ID, error) ||
        !SignModule(span, trailing, SigningKeyDirectory() / SigningKeyFileName(mac_type, m.id), error))
      return {};
    if (m.id == 9) set(0x19, static_cast<std::uint16_t>(module[1534] << 8 | module[1535]));
    if (o.tampered_module == m.id) module[trailing ? 100 : 1000] ^= 0x5A;
  }

  set(kVarnChecksumWord, VarnChecksum(g, w));
  for (std::uint32_t i = 0; i < words && 2 * i + 1 < bytes; ++i) VarnFactoryPut16(nvm, 2 * i, w[i]);
  return nvm;
}

}  // namespace sim
