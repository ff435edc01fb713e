// The check behind the 10/100 IP security record fuzz target (and its seed
// replay test): IP security test data is outside input. The input is test
// data (u16 adapter type, u16 number of tests, the records); the parser reads
// record after record until one is refused or the count is reached. Besides
// staying inside the input and the two blocks (exact-size copies, watched by
// the sanitizers):
// - a record is taken (0) or refused (1), nothing else;
// - a taken record moved the cursor forward and not past the data, and its
//   fields are inside the format's limits;
// - a refused record wrote nothing past the blocks' sizes (they are exact).
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module1/pernik_d_ipsec.h"

namespace pernik_ipsec_fuzz {

struct Result {
  const char* failure = nullptr;
  std::uint32_t taken = 0;    // records parsed
  bool refused = false;       // a record (or the header) was refused
};

inline Result CheckRecords(const std::uint8_t* data, std::size_t size) {
  Result r;
  const auto length = static_cast<std::uint32_t>(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size);
  std::vector<std::uint8_t> input(data, data + length);
  PERNIK_IPSEC_CURSOR cursor{input.data(), length, 0};
  std::uint16_t adapter_type = 0;
  std::uint16_t tests = 0;
  if (!_VoskPernikIpSecRead16(&cursor, &adapter_type) || !_VoskPernikIpSecRead16(&cursor, &tests)) {
    r.refused = true;
    if (length >= 4) r.failure = "a complete header was refused";
    return r;
  }
  auto control = std::make_unique<std::uint8_t[]>(PERNIK_IPSEC_CONTROL_BLOCK_BYTES);
  auto security = std::make_unique<std::uint8_t[]>(PERNIK_IPSEC_SECURITY_RECORD_BYTES);
  const PERNIK_IPSEC_ADDRESSES addresses{0x40000020};
  for (std::uint16_t i = 0; i < tests; ++i) {
    PERNIK_IPSEC_TEST_RECORD record;
    const std::uint32_t before = cursor.Offset;
    const OXA_STATUS status = _VoskPernikParseIpSecTestRecord(&record, &cursor, control.get(), security.get(),
                                                              &addresses, adapter_type);
    if (status == 1) {
      r.refused = true;
      return r;
    }
    if (status != 0) {
      r.failure = "a record was answered with another status";
    } else if (cursor.Offset <= before || cursor.Offset > cursor.Length) {
      r.failure = "a taken record left the cursor behind or past the data";
    } else if (record.Type > PERNIK_IPSEC_SHA1_HMAC) {
      r.failure = "a record of an unknown type was taken";
    } else if (record.DataLength < 1 || record.DataLength > PERNIK_IPSEC_MAX_DATA) {
      r.failure = "a record's data length is outside 1-128";
    } else if (record.Type <= PERNIK_IPSEC_TRIPLE_DES && record.EncryptedOffset >= record.DataLength) {
      r.failure = "an encrypted offset outside the data was taken";
    } else if (std::memcmp(control.get() + 32, record.Data, record.DataLength) != 0) {
      r.failure = "the data area does not hold the record's data";
    }
    if (r.failure != nullptr) return r;
    ++r.taken;
  }
  return r;
}

}  // namespace pernik_ipsec_fuzz
