// The switch family's physical-function operations.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module6/swiv_type.h"

// Fills the PF operation slots of the record.
std::int32_t swiv_init_ops_pf(swiv_hw* hw);
