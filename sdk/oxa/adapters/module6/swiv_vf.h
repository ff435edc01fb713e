// The switch family's virtual-function operations.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module6/swiv_type.h"

// Fills the VF operation slots of the record.
std::int32_t swiv_init_ops_vf(swiv_hw* hw);
