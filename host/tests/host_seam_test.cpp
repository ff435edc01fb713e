/*
 * Exercises services, the registry, mapped memory and file version information through the host
 * layer, backed by a simulated machine. Each test first builds a sim::TempMachine from a
 * description, extending the default one where it needs more, and then makes host calls that
 * answer from that machine. Failures are checked together with their error numbers, since callers
 * tell the cases apart by them. Service and device steps depend on order: create, start, open the
 * device, close it, stop, delete.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/files.h"
#include "host/mapped_memory.h"
#include "host/registry.h"
#include "host/services.h"
#include "sim/driver.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace {

TEST(HostServices, LifeCycleAndErrorNumbers) {
  sim::TempMachine temp(sim::DefaultDescription());
  const char* image = "C:\\Windows\\system32\\Drivers\\kzdw64e.sys";
  EXPECT_EQ(host::CreateFile("\\\\.\\OXA", 0, 0, 3, 0), host::kInvalidHandle);  // not running yet
  host::ServiceHandle scm = host::OpenSCManager(host::kServiceManagerAllAccess);
  ASSERT_NE(scm, nullptr);
  // Nothing is registered yet, so the lookup fails with its own error; only the creation below
  // makes the name known.
  EXPECT_EQ(host::OpenService(scm, "OXA", 0), nullptr);
  EXPECT_EQ(host::GetLastError(), host::kErrorServiceDoesNotExist);
  host::ServiceHandle svc = host::CreateService(scm, "OXA", "Oxa Service ", 0, 1, 3, 1, image);
  ASSERT_NE(svc, nullptr);
  // Service names compare without regard to case, so "oxa" collides with the existing "OXA".
  EXPECT_EQ(host::CreateService(scm, "oxa", "x", 0, 1, 3, 1, image), nullptr);
  EXPECT_EQ(host::GetLastError(), host::kErrorServiceExists);
  EXPECT_TRUE(host::StartService(svc));
  // Starting is not idempotent: a running service refuses a second start with an error of its own.
  EXPECT_FALSE(host::StartService(svc));
  EXPECT_EQ(host::GetLastError(), host::kErrorServiceAlreadyRunning);

  // The same path in capitals failed before the start. Now it opens, in lower case, and the driver
  // counts one open handle.
  host::Handle device = host::CreateFile("\\\\.\\oxa", 0, 0, 3, 0);
  ASSERT_NE(device, host::kInvalidHandle);
  EXPECT_EQ(temp.machine().driver().open_handles(), 1u);
  EXPECT_TRUE(host::CloseHandle(device));
  // A handle is good for one close; the second is refused as invalid.
  EXPECT_FALSE(host::CloseHandle(device));
  EXPECT_EQ(host::GetLastError(), host::kErrorInvalidHandle);

  EXPECT_TRUE(host::ControlService(svc, host::kServiceControlStop));
  EXPECT_FALSE(host::ControlService(svc, host::kServiceControlStop));
  EXPECT_EQ(host::GetLastError(), host::kErrorServiceNotActive);
  // With svc still open the service is only marked for deletion, so the start below reports that
  // state. Once both handles are closed the machine's service list is empty.
  EXPECT_TRUE(host::DeleteService(svc));
  EXPECT_FALSE(host::StartService(svc));
  EXPECT_EQ(host::GetLastError(), host::kErrorServiceMarkedForDelete);
  host::CloseServiceHandle(svc);
  host::CloseServiceHandle(scm);
  EXPECT_TRUE(temp.machine().host.services.empty());
}

TEST(HostServices, StartNeedsTheImageFile) {
  sim::TempMachine temp(sim::DefaultDescription());
  host::ServiceHandle scm = host::OpenSCManager(host::kServiceManagerAllAccess);
  // Creation accepts a path to a file that does not exist; the image is looked for only at the
  // start.
  host::ServiceHandle svc = host::CreateService(scm, "OXA", "x", 0, 1, 3, 1, "C:\\nowhere.sys");
  EXPECT_FALSE(host::StartService(svc));
  EXPECT_EQ(host::GetLastError(), host::kErrorFileNotFound);
  host::CloseServiceHandle(svc);
  host::CloseServiceHandle(scm);
}

TEST(HostRegistry, TypedValuesAndSizes) {
  auto d = sim::DefaultDescription();
  // Has to be set before the machine is built. The key and value are opened below in other letter
  // case, which must still find them.
  d["host"]["registry"]["HKLM\\Software\\Vemra\\SDK"]["Name"] = "abc";
  sim::TempMachine temp(d);
  host::RegistryKeyHandle key = nullptr;
  ASSERT_EQ(host::RegOpenKeyEx(host::RegistryHive::kLocalMachine, "software\\vemra\\sdk", host::kKeyRead, &key), 0u);
  std::uint32_t type = 0, size = 0;
  // Without a data buffer the call gives just type and size; "abc" takes 4 bytes because the
  // terminator counts.
  ASSERT_EQ(host::RegQueryValueEx(key, "name", &type, nullptr, &size), 0u);
  EXPECT_EQ(type, host::kRegistryString);
  EXPECT_EQ(size, 4u);
  char small[2];
  size = sizeof small;
  EXPECT_EQ(host::RegQueryValueEx(key, "Name", &type, small, &size), host::kErrorMoreData);
  std::uint32_t value = 0;
  // The size is the capacity on entry and is changed by the call, so each query that passes a
  // buffer starts by setting it.
  size = sizeof value;
  ASSERT_EQ(host::RegQueryValueEx(key, "MapToUser", &type, &value, &size), 0u);
  EXPECT_EQ(value, 1u);
  // A missing value and a missing key, as opened below, give the same error number.
  EXPECT_EQ(host::RegQueryValueEx(key, "Missing", &type, &value, &size), host::kErrorFileNotFound);
  host::RegCloseKey(key);
  EXPECT_EQ(host::RegOpenKeyEx(host::RegistryHive::kLocalMachine, "Software\\None", host::kKeyRead, &key),
            host::kErrorFileNotFound);
}

TEST(HostMappedMemory, WindowAddressesReachTheMachinePlainOnesAreMemory) {
  sim::TempMachine temp(sim::DefaultDescription());
  // Maps one page of the simulated bus. The address is used only through LoadMapped and
  // StoreMapped and is not dereferenced here, since those calls tell simulated addresses from
  // plain ones.
  const std::uint64_t va = temp.machine().Map(0xF0000000, 0x1000, sim::MappingKind::kProcess);
  ASSERT_NE(va, 0u);
  auto* p = reinterpret_cast<volatile std::uint8_t*>(va);
  EXPECT_TRUE(sim::IsSimulatedAddress(p));
  EXPECT_EQ(host::LoadMapped<std::uint32_t>(p + 8), 0x80080783u);
  host::StoreMapped<std::uint16_t>(p + 0x20, 0xBEEF);
  // Reads wider than the 16-bit store before it, so the two upper bytes must still be zero.
  EXPECT_EQ(host::LoadMapped<std::uint32_t>(p + 0x20), 0xBEEFu);
  EXPECT_EQ(host::LoadMapped<std::uint32_t>(p + 0x1000), 0xFFFFFFFFu);  // past the mapping
  std::uint32_t plain = 5;
  EXPECT_FALSE(sim::IsSimulatedAddress(&plain));
  // An address outside the simulated window is treated as ordinary memory and changes the variable
  // itself.
  host::StoreMapped<std::uint32_t>(&plain, 9);
  EXPECT_EQ(plain, 9u);
  EXPECT_TRUE(temp.machine().Unmap(va, sim::MappingKind::kProcess));
}

// Version information of driver files: a missing file, one without version
// information and a buffer too small each fail with their own error; a good
// read carries the four version numbers and clears the rest of the buffer.
TEST(HostFiles, VersionInformationOfDriverFiles) {
  auto d = sim::DefaultDescription();
  // 65535 is the largest value a 16-bit version part can hold. The null in the next entry
  // describes a file that exists but carries no version information.
  d["host"]["driver_files"]["C:\\Drv\\good.sys"] = "2.7.65535.4";
  d["host"]["driver_files"]["C:\\Drv\\bare.sys"] = nullptr;
  sim::TempMachine temp(d);
  constexpr std::uint32_t kSize = 0x2F4;

  EXPECT_EQ(host::GetFileVersionInfoSize("c:\\drv\\GOOD.sys"), kSize);
  // Clears the last error so that the check below cannot pass on a value left by an earlier call.
  host::SetLastError(0);
  EXPECT_EQ(host::GetFileVersionInfoSize("C:\\Drv\\missing.sys"), 0u);
  EXPECT_EQ(host::GetLastError(), host::kErrorFileNotFound);
  EXPECT_EQ(host::GetFileVersionInfoSize("C:\\Drv\\bare.sys"), 0u);
  EXPECT_EQ(host::GetLastError(), host::kErrorResourceTypeNotFound);

  struct Refused {
    const char* path;
    std::uint32_t size;
    bool with_buffer;
    std::uint32_t error;
  };
  // The rows cover a missing file, a null path (treated like a missing file), a file without
  // version information, a buffer one byte short, and the right size with no buffer.
  const Refused refused[] = {
      {"C:\\Drv\\missing.sys", kSize, true, host::kErrorFileNotFound},
      {nullptr, kSize, true, host::kErrorFileNotFound},
      {"C:\\Drv\\bare.sys", kSize, true, host::kErrorResourceTypeNotFound},
      {"C:\\Drv\\good.sys", kSize - 1, true, host::kErrorInsufficientBuffer},
      {"C:\\Drv\\good.sys", kSize, false, host::kErrorInsufficientBuffer},
  };
  // The 16 bytes past the record and the 0xAA filling make a write beyond the stated size visible.
  std::vector<std::uint8_t> buffer(kSize + 16, 0xAA);
  for (const Refused& r : refused) {
    SCOPED_TRACE(std::string(r.path ? r.path : "(null)") + " size " + std::to_string(r.size));
    // Neighbouring rows expect the same error, so without this reset a call that set none would go
    // unnoticed.
    host::SetLastError(0);
    EXPECT_FALSE(host::GetFileVersionInfo(r.path, r.size, r.with_buffer ? buffer.data() : nullptr));
    EXPECT_EQ(host::GetLastError(), r.error);
  }

  // Exactly the size asked for is enough; bytes past it stay untouched.
  std::fill(buffer.begin(), buffer.end(), 0xAA);
  ASSERT_TRUE(host::GetFileVersionInfo("C:\\Drv\\good.sys", kSize, buffer.data()));
  EXPECT_EQ(buffer[kSize - 1], 0u) << "the record's buffer is cleared";
  EXPECT_EQ(buffer[kSize], 0xAAu);
  const host::FixedFileInfo* info = nullptr;
  ASSERT_TRUE(host::QueryFixedFileInfo(buffer.data(), &info));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->signature, 0xFEEF04BDu);
  // Each 32-bit field packs two parts, the earlier one in the upper half: 2 and 7 give 0x00020007,
  // and 65535 and 4 give 0xFFFF0004.
  EXPECT_EQ(info->file_version_ms, (2u << 16) | 7u);
  EXPECT_EQ(info->file_version_ls, (65535u << 16) | 4u);
  EXPECT_EQ(info->product_version_ms, info->file_version_ms);
  EXPECT_EQ(info->product_version_ls, info->file_version_ls);

  // A buffer that does not hold version information, or whose record has the
  // wrong signature, is refused.
  std::vector<std::uint8_t> bad = buffer;
  // Flipping one bit is sure to change the byte, whatever its value. Here it damages the start of
  // the block, not the fixed record.
  bad[0] ^= 0x20;
  host::SetLastError(0);
  EXPECT_FALSE(host::QueryFixedFileInfo(bad.data(), &info));
  EXPECT_EQ(host::GetLastError(), host::kErrorResourceTypeNotFound);
  // Starts from the good copy again, so that the signature is the only damage and the refusal can
  // come from nothing else.
  bad = buffer;
  bad[8] ^= 0x01;  // first byte of the fixed record's signature
  host::SetLastError(0);
  EXPECT_FALSE(host::QueryFixedFileInfo(bad.data(), &info));
  EXPECT_EQ(host::GetLastError(), host::kErrorResourceTypeNotFound);
  EXPECT_FALSE(host::QueryFixedFileInfo(nullptr, &info));
}

}  // namespace
