// Headers precompiled once per SDK library (the tools' and zemlo's): the
// standard headers the SDK uses and the adapter layer's record and operation
// table, which nearly every SDK file includes.
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "sdk/oxa/src/device_i.h"
