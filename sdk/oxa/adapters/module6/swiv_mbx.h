// The switch family's mailboxes: PF/VF and switch manager.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module6/swiv_type.h"
