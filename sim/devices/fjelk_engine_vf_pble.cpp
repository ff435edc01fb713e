// The engine's side of a PF managing its VFs' HMC: SD updates naming a VF
// function (16-47) set that function's SD table, and MANAGE VF_PBLE_BP
// enters or drops the PD descriptors of a VF's PBLE pages.
#include "sim/devices/fjelk_engine.h"

namespace sim {

namespace {

constexpr std::uint16_t kVfPbleErrField = 0x0002;
constexpr std::uint16_t kVfPbleErrDma = 0x0005;
constexpr std::uint32_t kVfPblePdsPerSd = 512;
constexpr std::uint64_t kVfPbleInvalidate = 1ull << 62;

std::uint64_t VfPbleLe64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

std::uint64_t FjelkEngine::vf_sd(std::uint8_t fn, std::uint32_t sd) const {
  auto it = vf_sds_.find(std::uint32_t{fn} << 12 | (sd & 0xFFFu));
  return it != vf_sds_.end() ? it->second : 0;
}

bool FjelkEngine::SetVfSd(std::uint8_t fn, std::uint32_t sd, std::uint64_t data) {
  vf_sds_[std::uint32_t{fn} << 12 | (sd & 0xFFFu)] = data;
  return true;
}

// Quad 16: PD count in bits 9:0, first PD slot in bits 24:16, SD in bits
// 43:32; header bit 62: drop the PDs instead of entering them; quad 32:
// where the first of the PD descriptors lies (8 bytes each, bit 0 valid).
FjelkEngine::Outcome FjelkEngine::ManageVfPbleBp(const std::array<std::uint64_t, 8>& q) {
  const auto count = static_cast<std::uint32_t>(q[2] & 0x3FFu);
  const auto first = static_cast<std::uint32_t>((q[2] >> 16) & 0x1FFu);
  const std::uint64_t sd = (q[2] >> 32) & 0xFFFu;
  if (count == 0 || first + count > kVfPblePdsPerSd) return Fail(kVfPbleErrField, 16);
  if ((q[3] & kVfPbleInvalidate) != 0) {
    for (std::uint32_t slot = first; slot < first + count; ++slot) vf_pble_pds_.erase(sd << 9 | slot);
    return {};
  }
  const std::uint64_t list = q[4] & ~std::uint64_t{7};
  if (list == 0) return Fail(kVfPbleErrField, 32);
  std::vector<std::uint64_t> descriptors(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t raw[8];
    if (!host_.read_dma(list + 8ull * i, raw, sizeof raw)) return Fail(kVfPbleErrDma, 32);
    descriptors[i] = VfPbleLe64(raw);
    if ((descriptors[i] & 1u) == 0) return Fail(kVfPbleErrField, 32);  // not a valid PD
  }
  for (std::uint32_t i = 0; i < count; ++i) vf_pble_pds_[sd << 9 | (first + i)] = descriptors[i];
  return {};
}

}  // namespace sim
