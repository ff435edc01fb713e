// Host system queries: version and processor, processors and memory, the
// system folder, the process, the user's token and its groups, privileges,
// restart and the command interpreter.
#pragma once
#include <cstdint>

namespace host {

// Version-information record; size must be set to sizeof (148 bytes).
struct OsVersionInfo {
  std::uint32_t size;
  std::uint32_t major;
  std::uint32_t minor;
  std::uint32_t build;
  std::uint32_t platform_id;
  char service_pack[128];
};
static_assert(sizeof(OsVersionInfo) == 148);

// False (last error set) when the size field is wrong or the query fails.
bool GetVersionEx(OsVersionInfo* info);

inline constexpr std::uint16_t kArchitectureX86 = 0;
inline constexpr std::uint16_t kArchitectureIa64 = 6;
inline constexpr std::uint16_t kArchitectureAmd64 = 9;
inline constexpr std::uint16_t kArchitectureIa32OnWin64 = 10;

struct SystemInfo {
  std::uint16_t processor_architecture;
  std::uint32_t page_size;
  std::uint32_t number_of_processors;
};
void GetSystemInfo(SystemInfo* info);

// One record of the logical-processor query (32 bytes).
struct LogicalProcessorRecord {
  std::uint64_t processor_mask;
  std::uint32_t relationship;  // 0 processor core, 2 cache, 3 package
  std::uint32_t reserved;
  std::uint8_t detail[16];
};
static_assert(sizeof(LogicalProcessorRecord) == 32);
inline constexpr std::uint32_t kRelationProcessorCore = 0;

// *length is the buffer size in bytes on entry and the size needed on return.
// A short buffer fails with kErrorInsufficientBuffer.
bool GetLogicalProcessorInformation(LogicalProcessorRecord* buffer, std::uint32_t* length);

// Total physical memory in bytes.
bool GetTotalPhysicalMemory(std::uint64_t* bytes);

// Copies the system folder; returns its length, or the size needed (with the
// terminator) when it does not fit.
std::uint32_t GetSystemDirectory(char* buffer, std::uint32_t size);

std::uint32_t GetCurrentProcessId();

// Security identifiers and the caller's token.
struct Sid {
  std::uint8_t revision;
  std::uint8_t sub_authority_count;
  std::uint8_t authority[6];
  std::uint32_t sub_authority[8];
};
using TokenHandle = void*;

inline constexpr std::uint8_t kNtAuthority[6] = {0, 0, 0, 0, 0, 5};
inline constexpr std::uint32_t kBuiltinDomainRid = 32;
inline constexpr std::uint32_t kAliasAdminsRid = 544;
inline constexpr std::uint32_t kAliasUsersRid = 545;

inline constexpr std::uint32_t kGroupMandatory = 0x1;
inline constexpr std::uint32_t kGroupEnabledByDefault = 0x2;
inline constexpr std::uint32_t kGroupEnabled = 0x4;
inline constexpr std::uint32_t kGroupOwner = 0x8;
inline constexpr std::uint32_t kGroupUseForDenyOnly = 0x10;

inline constexpr std::uint32_t kTokenQuery = 0x0008;
inline constexpr std::uint32_t kTokenAdjustPrivileges = 0x0020;
inline constexpr std::uint32_t kTokenAdjustGroups = 0x0040;
inline constexpr std::uint32_t kTokenAdjustDefault = 0x0080;
inline constexpr std::uint32_t kReadControl = 0x00020000;

struct SidAndAttributes {
  Sid* sid;
  std::uint32_t attributes;
};
struct TokenGroups {
  std::uint32_t group_count;
  SidAndAttributes groups[1];
};

// The thread's own token: fails with kErrorNoToken when the thread has none.
bool OpenThreadToken(std::uint32_t access, bool open_as_self, TokenHandle* token);
bool OpenProcessToken(std::uint32_t access, TokenHandle* token);
bool CloseToken(TokenHandle token);
// Fills a TokenGroups record (and the SIDs it points to) into buffer; *needed
// gets the size. A short buffer fails with kErrorInsufficientBuffer.
bool GetTokenGroups(TokenHandle token, void* buffer, std::uint32_t size, std::uint32_t* needed);
bool AllocateAndInitializeSid(const std::uint8_t authority[6], std::uint8_t count, std::uint32_t sub0,
                              std::uint32_t sub1, Sid** sid);
void FreeSid(Sid* sid);
bool EqualSid(const Sid* a, const Sid* b);
// Membership of the process (token null) in an enabled group.
bool CheckTokenMembership(TokenHandle token, const Sid* sid, bool* is_member);

bool LookupPrivilegeValue(const char* name, std::uint64_t* luid);
bool EnableTokenPrivilege(TokenHandle token, std::uint64_t luid);

inline constexpr std::uint32_t kExitWindowsReboot = 0x2;
// Restarts the machine; needs the shutdown privilege enabled first.
bool ExitWindowsEx(std::uint32_t flags, std::uint32_t reason);

// Runs a command of the command interpreter; returns its exit code.
int RunCommandInterpreter(const char* command);

}  // namespace host
