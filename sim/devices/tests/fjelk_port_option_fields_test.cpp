// The 40G model description's port-option fields: where the metadata
// structure's pointer points ("sector", the default, or "word"), the list
// of link modes (up to 64 pairs of mode word and name), and the refusal of
// anything else, naming the field.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/description.h"
#include "sim/devices/fjelk_model.h"
#include "sim/pci.h"

namespace sim::testing {
namespace {

// Each test here builds a model from a JSON description through one helper and then checks what
// was parsed. The helper puts the given port options under "image" of an otherwise minimal
// description and passes "model" as the root path, so a refused field is reported as
// "model.image.port_options" plus the rest of its path. Accepted values are read back from the
// model's config. Refused ones must throw DescriptionError while the model is being made, and its
// field is compared with the expected path.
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
  // The empty object comes first to show that leaving the key out gives the same result as
  // "sector".
  for (const Case& c : {Case{nlohmann::json::object(), true}, Case{{{"metadata_pointer", "sector"}}, true},
                        Case{{{"metadata_pointer", "word"}}, false}}) {
    SCOPED_TRACE(c.port_options.dump());
    const auto model = FjelkPortFieldsModel(c.port_options);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->config().image.port_options.metadata_in_flash, c.in_flash);
  }
  // "Sector" shows that the match is case-sensitive.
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

// The mode list: up to 64 entries, each a mode word and a name.
TEST(FjelkPortOptionFields, TheModeListHoldsUpTo64PairsOfWordAndName) {
  nlohmann::json modes = nlohmann::json::array();
  // Mode words run one ahead of the index, so entry 63 must hold word 64 and name "mode 63"; a
  // swapped or shifted entry would show.
  for (int k = 0; k < 64; ++k) modes.push_back({k + 1, "mode " + std::to_string(k)});
  const auto model = FjelkPortFieldsModel({{"modes", modes}});
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->config().image.port_options.modes.size(), 64u);
  EXPECT_EQ(model->config().image.port_options.modes[63].mode, 64);
  EXPECT_EQ(model->config().image.port_options.modes[63].name, "mode 63");

  struct Bad {
    const char* name;
    nlohmann::json modes;
    std::string field;
  };
  nlohmann::json too_many = modes;
  too_many.push_back({65, "one more"});
  // A wrong count is reported against the list itself, a malformed entry against its index. The
  // explicit array calls matter: in plain braces, a list of pairs that start with a string would
  // become a JSON object.
  const Bad bads[] = {
      {"65 modes", too_many, "model.image.port_options.modes"},
      {"three items", nlohmann::json::array({nlohmann::json::array({"0x0103", "1x40G", "extra"})}),
       "model.image.port_options.modes[0]"},
      {"one item", nlohmann::json::array({nlohmann::json::array({"0x0103"})}), "model.image.port_options.modes[0]"},
      {"not a list", nlohmann::json::array({"0x0103"}), "model.image.port_options.modes[0]"},
      {"name not text", nlohmann::json::array({nlohmann::json::array({"0x0103", 7})}),
       "model.image.port_options.modes[0]"},
  };
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.name);
    try {
      (void)FjelkPortFieldsModel({{"modes", b.modes}});
      ADD_FAILURE() << "taken";
    } catch (const DescriptionError& e) {
      EXPECT_EQ(e.field, b.field) << e.what();
    }
  }
}

}  // namespace
}  // namespace sim::testing
