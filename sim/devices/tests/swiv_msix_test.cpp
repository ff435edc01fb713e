// The switch PEP's MSI-X vectors, reached over the bus: a raised vector's
// message lands in DMA memory only with MSI-X enabled and the vector
// unmasked, a masked one keeps it until unmasked; the lost-message and
// masked-delivery knobs, the knob that removes the capability, misuse of the
// capability's read-only bytes, and the refused knob values.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/description.h"
#include "sim/devices/swiv_model.h"
#include "sim/devices/swiv_msix.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace sim {
namespace {

constexpr std::uint64_t kSwivMsixTestBar0 = 0x100000000ull;
constexpr std::uint32_t kSwivMsixTestBus = 0x21;

// A machine with one switch PEP whose model fields `model` updates, and one
// DMA word the vectors' messages are pointed at.
class SwivMsixBench {
 public:
  explicit SwivMsixBench(const nlohmann::json& model = nlohmann::json::object()) {
    nlohmann::json d = DefaultDescription();
    nlohmann::json fields = {{"kind", "swiv"}};
    fields.update(model);
    d["pci"]["functions"] = nlohmann::json::array();
    d["pci"]["functions"].push_back(
        {{"name", "pep0"},
         {"bus", kSwivMsixTestBus},
         {"device", 0},
         {"function", 0},
         {"vendor_id", OXA_MAKER_VENDOR_ID},
         {"device_id", 0},
         {"class_code", 0x020000},
         {"bars", nlohmann::json::array(
                      {{{"index", 0}, {"kind", "memory64"}, {"base", kSwivMsixTestBar0}, {"size", kSwivBar0Size}}})},
         {"model", fields}});
    temp_ = std::make_unique<TempMachine>(d);
    pep_ = dynamic_cast<SwivModel*>(machine().functions[0]->model.get());
    word_ = static_cast<volatile std::uint32_t*>(machine().AllocateDma(4, 4, false, &physical_));
  }

  Machine& machine() { return temp_->machine(); }
  SwivModel* pep() const { return pep_; }
  std::uint32_t Word() const { return *word_; }
  void ClearWord() { *word_ = 0; }

  void Write(std::uint32_t reg, std::uint32_t value) {
    ASSERT_TRUE(machine().WritePhysical(kSwivMsixTestBar0 + 4ull * reg, 4, value));
  }
  std::uint32_t Read(std::uint32_t reg) {
    std::uint64_t value = 0;
    EXPECT_TRUE(machine().ReadPhysical(kSwivMsixTestBar0 + 4ull * reg, 4, &value));
    return static_cast<std::uint32_t>(value);
  }
  // Configuration dwords through the 0xCF8/0xCFC mechanism.
  std::uint32_t ReadConfig(std::uint32_t offset) {
    machine().WritePort(0xCF8, 4, 0x80000000u | kSwivMsixTestBus << 16 | offset);
    return machine().ReadPort(0xCFC, 4);
  }
  void WriteConfig(std::uint32_t offset, std::uint32_t value) {
    machine().WritePort(0xCF8, 4, 0x80000000u | kSwivMsixTestBus << 16 | offset);
    machine().WritePort(0xCFC, 4, value);
  }
  // Sets or clears MSI-X enable (and the function mask) by read-modify-write.
  void SetControl(bool enable, bool function_mask = false) {
    const std::uint32_t dword = ReadConfig(kSwivMsixCap) & ~0xC0000000u;
    WriteConfig(kSwivMsixCap, dword | (enable ? 0x80000000u : 0) | (function_mask ? 0x40000000u : 0));
  }
  // Points vector v at the DMA word with `data`, masked or not.
  void Program(std::uint32_t v, std::uint32_t data, bool masked) {
    Write(0x11000 + 4 * v, static_cast<std::uint32_t>(physical_));
    Write(0x11001 + 4 * v, static_cast<std::uint32_t>(physical_ >> 32));
    Write(0x11002 + 4 * v, data);
    Write(0x11003 + 4 * v, masked ? 1 : 0);
  }
  void Raise(std::uint32_t v) { Write(0x12400 + v, 0x90000000u); }

 private:
  std::unique_ptr<TempMachine> temp_;
  SwivModel* pep_ = nullptr;
  volatile std::uint32_t* word_ = nullptr;
  std::uint64_t physical_ = 0;
};

TEST(SwivMsixVectors, AnUnmaskedVectorSendsItsDataOnlyWithMsixEnabled) {
  SwivMsixBench bench;
  ASSERT_NE(bench.pep(), nullptr);
  bench.Program(5, 0x1234ABCD, false);
  // MSI-X off: the raise sends nothing, and nothing is kept for later.
  bench.Raise(5);
  EXPECT_EQ(bench.Word(), 0u);
  bench.SetControl(true);
  bench.Write(0x11003 + 4 * 5, 0);
  EXPECT_EQ(bench.Word(), 0u);
  bench.Raise(5);
  EXPECT_EQ(bench.Word(), 0x1234ABCDu);
  // The raise bit does not stay; the table keeps what was written.
  EXPECT_EQ(bench.Read(0x12405), 0x10000000u);
  EXPECT_EQ(bench.Read(0x11002 + 4 * 5), 0x1234ABCDu);
  // A write without the raise bit raises nothing; another vector's raise
  // sends that vector's own entry (here pointing nowhere).
  bench.ClearWord();
  bench.Write(0x12405, 0x10000000u);
  bench.Raise(6);
  EXPECT_EQ(bench.Word(), 0u);
  EXPECT_EQ(bench.pep()->msix()->messages, 1u);
  // Past the last vector's raise register the words are plain storage.
  bench.Write(0x12500, 0x90000000u);
  EXPECT_EQ(bench.Read(0x12500), 0x90000000u);
  EXPECT_EQ(bench.pep()->msix()->messages, 1u);
  EXPECT_TRUE(bench.pep()->misuse().empty());
}

// The vector logic is the PEP's: a VF's words there are storage.
TEST(SwivMsixVectors, AVirtualFunctionsRaiseWordsAreStorage) {
  SwivMsixBench vf({{"vf", true}});
  ASSERT_NE(vf.pep(), nullptr);
  vf.SetControl(true);
  vf.Program(3, 0x33, false);
  vf.Raise(3);
  EXPECT_EQ(vf.Word(), 0u);
  EXPECT_EQ(vf.Read(0x12403), 0x90000000u);
}

TEST(SwivMsixVectors, AMaskedVectorKeepsItsMessageUntilUnmasked) {
  SwivMsixBench bench;
  bench.SetControl(true);
  bench.Program(200, 0x0000BEEF, true);
  bench.Raise(200);
  EXPECT_EQ(bench.Word(), 0u);
  // Rewriting the entry still masked sends nothing; unmasking sends it once.
  bench.Write(0x11003 + 4 * 200, 1);
  EXPECT_EQ(bench.Word(), 0u);
  bench.Write(0x11003 + 4 * 200, 0);
  EXPECT_EQ(bench.Word(), 0x0000BEEFu);
  bench.ClearWord();
  bench.Write(0x11003 + 4 * 200, 1);
  bench.Write(0x11003 + 4 * 200, 0);
  EXPECT_EQ(bench.Word(), 0u);
  // The function mask holds every vector's message the same way.
  bench.SetControl(true, true);
  bench.Raise(200);
  EXPECT_EQ(bench.Word(), 0u);
  bench.SetControl(true, false);
  bench.Write(0x11003 + 4 * 200, 0);
  EXPECT_EQ(bench.Word(), 0x0000BEEFu);
}

TEST(SwivMsixVectors, KnobsLoseOrDeliverOneVector) {
  {
    SCOPED_TRACE("lost vector 7");
    SwivMsixBench bench({{"msix", {{"lost_vector", 7}}}});
    bench.SetControl(true);
    bench.Program(7, 0x77, false);
    bench.Raise(7);
    EXPECT_EQ(bench.Word(), 0u);
    bench.Program(0, 0x88, false);
    bench.Raise(0);
    EXPECT_EQ(bench.Word(), 0x88u);
  }
  {
    SCOPED_TRACE("masked vector 255 delivers");
    SwivMsixBench bench({{"msix", {{"masked_delivers", 255}}}});
    bench.SetControl(true);
    bench.Program(254, 0x254, true);
    bench.Raise(254);
    EXPECT_EQ(bench.Word(), 0u);
    bench.Program(255, 0x255, true);
    bench.Raise(255);
    EXPECT_EQ(bench.Word(), 0x255u);
  }
}

TEST(SwivMsixVectors, TheCapabilityCanBeLeftOutOfTheList) {
  SwivMsixBench with;
  EXPECT_EQ(with.ReadConfig(kSwivPcieCap) >> 8 & 0xFF, kSwivMsixCap);
  SwivMsixBench without({{"msix", {{"capability", false}}}});
  EXPECT_EQ(without.ReadConfig(kSwivPcieCap) >> 8 & 0xFF, kSwivVpdCap);
  // Nothing reaches memory without the capability, whatever its bytes say.
  without.SetControl(true);
  without.Program(1, 0x11, false);
  without.Raise(1);
  EXPECT_EQ(without.Word(), 0u);
  // Bytes outside the list are no capability's: writing them is no misuse.
  without.WriteConfig(kSwivMsixCap, 0x80000000u);
  EXPECT_TRUE(without.pep()->misuse().empty());
}

TEST(SwivMsixVectors, AWriteOverTheCapabilitysReadOnlyBytesIsMisuse) {
  SwivMsixBench bench;
  const std::uint32_t before = bench.ReadConfig(kSwivMsixCap);
  EXPECT_EQ(before, 0x00FF0000u | kSwivVpdCap << 8 | 0x11);
  bench.SetControl(true);
  bench.SetControl(false);
  EXPECT_TRUE(bench.pep()->misuse().empty());
  // The whole dword written with the enable bit alone: id, next pointer and
  // table size are read-only and keep their value, but the write is misuse.
  bench.WriteConfig(kSwivMsixCap, 0x80000000u);
  EXPECT_EQ(bench.ReadConfig(kSwivMsixCap), before | 0x80000000u);
  ASSERT_EQ(bench.pep()->misuse().size(), 1u);
  EXPECT_NE(bench.pep()->misuse()[0].find("read-only byte 0xB0"), std::string::npos) << bench.pep()->misuse()[0];
  // Each read-only bit of the first dword on its own (id, next pointer,
  // table size and the reserved control bits), and the table offset dword.
  for (std::uint32_t bit = 0; bit < 30; ++bit) {
    bench.WriteConfig(kSwivMsixCap, before ^ (1u << bit));
    EXPECT_EQ(bench.pep()->misuse().size(), 2u + bit) << "bit " << bit;
  }
  bench.WriteConfig(kSwivMsixCap + 4, 0);
  EXPECT_EQ(bench.pep()->misuse().size(), 32u);
}

TEST(SwivMsixVectors, WrongKnobsAreRefusedWithTheirPath) {
  const struct {
    nlohmann::json msix;
    const char* field;
  } bad[] = {
      {{{"lost_vector", 256}}, "model.msix.lost_vector"},
      {{{"masked_delivers", -1}}, "model.msix.masked_delivers"},
      {{{"capability", "no"}}, "model.msix.capability"},
      {{{"vectors", 64}}, "model.msix"},
  };
  for (const auto& c : bad) {
    PciFunction function;
    nlohmann::json m = {{"kind", "swiv"}, {"msix", c.msix}};
    try {
      (void)MakeSwivModel(Fields(m, "model"), function);
      ADD_FAILURE() << c.msix.dump() << " was taken";
    } catch (const DescriptionError& e) {
      EXPECT_EQ(e.field.rfind(c.field, 0), 0u) << c.msix.dump() << ": " << e.field << " " << e.what();
    }
  }
}

}  // namespace
}  // namespace sim
