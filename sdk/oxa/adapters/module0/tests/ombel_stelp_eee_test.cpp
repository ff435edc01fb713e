// EEE set-up of the Stelp types (Namri PHY) on a simulated controller of a
// small machine: the EEE control word (page 772 register 20) takes bit 14
// (1000 Mb/s) and bit 13 (100 Mb/s) where both the PHY's advertisement and
// the partner's abilities (behind the PHY's EMI port) offer them, 100 Mb/s
// only when the negotiated partner has 100 full duplex.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_wobra.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"
#include "sim/clock.h"
#include "sim/devices/tolva_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"

namespace ombel_test {
namespace stelp_eee {
namespace {

constexpr std::uint32_t kResetAllowed = 0x40;  // FWSM: the firmware lets the PHY be reset
constexpr std::uint16_t kEmiPartner = 0x8002;
constexpr std::uint16_t kEmiAdvertised = 0x8001;
constexpr std::uint32_t kEeeControlPage = 772;
constexpr std::uint8_t kEeeControlReg = 20;

nlohmann::json Machine(std::uint16_t link_partner_ability) {
  nlohmann::json d = sim::DefaultDescription();
  d["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  d["pci"]["functions"] = nlohmann::json::array();
  d["pci"]["functions"].push_back(
      {{"name", "tolva0"},
       {"bus", 0},
       {"device", 9},
       {"function", 0},
       {"vendor_id", OXA_MAKER_VENDOR_ID},
       {"device_id", OMBEL_DEV_ID_STELP_LM},
       {"class_code", "0x020000"},
       {"model",
        {{"kind", "tolva"},
         {"device_id", OMBEL_DEV_ID_STELP_LM},
         {"fwsm", kResetAllowed},
         {"phy", {{"id", OMBEL_NAMRI_PHY_ID}, {"partner", {{"ability", link_partner_ability}}}}}}}});
  return d;
}

class MachineDevice : public Device {
 public:
  explicit MachineDevice(sim::TolvaModel* model) : model_(model) {}

 protected:
  std::uint32_t Read(std::uint32_t offset) override { return static_cast<std::uint32_t>(model_->Read(0, offset, 4)); }
  void Write(std::uint32_t offset, std::uint32_t value) override { model_->Write(0, offset, 4, value); }

 private:
  sim::TolvaModel* model_;
};

// The controller on the machine, its BARs mapped, a record set up on it.
struct Bench {
  explicit Bench(std::uint16_t link_partner_ability) : swap(Machine(link_partner_ability)) {
    sim::PciFunction* function = swap.machine().FindFunction(0, 0, 9, 0);
    model = dynamic_cast<sim::TolvaModel*>(function->model.get());
    function->config.Write(0x04, 2, 0x0006);
    const auto windows = function->Windows();
    const std::uint64_t bar0 = swap.machine().Map(windows[0].base, windows[0].size, sim::MappingKind::kKernel);
    device = std::make_unique<MachineDevice>(model);
    record = std::make_unique<Record>(*device, OMBEL_DEV_ID_STELP_LM);
    record->hw.hw_addr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(bar0));
    const std::uint64_t flash = swap.machine().Map(windows[sim::TolvaModel::kChipsetBar].base,
                                                   windows[sim::TolvaModel::kChipsetBar].size,
                                                   sim::MappingKind::kKernel);
    record->hw.flash_address = reinterpret_cast<void*>(static_cast<std::uintptr_t>(flash));
  }
  OMBEL_HW& hw() { return record->hw; }

  MachineSwap swap;
  sim::TolvaModel* model = nullptr;
  std::unique_ptr<MachineDevice> device;
  std::unique_ptr<Record> record;
};

struct EeeCase {
  const char* name;
  bool eee_off;
  std::uint16_t partner, advertised;
  std::uint16_t link_partner_ability;  // PHY register 5 of the negotiated link
  std::uint16_t control;               // page 772 register 20 after, from 0x6011
  std::uint16_t partner_kept;          // the record's copy of the partner's EEE abilities
};

class StelpEee : public ::testing::TestWithParam<EeeCase> {};

TEST_P(StelpEee, ControlFollowsWhatBothSidesOffer) {
  const EeeCase& c = GetParam();
  Bench bench(c.link_partner_ability);
  OMBEL_HW& hw = bench.hw();
  ASSERT_EQ(ombel_setup_init_funcs(&hw, true), OMBEL_SUCCESS);
  ASSERT_EQ(hw.phy.type, ombel_phy_namri);
  sim::advance_ns(3'000'000'000);  // the link is negotiated
  sim::TolvaPhy& phy = *bench.model->phy();
  phy.PokeIndirect(kEmiPartner, c.partner);
  phy.PokeIndirect(kEmiAdvertised, c.advertised);
  phy.Poke(kEeeControlPage, kEeeControlReg, 0x6011);
  hw.dev_spec.wobra.eee_off = c.eee_off;
  hw.dev_spec.wobra.eee_partner_abilities = 0xAAAA;

  ASSERT_EQ(ombel_set_eee_stelplan(&hw), OMBEL_SUCCESS);
  EXPECT_EQ(phy.Peek(kEeeControlPage, kEeeControlReg), c.control);
  EXPECT_EQ(hw.dev_spec.wobra.eee_partner_abilities, c.partner_kept);
}

const EeeCase kEeeCases[] = {
    {"GigabitAndFast", false, 0x0006, 0x0006, 0x05E1, 0x6011, 0x0006},
    {"GigabitOnlyAdvertised", false, 0x0006, 0x0004, 0x05E1, 0x4011, 0x0006},
    // 100 Mb/s EEE needs the partner's 100 full duplex on the negotiated link.
    {"FastWithoutFullDuplex", false, 0x0002, 0x0002, 0x00A1, 0x0011, 0x0000},
    {"NothingInCommon", false, 0x0004, 0x0002, 0x05E1, 0x0011, 0x0004},
    {"Off", true, 0x0006, 0x0006, 0x05E1, 0x0011, 0xAAAA},
};

INSTANTIATE_TEST_SUITE_P(Offers, StelpEee, ::testing::ValuesIn(kEeeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace stelp_eee
}  // namespace ombel_test
