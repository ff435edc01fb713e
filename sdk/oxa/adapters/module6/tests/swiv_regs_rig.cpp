/*
 * Builds the test rig around a one-PEP machine made from the given model fields.
 */
#include "sdk/oxa/adapters/module6/tests/swiv_regs_rig.h"

namespace swiv_regs_test {

SwivRegsRig::SwivRegsRig(const nlohmann::json& model)
    : rig_(std::make_unique<swiv_test::SwivRig>(swiv_test::SwivOnePep(model))) {}

}  // namespace swiv_regs_test
