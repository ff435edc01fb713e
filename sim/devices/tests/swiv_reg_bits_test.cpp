// The switch PEP's queue registers keep only the bits it implements (a VF's
// keep all), and the stuck-bit knob holds one register bit
// at its value for every host write and read; wrong knob values are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/swiv_model.h"
#include "sim/pci.h"

namespace {

std::shared_ptr<sim::SwivModel> SwivRegBitsMake(const nlohmann::json& fields, sim::PciFunction& function) {
  nlohmann::json m = fields;
  m["kind"] = "swiv";
  return std::dynamic_pointer_cast<sim::SwivModel>(sim::MakeSwivModel(sim::Fields(m, "model"), function));
}

// A host write of all ones, read back.
std::uint32_t SwivRegBitsOnes(sim::SwivModel& model, std::uint32_t reg) {
  model.Write(sim::kSwivBar0, 4ull * reg, 4, 0xFFFFFFFFu);
  return static_cast<std::uint32_t>(model.Read(sim::kSwivBar0, 4ull * reg, 4));
}

TEST(SwivRegBits, QueueRegistersKeepTheBitsTheSwitchImplements) {
  const struct {
    std::uint32_t first;
    std::uint32_t kept;
  } rows[] = {{0x8000, 0xFFFFFF80u}, {0x8001, 0xFFFFFFFFu}, {0x8002, 0x000FFF80u}, {0x800D, 0x0000FFFFu},
              {0x4000, 0xFFFFFF80u}, {0x4001, 0xFFFFFFFFu}, {0x4002, 0x000FFF80u}, {0x400E, 0x0000FFFFu}};
  sim::PciFunction pep_function;
  auto pep = SwivRegBitsMake(nlohmann::json::object(), pep_function);
  sim::PciFunction vf_function;
  auto vf = SwivRegBitsMake({{"vf", true}}, vf_function);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first);
    EXPECT_EQ(SwivRegBitsOnes(*pep, row.first), row.kept);
    EXPECT_EQ(SwivRegBitsOnes(*pep, row.first + 0x40 * 255), row.kept);
    // A VF's registers keep every bit (its address is seeded there).
    EXPECT_EQ(SwivRegBitsOnes(*vf, row.first), 0xFFFFFFFFu);
    // The host's pattern under the mask is kept whole.
    pep->Write(sim::kSwivBar0, 4ull * (row.first + 0x40 * 7), 4, 0x5A5A5A5Au);
    EXPECT_EQ(pep->Read(sim::kSwivBar0, 4ull * (row.first + 0x40 * 7), 4), 0x5A5A5A5Au & row.kept);
  }
  // Past the PEP's 256 queues, and neighbouring registers, keep everything.
  EXPECT_EQ(SwivRegBitsOnes(*pep, 0x8000 + 0x40 * 256), 0xFFFFFFFFu);
  EXPECT_EQ(SwivRegBitsOnes(*pep, 0x8003), 0xFFFFFFFFu);
  EXPECT_EQ(SwivRegBitsOnes(*pep, 0x400F), 0xFFFFFFFFu);
  EXPECT_TRUE(pep->misuse().empty());
}

TEST(SwivRegBits, AStuckBitHoldsItsValueWhateverTheHostWrites) {
  const struct {
    nlohmann::json knob;
    std::uint32_t reg;
    std::uint32_t before;  // read before any write
    std::uint32_t written;
    std::uint32_t read;
  } rows[] = {
      // A plain register, the bit held set.
      {{{"register", "0x100"}, {"bit", 4}, {"value", 1}}, 0x100, 0x10, 0, 0x10},
      // Under a queue register's mask, the bit held clear.
      {{{"register", 0x80C0}, {"bit", 31}, {"value", 0}}, 0x80C0, 0, 0xFFFFFFFFu, 0x7FFFFF80u},
      // A glort bit held set.
      {{{"register", "0x400E"}, {"bit", 0}, {"value", 1}}, 0x400E, 0x1, 0xAAAAAAAAu, 0x0000AAABu},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.knob.dump());
    sim::PciFunction function;
    auto model = SwivRegBitsMake({{"stuck_bit", row.knob}}, function);
    // Before any write, and after.
    EXPECT_EQ(model->Read(sim::kSwivBar0, 4ull * row.reg, 4), row.before);
    model->Write(sim::kSwivBar0, 4ull * row.reg, 4, row.written);
    EXPECT_EQ(model->Read(sim::kSwivBar0, 4ull * row.reg, 4), row.read);
    // The switch's own view of the register holds the bit too.
    EXPECT_EQ(model->Bar0(row.reg), row.read);
    // Another register is not touched.
    model->Write(sim::kSwivBar0, 4ull * (row.reg + 1), 4, row.written);
    EXPECT_EQ(model->Read(sim::kSwivBar0, 4ull * (row.reg + 1), 4), row.written);
  }
}

TEST(SwivRegBits, WrongStuckBitsAreRefusedWithTheirField) {
  const struct {
    nlohmann::json knob;
    const char* field;
  } rows[] = {
      {{{"bit", 1}, {"value", 1}}, "model.stuck_bit.register"},
      {{{"register", 1}, {"value", 1}}, "model.stuck_bit.bit"},
      {{{"register", 1}, {"bit", 1}}, "model.stuck_bit.value"},
      {{{"register", "0x100000"}, {"bit", 1}, {"value", 1}}, "model.stuck_bit.register"},
      {{{"register", 1}, {"bit", 32}, {"value", 1}}, "model.stuck_bit.bit"},
      {{{"register", 1}, {"bit", 1}, {"value", 2}}, "model.stuck_bit.value"},
      {{{"register", 1}, {"bit", 1}, {"value", 1}, {"mask", 1}}, "model.stuck_bit.mask"},
      {7, "model.stuck_bit"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.knob.dump());
    sim::PciFunction function;
    try {
      (void)SwivRegBitsMake({{"stuck_bit", row.knob}}, function);
      ADD_FAILURE() << "taken";
    } catch (const sim::DescriptionError& e) {
      EXPECT_EQ(e.field, row.field);
    }
  }
}

}  // namespace
