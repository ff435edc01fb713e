// The OS access layer's public headers in one include.
#pragma once
#include "sdk/oxa/src/oxatypes.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadriver.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"
