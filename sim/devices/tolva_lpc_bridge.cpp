// The chipset LPC bridge (tolva_lpc_bridge.h): no BARs; its root-complex
// register block is placed in the machine's physical memory when the
// machine is complete.
#include "sim/devices/tolva_lpc_bridge.h"

#include <cstdint>
#include <vector>

#include "sim/device_model.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace sim {

namespace {

constexpr std::uint32_t kTolvaBridgeBaseDword = 0xF0;
constexpr std::uint64_t kTolvaBridgeBlockBytes = 0x4000;
constexpr std::uint32_t kTolvaBridgeVscc = 0x30E0;
constexpr std::uint32_t kTolvaBridgeLvscc = 0x38C4;
constexpr std::uint32_t kTolvaBridgeUvscc = 0x38C8;

// Holds the four values from construction until Attach, where the machine is at hand and the block
// can be built. Nothing is reached through a BAR, so Read answers all ones and Write drops the
// value.
class TolvaLpcBridgeModel : public DeviceModel {
 public:
  TolvaLpcBridgeModel(std::uint64_t base, std::uint32_t vscc, std::uint32_t lvscc, std::uint32_t uvscc)
      : base_(base), vscc_(vscc), lvscc_(lvscc), uvscc_(uvscc) {}

  void Attach(Machine& machine, PciFunction& function) override {
    DeviceModel::Attach(machine, function);
    // Base 0 means no block, matching the 0 that the factory function puts into the configuration
    // dword.
    if (base_ == 0) return;
    MemoryRegion block;
    block.base = base_;
    // Zero-filled first, so everything but the three capability dwords reads 0.
    block.bytes.assign(kTolvaBridgeBlockBytes, 0);
    Put(block.bytes, kTolvaBridgeVscc, vscc_);
    Put(block.bytes, kTolvaBridgeLvscc, lvscc_);
    Put(block.bytes, kTolvaBridgeUvscc, uvscc_);
    machine.memory.push_back(std::move(block));
  }
  std::uint64_t Read(int, std::uint64_t, unsigned) override { return ~0ull; }
  void Write(int, std::uint64_t, unsigned, std::uint64_t) override {}

 private:
  // Stores the dword low byte first: 0x11223344 becomes 44 33 22 11. There is no bounds check, so
  // at + 3 has to stay below the block size.
  static void Put(std::vector<std::uint8_t>& bytes, std::uint32_t at, std::uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  std::uint64_t base_;
  std::uint32_t vscc_, lvscc_, uvscc_;
};

}  // namespace

std::shared_ptr<DeviceModel> MakeTolvaLpcBridgeModel(const Fields& f, PciFunction& function) {
  f.Allow({"kind", "base", "vscc", "lvscc", "uvscc"});
  // The upper limit works out to 0xFFFFC000, so the block ends within the first 4 GB and the base
  // fits the 32-bit dword.
  const std::uint64_t base = f.Unsigned("base", 0xFED1C000u, 0xFFFFFFFFu - (kTolvaBridgeBlockBytes - 1));
  // Alignment keeps the low 14 bits clear, which leaves bit 0 free for the enable flag; base 0
  // passes as well.
  if (base % kTolvaBridgeBlockBytes != 0) throw DescriptionError(f.PathOf("base"), "not aligned to 0x4000");
  const auto vscc = static_cast<std::uint32_t>(f.Unsigned("vscc", 0, 0xFFFFFFFFu));
  const auto lvscc = static_cast<std::uint32_t>(f.Unsigned("lvscc", 0, 0xFFFFFFFFu));
  const auto uvscc = static_cast<std::uint32_t>(f.Unsigned("uvscc", 0, 0xFFFFFFFFu));
  // The default base reads back as 0xFED1C001, the address with its enable bit.
  function.config.Set32(kTolvaBridgeBaseDword, base == 0 ? 0 : static_cast<std::uint32_t>(base) | 1u);
  return std::make_shared<TolvaLpcBridgeModel>(base, vscc, lvscc, uvscc);
}

}  // namespace sim
