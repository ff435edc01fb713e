/*
 * Answers system, token and shutdown queries from the current machine's host state, and records
 * reboots and shell commands there instead of performing them. A reboot needs a fixed order: open
 * a token with kTokenAdjustPrivileges, look up the shutdown privilege, enable it on the token,
 * then call ExitWindowsEx. The enabled state that ExitWindowsEx tests is one process-wide flag
 * under g_system_mutex, not part of the machine or the token.
 */
#include "host/system.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "host/errors.h"
#include "sim/current_machine.h"
#include "sim/machine.h"

namespace host {
namespace {

// What a TokenHandle points to. Whether privileges may be adjusted is fixed by the access asked
// for at opening.
struct Token {
  bool privileges_adjustable = false;
  std::set<std::uint64_t> enabled;
};

// LookupPrivilegeValue hands this number out and EnableTokenPrivilege recognises it, so both must
// use the same constant.
constexpr std::uint64_t kShutdownPrivilege = 19;
std::mutex g_system_mutex;
// Closing the token does not clear this; once set, it holds for later ExitWindowsEx calls.
bool g_shutdown_privilege_enabled = false;

// Both sub-authorities are stored whatever the count, but EqualSid compares only the first count
// of them. The remaining slots are zero.
Sid MakeSid(const std::uint8_t authority[6], std::uint8_t count, std::uint32_t sub0, std::uint32_t sub1) {
  Sid s{};
  s.revision = 1;
  s.sub_authority_count = count;
  std::memcpy(s.authority, authority, 6);
  s.sub_authority[0] = sub0;
  s.sub_authority[1] = sub1;
  return s;
}

}  // namespace

// The caller must set info->size before the call; any other size is refused and nothing is filled
// in.
bool GetVersionEx(OsVersionInfo* info) {
  if (info == nullptr || info->size != sizeof(OsVersionInfo)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  const sim::HostState& h = sim::CurrentMachine().host;
  if (h.faults.version_query_fails) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  info->major = h.windows.major;
  info->minor = h.windows.minor;
  info->build = h.windows.build;
  info->platform_id = h.windows.platform;
  std::memset(info->service_pack, 0, sizeof info->service_pack);
  return true;
}

void GetSystemInfo(SystemInfo* info) {
  const sim::HostState& h = sim::CurrentMachine().host;
  info->processor_architecture = h.windows.architecture;
  info->page_size = 4096;
  // Logical processors, not cores: 4 cores with 2 threads each give 8.
  info->number_of_processors = h.cores * h.threads_per_core;
}

// Meant to be called twice: first with a null or short buffer to learn the byte length, then with
// one large enough. With 4 cores the length covers 5 records.
bool GetLogicalProcessorInformation(LogicalProcessorRecord* buffer, std::uint32_t* length) {
  const sim::HostState& h = sim::CurrentMachine().host;
  if (h.faults.processor_info_error != 0) {
    SetLastError(h.faults.processor_info_error);
    return false;
  }
  if (length == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  // One record per core, then one package record (which a core count skips).
  const std::uint32_t records = h.cores + 1;
  const std::uint32_t needed = records * static_cast<std::uint32_t>(sizeof(LogicalProcessorRecord));
  if (buffer == nullptr || *length < needed) {
    *length = needed;
    SetLastError(kErrorInsufficientBuffer);
    return false;
  }
  std::uint64_t all = 0;
  for (std::uint32_t c = 0; c < h.cores; ++c) {
    LogicalProcessorRecord r{};
    const std::uint32_t first = (c * h.threads_per_core) % 64;
    // Shifting a 64-bit value by 64 is undefined, so 64 or more threads take the all-ones mask
    // directly. With 2 threads per core, bits is 3 and core 2 starts at bit 4, giving the mask
    // 0x30.
    const std::uint64_t bits = h.threads_per_core >= 64 ? ~0ull : ((1ull << h.threads_per_core) - 1);
    r.processor_mask = bits << first;
    r.relationship = kRelationProcessorCore;
    all |= r.processor_mask;
    buffer[c] = r;
  }
  // Its mask is the union of the core masks, and its relationship differs from
  // kRelationProcessorCore so that callers counting cores can pass over it.
  LogicalProcessorRecord package{};
  package.processor_mask = all;
  package.relationship = 3;
  buffer[h.cores] = package;
  *length = needed;
  return true;
}

bool GetTotalPhysicalMemory(std::uint64_t* bytes) {
  *bytes = sim::CurrentMachine().host.physical_memory;
  return true;
}

// The result counts the terminator only when the buffer is too small. A 19-character folder
// returns 20 for a size of 19 and copies nothing, but returns 19 for a size of 20, so success
// shows as a result below size.
std::uint32_t GetSystemDirectory(char* buffer, std::uint32_t size) {
  const std::string& folder = sim::CurrentMachine().host.system_folder;
  const auto length = static_cast<std::uint32_t>(folder.size());
  if (buffer == nullptr || size < length + 1) return length + 1;
  std::memcpy(buffer, folder.c_str(), folder.size() + 1);
  return length;
}

std::uint32_t GetCurrentProcessId() { return sim::CurrentMachine().host.process_id; }

// Fails with kErrorNoToken when the thread has no token of its own, which tells the caller to try
// OpenProcessToken. Otherwise the token is made the same way as a process token.
bool OpenThreadToken(std::uint32_t access, bool /*open_as_self*/, TokenHandle* token) {
  if (!sim::CurrentMachine().host.thread_token) {
    SetLastError(kErrorNoToken);
    return false;
  }
  return OpenProcessToken(access, token);
}

bool OpenProcessToken(std::uint32_t access, TokenHandle* token) {
  if (token == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  auto* t = new Token;
  t->privileges_adjustable = (access & kTokenAdjustPrivileges) != 0;
  *token = t;
  return true;
}

bool CloseToken(TokenHandle token) {
  if (token == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  delete static_cast<Token*>(token);
  return true;
}

// Fills one caller-owned block: the group entries first, then the SIDs they point to. Those
// pointers lead into the block itself, so it must not be moved or freed while the groups are in
// use. The administrators group is listed for every user, so a caller must check its attributes
// and not just its presence.
bool GetTokenGroups(TokenHandle token, void* buffer, std::uint32_t size, std::uint32_t* needed) {
  if (token == nullptr || needed == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  const sim::HostState& h = sim::CurrentMachine().host;
  constexpr std::uint8_t kWorld[6] = {0, 0, 0, 0, 0, 1};
  const Sid sids[] = {MakeSid(kWorld, 1, 0, 0), MakeSid(kNtAuthority, 2, kBuiltinDomainRid, kAliasUsersRid),
                      MakeSid(kNtAuthority, 2, kBuiltinDomainRid, kAliasAdminsRid)};
  constexpr std::uint32_t kEnabled = kGroupMandatory | kGroupEnabledByDefault | kGroupEnabled;
  // A user who is not an administrator carries the group for denial only.
  const std::uint32_t attributes[] = {kEnabled, kEnabled,
                                      h.administrator ? kEnabled | kGroupOwner : kGroupUseForDenyOnly};
  constexpr std::uint32_t count = 3;
  const std::uint32_t header = static_cast<std::uint32_t>(offsetof(TokenGroups, groups) + count * sizeof(SidAndAttributes));
  const std::uint32_t total = header + count * static_cast<std::uint32_t>(sizeof(Sid));
  *needed = total;
  if (buffer == nullptr || size < total) {
    SetLastError(kErrorInsufficientBuffer);
    return false;
  }
  auto* groups = static_cast<TokenGroups*>(buffer);
  auto* sid_area = reinterpret_cast<Sid*>(static_cast<std::uint8_t*>(buffer) + header);
  groups->group_count = count;
  for (std::uint32_t i = 0; i < count; ++i) {
    sid_area[i] = sids[i];
    groups->groups[i].sid = &sid_area[i];
    groups->groups[i].attributes = attributes[i];
  }
  return true;
}

// Accepts one or two sub-authorities; with one, sub1 is ignored and stored as zero. The caller
// owns the result and releases it with FreeSid.
bool AllocateAndInitializeSid(const std::uint8_t authority[6], std::uint8_t count, std::uint32_t sub0,
                              std::uint32_t sub1, Sid** sid) {
  if (sid == nullptr || count == 0 || count > 2) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  *sid = new Sid(MakeSid(authority, count, sub0, count > 1 ? sub1 : 0));
  return true;
}

void FreeSid(Sid* sid) { delete sid; }

bool EqualSid(const Sid* a, const Sid* b) {
  // Null equals nothing, not even another null.
  if (a == nullptr || b == nullptr) return false;
  if (a->revision != b->revision || a->sub_authority_count != b->sub_authority_count) return false;
  if (std::memcmp(a->authority, b->authority, 6) != 0) return false;
  // Only the sub-authorities in use count, and the bound of 8 keeps an oversized count from
  // reading past the array.
  for (std::uint8_t i = 0; i < a->sub_authority_count && i < 8; ++i)
    if (a->sub_authority[i] != b->sub_authority[i]) return false;
  return true;
}

// The return value says only whether the question could be answered; the answer itself is in
// *is_member. It comes from the machine's administrator flag, not from the token.
bool CheckTokenMembership(TokenHandle /*token*/, const Sid* sid, bool* is_member) {
  if (sid == nullptr || is_member == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  const Sid admins = MakeSid(kNtAuthority, 2, kBuiltinDomainRid, kAliasAdminsRid);
  const Sid users = MakeSid(kNtAuthority, 2, kBuiltinDomainRid, kAliasUsersRid);
  *is_member = EqualSid(sid, &users) || (EqualSid(sid, &admins) && sim::CurrentMachine().host.administrator);
  return true;
}

// Knows this one privilege name, matched with exact case.
bool LookupPrivilegeValue(const char* name, std::uint64_t* luid) {
  if (name == nullptr || luid == nullptr || std::strcmp(name, "SeShutdownPrivilege") != 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  *luid = kShutdownPrivilege;
  return true;
}

bool EnableTokenPrivilege(TokenHandle token, std::uint64_t luid) {
  auto* t = static_cast<Token*>(token);
  // The token must have been opened with kTokenAdjustPrivileges, or nothing is enabled.
  if (t == nullptr || !t->privileges_adjustable) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  t->enabled.insert(luid);
  if (luid == kShutdownPrivilege) {
    std::lock_guard lock(g_system_mutex);
    g_shutdown_privilege_enabled = true;
  }
  return true;
}

bool ExitWindowsEx(std::uint32_t flags, std::uint32_t /*reason*/) {
  {
    // The inner block releases the mutex before the machine is touched.
    std::lock_guard lock(g_system_mutex);
    if (!g_shutdown_privilege_enabled) {
      SetLastError(kErrorPrivilegeNotHeld);
      return false;
    }
  }
  // Without the reboot flag the call still succeeds but records nothing.
  if (flags & kExitWindowsReboot) sim::CurrentMachine().host.reboot_requested = true;
  return true;
}

// The command is only appended to shell_commands, never run, and a null one is stored as an empty
// string. The result is 0 in every case.
int RunCommandInterpreter(const char* command) {
  sim::CurrentMachine().host.shell_commands.emplace_back(command ? command : "");
  return 0;
}

}  // namespace host
