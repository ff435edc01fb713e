// The upload PHY as an outside part: a PHY whose processor runs firmware the
// host writes into its memory through the memory access registers of MDIO
// device 1 (1.A817 command, 1.A819/1.A81A address, 1.A81B/1.A81C data):
// command 0x0009 stores one 32-bit word at the address, 0x0038 streams the
// words that follow from the address on (the high half first; the low half
// stores the word), 0 ends the stream. The processor is held while memory
// word 0xC3000000 is not 0; it starts when the PMA is reset (1.0000 bit 15)
// with the hold released, 30.8004 = 0x5555 and 1.A003 = 0 written after a
// stream, and runs boot_ns later: 1.0000 then reads 0x2040. It checks the
// image it was given: the last streamed word must be the CRC-32 (reflected,
// polynomial 0x04C11DB7, initial and final value 0xFFFFFFFF) of the bytes of
// the words before it; 30.400D reads 0x4000 for an intact image and 0x8000
// otherwise. A PMA or PCS reset of a running PHY (3.0000 bit 15) is over after
// reset_ns; the PCS control reads 0x2040 when up.
//   {"kind": "upload_phy", "address": a, "boot_ms", "reset_ms",
//    "busy" (never comes up), "silent" (answers nothing),
//    "failing_check" (reports every image bad), "id"}
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sim/devices/outside_part.h"

namespace sim {

class Fields;

struct UploadPhyConfig {
  std::uint32_t id = 0x7C0A5E80;
  std::uint64_t boot_ns = 100'000'000;
  std::uint64_t reset_ns = 20'000'000;
  bool busy = false;
  bool silent = false;
  bool failing_check = false;
};

class UploadPhyPart final : public MdioPart {
 public:
  explicit UploadPhyPart(UploadPhyConfig config) : config_(config) {}
  std::uint16_t MdioRead(std::uint8_t device, std::uint16_t reg) override;
  void MdioWrite(std::uint8_t device, std::uint16_t reg, std::uint16_t value) override;
  void PowerCycle() override;

  // The words streamed last, in order.
  const std::vector<std::uint32_t>& image() const { return image_; }
  // Register writes the part took, oldest first (device << 16 | register).
  const std::vector<std::uint32_t>& writes() const { return writes_; }
  bool running() const;
  unsigned starts() const { return starts_; }

 private:
  bool ImageIntact() const;
  std::uint16_t Reg(std::uint8_t device, std::uint16_t reg) const;

  UploadPhyConfig config_;
  std::map<std::uint32_t, std::uint16_t> regs_;
  std::map<std::uint32_t, std::uint32_t> memory_;
  std::vector<std::uint32_t> image_;
  std::vector<std::uint32_t> writes_;
  bool streaming_ = false;
  std::uint32_t stream_at_ = 0;
  bool started_ = false;
  std::uint64_t up_at_ns_ = 0;
  std::uint64_t pcs_up_at_ns_ = 0;
  unsigned starts_ = 0;
};

std::shared_ptr<MdioPart> BuildUploadPhyPart(const Fields& fields);

}  // namespace sim
