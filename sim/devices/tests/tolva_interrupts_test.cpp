// The simulated 1G controller's interrupt block at register level: the cause,
// cause-set and mask registers, the MSI and MSI-X capabilities it appends to
// its capability list, the MSI-X table in BAR 3 and the messages it writes
// into the machine's DMA memory; the knobs that break them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sim/clock.h"
#include "sim/description.h"
#include "sim/devices/tolva_model.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace sim {
namespace tolva_interrupts_test {

// Each test builds a fresh function on its own simulated machine, raises causes through registers
// in BAR 0 and watches for messages as words landing in a zeroed DMA page. Messages are set up
// through configuration space for MSI and through the BAR 3 table for MSI-X. The usual order is
// address and data, enable, unmask, then raise. Reading kIcr in between drops the pending causes,
// so that the next raise counts as new.
constexpr std::uint32_t kIcr = 0xC0, kIcs = 0xC8, kIms = 0xD0, kImc = 0xD8;
// Offsets in configuration space, unlike the BAR 0 register offsets above.
constexpr std::uint32_t kMsi = 0x50, kMsix = 0x70;

// One Hosmi copper function on a machine; with_table adds the serial-flash
// bench, whose window BAR comes with BAR 3 and so with the MSI-X table;
// without it the function is described without MSI-X ("msix": false).
class Bench {
 public:
  explicit Bench(bool with_table, nlohmann::json interrupts = nlohmann::json::object()) {
    set_ns(1'000'000'000);
    machine_ = std::make_unique<Machine>();
    auto f = std::make_unique<PciFunction>();
    f->bus = 2;
    description_ = {{"kind", "tolva"}, {"device_id", OMBEL_DEV_ID_HOSMI_COPPER}};
    if (with_table) description_["serial_flash"] = {{"flash", {{"size", "0x10000"}, {"jedec", "0x1F4501"}}}};
    if (!with_table) interrupts["msix"] = false;
    if (!interrupts.empty()) description_["interrupts"] = interrupts;
    model_ = std::static_pointer_cast<TolvaModel>(MakeTolvaModel(Fields(description_, "model"), *f));
    f->model = model_;
    // The raw pointer is taken before the move below; moving the unique_ptr leaves the function at
    // the same address, so config() stays valid while machine_ lives.
    function_ = f.get();
    machine_->functions.push_back(std::move(f));
    machine_->AttachModels();
    page_ = static_cast<std::uint8_t*>(machine_->AllocateDma(4096, 4096, false, &physical_));
    // Zero means "no message arrived" in every test, so message data must be nonzero to be seen.
    std::memset(page_, 0, 4096);
  }
  std::uint32_t R(std::uint32_t offset) { return static_cast<std::uint32_t>(model_->Read(0, offset, 4)); }
  void W(std::uint32_t offset, std::uint32_t value) { model_->Write(0, offset, 4, value); }
  // Indexes the table by dword, four to a vector: vector v has its address at 4v and 4v+1, its
  // data at 4v+2 and its control, with the mask in bit 0, at 4v+3.
  std::uint32_t Table(std::uint32_t dword) {
    return static_cast<std::uint32_t>(model_->Read(TolvaModel::kMsixBar, 4ull * dword, 4));
  }
  void SetTable(std::uint32_t dword, std::uint32_t value) { model_->Write(TolvaModel::kMsixBar, 4ull * dword, 4, value); }
  std::uint64_t msix_read(std::uint64_t offset, unsigned width) { return model_->Read(TolvaModel::kMsixBar, offset, width); }
  void msix_write(std::uint64_t offset, unsigned width, std::uint64_t v) { model_->Write(TolvaModel::kMsixBar, offset, width, v); }
  ConfigSpace& config() { return function_->config; }
  std::uint32_t PageWord(std::uint32_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, page_ + at, sizeof v);
    return v;
  }
  void ClearPage() { std::memset(page_, 0, 4096); }
  std::uint64_t physical() const { return physical_; }
  // Points the message at word 0 of the page. The enable bit goes in last, by read-modify-write,
  // so MSI is not on before its address and data are complete.
  void ProgramMsi(std::uint16_t data) {
    config().Write(kMsi + 4, 4, static_cast<std::uint32_t>(physical_));
    config().Write(kMsi + 8, 4, static_cast<std::uint32_t>(physical_ >> 32));
    config().Write(kMsi + 12, 2, data);
    config().Write(kMsi + 2, 2, config().Read(kMsi + 2, 2) | 1);
  }
  // The message lands at byte offset at of the page, so vectors given different offsets can be
  // told apart. The control dword is written last: a vector starts masked and opens only once its
  // address and data are set.
  void ProgramVector(std::uint32_t v, std::uint32_t at, std::uint32_t data, bool masked) {
    SetTable(4 * v, static_cast<std::uint32_t>(physical_ + at));
    SetTable(4 * v + 1, static_cast<std::uint32_t>((physical_ + at) >> 32));
    SetTable(4 * v + 2, data);
    SetTable(4 * v + 3, masked ? 1 : 0);
  }

 private:
  nlohmann::json description_;
  std::unique_ptr<Machine> machine_;
  std::shared_ptr<TolvaModel> model_;
  PciFunction* function_ = nullptr;
  std::uint8_t* page_ = nullptr;
  std::uint64_t physical_ = 0;
};

TEST(TolvaInterrupts, CapabilitiesFollowThePciExpressCapabilityMsixOnlyWithBar3) {
  for (bool with_table : {false, true}) {
    SCOPED_TRACE(with_table);
    Bench b(with_table);
    // The next-capability pointer of the PCI Express capability, which must lead to MSI.
    EXPECT_EQ(b.config().Read(0xE5, 1), kMsi);
    EXPECT_EQ(b.config().Read(kMsi, 1), 0x05u);
    EXPECT_EQ(b.config().Read(kMsi + 2, 2), 0x0080u) << "64-bit address, MSI off";
    EXPECT_EQ(b.config().Read(kMsi + 1, 1), with_table ? kMsix : 0u);
    if (!with_table) {
      EXPECT_EQ(b.config().Read(kMsix, 4), 0u) << "no MSI-X capability written without BAR 3";
      continue;
    }
    EXPECT_EQ(b.config().Read(kMsix, 1), 0x11u);
    EXPECT_EQ(b.config().Read(kMsix + 1, 1), 0u);
    // The size field holds the count less one, so 9 stands for ten.
    EXPECT_EQ(b.config().Read(kMsix + 2, 2), 9u) << "ten vectors";
    EXPECT_EQ(b.config().Read(kMsix + 4, 4), 3u) << "table at 0 of BAR 3";
    // The low three bits name the BAR and the rest is the offset: 0x2003 puts the pending bits at
    // 0x2000 of BAR 3.
    EXPECT_EQ(b.config().Read(kMsix + 8, 4), 0x2003u);
    for (std::uint32_t v = 0; v < 10; ++v) EXPECT_EQ(b.Table(4 * v + 3), 1u) << v << ": starts masked";
    // Ten vectors of four dwords fill dwords 0 to 39.
    EXPECT_EQ(b.Table(40), 0u) << "past the table";
    b.SetTable(5, 0x12345678);
    EXPECT_EQ(b.Table(5), 0x12345678u);
    // Dword 5 starts at byte 20 and is little-endian, holding 78 56 34 12, so bytes 22 and 23 give
    // 0x1234 and byte 21 gives 0x56.
    EXPECT_EQ(b.msix_read(22, 2), 0x1234u) << "a narrow read gives its bytes";
    EXPECT_EQ(b.msix_read(21, 1), 0x56u);
    b.msix_write(20, 2, 0xFFFF);
    EXPECT_EQ(b.Table(5), 0x12345678u) << "only whole dwords are written";
  }
}

TEST(TolvaInterrupts, CauseSetRaisesTheCauseAnUnmaskedCauseSendsTheMsiMessageOnce) {
  Bench b(false);
  b.ProgramMsi(0xBEEF);
  b.W(kIcs, 0x4);
  EXPECT_EQ(b.PageWord(0), 0u) << "masked: no message";
  // The mask holds back only the message; the cause is recorded all the same.
  EXPECT_EQ(b.R(kIcr), 0x4u);
  EXPECT_EQ(b.R(kIcr), 0u) << "read to clear";
  b.W(kIms, 0x14);
  // Mask writes add bits rather than replace them: 0x14 and then 0x100 give 0x114. Bits are taken
  // out through kImc.
  b.W(kIms, 0x100);
  EXPECT_EQ(b.R(kIms), 0x114u);
  b.W(kImc, 0x100);
  EXPECT_EQ(b.R(kIms), 0x14u);
  b.W(kIcs, 0x10);
  EXPECT_EQ(b.PageWord(0), 0xBEEFu);
  b.ClearPage();
  // The cause was not read since the last raise, so this one brings no new edge.
  b.W(kIcs, 0x10);
  EXPECT_EQ(b.PageWord(0), 0u) << "still pending: no new message";
  EXPECT_EQ(b.R(kIcr), 0x10u);
  // A pending cause sends its message when it is unmasked.
  b.W(kImc, 0xFFFFFFFF);
  // The page is still clear from above, so the word seen after the unmask can only come from that
  // unmask.
  b.W(kIcs, 0x1);
  EXPECT_EQ(b.PageWord(0), 0u);
  b.W(kIms, 0x1);
  EXPECT_EQ(b.PageWord(0), 0xBEEFu);
  // MSI off: causes raise, no message.
  b.ClearPage();
  (void)b.R(kIcr);
  b.config().Write(kMsi + 2, 2, 0);
  b.W(kIcs, 0x1);
  EXPECT_EQ(b.PageWord(0), 0u);
}

TEST(TolvaInterrupts, MsixSendsEachUnmaskedVectorsDataToItsAddress) {
  Bench b(true);
  // Cause bit n goes out on vector n, so 0xC below raises vectors 2 and 3.
  b.ProgramVector(2, 8, 0xFFFFFFFB, false);
  b.ProgramVector(3, 12, 0xFFFFFFF7, true);
  b.config().Write(kMsix + 2, 2, 0x8000);
  // Bit 15 enables MSI-X; the size field in the low bits keeps its 9 although the write had zeros
  // there.
  EXPECT_EQ(b.config().Read(kMsix + 2, 2), 0x8009u);
  b.W(kIms, 0xC);
  b.W(kIcs, 0xC);
  EXPECT_EQ(b.PageWord(8), 0xFFFFFFFBu);
  EXPECT_EQ(b.PageWord(12), 0u) << "vector 3 is masked";
  // The function mask holds every vector.
  (void)b.R(kIcr);
  b.ClearPage();
  // Bit 14 is the function mask, set here together with the enable bit. Vector 2 itself stays
  // unmasked, so only the function mask can stop the message.
  b.config().Write(kMsix + 2, 2, 0xC000);
  b.W(kIcs, 0x4);
  EXPECT_EQ(b.PageWord(8), 0u);
}

TEST(TolvaInterrupts, KnobsBreakTheCauseTheDataAndTheEnableBits) {
  {
    Bench b(false, {{"dead_causes", 0x4}});
    b.ProgramMsi(0xBEEF);
    b.W(kIms, 0x6);
    b.W(kIcs, 0x6);
    // Of causes 1 and 2 raised together, the dead one, bit 2, never shows up.
    EXPECT_EQ(b.R(kIcr), 0x2u);
  }
  {
    Bench b(true, {{"message_data_xor", 0x0101}});
    b.ProgramMsi(0xBEEF);
    b.W(kIms, 0x1);
    b.W(kIcs, 0x1);
    // 0xBEEF with 0x0101 flipped is 0xBFEE; the MSI-X data below changes the same way, from 0x1000
    // to 0x1101.
    EXPECT_EQ(b.PageWord(0), 0xBFEEu);
    (void)b.R(kIcr);
    // MSI goes off before MSI-X comes on, so the two are not enabled together.
    b.config().Write(kMsi + 2, 2, 0);
    b.ProgramVector(0, 16, 0x1000, false);
    b.config().Write(kMsix + 2, 2, 0x8000);
    b.W(kIcs, 0x1);
    EXPECT_EQ(b.PageWord(16), 0x1101u);
  }
  {
    Bench b(true, {{"control_sticks", false}});
    b.config().Write(kMsi + 2, 2, 0x0001);
    // The write is accepted but the enable bit does not stay, leaving the power-up value; MSI-X
    // likewise falls back to its bare size field, 9.
    EXPECT_EQ(b.config().Read(kMsi + 2, 2), 0x0080u);
    b.config().Write(kMsix + 2, 2, 0xC000);
    EXPECT_EQ(b.config().Read(kMsix + 2, 2), 0x0009u);
  }
}

}  // namespace tolva_interrupts_test
}  // namespace sim
