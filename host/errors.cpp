/*
 * Holds the last error per thread, so threads cannot overwrite each other's.
 */
#include "host/errors.h"

namespace host {
namespace {
thread_local std::uint32_t t_last_error = 0;
}

std::uint32_t GetLastError() { return t_last_error; }
void SetLastError(std::uint32_t error) { t_last_error = error; }

}  // namespace host
