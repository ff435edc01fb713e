// How a tool's process ends: output that did not reach its destination and
// NVM changes that could not be saved turn a successful run into exit code 3.
#include "host/process_exit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/files.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sim/current_machine.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace {

namespace fs = std::filesystem;

struct OutputCase {
  const char* name;
  const char* file;      // what output writes to
  bool unbuffered;       // the failing write happens before the exit
  int run_code;
  int exit_code;
  const char* message;   // expected on stderr; empty: nothing
};

class FinishOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(FinishOutput, WriteErrorsAreReportedAndFailTheRun) {
  const OutputCase& c = GetParam();
  sim::SetCurrentMachine(nullptr);  // no machine: only the output counts
  std::FILE* output = std::fopen(c.file, "w");
  ASSERT_NE(output, nullptr);
  if (c.unbuffered) std::setvbuf(output, nullptr, _IONBF, 0);
  testing::internal::CaptureStderr();  // (flushes every stream: before the write)
  std::fputs("NVM Integrity verification PASSED.\n", output);
  const int code = host::FinishProcess("wickmor", c.run_code, output);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  EXPECT_EQ(code, c.exit_code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FinishOutput,
    testing::Values(OutputCase{"Delivered", "/dev/null", false, 0, 0, ""},
                    OutputCase{"DeliveredFailureKept", "/dev/null", false, 11, 11, ""},
                    OutputCase{"FullAtExit", "/dev/full", false, 0, 3, "wickmor: write error: No space left on device\n"},
                    OutputCase{"FullEarlier", "/dev/full", true, 0, 3, "wickmor: write error\n"},
                    OutputCase{"FullFailureKept", "/dev/full", false, 4, 4,
                               "wickmor: write error: No space left on device\n"}),
    [](const testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

// The 40G adapter of the default machine, its image saved, opened through
// the SDK as the tools open it.
class SdkSave : public testing::Test {
 protected:
  void SetUp() override {
    nlohmann::json d = sim::DefaultMachineDescription();
    d["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
    temp_ = std::make_unique<sim::TempMachine>(d);
    sim::Machine& m = temp_->machine();
    // The factory image is written once, so the SDK's write is the only change.
    ASSERT_TRUE(m.FlushNvm());
    ASSERT_EQ(m.save_failures(), 0u);
    sim::PciFunction& f = *m.functions[1];
    driver_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
    ASSERT_NE(driver_, host::kInvalidHandle);
    _OxaSetDriverHandle(driver_);
    OxaEnableUserMapping();
    location_.LocationWord = f.LocationWord();
    info_.Marker = OXA_DEVICE_INFO_MARKER;
    info_.VendorId = OXA_MAKER_VENDOR_ID;
    info_.DeviceId = static_cast<std::uint16_t>(f.config.Read(2, 2));
    info_.SubsystemVendorId = static_cast<std::uint16_t>(f.config.Read(0x2C, 2));
    info_.SubsystemId = static_cast<std::uint16_t>(f.config.Read(0x2E, 2));
    info_.Revision = static_cast<std::uint8_t>(f.config.Read(8, 1));
    info_.Class = 0x02;
    info_.ResourceCount = 2;
    info_.Resources[0] = {OXA_RESOURCE_MEMORY, f.Windows()[0].base};
    info_.Resources[1] = {OXA_RESOURCE_MEMORY, f.Windows()[3].base};
    info_.Location = location_;
    image_ = f.nvm.get();
  }
  void TearDown() override {
    OxaDisableUserMapping();
    _OxaSetDriverHandle(host::kInvalidHandle);
    std::error_code ec;
    if (fs::exists(moved_, ec)) fs::rename(moved_, temp_->directory(), ec);
    temp_.reset();
  }

  // Writes one Shadow RAM word through the SDK and closes the adapter and
  // the driver: the close saves what the image file did not take.
  void WriteWordAndClose(bool saved) {
    OXA_ADAPTER_HANDLE handle = nullptr;
    ASSERT_EQ(OxaInitializeAdapter(&location_, &info_, &handle, 0x68001820), OXA_SUCCESS);
    std::uint16_t word = 0;
    ASSERT_EQ(OxaReadEeprom16(handle, 0x100, &word), OXA_SUCCESS);
    ASSERT_EQ(OxaWriteEeprom16(handle, 0x100, static_cast<std::uint16_t>(word ^ 0x5AA5)), OXA_SUCCESS);
    // The checksum update is the last command: the firmware commits the
    // Shadow RAM to flash with it.
    ASSERT_EQ(OxaUpdateEepromChecksum(handle), OXA_SUCCESS);
    (void)OxaReleaseAdapter(handle);
    written_ = static_cast<std::uint16_t>(word ^ 0x5AA5);
    EXPECT_EQ(image_->dirty(), !saved) << "the commit reaches the file as the firmware makes it";
    EXPECT_TRUE(host::CloseHandle(driver_));
  }

  std::unique_ptr<sim::TempMachine> temp_;
  host::Handle driver_ = host::kInvalidHandle;
  OXA_DEVICE_LOCATION location_{};
  OXA_DEVICE_INFO info_{};
  sim::NvmImage* image_ = nullptr;
  std::uint16_t written_ = 0;
  fs::path moved_;
};

TEST_F(SdkSave, AFailedSaveIsReportedAndTheRunEndsWith3) {
  // The file system refuses the commit's writes to the second Shadow RAM
  // bank (past 64 KB of the file) as it would for a full disk.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = old;
  limited.rlim_cur = 0x10000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  testing::internal::CaptureStderr();
  WriteWordAndClose(false);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, previous);
  std::FILE* output = std::fopen("/dev/null", "w");
  ASSERT_NE(output, nullptr);
  const int code = host::FinishProcess("wickmor", 0, output);
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, host::kExitRunIncomplete);
  const std::string image = (temp_->directory() / "fjelk0.nvm").string();
  EXPECT_NE(reported.find("torq: cannot save " + image + ": cannot write " + image + ": File too large\n"),
            std::string::npos)
      << reported;
  // Reported once, though the exit tried the save again.
  EXPECT_EQ(reported.find("torq: cannot save", reported.find("torq: cannot save") + 1), std::string::npos)
      << reported;
}

TEST_F(SdkSave, ASavedWriteEndsTheRunWithItsOwnCode) {
  testing::internal::CaptureStderr();
  WriteWordAndClose(true);
  EXPECT_FALSE(image_->dirty());
  std::FILE* output = std::fopen("/dev/null", "w");
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(host::FinishProcess("wickmor", 0, output), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("cannot save"), std::string::npos);
  // The word is in the file: word 0x100 of the bank whose control word
  // (bits 7:6 = 01) marks it valid; the commit moved it to the other bank.
  std::ifstream in(temp_->directory() / "fjelk0.nvm", std::ios::binary);
  int valid = 0;
  std::streamoff bank = 0;
  for (const std::streamoff base : {std::streamoff{0}, std::streamoff{0x10000}}) {
    std::uint8_t control[2] = {};
    in.seekg(base);
    in.read(reinterpret_cast<char*>(control), 2);
    if ((control[0] & 0xC0) != 0x40) continue;
    ++valid;
    bank = base;
  }
  ASSERT_EQ(valid, 1) << "exactly one valid Shadow RAM bank";
  in.seekg(bank + 2 * 0x100);
  std::uint8_t bytes[2] = {};
  in.read(reinterpret_cast<char*>(bytes), 2);
  ASSERT_TRUE(in.good());
  EXPECT_EQ(bytes[0] | bytes[1] << 8, written_);
}

}  // namespace
