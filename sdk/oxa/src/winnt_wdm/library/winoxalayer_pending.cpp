// Stand-ins for the OS layer services the debug log calls; see the header.
// Those that need nothing but this process follow their layers' rules already;
// the kernel-driver ones answer as for a driver that is not open.
#include "sdk/oxa/src/winnt_wdm/library/winoxalayer_pending.h"

#include <atomic>
#include <iterator>
#include <thread>

#include "host/clock.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// Indexed by kind code minus 1, so the order is fixed: code 1 is DOS and code 12, kWinXp64e, is
// WINXP64E. Code 0 has no entry.
constexpr const char* kOsTypeNames[] = {
    "DOS            ", "EFI32          ", "EFI64          ", "LINUX32        ",
    "WIN3XX         ", "WIN9X          ", "OS2            ", "WINNT4         ",
    "WIN2K          ", "WINXP32        ", "WINXP64        ", "WINXP64E       ",
    "LINUX64        ", "FREEBSD32      ", "FREEBSD64e     ", "LINUX64E       ",
    "ESXI32         ", "ESXI64E        ", "NWS            ", "EFI64E         ",
    "LINUXPPC       ", "LINUXPPC64     ", "COUNT          ", "SOLARIS_X86    ",
    "SOLARIS_64E    ", "SOLARIS_SPARC32", "SOLARIS_SPARC64"};

constexpr OXA_OS_TYPE kWinXp64e = 12;  // x86-64 processor on 64-bit Windows
// The low 16 bits are the numbers that winoxadriver.cpp passes to OxaMakeCode for the same cases:
// 0x0003, 0x8001 and 0x8022.
constexpr OXA_STATUS kNotImplemented = 0xC86A0003;
constexpr OXA_STATUS kInitializationFailed = 0xC86A8001;
constexpr OXA_STATUS kDriverNotConnected = 0xC86A8022;

}  // namespace

const char* _OxaGetOsTypeName(OXA_OS_TYPE os_type) {
  if (os_type >= 1 && os_type <= std::size(kOsTypeNames)) return kOsTypeNames[os_type - 1];
  return "Unknown";
}

// Fixed answer: the system is not asked, and a null os_type is allowed.
BOOLEAN OxaIsSupportedOsVersion(OXA_OS_TYPE* os_type) {
  if (os_type != nullptr) *os_type = kWinXp64e;
  return TRUE;
}

OXA_STATUS OxaGetBaseDriverVersionById(std::uint32_t /*driver_id*/, char* /*version*/) {
  OxaDebugPrint(OXA_DEBUG_OS_LAYER, "%s: Function not implemented\n",
                "OxaGetBaseDriverVersionById");
  return kNotImplemented;
}

void OxaInitializeSpinLock(OXA_SPIN_LOCK* lock) {
  if (lock == nullptr) return;
  lock->lock_word = 0;
  lock->initialised = 1;
  lock->held = 0;
}

void OxaAcquireSpinLock(OXA_SPIN_LOCK* lock) {
  if (lock == nullptr || lock->initialised != 1) return;
  std::atomic_ref<std::uint32_t> word(lock->lock_word);
  for (;;) {
    // Set anew on each round, because a failed exchange overwrites it with the value found. Left
    // at 1, the next exchange would succeed on a taken lock.
    std::uint32_t expected = 0;
    if (word.compare_exchange_strong(expected, 1)) break;
    std::this_thread::yield();
  }
  lock->held = 1;
}

void OxaReleaseSpinLock(OXA_SPIN_LOCK* lock) {
  if (lock == nullptr || lock->initialised != 1 || lock->held != 1) return;
  // Cleared while the lock word is still taken. After the store another thread may own the lock
  // and set held itself, and a later clear would wipe that out.
  lock->held = 0;
  std::atomic_ref<std::uint32_t>(lock->lock_word).store(0);
}

// Does not wait for a holder. Afterwards acquire and release return at once without locking, until
// the lock is initialised again.
void OxaUninitializeSpinLock(OXA_SPIN_LOCK* lock) {
  if (lock == nullptr || lock->initialised != 1) return;
  lock->lock_word = 0;
  lock->held = 0;
  lock->initialised = 0;
}

std::uint64_t OxaGetTimeStamp() { return host::QueryPerformanceCounter(); }

std::uint64_t OxaGetTimeStampsPerMillisecond() {
  // The frequency is read on the first call only. A 10,000,000 Hz counter gives 10,000 per
  // millisecond; one below 1000 Hz gives 0, so callers must check before dividing.
  static const std::uint64_t per_millisecond = host::QueryPerformanceFrequency() / 1000;
  return per_millisecond;
}

BOOLEAN OxaIsTorqDriverInstalled() { return FALSE; }
BOOLEAN _OxaIsTorqDriverStarted() { return TRUE; }
BOOLEAN OxaIsTorqDriverLoaded() { return FALSE; }
OXA_STATUS _OxaGetTorqDriverVersionString(char* /*version*/) { return kInitializationFailed; }
BOOLEAN _OxaIsTorqDriverVersionCorrect() { return FALSE; }
OXA_STATUS OxaSetDriverDebugPrint(std::uint8_t /*enable*/) { return kDriverNotConnected; }
