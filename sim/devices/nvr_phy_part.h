// The NVR PHY as an outside part: a copper PHY whose firmware flash sits
// behind its NVR interface in device 30 (the same NVR engine as the 10G
// model's PHYs, varn_nvr.h), its identity in 1.0002/1.0003, and the PMA
// control 1.0000 whose bit 15 shows the processor restart.
//   {"kind": "nvr_phy", "address": a, "id": ..., and the "nvr" fields of
//    varn_nvr.h: "jedec", "size", "busy_ms", "version", ...}
#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "sim/devices/outside_part.h"
#include "sim/devices/varn_nvr.h"

namespace sim {

class Fields;

class NvrPhyPart final : public MdioPart {
 public:
  NvrPhyPart(std::uint32_t id, VarnNvrConfig config) : id_(id), nvr_(config) {}
  std::uint16_t MdioRead(std::uint8_t device, std::uint16_t reg) override;
  void MdioWrite(std::uint8_t device, std::uint16_t reg, std::uint16_t value) override;
  void PowerCycle() override;
  VarnNvr& nvr() { return nvr_; }

 private:
  std::uint32_t id_;
  VarnNvr nvr_;
  std::map<std::uint32_t, std::uint16_t> regs_;
};

std::shared_ptr<MdioPart> BuildNvrPhyPart(const Fields& fields);

}  // namespace sim
