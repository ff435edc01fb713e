/*
 * Turns one gathered packet into the list of frames to send. TolvaApplyOffloads writes the plain
 * sum if asked, then either fills the requested checksums into the single frame or cuts the
 * payload into segments. Each segment starts as a copy of the original headers and gets its own
 * lengths, identification, sequence number and flags before its checksums, because the sums cover
 * those fields.
 */
#include "sim/devices/tolva_tx_offload.h"

namespace sim {

namespace {

std::uint16_t TolvaTxOffloadBe16(const std::vector<std::uint8_t>& f, std::size_t at) {
  return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]);
}
void PutBe16(std::vector<std::uint8_t>& f, std::size_t at, std::uint16_t v) {
  f[at] = static_cast<std::uint8_t>(v >> 8);
  f[at + 1] = static_cast<std::uint8_t>(v);
}
std::uint32_t TolvaTxOffloadBe32(const std::vector<std::uint8_t>& f, std::size_t at) {
  return static_cast<std::uint32_t>(TolvaTxOffloadBe16(f, at)) << 16 | TolvaTxOffloadBe16(f, at + 2);
}
void PutBe32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  PutBe16(f, at, static_cast<std::uint16_t>(v >> 16));
  PutBe16(f, at + 2, static_cast<std::uint16_t>(v));
}

void IpChecksum(std::vector<std::uint8_t>& f, const TolvaTxOffload& o) {
  if (!o.ipv4 || o.l4 <= o.l3 || o.l4 > f.size() || o.ip_checksum_at + 2 > o.l4 || o.ip_checksum_at < o.l3) return;
  // The field lies inside the summed range, so it is zeroed first; an old value would count in the
  // new checksum.
  PutBe16(f, o.ip_checksum_at, 0);
  PutBe16(f, o.ip_checksum_at, static_cast<std::uint16_t>(~TolvaOnesSum(&f[o.l3], o.l4 - o.l3)));
}

void L4Checksum(std::vector<std::uint8_t>& f, const TolvaTxOffload& o) {
  if (o.l4_protocol == 0 || o.l4 >= f.size() || o.l4_checksum_at < o.l4 || o.l4_checksum_at + 2 > f.size()) return;
  const std::size_t addresses = o.ipv4 ? 8 : 32;
  const std::size_t from = o.l3 + (o.ipv4 ? 12 : 8);
  if (from + addresses > o.l4) return;
  const auto length = static_cast<std::uint32_t>(f.size() - o.l4);
  std::uint32_t seed = TolvaOnesSum(&f[from], addresses);
  // The pseudo header's length goes in as two 16-bit halves: 70000 (0x11170) adds 0x1 and 0x1170.
  seed += o.l4_protocol + (length >> 16) + (length & 0xFFFF);
  PutBe16(f, o.l4_checksum_at, 0);
  std::uint16_t sum = static_cast<std::uint16_t>(~TolvaOnesSum(&f[o.l4], length, seed));
  if (sum == 0 && o.l4_protocol == 17) sum = 0xFFFF;  // UDP sends a zero sum as all ones
  PutBe16(f, o.l4_checksum_at, sum);
}

// Lengths in the IP and UDP headers for a frame of this size.
void FixLengths(std::vector<std::uint8_t>& f, const TolvaTxOffload& o) {
  // IPv4 counts its own header, IPv6 leaves out its fixed 40 bytes: with l3 = 14 a 1514-byte frame
  // gives 1500 or 1460.
  if (o.ipv4)
    PutBe16(f, o.l3 + 2, static_cast<std::uint16_t>(f.size() - o.l3));
  else
    PutBe16(f, o.l3 + 4, static_cast<std::uint16_t>(f.size() - o.l3 - 40));
  if (o.l4_protocol == 17) PutBe16(f, o.l4 + 4, static_cast<std::uint16_t>(f.size() - o.l4));
}

}  // namespace

std::uint16_t TolvaOnesSum(const std::uint8_t* p, std::size_t n, std::uint32_t seed) {
  // Carries gather above bit 15 and are folded back in: the bytes FF FF 00 02 sum to 0x10001,
  // which folds to 0x0002.
  std::uint64_t sum = seed;
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
  if ((n & 1) != 0) sum += static_cast<std::uint32_t>(p[n - 1]) << 8;
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

std::vector<std::vector<std::uint8_t>> TolvaApplyOffloads(std::vector<std::uint8_t> frame, const TolvaTxOffload& o) {
  // The field is not zeroed here, so a value already in it counts if it lies in the summed range.
  if (o.plain_sum && o.plain_start < frame.size() && o.plain_at + 2 <= frame.size()) {
    const std::uint16_t sum =
        static_cast<std::uint16_t>(~TolvaOnesSum(&frame[o.plain_start], frame.size() - o.plain_start));
    PutBe16(frame, o.plain_at, sum);
  }
  const std::size_t l4_minimum = o.l4_protocol == 6 ? 20 : o.l4_protocol == 17 ? 8 : 0;
  const bool can_segment = o.segment && o.l3 + (o.ipv4 ? 20 : 40) <= o.l4 && o.l4 + l4_minimum <= o.header &&
                           o.header <= frame.size() && l4_minimum != 0;
  if (!can_segment) {
    if (o.ip_checksum) IpChecksum(frame, o);
    if (o.l4_checksum) L4Checksum(frame, o);
    return {std::move(frame)};
  }
  // The limit also keeps chunk above zero while payload remains; with an mss of 0 the loop below
  // would not end.
  if (o.mss < kTolvaMinimumMss) return {};
  const std::size_t payload = frame.size() - o.header;
  const std::uint16_t id = o.ipv4 ? TolvaTxOffloadBe16(frame, o.l3 + 4) : 0;
  const std::uint32_t sequence = o.l4_protocol == 6 ? TolvaTxOffloadBe32(frame, o.l4 + 4) : 0;
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t done = 0;
  // Runs at least once, so a packet of headers alone still yields one frame. A payload of 3000
  // with an mss of 1460 gives chunks of 1460, 1460 and 80.
  do {
    const std::size_t chunk = payload - done < o.mss ? payload - done : o.mss;
    std::vector<std::uint8_t> s(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(o.header));
    s.insert(s.end(), frame.begin() + static_cast<std::ptrdiff_t>(o.header + done),
             frame.begin() + static_cast<std::ptrdiff_t>(o.header + done + chunk));
    const bool last = done + chunk == payload;
    FixLengths(s, o);
    // out.size() is this segment's index, as the push comes later; the cast wraps past 65535.
    if (o.ipv4) PutBe16(s, o.l3 + 4, static_cast<std::uint16_t>(id + out.size()));
    if (o.l4_protocol == 6) {
      PutBe32(s, o.l4 + 4, sequence + static_cast<std::uint32_t>(done));
      if (!last) s[o.l4 + 13] &= static_cast<std::uint8_t>(~0x09u);  // FIN and PSH only on the last
    }
    // Both sums are asked for here whatever ip_checksum and l4_checksum say, since the headers
    // have changed.
    IpChecksum(s, o);
    L4Checksum(s, o);
    out.push_back(std::move(s));
    done += chunk;
  } while (done < payload);
  return out;
}

}  // namespace sim
