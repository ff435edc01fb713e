// The loader's checks of the datapath's loop knobs (frames lost or spoilt on
// the way back through the port): numbers only, in range, naming the field.
// What the knobs do is shown through the SDK by the 100G loopback tests.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "sim/devices/tests/norl_bench.h"

namespace sim::norltest {
namespace {

TEST(NorlLoopFaults, KnobsOutOfRangeOrOfTheWrongKindAreRefused) {
  const std::pair<nlohmann::json, const char*> cases[] = {
      {{{"lose_every", "often"}}, "datapath.lose_every"},
      {{{"lose_every", -1}}, "datapath.lose_every"},
      {{{"spoil_byte", 0x10000}}, "datapath.spoil_byte"},
      {{{"spoil_byte", true}}, "datapath.spoil_byte"},
  };
  for (const auto& [knobs, field] : cases) {
    SCOPED_TRACE(field);
    const std::string error = NorlModelRefusal({{"kind", "norl"}, {"device_id", "0x7A00"}, {"datapath", knobs}});
    EXPECT_NE(error.find(field), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace sim::norltest
