// The check the LLDP MIB fuzz target runs on one input: the input is the
// start of a MIB buffer (the rest filled with zeros, then with ones), parsed
// by norl_lldp_to_dcb_cfg. The MIB comes from the link partner, so:
// - nothing is read past the buffer (it is an exact-size heap copy, so such
//   a read is a sanitizer report);
// - nothing past the end of the TLV walk is read: changing every byte after
//   where the walk stops changes nothing;
// - nothing past an organisation TLV is read: each one parsed alone at the
//   very end of a buffer (behind filler TLVs) gives what it gives alone at
//   the start followed by zeros;
// - the number of applications never exceeds 32.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_dcb.h"

struct NorlLldpCheckResult {
  const char* failure = nullptr;  // null: the check held
  std::uint32_t org_tlvs = 0;     // organisation TLVs the walk reached (first fill)
  bool changed = false;           // the parse changed the configuration (first fill)
};

namespace norl_lldp_check {

inline constexpr std::uint32_t kSize = NORL_LLDPDU_SIZE;
inline constexpr std::uint32_t kStart = 14;

struct Buffer {
  std::unique_ptr<std::uint8_t[]> bytes{new std::uint8_t[kSize]};
  std::uint8_t* data() { return bytes.get(); }
};

inline NORL_DCBX_CFG Pattern() {
  NORL_DCBX_CFG cfg;
  std::memset(&cfg, 0xA5, sizeof(cfg));
  return cfg;
}

inline NORL_DCBX_CFG Parse(const std::uint8_t* mib) {
  NORL_DCBX_CFG cfg = Pattern();
  (void)norl_lldp_to_dcb_cfg(mib, &cfg);
  return cfg;
}

inline bool Same(const NORL_DCBX_CFG& a, const NORL_DCBX_CFG& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

struct Walked {
  std::uint32_t offset;
  std::uint16_t length;
};

// The TLVs a sound walk visits and where it stops reading (one past the
// last byte it may look at).
inline std::vector<Walked> Walk(const std::uint8_t* mib, std::uint32_t* stop) {
  std::vector<Walked> tlvs;
  std::uint32_t at = kStart;
  *stop = kSize;
  while (at + 2 <= kSize) {
    const std::uint16_t word = static_cast<std::uint16_t>(mib[at] << 8 | mib[at + 1]);
    const std::uint16_t length = word & 0x1FF;
    if ((word >> 9) == 0 || at + 2 + length > kSize) {
      *stop = at + 2;
      return tlvs;
    }
    if ((word >> 9) == 127) tlvs.push_back({at, length});
    at += 2 + length;
  }
  return tlvs;
}

// One TLV alone: at the start with zeros behind it, or ending at the
// buffer's last byte behind filler TLVs.
inline void Alone(const std::uint8_t* tlv, std::uint32_t bytes, bool at_end, Buffer& out) {
  std::uint8_t* b = out.data();
  std::memset(b, 0, kSize);
  if (!at_end) {
    std::memcpy(b + kStart, tlv, bytes);
    return;
  }
  std::uint32_t at = kStart;
  std::uint32_t room = kSize - kStart - bytes;
  while (room > 0) {
    std::uint32_t take = room > 402 ? 402 : room;
    if (room - take == 1) take -= 2;
    const std::uint32_t length = take - 2;
    b[at] = static_cast<std::uint8_t>(8 << 1 | (length >> 8));
    b[at + 1] = static_cast<std::uint8_t>(length);
    std::memset(b + at + 2, 0x5A, length);
    at += take;
    room -= take;
  }
  std::memcpy(b + at, tlv, bytes);
}

}  // namespace norl_lldp_check

inline NorlLldpCheckResult CheckNorlLldp(const std::uint8_t* data, std::size_t size) {
  using namespace norl_lldp_check;
  NorlLldpCheckResult result;
  if (size == 0) return result;
  const std::uint32_t taken = size < kSize ? static_cast<std::uint32_t>(size) : kSize;
  for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
    Buffer mib;
    std::memset(mib.data(), fill, kSize);
    std::memcpy(mib.data(), data, taken);
    const NORL_DCBX_CFG cfg = Parse(mib.data());
    if (cfg.numapps != Pattern().numapps && cfg.numapps > NORL_DCBX_MAX_APPS) {
      result.failure = "more than 32 applications";
      return result;
    }
    std::uint32_t stop = 0;
    const std::vector<Walked> tlvs = Walk(mib.data(), &stop);
    if (fill == 0) {
      result.org_tlvs = static_cast<std::uint32_t>(tlvs.size());
      result.changed = !Same(cfg, Pattern());
    }
    Buffer after;
    std::memcpy(after.data(), mib.data(), kSize);
    for (std::uint32_t i = stop; i < kSize; ++i) after.data()[i] = static_cast<std::uint8_t>(~after.data()[i]);
    if (!Same(Parse(after.data()), cfg)) {
      result.failure = "bytes past the end of the walk changed the result";
      return result;
    }
    for (const Walked& t : tlvs) {
      Buffer first, last;
      Alone(mib.data() + t.offset, 2u + t.length, false, first);
      Alone(mib.data() + t.offset, 2u + t.length, true, last);
      if (!Same(Parse(first.data()), Parse(last.data()))) {
        result.failure = "a TLV read past its end";
        return result;
      }
    }
  }
  return result;
}
