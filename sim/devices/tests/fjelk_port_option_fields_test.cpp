// The 40G model description's port-option fields: where the metadata
// structure's pointer points ("sector", the default, or "word") and the
// refusal of any other form, naming the field.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/description.h"
#include "sim/devices/fjelk_model.h"
#include "sim/pci.h"

namespace sim::testing {
namespace {

std::shared_ptr<FjelkModel> FjelkPortFieldsModel(const nlohmann::json& port_options) {
  const nlohmann::json j = {{"kind", "fjelk"}, {"device_id", 1}, {"image", {{"port_options", port_options}}}};
  PciFunction function;
  return std::dynamic_pointer_cast<FjelkModel>(MakeFjelkModel(Fields(j, "model"), function));
}

TEST(FjelkPortOptionFields, TheMetadataPointerIsASectorOrAWordAndNothingElse) {
  struct Case {
    nlohmann::json port_options;
    bool in_flash;
  };
  for (const Case& c : {Case{nlohmann::json::object(), true}, Case{{{"metadata_pointer", "sector"}}, true},
                        Case{{{"metadata_pointer", "word"}}, false}}) {
    SCOPED_TRACE(c.port_options.dump());
    const auto model = FjelkPortFieldsModel(c.port_options);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->config().image.port_options.metadata_in_flash, c.in_flash);
  }
  for (const char* bad : {"page", "Sector", ""}) {
    SCOPED_TRACE(bad);
    try {
      (void)FjelkPortFieldsModel({{"metadata_pointer", bad}});
      ADD_FAILURE() << "taken";
    } catch (const DescriptionError& e) {
      EXPECT_EQ(e.field, "model.image.port_options.metadata_pointer") << e.what();
    }
  }
}

}  // namespace
}  // namespace sim::testing
