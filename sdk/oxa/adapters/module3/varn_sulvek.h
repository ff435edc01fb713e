// The Sulvek generation: operation set-up.
#pragma once
#include "sdk/oxa/adapters/module3/varn_type.h"

VARN_STATUS varn_init_ops_sulvek(VARN_HW* hw);
