// Pipeline packages written byte by byte for the package tests: the format as
// the tests read it (header, segment table, metadata and device segments,
// 4096-byte configuration buffers with their section entries), independent of
// the code under test and of the simulated firmware's builder.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/tests/norl_le_bytes.h"

namespace norl_test::pkg {

struct Section {
  std::uint32_t type;
  std::vector<std::uint8_t> data;
};

// A 4096-byte configuration buffer: its entries, then each section's data on
// a 4-byte boundary; the data end follows the last section.
inline std::vector<std::uint8_t> Buffer(const std::vector<Section>& sections) {
  std::vector<std::uint8_t> b(4096, 0);
  Put16(b, 0, static_cast<std::uint16_t>(sections.size()));
  std::size_t at = 4 + 8 * sections.size();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    at = (at + 3) & ~std::size_t{3};
    Put32(b, 4 + 8 * i, sections[i].type);
    Put16(b, 8 + 8 * i, static_cast<std::uint16_t>(at));
    Put16(b, 10 + 8 * i, static_cast<std::uint16_t>(sections[i].data.size()));
    std::memcpy(b.data() + at, sections[i].data.data(), sections[i].data.size());
    at += sections[i].data.size();
  }
  Put16(b, 2, static_cast<std::uint16_t>(at));
  return b;
}

inline void PutName(std::vector<std::uint8_t>& v, std::size_t at, const std::string& name, std::size_t room) {
  std::memcpy(v.data() + at, name.data(), name.size() < room ? name.size() : room);
}

// A device segment (type 0x10) with the two skipped tables of n and m
// entries and the buffers; claimed_buffers replaces the buffer count.
inline std::vector<std::uint8_t> DeviceSegment(const std::vector<std::vector<std::uint8_t>>& buffers,
                                               std::uint32_t n = 0, std::uint32_t m = 0,
                                               std::int64_t claimed_buffers = -1,
                                               const std::string& name = "Norl Device Segment") {
  const std::size_t table = 44 + 4 + 8 * n + 4 + 4 * m;
  std::vector<std::uint8_t> s(table + 4 + 4096 * buffers.size(), 0);
  Put32(s, 0, 0x10);
  s[4] = 2, s[5] = 4, s[6] = 6, s[7] = 8;
  Put32(s, 8, static_cast<std::uint32_t>(s.size()));
  PutName(s, 12, name, 32);
  Put32(s, 44, n);
  for (std::size_t i = 0; i < 8 * n; ++i) s[48 + i] = 0xEE;
  Put32(s, 48 + 8 * n, m);
  for (std::size_t i = 0; i < 4 * m; ++i) s[52 + 8 * n + i] = 0xDD;
  Put32(s, table, claimed_buffers < 0 ? static_cast<std::uint32_t>(buffers.size())
                                      : static_cast<std::uint32_t>(claimed_buffers));
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    std::memcpy(s.data() + table + 4 + 4096 * i, buffers[i].data(), 4096);
  }
  return s;
}

// A metadata segment (type 1) of the given size (84 holds everything).
inline std::vector<std::uint8_t> MetadataSegment(std::vector<std::uint8_t> version, const std::string& name,
                                                 std::uint32_t size = 84) {
  std::vector<std::uint8_t> s(size < 84 ? 84 : size, 0);
  Put32(s, 0, 1);
  Put32(s, 8, size);
  PutName(s, 12, "Metadata", 32);
  std::memcpy(s.data() + 44, version.data(), 4);
  PutName(s, 52, name, 32);
  s.resize(size);
  return s;
}

// The package header (version 1.0.0.0), its segment table and the segments
// one after another.
inline std::vector<std::uint8_t> Package(const std::vector<std::vector<std::uint8_t>>& segments) {
  std::vector<std::uint8_t> p(8 + 4 * segments.size(), 0);
  p[0] = 1;
  Put32(p, 4, static_cast<std::uint32_t>(segments.size()));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    Put32(p, 8 + 4 * i, static_cast<std::uint32_t>(p.size()));
    p.insert(p.end(), segments[i].begin(), segments[i].end());
  }
  return p;
}

// A label section's data: count, then (value, 64-byte name) per label.
inline std::vector<std::uint8_t> Labels(const std::vector<std::pair<std::uint16_t, std::string>>& labels,
                                        std::int64_t claimed = -1) {
  std::vector<std::uint8_t> d(2 + 66 * labels.size(), 0);
  Put16(d, 0, static_cast<std::uint16_t>(claimed < 0 ? labels.size() : claimed));
  for (std::size_t i = 0; i < labels.size(); ++i) {
    Put16(d, 2 + 66 * i, labels[i].first);
    PutName(d, 4 + 66 * i, labels[i].second, 64);
  }
  return d;
}

// A tunnel TCAM section's data: count, 2 spare bytes, 88-byte entries whose
// first 16 bits are the address.
inline std::vector<std::uint8_t> TunnelEntries(const std::vector<std::uint16_t>& addresses, std::int64_t claimed = -1) {
  std::vector<std::uint8_t> d(4 + 88 * addresses.size(), 0);
  Put16(d, 0, static_cast<std::uint16_t>(claimed < 0 ? addresses.size() : claimed));
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    Put16(d, 4 + 88 * i, addresses[i]);
    for (std::size_t k = 4; k < 88; ++k) d[4 + 88 * i + k] = static_cast<std::uint8_t>(addresses[i] + k);
  }
  return d;
}

}  // namespace norl_test::pkg
