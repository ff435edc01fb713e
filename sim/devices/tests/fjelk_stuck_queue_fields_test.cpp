// The 40G model description's stuck-queue lists: every queue listed (0 to
// 1535) is kept, in order, for each direction apart; a queue past the last
// is refused naming its place in the list.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/description.h"
#include "sim/devices/fjelk_model.h"
#include "sim/pci.h"

namespace sim::testing {
namespace {

std::shared_ptr<FjelkModel> FjelkStuckQueuesModel(const nlohmann::json& fields) {
  nlohmann::json j = {{"kind", "fjelk"}, {"device_id", 1}};
  j.update(fields);
  PciFunction function;
  return std::dynamic_pointer_cast<FjelkModel>(MakeFjelkModel(Fields(j, "model"), function));
}

TEST(FjelkStuckQueueFields, EveryListedQueueIsKeptAndOnePastTheLastIsRefused) {
  const auto model = FjelkStuckQueuesModel({{"stuck_tx_queues", {0, 7, 1535}}, {"stuck_rx_queues", {12}}});
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->config().stuck_tx_queues, (std::vector<std::uint32_t>{0, 7, 1535}));
  EXPECT_EQ(model->config().stuck_rx_queues, (std::vector<std::uint32_t>{12}));

  for (const char* key : {"stuck_tx_queues", "stuck_rx_queues"}) {
    SCOPED_TRACE(key);
    try {
      (void)FjelkStuckQueuesModel({{key, {3, 1536}}});
      ADD_FAILURE() << "taken";
    } catch (const DescriptionError& e) {
      EXPECT_EQ(e.field, std::string("model.") + key + "[1]") << e.what();
    }
  }
}

}  // namespace
}  // namespace sim::testing
