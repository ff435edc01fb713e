// Headers the fuzz targets use, precompiled once for all of them: those of
// the simulated machine and those of the SDK.
#pragma once
#include "cmake/sdk_pch.h"
#include "cmake/sim_pch.h"
