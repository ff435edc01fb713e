// The switch family's physical-function operations.
#include "sdk/oxa/adapters/module6/swiv_pf.h"

#include "sdk/oxa/adapters/module6/swiv_common.h"

std::int32_t swiv_init_ops_pf(swiv_hw* hw) { return swiv_init_ops_generic(hw); }
