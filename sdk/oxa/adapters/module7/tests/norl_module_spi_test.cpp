// Direct flash access of a 100G adapter through the SPI registers: the
// transfer rules and busy waits on the fake controller, and on the simulated
// controller the reads, sector rewrites, retries, the Shadow RAM checksum and
// the whole-image write of a blank flash that comes up protected afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_flash.h"
#include "sdk/oxa/adapters/module7/norl_eeprom_mac.h"
#include "sdk/oxa/adapters/module7/norl_flash_spi.h"
#include "sdk/oxa/adapters/module7/norl_mac.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/tests/norl_le_bytes.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_fake.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/current_machine.h"
#include "sim/devices/norl_model.h"
#include "sim/devices/norl_nvm.h"
#include "sim/machine.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"

namespace norl_test {
namespace {

constexpr std::uint32_t kSpiCommand = 0xB7020;
constexpr std::uint32_t kSpiOperation = 0xB70F4;

int WriteCount(Device& device, std::uint32_t offset) {
  int n = 0;
  for (const auto& [at, value] : device.Writes()) n += at == offset;
  return n;
}

// ---- the fake controller: arguments and busy waits ----

class NorlSpiFake : public NorlModuleTest {
 protected:
  void SetUp() override {
    NorlModuleTest::SetUp();
    if (HasFatalFailure()) return;
    dev().SetRegister(0xB6108, 0);  // blank: the direct path serves the flash
    ASSERT_EQ(Open(0x40000000), OXA_SUCCESS) << Log();
    // The fake answers no flash reads a blank flash could be sized by: give it 1 MB.
    record()->FlashInfo.FlashSize = 1u << 20;
    // The fake keeps the start bit its size probes left: the unit is idle again.
    dev().SetRegister(kSpiCommand, 0);
    dev().ClearWrites();
  }
};

struct Transfer {
  std::uint32_t offset;
  std::uint8_t length;
};

class NorlSpiRefused : public NorlSpiFake, public ::testing::WithParamInterface<Transfer> {};

TEST_P(NorlSpiRefused, BeforeAnyRegisterIsTouched) {
  const Transfer t = GetParam();
  std::uint8_t buffer[256] = {};
  EXPECT_EQ(_OxaNorlSpiReadDwords(handle(), t.offset, buffer, t.length), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaNorlSpiWriteDwords(handle(), t.offset, buffer, t.length), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(dev().Writes().empty());
}

INSTANTIATE_TEST_SUITE_P(Transfers, NorlSpiRefused,
                         ::testing::Values(Transfer{0x20, 64},  // crosses a 64-byte page
                                           Transfer{0x00, 6},   // not whole dwords
                                           Transfer{0x00, 68},  // more than a page
                                           Transfer{0x3C, 8}));  // last dword of one page, first of the next

TEST_F(NorlSpiFake, UnalignedWordAndDwordReadsAreRefused) {
  std::uint16_t word = 0;
  std::uint32_t dword = 0;
  EXPECT_EQ(_OxaNorlSpiReadFlash16(handle(), 0x101, &word), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaNorlSpiReadFlash32(handle(), 0x102, &dword), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(dev().Writes().empty());
  std::uint32_t length = 4095;
  std::uint8_t sector[4096];
  EXPECT_EQ(_OxaNorlSpiReadFlashSector(handle(), 0, sector, &length), 0xC86A2052u);
  EXPECT_EQ(_OxaNorlSpiWriteFlashSector(handle(), 0, sector, 4095), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(dev().Writes().empty());
}

TEST_F(NorlSpiFake, AUnitBusyBeforeTheCommandStartsNothing) {
  dev().SetRegister(kSpiCommand, 0x80000000u);
  std::uint8_t buffer[4] = {};
  std::uint64_t start = dev().NowUs();
  EXPECT_EQ(_OxaNorlSpiReadDwords(handle(), 0, buffer, 4), 0xC86A2014u);
  EXPECT_GE(dev().NowUs() - start, 500000u);
  EXPECT_LT(dev().NowUs() - start, 600000u);
  EXPECT_EQ(_OxaNorlSpiWriteDwords(handle(), 0, buffer, 4), 0xC86A2014u);
  EXPECT_EQ(_OxaNorlSpiEraseSector(handle(), 1), 0xC86A2025u);
  EXPECT_EQ(WriteCount(dev(), kSpiOperation), 0);
  EXPECT_NE(Log().find("ERROR: Flash is busy. Read did not succeed.\n"), std::string::npos);
  EXPECT_NE(Log().find("ERROR: Write flash not started - flash is busy.\n"), std::string::npos);
  EXPECT_NE(Log().find("ERROR: Flash is busy. Erase did not succeed.\n"), std::string::npos);
}

TEST_F(NorlSpiFake, ACommandThatNeverEndsIsNotRetried) {
  // The fake keeps the start bit the software wrote: the unit never finishes.
  std::uint8_t buffer[4] = {};
  EXPECT_EQ(_OxaNorlSpiReadDwords(handle(), 0x100, buffer, 4), 0xC86A2052u);
  EXPECT_EQ(WriteCount(dev(), kSpiCommand), 1);
  EXPECT_NE(Log().find("Read flash dword failed (Offset: 0x100)"), std::string::npos);
}

TEST_F(NorlSpiFake, ASectorPastTheFlashIsRefused) {
  const std::uint32_t sectors = record()->FlashInfo.FlashSize / 4096;
  EXPECT_EQ(_OxaNorlSpiEraseSector(handle(), sectors), OXA_INVALID_PARAMETER);
  EXPECT_EQ(WriteCount(dev(), kSpiOperation), 0);
  EXPECT_NE(Log().find("ERROR: Offset out of flash size.\n"), std::string::npos);
}

// ---- the simulated controller ----

// Small Shadow RAM and flash: the direct path reads word by word.
constexpr std::uint32_t kShadowRamWords = 512u << kSmallShadowRamSizeCode;

// The module function of the test machine ("norl1") with a controller of the
// test's own: its flash in memory, its timings short. Powering it again keeps
// the flash, as a machine reload does.
class NorlSpiModel : public NorlFunctionTest {
 protected:
  NorlSpiModel() : NorlFunctionTest(kSmallFlashSize, 0x80000 | 0x800000) {}

  sim::NorlModelConfig Config() {
    sim::NorlModelConfig c;
    c.device_id = static_cast<std::uint16_t>(function_->config.Read(0x02, 2));
    c.revision = static_cast<std::uint8_t>(function_->config.Read(0x08, 1));
    c.flash_size = kSmallFlashSize;
    c.factory_image = false;
    c.shadow_ram_size_code = kSmallShadowRamSizeCode;
    c.firmware.nvm.spi_erase_ns = 200'000;
    return c;
  }
  // A controller (re)started on the flash as it is now.
  void Power(const sim::NorlModelConfig& config, bool debug = false) {
    Close();
    model_ = std::make_shared<sim::NorlModel>(config);
    model_->Attach(*machine_, *function_);
    if (debug) model_->Poke(0, 0x75750, 1);
    function_->model = model_;
  }
  void SetFlash(const std::vector<std::uint8_t>& bytes) { flash_->Write(0, bytes.data(), bytes.size()); }
  std::vector<std::uint8_t> Flash() {
    std::vector<std::uint8_t> bytes(kSmallFlashSize);
    flash_->Read(0, bytes.data(), bytes.size());
    return bytes;
  }
  OXA_STATUS Open(std::uint32_t flags) {
    Close();
    OXA_DEVICE_INFO info = DeviceInfoOf(*function_, location_);
    return OxaInitializeAdapter(&location_, &info, &handle_, flags);
  }
  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  sim::NorlModel& model() { return *model_; }

  // A protected adapter in flash debug mode on the small factory image.
  void OpenDebug(std::vector<std::uint8_t> image = sim::BuildNorlDefaultImage(SmallImage())) {
    image_ = image;
    SetFlash(image_);
    Power(Config(), true);
    ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
    ASSERT_EQ(OxaGetFlashProtectionMode(handle()), 1u);
  }

  std::vector<std::uint8_t> image_;
};

TEST_F(NorlSpiModel, A64ByteReadInOnePageIsOneTransfer) {
  OpenDebug();
  std::uint8_t bytes[64] = {};
  const std::uint32_t before = model().spi_operations();
  ASSERT_EQ(_OxaNorlSpiReadDwords(handle(), 0x40, bytes, 64), OXA_SUCCESS) << Log();
  EXPECT_EQ(model().spi_operations() - before, 1u);
  EXPECT_TRUE(std::equal(bytes, bytes + 64, image_.begin() + 0x40));
  EXPECT_EQ(_OxaNorlSpiReadDwords(handle(), 0x20, bytes, 64), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaNorlSpiReadDwords(handle(), 0x40, bytes, 6), OXA_INVALID_PARAMETER);
  EXPECT_EQ(model().spi_operations() - before, 1u);
  // The table's reads go the same way: a byte, a word and a dword of the Shadow RAM.
  std::uint8_t byte = 0;
  std::uint16_t word = 0;
  std::uint32_t dword = 0;
  ASSERT_EQ(OxaReadFlash8(handle(), 0x85, &byte), OXA_SUCCESS);
  EXPECT_EQ(byte, image_[0x85]);
  ASSERT_EQ(OxaReadFlash16(handle(), 0x86, &word), OXA_SUCCESS);
  EXPECT_EQ(word, Get16(image_, 0x86));
  ASSERT_EQ(OxaReadFlash32(handle(), 0x84, &dword), OXA_SUCCESS);
  EXPECT_EQ(dword, static_cast<std::uint32_t>(Get16(image_, 0x84) | (Get16(image_, 0x86) << 16)));
}

TEST_F(NorlSpiModel, ASectorRewriteErasesAndWritesThatSectorOnly) {
  OpenDebug();
  std::vector<std::uint8_t> data(4096);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  data[100] = 0xFF;  // a bit pattern the old bytes could not reach by programming alone
  const std::uint32_t sector = 0x30;  // past the Shadow RAM banks
  ASSERT_EQ(_OxaNorlSpiWriteFlashSector(handle(), sector, data.data(), 4096), OXA_SUCCESS) << Log();
  const std::vector<std::uint8_t> flash = Flash();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + sector * 4096));
  EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + sector * 4096, image_.begin()));
  EXPECT_TRUE(std::equal(flash.begin() + (sector + 1) * 4096, flash.end(), image_.begin() + (sector + 1) * 4096));
  std::vector<std::uint8_t> back(4096);
  std::uint32_t length = 4096;
  ASSERT_EQ(_OxaNorlSpiReadFlashSector(handle(), sector, back.data(), &length), OXA_SUCCESS);
  EXPECT_EQ(back, data);
  EXPECT_EQ(length, 4096u);
}

struct Fault {
  sim::NorlSpiFault::Kind kind;
  std::uint32_t count;
  OXA_STATUS status;
  std::uint32_t operations;  // SPI operations the write took
  const char* text;
};

class NorlSpiModelFaults : public NorlSpiModel, public ::testing::WithParamInterface<Fault> {};

TEST_P(NorlSpiModelFaults, AWriteIsRetriedOnErrorsOnly) {
  const Fault f = GetParam();
  sim::NorlModelConfig config = Config();
  image_ = sim::BuildNorlDefaultImage(SmallImage());
  SetFlash(image_);
  // The open's own SPI operations counted first; the fault catches the ones after them.
  Power(config, true);
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  const std::uint32_t first = model().spi_operations() + 1;
  config.firmware.nvm.spi_faults = {{f.kind, first, f.count}};
  Power(config, true);
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  ASSERT_EQ(model().spi_operations() + 1, first);
  std::uint8_t data[16];
  std::memset(data, 0x5A, sizeof data);
  // The last page of the flash, erased in the image.
  const std::uint32_t at = kSmallFlashSize - 64;
  ASSERT_EQ(image_[at], 0xFF);
  EXPECT_EQ(_OxaNorlSpiWriteDwords(handle(), at, data, 16), f.status) << Log();
  EXPECT_EQ(model().spi_operations() + 1 - first, f.operations);
  if (f.text[0] != 0) {
    EXPECT_NE(Log().find(f.text), std::string::npos) << Log();
  }
  const std::vector<std::uint8_t> flash = Flash();
  const bool written = std::all_of(flash.begin() + at, flash.begin() + at + 16, [](std::uint8_t b) { return b == 0x5A; });
  EXPECT_EQ(written, f.status == OXA_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NorlSpiModelFaults,
    ::testing::Values(Fault{sim::NorlSpiFault::Kind::kError, 3, OXA_SUCCESS, 4, ""},
                      Fault{sim::NorlSpiFault::Kind::kError, 4, 0xC86A2051, 4, "Maximum write trials achieved\n"},
                      Fault{sim::NorlSpiFault::Kind::kMismatch, 1, 0xC86A2051, 1,
                            "ERROR: Write flash failed - expected data size mismatch. Index = 1\n"}));

TEST_F(NorlSpiModel, TheChecksumOverSpiIsTheImagesAndIsStoredAfterAChange) {
  OpenDebug();
  // The builder's checksum word is what the walk computes.
  std::uint16_t checksum = 0;
  ASSERT_EQ(_OxaNorlSpiCalculateChecksum(handle(), &checksum), OXA_SUCCESS) << Log();
  EXPECT_EQ(checksum, Get16(image_, 0x7E));
  // A word of the Shadow RAM changed over SPI: the stored checksum follows it.
  std::vector<std::uint8_t> sector(image_.begin(), image_.begin() + 4096);
  Put16(sector, 0x200, static_cast<std::uint16_t>(Get16(sector, 0x200) + 0x1111));
  ASSERT_EQ(_OxaNorlSpiWriteFlashSector(handle(), 0, sector.data(), 4096), OXA_SUCCESS);
  ASSERT_EQ(_OxaNorlSpiUpdateChecksum(handle()), OXA_SUCCESS) << Log();
  EXPECT_EQ(Get16(Flash(), 0x7E), static_cast<std::uint16_t>(Get16(image_, 0x7E) - 0x1111));
}

TEST_F(NorlSpiModel, AVpdAreaWithin1024BytesOfTheEndIsCorrupt) {
  std::vector<std::uint8_t> image = sim::BuildNorlDefaultImage(SmallImage());
  const std::uint32_t size = kShadowRamWords * 2;
  struct Case {
    std::uint32_t word;
    std::uint16_t pointer;  // in words
    OXA_STATUS status;
  };
  // An area ending right at the end of the Shadow RAM lies inside it; one a word later does not.
  for (const Case c : {Case{0x2F, static_cast<std::uint16_t>((size - 1024) / 2), OXA_SUCCESS},
                       Case{0x2F, static_cast<std::uint16_t>((size - 1024) / 2 + 1), 0xC86A2038},
                       Case{0x3E, static_cast<std::uint16_t>((size - 512) / 2), 0xC86A2038}}) {
    SCOPED_TRACE(c.word);
    std::vector<std::uint8_t> changed = image;
    Put16(changed, 2 * c.word, c.pointer);
    OpenDebug(changed);
    std::uint16_t checksum = 0;
    EXPECT_EQ(_OxaNorlSpiCalculateChecksum(handle(), &checksum), c.status) << Log();
  }
}

void Progress(std::uint32_t) {}

TEST_F(NorlSpiModel, ABlankAdapterWrittenWithAnImageComesUpProtected) {
  Power(Config());
  ASSERT_TRUE(model().blank());
  ASSERT_EQ(Open(0x40000000), OXA_SUCCESS) << Log();
  EXPECT_EQ(OxaGetFlashProtectionMode(handle()), 4u);
  const OXA_ADAPTER_OPERATIONS& ops = OxaGetAdapterStructure(handle())->Operations;
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash8>(ops), &_OxaNorlSpiReadFlash8);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlashImageEx>(ops), &_OxaNorlSpiWriteFlashImageEx);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlashModule>(ops), nullptr);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::UpdateFlashModule>(ops), nullptr);

  // An image of a size that is not whole pages: its tail goes padded as erased flash.
  std::vector<std::uint8_t> image = sim::BuildNorlDefaultImage(SmallImage());
  const std::uint32_t size = kSmallFlashSize - 4096 + 10;
  image.resize(size);
  image[size - 1] = 0x12;
  ASSERT_EQ(OxaWriteFlashImageEx(handle(), image.data(), size, 0, Progress), OXA_SUCCESS) << Log();
  const std::vector<std::uint8_t> flash = Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_TRUE(std::all_of(flash.begin() + size, flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(Log().find("preserve MAC addresses"), std::string::npos);
  Close();

  // Reloaded, the firmware runs from the new image and guards the flash.
  Power(Config());
  ASSERT_FALSE(model().blank());
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  EXPECT_EQ(OxaGetFlashProtectionMode(handle()), 0u);
  EXPECT_EQ(OxaVerifyEepromChecksum(handle()), OXA_SUCCESS) << Log();
  std::uint32_t module = 0;
  std::uint32_t mismatch = 0;
  EXPECT_EQ(OxaVerifyNvm(handle(), image.data(), static_cast<std::uint32_t>(image.size()) & ~0xFFFu, &module,
                         &mismatch, nullptr),
            OXA_SUCCESS)
      << module << " " << mismatch << Log();
  std::uint8_t byte = 0;
  const std::uint32_t before = model().spi_operations();
  ASSERT_EQ(OxaReadFlash8(handle(), 0x1000, &byte), OXA_SUCCESS);
  EXPECT_EQ(model().spi_operations(), before);  // read through the firmware now
}

std::vector<std::uint32_t> g_progress;
void RecordProgress(std::uint32_t percent) { g_progress.push_back(percent); }

TEST_F(NorlSpiModel, TheWholeFlashIsErasedSectorBySectorThenWrittenWithProgress) {
  // Data in the last sector too, so that an erase that stops short shows.
  std::vector<std::uint8_t> start = sim::BuildNorlDefaultImage(SmallImage());
  start[kSmallFlashSize - 1] = 0x00;
  OpenDebug(start);
  ASSERT_EQ(_OxaNorlFamily(handle())->flash_ownership_held, 0);
  ASSERT_EQ(OxaEraseFlashImage(handle()), OXA_SUCCESS) << Log();
  std::vector<std::uint8_t> flash = Flash();
  EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
  const std::string log = Log();
  const std::size_t started = log.find("Flash erase started.\n");
  ASSERT_NE(started, std::string::npos) << log;
  EXPECT_NE(log.find("Flash erase done.\n", started), std::string::npos) << log;
  // Ownership taken for the erase is given back; ownership the caller held is kept.
  EXPECT_EQ(_OxaNorlFamily(handle())->flash_ownership_held, 0);
  ASSERT_EQ(OxaAcquireFlashOwnership(handle(), TRUE), OXA_SUCCESS) << Log();
  ASSERT_EQ(OxaEraseFlashImage(handle()), OXA_SUCCESS) << Log();
  EXPECT_NE(_OxaNorlFamily(handle())->flash_ownership_held, 0);
  ASSERT_EQ(OxaReleaseFlashOwnership(handle()), OXA_SUCCESS);

  // 200000 bytes onto the erased flash: progress at the 64-byte pieces that
  // start at multiples of 10000 bytes (every 40000), then 100.
  std::vector<std::uint8_t> image(200000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 5);
  g_progress.clear();
  ASSERT_EQ(OxaWriteFlashImageEx(handle(), image.data(), static_cast<std::uint32_t>(image.size()), 0x3,
                                 RecordProgress),
            OXA_SUCCESS)
      << Log();
  EXPECT_EQ(g_progress, (std::vector<std::uint32_t>{0, 20, 40, 60, 80, 100}));
  flash = Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_TRUE(std::all_of(flash.begin() + image.size(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST_F(NorlSpiModel, AWholeFlashEraseStopsAtTheFirstSectorThatFails) {
  sim::NorlModelConfig config = Config();
  image_ = sim::BuildNorlDefaultImage(SmallImage());
  SetFlash(image_);
  // The flash size is probed over SPI once; the operations after it are the erase's.
  std::uint32_t size = 0;
  Power(config, true);
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  ASSERT_EQ(OxaGetFlashSize(handle(), &size), OXA_SUCCESS);
  const std::uint32_t first = model().spi_operations() + 1;
  // Sectors 0-2 erase; every attempt on sector 3 reports an error.
  config.firmware.nvm.spi_faults = {{sim::NorlSpiFault::Kind::kError, first + 3, 4}};
  Power(config, true);
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  ASSERT_EQ(OxaGetFlashSize(handle(), &size), OXA_SUCCESS);
  ASSERT_EQ(size, kSmallFlashSize);
  ASSERT_EQ(model().spi_operations() + 1, first);
  EXPECT_EQ(OxaEraseFlashImage(handle()), 0xC86A2025) << Log();
  EXPECT_EQ(model().spi_operations() + 1 - first, 3u + 4u);
  const std::string log = Log();
  EXPECT_NE(log.find("Maximum erase trials achieved\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Flash erase done.\n"), std::string::npos) << log;
  EXPECT_EQ(_OxaNorlFamily(handle())->flash_ownership_held, 0);
  const std::vector<std::uint8_t> flash = Flash();
  EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 3 * 4096, [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(flash.begin() + 4 * 4096, flash.end(), image_.begin() + 4 * 4096));
  ASSERT_FALSE(std::all_of(image_.begin(), image_.begin() + 3 * 4096, [](std::uint8_t b) { return b == 0xFF; }));
}

// A whole image written over SPI onto a blank flash under the SPI faults: a
// success is the image, running after a restart; a failure leaves no bank
// marked valid, so the adapter comes up blank again and the same write,
// without the fault, goes through.
struct BlankWriteFault {
  const char* name;
  sim::NorlSpiFault::Kind kind;
  std::uint32_t at;     // SPI operations of the write before the fault
  std::uint32_t count;  // operations caught
  bool succeeds;
};
void PrintTo(const BlankWriteFault& c, std::ostream* os) { *os << c.name; }

class NorlSpiBlankWriteFaults : public NorlSpiModel, public ::testing::WithParamInterface<BlankWriteFault> {};

TEST_P(NorlSpiBlankWriteFaults, AFailedWriteLeavesTheFlashBlankAndARerunWritesIt) {
  const BlankWriteFault& c = GetParam();
  const std::vector<std::uint8_t> image = sim::BuildNorlDefaultImage(SmallImage());
  sim::NorlModelConfig config = Config();
  Power(config);
  ASSERT_TRUE(model().blank());
  ASSERT_EQ(Open(0x40000000), OXA_SUCCESS) << Log();
  const std::uint32_t first = model().spi_operations() + 1;
  config.firmware.nvm.spi_faults = {{c.kind, first + c.at, c.count}};
  Power(config);
  ASSERT_EQ(Open(0x40000000), OXA_SUCCESS) << Log();
  ASSERT_EQ(model().spi_operations() + 1, first);
  std::vector<std::uint8_t> copy = image;
  const OXA_STATUS status = OxaWriteFlashImageEx(handle(), copy.data(), static_cast<std::uint32_t>(copy.size()), 0,
                                                 nullptr);
  EXPECT_EQ(status == OXA_SUCCESS, c.succeeds) << std::hex << status << Log();

  Power(Config());
  EXPECT_EQ(model().blank(), status != OXA_SUCCESS) << "status 0x" << std::hex << status;
  if (status == OXA_SUCCESS) {
    EXPECT_EQ(Flash(), image);
    return;
  }
  ASSERT_EQ(Open(0x40000000), OXA_SUCCESS) << Log();
  copy = image;
  ASSERT_EQ(OxaWriteFlashImageEx(handle(), copy.data(), static_cast<std::uint32_t>(copy.size()), 0, nullptr),
            OXA_SUCCESS)
      << Log();
  Power(Config());
  EXPECT_FALSE(model().blank());
  EXPECT_EQ(Flash(), image);
}

// The write's SPI operations: reads of the first bytes and the size probe,
// 256 sector erases, then the page programs.
INSTANTIATE_TEST_SUITE_P(
    Faults, NorlSpiBlankWriteFaults,
    ::testing::Values(BlankWriteFault{"NoFault", sim::NorlSpiFault::Kind::kError, 0, 0, true},
                      BlankWriteFault{"EraseRetried", sim::NorlSpiFault::Kind::kError, 100, 3, true},
                      BlankWriteFault{"EraseFails", sim::NorlSpiFault::Kind::kError, 100, 4, false},
                      BlankWriteFault{"ProgramRetried", sim::NorlSpiFault::Kind::kError, 2000, 3, true},
                      BlankWriteFault{"ProgramFails", sim::NorlSpiFault::Kind::kError, 2000, 4, false},
                      BlankWriteFault{"ProgramMismatch", sim::NorlSpiFault::Kind::kMismatch, 1000, 1, false},
                      BlankWriteFault{"UnitStuckBusy", sim::NorlSpiFault::Kind::kStuckBusy, 1500, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NorlSpiModel, AnImageLargerThanTheFlashIsRefusedUntouched) {
  Power(Config());
  ASSERT_EQ(Open(0x40000000), OXA_SUCCESS) << Log();
  std::vector<std::uint8_t> image(kSmallFlashSize + 64, 0x00);
  const std::uint32_t before = model().spi_operations();
  EXPECT_EQ(OxaWriteFlashImageEx(handle(), image.data(), static_cast<std::uint32_t>(image.size()), 0x1, nullptr),
            OXA_INVALID_PARAMETER);
  EXPECT_EQ(model().spi_operations(), before);
  const std::vector<std::uint8_t> flash = Flash();
  EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST_F(NorlSpiModel, TheFactoryPfaHoldsEveryIndexOfItsKinds) {
  OpenDebug();
  struct Case {
    std::uint32_t kind;
    std::uint32_t index;
    OXA_STATUS status;
  };
  for (const Case c : {Case{0, 20, OXA_SUCCESS}, Case{0, 21, OXA_INVALID_PARAMETER}, Case{9, 59, OXA_SUCCESS},
                       Case{2, 31, OXA_SUCCESS}, Case{2, 32, OXA_INVALID_PARAMETER}, Case{1, 0, 0xC86A2026}}) {
    SCOPED_TRACE(c.kind * 100 + c.index);
    std::uint32_t offset = 0;
    EXPECT_EQ(_OxaNorlGetMacAddressOffset(handle(), c.kind, c.index, &offset, nullptr, nullptr, 0), c.status);
  }
}

TEST_F(NorlSpiModel, AnAddressAcrossA4KBoundaryTakesTwoSectorRewrites) {
  // A PFA whose first kind-0 entry lies in words 0x7FE-0x800: bytes 0xFFC-0x1001.
  std::vector<std::uint8_t> image = sim::BuildNorlDefaultImage(SmallImage());
  const std::uint16_t pfa = 0x7FB;
  Put16(image, 2 * 0x40, pfa);
  Put16(image, 2 * pfa, 3 + 84);
  Put16(image, 2 * (pfa + 1), 0x10F);
  Put16(image, 2 * (pfa + 2), 84);
  for (std::uint32_t w = 0; w < 84; ++w) Put16(image, 2 * (pfa + 3 + w), 0);
  SetFlash(image);
  sim::NorlModelConfig config = Config();
  config.blank_mode = true;
  Power(config);
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  ASSERT_EQ(OxaGetFlashProtectionMode(handle()), 4u);
  std::uint8_t address[6] = {0x02, 0x12, 0x34, 0x56, 0x78, 0x9A};
  ASSERT_EQ(OxaWriteMacAddressByIndex(handle(), 0, address, 0), OXA_SUCCESS) << Log();
  const std::vector<std::uint8_t> flash = Flash();
  EXPECT_TRUE(std::equal(address, address + 6, flash.begin() + 0xFFC));
  EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 0xFFC, image.begin()));
  EXPECT_TRUE(std::equal(flash.begin() + 0x1002, flash.end(), image.begin() + 0x1002));
  // Each of the two sectors was rewritten once: 64 pages each.
  const std::string log = Log();
  int pages = 0;
  for (std::size_t at = log.find("Write flash: offset "); at != std::string::npos;
       at = log.find("Write flash: offset ", at + 1)) {
    ++pages;
  }
  EXPECT_EQ(pages, 128);
  EXPECT_NE(log.find("Write flash: offset 0xFC0, size 64B."), std::string::npos);
  EXPECT_NE(log.find("Write flash: offset 0x1000, size 64B."), std::string::npos);
}

TEST_F(NorlSpiModel, AnImmediateFieldIsFoundThroughTheValidBank) {
  // Bank B valid, bank A not: the pointer of bank A names no module at all.
  std::vector<std::uint8_t> image = sim::BuildNorlDefaultImage(SmallImage());
  std::copy(image.begin(), image.begin() + 0x10000, image.begin() + 0x10000);
  Put16(image, 0, 0xFFFF);
  Put16(image, 2 * 0x4E, 0xFFFF);
  SetFlash(image);
  Power(Config(), true);
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  const std::uint16_t pointer = Get16(image, 0x10000 + 2 * 0x4E);
  ASSERT_LT(pointer, 0x7FFF);
  // The model's module: {length 9, {1,0}, {2,0x1234}, {5,0xFF}, {9,1}}.
  ASSERT_EQ(_OxaNorlSpiWriteImmediateField(handle(), 5, 0xBEEF), OXA_SUCCESS) << Log();
  const std::vector<std::uint8_t> flash = Flash();
  const std::uint32_t module = 0x10000 + 2u * pointer;
  EXPECT_EQ(Get16(flash, module + 2 * 6), 0xBEEF);
  EXPECT_EQ(Get16(flash, module + 2 * 4), 0x1234);
  EXPECT_EQ(_OxaNorlSpiWriteImmediateField(handle(), 3, 1), 0xC86A0007u);
}

TEST_F(NorlSpiModel, TheFactoryImagesVersionsIdentifiersAndPartNumber) {
  OpenDebug();
  char text[64] = {};
  ASSERT_EQ(OxaGetNvmVersionString(handle(), text), OXA_SUCCESS) << Log();
  EXPECT_STREQ(text, "2.19 MAP1.03");
  std::uint32_t etrack = 0;
  ASSERT_EQ(OxaReadETrackId(handle(), &etrack), OXA_SUCCESS);
  EXPECT_EQ(etrack, 0x80001A2Bu);
  char pba[32] = {};
  ASSERT_EQ(OxaReadPbaString(handle(), pba, sizeof pba), OXA_SUCCESS) << Log();
  EXPECT_STREQ(pba, "K12345-000");
  ASSERT_EQ(OxaGetFlashModuleVersionStringFromBuffer(handle(), nullptr, 0, text), OXA_SUCCESS) << Log();
  EXPECT_STREQ(text, "1.2.4.3");
}

TEST_F(NorlSpiModel, WithoutNvmAccessTheAdapterAddressComesFromTheFirmware) {
  image_ = sim::BuildNorlDefaultImage(SmallImage());
  SetFlash(image_);
  Power(Config());
  ASSERT_EQ(Open(0x10000000), OXA_SUCCESS) << Log();
  std::uint8_t address[6] = {};
  ASSERT_EQ(OxaReadAdapterMacAddress(handle(), address), OXA_SUCCESS) << Log();
  const std::uint8_t expected[6] = {0x02, 0x1F, 0x5A, 0x64, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(address, expected, 6), 0)
      << std::hex << int(address[0]) << " " << int(address[1]) << " " << int(address[2]) << " " << int(address[3])
      << " " << int(address[4]) << " " << int(address[5]);
  const std::uint8_t other[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x42};
  std::uint8_t copy[6];
  std::memcpy(copy, other, 6);
  ASSERT_EQ(OxaSetAdapterMacAddress(handle(), 0, copy), OXA_SUCCESS) << Log();
  ASSERT_EQ(OxaReadAdapterMacAddress(handle(), address), OXA_SUCCESS);
  EXPECT_EQ(std::memcmp(address, other, 6), 0);
}

}  // namespace
}  // namespace norl_test
