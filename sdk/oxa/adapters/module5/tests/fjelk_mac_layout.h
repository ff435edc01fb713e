// A small, fully known layout of the MAC-address structures of a 40G Shadow
// RAM (word offsets written out by hand, independent of the module's rules,
// clear of the default image's structures below word 0x1000),
// laid into a word array: the device's Shadow RAM or an image.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace fjelk_test {

struct MacLayout {
  std::uint16_t map_version = 0x2030;  // word 0x29
  std::uint16_t structure = 0x2001;    // word 0x2B
  // LAN/PF section S (word 0x48): LAN table behind S + 24, manageability
  // behind S + 23, PF allocation behind S + 5.
  std::uint16_t section = 0x1200;
  std::uint16_t lan_table = 0x121B;     // S + 24 + 2 + 1 (length word at 0x121A)
  std::uint16_t mng_table = 0x1278;     // S + 23 + 0x60 + 1 (length word at 0x1277)
  std::uint16_t san_base = 0x12B0;      // word 0x28; entries from 0x12B1
  std::uint16_t module = 0x1340;        // P = word 0x07
  std::uint16_t serial = 0x1380;        // P + 7
  std::uint16_t port_first = 0x1390;    // P + 11
  std::uint16_t port_second = 0x13A0;   // P + 13
  std::uint16_t pf_map = 0x13B0;        // P + 21
  std::uint16_t pf_alloc = 0x1305;      // S + 5 + 0x100
  std::uint16_t pf_alloc_length = 4;
  std::array<std::uint32_t, 16> pf_port{};  // PF n -> port

  static std::array<std::uint16_t, 3> Address(std::uint8_t kind, std::uint8_t index, std::uint8_t tag) {
    return {static_cast<std::uint16_t>(0x0200 | kind), static_cast<std::uint16_t>(tag << 8 | index),
            static_cast<std::uint16_t>(0xA000 | kind << 4 | index)};
  }

  // Writes the layout with addresses tagged `tag` into words.
  void Apply(std::vector<std::uint16_t>& w, std::uint8_t tag) const {
    w[0x29] = map_version;
    w[0x2B] = structure;
    w[0x48] = section;
    w[section + 24] = 2;
    w[lan_table - 1] = 64;
    w[section + 23] = 0x60;
    w[mng_table - 1] = 48;
    w[0x28] = san_base;
    w[san_base] = 48;
    w[0x07] = module;
    w[module + 7] = serial;
    w[module + 8] = 0;
    w[module + 11] = port_first - 0x10;
    w[module + 12] = 0x10;
    w[module + 13] = port_second;
    w[module + 14] = 0;
    w[module + 21] = 0;
    w[module + 22] = pf_map;
    w[section + 4] = static_cast<std::uint16_t>(0x0E00 | tag);  // OEM technology word
    w[section + 5] = 0x100;
    w[pf_alloc] = pf_alloc_length;
    for (std::uint16_t i = 0; i < pf_alloc_length; ++i) w[pf_alloc + 1 + i] = static_cast<std::uint16_t>(tag << 8 | i);
    for (std::uint8_t j = 0; j < 16; ++j) {
      Put(w, lan_table + 4 * j, Address(4, j, tag));
      w[lan_table + 4 * j + 3] = 0;
      Put(w, mng_table + 3 * j, Address(2, j, tag));
      Put(w, san_base + 1 + 3 * j, Address(1, j, tag));
      w[pf_map + 2 * j] = static_cast<std::uint16_t>(pf_port[j] & 0xFFFF);
      w[pf_map + 2 * j + 1] = static_cast<std::uint16_t>(pf_port[j] >> 16);
    }
    Put(w, serial, Address(5, 0, tag));
    for (std::uint8_t i = 0; i < 4; ++i) {
      const auto a = Address(3, i, tag);
      w[port_first + 2 * i] = a[0];
      w[port_first + 2 * i + 1] = a[1];
      w[port_second + 2 * i] = a[2];
    }
  }

  static void Put(std::vector<std::uint16_t>& w, std::uint32_t at, const std::array<std::uint16_t, 3>& a) {
    for (std::uint32_t i = 0; i < 3; ++i) w[at + i] = a[i];
  }
  static std::array<std::uint16_t, 3> Get(const std::vector<std::uint16_t>& w, std::uint32_t at) {
    return {w[at], w[at + 1], w[at + 2]};
  }
};

}  // namespace fjelk_test
