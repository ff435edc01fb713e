// The switch family's virtual-function operations.
#include "sdk/oxa/adapters/module6/swiv_vf.h"

#include "sdk/oxa/adapters/module6/swiv_common.h"

std::int32_t swiv_init_ops_vf(swiv_hw* hw) { return swiv_init_ops_generic(hw); }
