// The tool's own sources (all but main) for a program built from one file:
// the fuzz targets compile them in. Include in exactly one file of a program.
#pragma once
#include "tools/quorl/lib/src/quorl_debug.cpp"
#include "tools/quorl/lib/src/quorl_device.cpp"
#include "tools/quorl/lib/src/quorl_fjelk_device.cpp"
#include "tools/quorl/lib/src/quorl_format.cpp"
#include "tools/quorl/lib/src/quorl_list.cpp"
#include "tools/quorl/lib/src/quorl_norl_device.cpp"
#include "tools/quorl/quorl_cmdline.cpp"
#include "tools/quorl/quorl_devices.cpp"
#include "tools/quorl/quorl_main.cpp"
#include "tools/quorl/quorl_views.cpp"
