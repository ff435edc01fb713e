// The 1G hardware reset reloads the EEPROM (the extended control register's
// reload bit) when asked to or while the transmit and receive set-up is not
// ready, and not otherwise.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_i_ops.h"
#include "sim/devices/tolva_model.h"

namespace tolva_reset_reload_test {
namespace {

using tolva_test::ModuleRig;
using tolva_test::WritesTo;

constexpr std::uint32_t kCtrlExt = 0x18;
constexpr std::uint32_t kEepromReload = 1u << 13;

TEST(TolvaResetReload, ReloadOnlyWhenAskedOrNotReady) {
  struct Case {
    BOOLEAN reload;
    std::uint32_t ready;
    bool reloaded;
  } cases[] = {{TRUE, 1, true}, {FALSE, 1, false}, {FALSE, 0, true}, {TRUE, 0, true}};
  ModuleRig rig(OMBEL_DEV_ID_STELP2_LM);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  for (const Case& c : cases) {
    rig.record()->TxRxReady = c.ready;
    const std::size_t before = WritesTo(rig.model().writes(), kCtrlExt).size();
    rig.model().RecordWrites(true);
    (void)_OxaTolvaPerformHardwareReset(rig.record(), c.reload);
    rig.model().RecordWrites(false);
    const std::vector<std::uint32_t> writes = WritesTo(rig.model().writes(), kCtrlExt);
    bool reloaded = false;
    for (std::size_t i = before; i < writes.size(); ++i) reloaded |= (writes[i] & kEepromReload) != 0;
    EXPECT_EQ(reloaded, c.reloaded) << "reload " << static_cast<int>(c.reload) << " ready " << c.ready;
  }
}

}  // namespace
}  // namespace tolva_reset_reload_test
