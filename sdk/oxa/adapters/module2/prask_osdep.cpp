/*
 * Passes the hardware code's delays straight to the platform layer and formats its debug lines,
 * choosing the debug mask from how the format string begins.
 */
#include "sdk/oxa/adapters/module2/prask_osdep.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

void prask_usec_delay(std::uint32_t microseconds) { OxaDelayMicroseconds(microseconds); }

void prask_msec_delay(std::uint32_t milliseconds) { OxaDelayMilliseconds(milliseconds); }

void prask_debug(PRASK_HW* hw, const char* format, ...) {
  (void)hw;
  const std::uint32_t mask =
      std::strncmp(format, "Entering ", 9) == 0 ? PRASK_DEBUG_ENTRY : PRASK_DEBUG_MESSAGES;
  // Checked before formatting, so an unselected message costs no formatting work.
  if (!OxaIsDebugMaskSelected(mask)) return;
  char text[500];
  va_list arguments;
  va_start(arguments, format);
  if (std::vsnprintf(text, sizeof text, format, arguments) < 0) text[0] = '\0';
  va_end(arguments);
  // The finished text goes through "%s" so that a percent sign in it isn't read as a format again;
  // lines over 499 characters arrive cut short.
  OxaDebugPrint(mask, "%s", text);
}
