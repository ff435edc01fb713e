// The Jebro retimer's firmware through the adapter layer: uploads to the SBus
// master, the SerDes lanes and the PLOTH RAM, the retimer's checks of them,
// versions and resets.
#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module5/tests/jebro_rig.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

using jebro_test::Rig;

// The size of flash module 9 is the dividing line for uploads: FirmwareModule pads its buffer to
// this length so that the sections are looked up inside it, while a shorter buffer counts as the
// bare payload of one section. A failed query is recorded but does not stop the test; the caller
// then goes on with 0.
std::uint32_t ModuleSize(Rig& rig) {
  std::uint32_t size = 0;
  EXPECT_EQ(OxaGetFlashModuleSize(rig.handle(), 9, &size), OXA_SUCCESS);
  return size;
}

TEST(FjelkJebroFirmware, ModuleImageUploadsItsThreeSectionsAndTheChecksPass) {
  Rig rig;
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  const std::uint32_t size = ModuleSize(rig);
  // The version word packs build << 16 | version, so 0x00071234 is build 7 of version 0x1234. The
  // queries at the end of the test look for these two halves separately.
  const auto master = jebro_test::ImemImage(0x00071234, 300);
  const auto serdes = jebro_test::ImemImage(0x00092345, 120);
  const auto ploth = jebro_test::PlothImage(500, 0x0321);
  auto module = jebro_test::FirmwareModule(size, master, serdes, ploth);
  // Taken after the open and before the first upload, so each round can show that the upload gave
  // back whatever ownership it took.
  const auto before = rig.marks();
  // The same buffer serves all three calls; the type alone picks the section: 1 the SBus master, 2
  // the SerDes lanes, 3 the PLOTH RAM.
  for (std::uint32_t type = 1; type <= 3; ++type) {
    SCOPED_TRACE(type);
    EXPECT_EQ(OxaUploadPhyFirmwareModule(rig.handle(), type, module.data(), static_cast<std::uint32_t>(module.size()),
                                         nullptr),
              OXA_SUCCESS)
        << rig.Log();
    EXPECT_TRUE(rig.marks() == before);
  }
  // The comparison covers the version and check words too: the part must hold the whole image, not
  // just its body. One SerDes upload has to reach all four lanes.
  EXPECT_EQ(rig.part().MasterImage(), jebro_test::AsImem(master));
  for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(rig.part().LaneImage(lane), jebro_test::AsImem(serdes));
  EXPECT_TRUE(rig.part().MasterRunning());
  EXPECT_TRUE(rig.part().LaneRunning(0));
  // ASSERT rather than EXPECT, so a shifted image stops at its first wrong word instead of
  // reporting up to 500 of them.
  for (std::size_t i = 0; i < ploth.size(); ++i) ASSERT_EQ(rig.part().PlothWord(i), ploth[i]) << i;

  // The versions come from what now runs.
  std::uint32_t v[5] = {};
  // The version comes back in v[0] and the build in v[2], each with bit 31 set: 0x00071234 gives
  // 0x80001234 and 0x80000007. The other three entries must be zero, which the OR checks at once.
  ASSERT_EQ(OxaGetPhyFirmwareVersionEx(rig.handle(), 1, v), OXA_SUCCESS);
  EXPECT_EQ(v[0], 0x80001234u);
  EXPECT_EQ(v[2], 0x80000007u);
  EXPECT_EQ(v[1] | v[3] | v[4], 0u);
  ASSERT_EQ(OxaGetPhyFirmwareVersionEx(rig.handle(), 2, v), OXA_SUCCESS);
  EXPECT_EQ(v[0], 0x80002345u);
  EXPECT_EQ(v[2], 0x80000009u);
  // A PLOTH image has a version but no build. v still holds 0x80000009 in v[2] from the query
  // before, so the zero expected there proves that the call overwrites the entry.
  ASSERT_EQ(OxaGetPhyFirmwareVersionEx(rig.handle(), 3, v), OXA_SUCCESS);
  EXPECT_EQ(v[0], 0x80000321u);
  EXPECT_EQ(v[2], 0u);
  char text[16] = {};
  // The text is the version and the build as four hex digits each with a dot between them; for
  // PLOTH it is the version alone.
  ASSERT_EQ(OxaGetPhyFirmwareVersionString(rig.handle(), 1, text, sizeof text), OXA_SUCCESS);
  EXPECT_STREQ(text, "1234.0007");
  ASSERT_EQ(OxaGetPhyFirmwareVersionString(rig.handle(), 3, text, sizeof text), OXA_SUCCESS);
  EXPECT_STREQ(text, "0321");
}

}  // namespace

namespace {

using jebro_test::Board;

// Reads device 31 straight from the simulated part, so what a test sees does not depend on the
// adapter routines it is checking.
std::uint16_t RetimerRegister(Rig& rig, std::uint16_t reg) { return rig.part().MdioRead(31, reg); }

TEST(FjelkJebroFirmware, SectionsOutsideTheBufferAreRefusedBeforeTheRetimerIsTouched) {
  Rig rig;
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  const std::uint32_t size = ModuleSize(rig);
  // The image the part holds before any upload. Every refused call is compared with it, which
  // catches an upload that starts writing before it has checked its input.
  const auto factory = rig.part().MasterImage();
  struct Case {
    const char* name;
    std::uint32_t type;
    void (*spoil)(std::vector<std::uint8_t>& m);
  };
  // Stores v as 16-bit word i of the module, low byte first, the layout FirmwareModule writes.
  auto word = [](std::vector<std::uint8_t>& m, std::size_t i, std::uint16_t v) {
    m[2 * i] = static_cast<std::uint8_t>(v);
    m[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  // Case::spoil is a plain function pointer, so its lambdas cannot capture anything. They reach
  // the local helper through this static pointer, which is good only while the test body runs.
  static decltype(word)* put = nullptr;
  put = &word;
  // Word t holds the start of section t minus t. With N words in the module, N in word 1 means a
  // start at N + 1, and N - 2 in word 2 means a start at N, the first word past the end. Word 4 is
  // the length of section 1, which follows the four-word table directly.
  const Case cases[] = {
      {"start past the end", 1, [](std::vector<std::uint8_t>& m) { (*put)(m, 1, static_cast<std::uint16_t>(m.size() / 2)); }},
      {"start at the last word plus one wraps below", 2,
       [](std::vector<std::uint8_t>& m) { (*put)(m, 2, static_cast<std::uint16_t>(m.size() / 2 - 2)); }},
      {"length past the end", 1, [](std::vector<std::uint8_t>& m) { (*put)(m, 4, 0xFFFF); }},
      {"length shorter than its header", 3,
       [](std::vector<std::uint8_t>& m) {
         // Bytes 6 and 7 are word 3. With these payloads sections 1 and 2 take 23 words each, so
         // word 3 holds 47 and section 3 starts at word 50. Its length becomes 1, less than its
         // own two header words.
         const std::size_t start = static_cast<std::uint16_t>((m[6] | m[7] << 8) + 3);
         (*put)(m, start, 1);
       }},
      {"type 0", 0, [](std::vector<std::uint8_t>&) {}},
      {"type 4", 4, [](std::vector<std::uint8_t>&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto module = jebro_test::FirmwareModule(size, jebro_test::ImemImage(1, 8), jebro_test::ImemImage(2, 8),
                                             jebro_test::PlothImage(16, 3));
    c.spoil(module);
    const auto before = rig.marks();
    // The log keeps growing over the cases. Searching from its old length keeps a message of an
    // earlier case from satisfying this one.
    const std::string log_before = rig.Log();
    EXPECT_EQ(OxaUploadPhyFirmwareModule(rig.handle(), c.type, module.data(), static_cast<std::uint32_t>(module.size()),
                                         nullptr),
              OXA_INVALID_PARAMETER);
    EXPECT_TRUE(rig.marks() == before);
    EXPECT_EQ(rig.part().MasterImage(), factory);
    if (c.type >= 1 && c.type <= 3) EXPECT_NE(rig.Log().find("Can't get uCode from buffer.\n", log_before.size()), std::string::npos);
  }
}

TEST(FjelkJebroFirmware, ShortBufferIsTheBarePayloadAndOtherTypesGiveTheInterfaceBack) {
  Rig rig;
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  // 40 body words plus the version and check words make 42 words of 32 bits, 168 bytes. The
  // ASSERT_LT guards the premise of the test: at the module's full size the buffer would be
  // searched for sections instead.
  auto payload = jebro_test::AsBytes(jebro_test::ImemImage(0x00055555, 40));
  ASSERT_LT(payload.size(), ModuleSize(rig));
  ASSERT_EQ(OxaUploadPhyFirmwareModule(rig.handle(), 2, payload.data(), static_cast<std::uint32_t>(payload.size()), nullptr),
            OXA_SUCCESS)
      << rig.Log();
  EXPECT_EQ(rig.part().LaneImage(3), jebro_test::AsImem(jebro_test::ImemImage(0x00055555, 40)));
  // The order matters: the interface is free in the first round, then taken and never released in
  // the second. A refused upload must neither keep an interface it took nor drop one the caller
  // already held.
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held);
    if (held) ASSERT_EQ(OxaAcquirePhyInterfaceOwnership(rig.handle()), OXA_SUCCESS);
    for (std::uint32_t type : {0u, 4u}) {
      EXPECT_EQ(OxaUploadPhyFirmwareModule(rig.handle(), type, payload.data(), static_cast<std::uint32_t>(payload.size()),
                                           nullptr),
                OXA_INVALID_PARAMETER);
      EXPECT_EQ(rig.record()->PhyInterfaceOwned, held ? 1 : 0);
    }
  }
}

TEST(FjelkJebroFirmware, ChecksAndEnginesOfTheRetimerDecideTheOutcome) {
  struct Case {
    const char* name;
    nlohmann::json knobs;
    OXA_STATUS master, serdes, ploth;
  };
  // The last three columns are the statuses for types 1, 2 and 3. A failed check on the SerDes
  // lanes has a status of its own, while a busy or silent retimer ends in a timeout for every
  // type.
  const Case cases[] = {
      {"failing check", {{"failing_check", true}}, OXA_STATUS_FIRMWARE_CRC_FAILED, 0xC86A8002, OXA_STATUS_FIRMWARE_CRC_FAILED},
      {"busy", {{"busy", true}}, OXA_STATUS_TIMEOUT_ERROR, OXA_STATUS_TIMEOUT_ERROR, OXA_STATUS_TIMEOUT_ERROR},
      {"silent", {{"silent", true}}, OXA_STATUS_TIMEOUT_ERROR, OXA_STATUS_TIMEOUT_ERROR, OXA_STATUS_TIMEOUT_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Board(c.knobs));
    ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
    // Types 1 and 2 both take instruction-memory images, so this one payload serves for both;
    // PLOTH needs its own kind of image.
    auto master = jebro_test::AsBytes(jebro_test::ImemImage(0x00011111, 10));
    auto ploth = jebro_test::AsBytes(jebro_test::PlothImage(30, 7));
    const std::uint32_t n = static_cast<std::uint32_t>(master.size());
    for (const bool held : {false, true}) {
      SCOPED_TRACE(held);
      if (held) ASSERT_EQ(OxaAcquirePhyInterfaceOwnership(rig.handle()), OXA_SUCCESS);
      // Taken after the acquire, so in the second round a failed upload must leave the interface
      // held.
      const auto before = rig.marks();
      EXPECT_EQ(OxaUploadPhyFirmwareModule(rig.handle(), 1, master.data(), n, nullptr), c.master);
      EXPECT_EQ(OxaUploadPhyFirmwareModule(rig.handle(), 2, master.data(), n, nullptr), c.serdes);
      EXPECT_EQ(OxaUploadPhyFirmwareModule(rig.handle(), 3, ploth.data(), static_cast<std::uint32_t>(ploth.size()), nullptr),
                c.ploth);
      EXPECT_TRUE(rig.marks() == before);
    }
  }
  Rig rig(Board({{"failing_check", true}}));
  auto master = jebro_test::AsBytes(jebro_test::ImemImage(0x00011111, 10));
  (void)OxaUploadPhyFirmwareModule(rig.handle(), 1, master.data(), static_cast<std::uint32_t>(master.size()), nullptr);
  EXPECT_NE(rig.Log().find("CRC check failed for SBus.\n"), std::string::npos);
}

TEST(FjelkJebroFirmware, PlothImageSizeBoundAndItsLastWordAsStatus) {
  Rig rig;
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  OxaSetDebugPrintMask(0);
  // One word more than the largest image accepted, 32768 words. It gets a status of its own,
  // unlike a zero count or a null buffer, and 0xF404 still reads 0 afterwards.
  std::vector<std::uint16_t> big(32769, 0);
  EXPECT_EQ(_OxaFjelkJebroUploadPlothFirmware(rig.handle(), big.data(), 32769, 1, nullptr), 0xC86A2010u);
  EXPECT_EQ(RetimerRegister(rig, 0xF404), 0u);
  EXPECT_EQ(_OxaFjelkJebroUploadPlothFirmware(rig.handle(), big.data(), 0, 1, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaFjelkJebroUploadPlothFirmware(rig.handle(), nullptr, 4, 1, nullptr), OXA_INVALID_PARAMETER);
  const auto full = jebro_test::PlothImage(32768, 0x0777);
  std::vector<std::uint32_t> progress;
  // Lets the callback, a lambda without captures, reach the local vector.
  static std::vector<std::uint32_t>* seen = nullptr;
  seen = &progress;
  ASSERT_EQ(_OxaFjelkJebroUploadPlothFirmware(rig.handle(), full.data(), 32768, 1,
                                              [](std::uint32_t p) { seen->push_back(p); }),
            OXA_SUCCESS);
  EXPECT_EQ(rig.part().PlothWord(32767), full.back());
  // After a good upload register 0 of device 31 shows the version of the image.
  EXPECT_EQ(RetimerRegister(rig, 0x0000), 0x0777u);
  EXPECT_EQ(RetimerRegister(rig, 0xF404), 0u);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0u);
  // 164 reports for 32768 words is about one per 200 words (32768 / 200 = 163.84). The last value
  // is 99, so a caller must not wait for 100 to learn that the upload is done.
  EXPECT_EQ(progress.size(), 164u);
  EXPECT_EQ(progress.back(), 99u);
}

TEST(FjelkJebroFirmware, ResetKinds) {
  for (const std::uint32_t port : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(port);
    // Ports 0 and 1 reset the retimer through GPIO 16, ports 2 and 3 through GPIO 17. Flag 8 asks
    // for this pin reset, which must happen once and leave the pin's bit in 0x8817C at 1.
    Rig rig(Board({{"reset_pin", port > 1 ? 17 : 16}}, port));
    ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
    EXPECT_EQ(_OxaFjelkJebroResetPhyEx(rig.handle(), 8), OXA_SUCCESS) << rig.Log();
    EXPECT_EQ(rig.part().pin_resets(), 1u);
    EXPECT_EQ(rig.module().Register(0x8817C) >> (port > 1 ? 17 : 16) & 1, 1u);
  }
  Rig rig;
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaResetPhy(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(RetimerRegister(rig, 0xF404), 0xE000u);
  struct Case {
    std::uint16_t flags;
    std::uint16_t value;
  };
  // Flag 1 gives 0x4000, 2 gives 0x8000 and 4 gives 0x2000; flags combine, so 5 gives 0x6000. Each
  // call replaces the earlier value. With 9 the register reset wins over the pin: the pin count
  // below stays 0.
  for (const Case c : {Case{1, 0x4000}, Case{2, 0x8000}, Case{4, 0x2000}, Case{5, 0x6000}, Case{9, 0x4000}}) {
    ASSERT_EQ(_OxaFjelkJebroResetPhyEx(rig.handle(), c.flags), OXA_SUCCESS);
    EXPECT_EQ(RetimerRegister(rig, 0xF404), c.value) << c.flags;
  }
  EXPECT_EQ(rig.part().pin_resets(), 0u);
  EXPECT_EQ(_OxaFjelkJebroResetPhyEx(rig.handle(), 0), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaFjelkJebroResetPhyEx(rig.handle(), 0x10), OXA_INVALID_PARAMETER);
  // A pin that is not a software output is left alone.
  for (const std::uint32_t control : {0u, 0x90u, 0x110u, 0x210u}) {
    // The default board has 0x10 in both pin control registers. Here 0 lacks that bit and the
    // other values add one more bit to it; either way the pin reset is refused with its own
    // status.
    Rig unwired(Board({}, 0, control));
    ASSERT_EQ(unwired.opened(), OXA_SUCCESS);
    EXPECT_EQ(_OxaFjelkJebroResetPhyEx(unwired.handle(), 8), 0xC86A2005u) << control;
    EXPECT_EQ(unwired.part().pin_resets(), 0u);
  }
}

TEST(FjelkJebroFirmware, VersionQueriesRefuseOtherSelectorsAndLeaveTheTextAloneOnFailure) {
  Rig rig(Board({{"silent", true}}));
  ASSERT_EQ(rig.opened(), OXA_SUCCESS) << rig.Log();
  // Filled with distinct values so that a write by a failing query would show.
  std::uint32_t v[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(OxaGetPhyFirmwareVersionEx(rig.handle(), 0, v), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaGetPhyFirmwareVersionEx(rig.handle(), 4, v), OXA_INVALID_PARAMETER);
  EXPECT_EQ(OxaGetPhyFirmwareVersionEx(rig.handle(), 1, v), OXA_STATUS_TIMEOUT_ERROR);
  EXPECT_EQ(v[0], 1u);
  char text[16] = "untouched";
  // The text query reports success even though the retimer never answers, so the status does not
  // tell a caller whether the text was written; only the unchanged buffer does.
  EXPECT_EQ(OxaGetPhyFirmwareVersionString(rig.handle(), 2, text, sizeof text), OXA_SUCCESS);
  EXPECT_STREQ(text, "untouched");
  // Nothing is uploaded to this rig, so its texts are those of the firmware the part starts with.
  Rig fresh;
  ASSERT_EQ(OxaGetPhyFirmwareVersionString(fresh.handle(), 2, text, sizeof text), OXA_SUCCESS);
  EXPECT_STREQ(text, "2048.0004");
  ASSERT_EQ(OxaGetPhyFirmwareVersionString(fresh.handle(), 3, text, sizeof text), OXA_SUCCESS);
  EXPECT_STREQ(text, "0100");
}

}  // namespace
