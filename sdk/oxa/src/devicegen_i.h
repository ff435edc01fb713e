// Generic pieces of the adapter layer shared by all families.
#pragma once
#include "sdk/oxa/src/device_i.h"
