/*
 * Drives the library's port, memory, DMA, PCI and context calls against a simulated driver and
 * judges them by the requests that driver logs and by the state of the simulated machine. The
 * fixture boots the machine, opens the OS layer and empties the log, so a log index in a test
 * counts only that test's own requests. A table-driven suite pins function, number and sizes for
 * each sender, and the remaining tests follow values through to registers, DMA memory and
 * configuration bytes. Memory calls have two routes, by driver request or by a mapping into the
 * process, and the user mapping switch chooses between them.
 */
#include <algorithm>
#include <cstring>
#include <functional>

#include "sdk/oxa/src/winnt_wdm/library/tests/os_layer_fixture.h"
#include "sim/device_model.h"

namespace {

// Each test starts with an open OS layer and an empty request log. The layer must be opened after
// the boot, because opening it needs the simulated machine and driver in place.
class Ioctl : public OsLayerTest {
 protected:
  void SetUp() override {
    OsLayerTest::SetUp();
    Boot();
    ASSERT_EQ(OxaInitializeOsLayer(nullptr), 0u);
    // Drops whatever the boot and the opening of the layer logged; otherwise log[0] would not be
    // the first request of the test.
    driver().ClearLog();
  }
  // The status is ignored because a test may already have closed the layer itself, as the
  // closed-driver test does. The layer is closed before the base fixture takes the machine down.
  void TearDown() override {
    (void)OxaExitOsLayer();
    OsLayerTest::TearDown();
  }
  // Zeroes the whole structure before setting the word, so no stray bytes travel to the driver
  // with the location.
  static OXA_DEVICE_LOCATION Location(std::uint32_t word) {
    OXA_DEVICE_LOCATION l{};
    l.LocationWord = word;
    return l;
  }
};

// One call and the single request it must produce. In the table the length either equals the
// payload size or exceeds it by 16, so both are stated for each row.
struct SenderCase {
  const char* name;
  std::function<void()> send;
  std::uint32_t function;
  std::uint64_t number;
  std::uint32_t payload_size;
  std::uint32_t length;
};

class Sender : public Ioctl, public testing::WithParamInterface<SenderCase> {};

// Each sender passes exactly the payload size and length the driver expects
// (the driver runs in strict mode and refuses any other).
TEST_P(Sender, PassesTheTableLengths) {
  const SenderCase& c = GetParam();
  c.send();
  const auto log = driver().Log();
  // Has to stop the test on a mismatch, since the checks below index log[0]. It also proves that
  // the call sent one request and no follow-up.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].function, c.function);
  EXPECT_EQ(log[0].number, c.number);
  EXPECT_EQ(log[0].payload_size, c.payload_size);
  EXPECT_EQ(log[0].length, c.length);
  // The driver writes its complaint into the note of the logged request, so a wrong size shows up
  // here even where the sender discards the status.
  EXPECT_EQ(log[0].note.find("size mismatch"), std::string::npos) << log[0].note;
  EXPECT_EQ(log[0].note.find("unknown request"), std::string::npos) << log[0].note;
}

// Static storage lets the lambdas of the table use the buffer and the location without capturing
// anything.
std::uint8_t g_ioctl_buffer[4096];
OXA_DEVICE_LOCATION g_ioctl_location{.LocationWord = 1, .InstanceId = {}, .FormMarker = 0};

// The numbers in a row are function, request number, payload size and length. Statuses are thrown
// away because only the shape of the request counts here. The device list payload grows with the
// count: two entries give 264 * 2 + 67328 = 67856 bytes, and 16 more make the length 67872. The
// closing lambda names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sender,
    testing::Values(
        SenderCase{"ReadPort8", [] { (void)OxaReadPort8(0xCFC); }, 0x801, 1, 16, 32},
        SenderCase{"ReadPort16", [] { (void)OxaReadPort16(0xCFC); }, 0x801, 2, 16, 32},
        SenderCase{"ReadPort32", [] { (void)OxaReadPort32(0xCFC); }, 0x801, 3, 16, 32},
        SenderCase{"WritePort8", [] { (void)OxaWritePort8(0x80, 1); }, 0x801, 7, 24, 40},
        SenderCase{"WritePort16", [] { (void)OxaWritePort16(0x80, 1); }, 0x801, 8, 24, 40},
        SenderCase{"WritePort32", [] { (void)OxaWritePort32(0xCF8, 0x80010000); }, 0x801, 9, 24, 40},
        SenderCase{"ReadMapped8", [] { (void)OxaReadMappedMemory8(g_ioctl_buffer); }, 0x801, 13, 16, 32},
        SenderCase{"ReadMapped16", [] { (void)OxaReadMappedMemory16(g_ioctl_buffer); }, 0x801, 14, 16, 32},
        SenderCase{"ReadMapped32", [] { (void)OxaReadMappedMemory32(g_ioctl_buffer); }, 0x801, 15, 16, 32},
        SenderCase{"WriteMapped8", [] { (void)OxaWriteMappedMemory8(g_ioctl_buffer, 1); }, 0x801, 19, 24, 40},
        SenderCase{"WriteMapped16", [] { (void)OxaWriteMappedMemory16(g_ioctl_buffer, 1); }, 0x801, 20, 24, 40},
        SenderCase{"WriteMapped32", [] { (void)OxaWriteMappedMemory32(g_ioctl_buffer, 1); }, 0x801, 21, 24, 40},
        SenderCase{"Map", [] { void* va; std::uint32_t n = 4096; (void)OxaMapPhysicalMemory(&va, 0xF0000000, &n); }, 0x801, 25, 40, 40},
        SenderCase{"Unmap", [] { (void)OxaUnmapPhysicalMemory(g_ioctl_buffer, 0xF0000000, 4096); }, 0x801, 26, 40, 40},
        SenderCase{"Delay", [] { OxaDelayMicroseconds(1); }, 0x801, 36, 4, 4},
        SenderCase{"AddressRequest", [] { (void)_OxaAddressRequest(0); }, 0x801, 37, 24, 24},
        SenderCase{"AllocateDma", [] { std::uint64_t p; (void)_OxaAllocateDmaMemory(0, 4096, &p, "t"); }, 0x801, 38, 32, 32},
        SenderCase{"FreeDma", [] { _OxaFreeDmaMemory(g_ioctl_buffer, "t", 1); }, 0x801, 39, 16, 16},
        SenderCase{"Fill", [] { (void)OxaSetMappedMemory(g_ioctl_buffer, 0, 4); }, 0x801, 48, 24, 24},
        SenderCase{"CopyFrom", [] { (void)OxaCopyFromMappedMemory(g_ioctl_buffer, g_ioctl_buffer + 8, 4); }, 0x801, 49, 24, 24},
        SenderCase{"CopyMappedToMapped", [] { (void)OxaCopyMappedToMappedMemory(g_ioctl_buffer, g_ioctl_buffer + 8, 4); }, 0x801, 50, 24, 24},
        SenderCase{"CopyTo", [] { (void)OxaCopyToMappedMemory(g_ioctl_buffer, g_ioctl_buffer + 8, 4); }, 0x801, 51, 24, 24},
        SenderCase{"DriverDebug", [] { (void)OxaSetDriverDebugPrint(1); }, 0x801, 54, 1, 17},
        SenderCase{"Request27", [] { (void)_OxaDriverRequest27(); }, 0x801, 27, 8, 8},
        SenderCase{"Request40", [] { (void)_OxaDriverRequest40(1); }, 0x801, 40, 16, 16},
        SenderCase{"Request41", [] { (void)_OxaDriverRequest41(1); }, 0x801, 41, 16, 16},
        SenderCase{"Request42", [] { (void)_OxaDriverRequest42(1, 2, 3); }, 0x801, 42, 24, 24},
        SenderCase{"DriverPrint", [] { (void)_OxaDriverPrint("line"); }, 0x801, 47, 204, 220},
        SenderCase{"PciRead", [] { std::uint32_t v; (void)_OxaDriverReadPciConfig32(&g_ioctl_location, 0, &v); }, 0x802, 4, 280, 296},
        SenderCase{"PciWrite", [] { (void)_OxaDriverWritePciConfig32(&g_ioctl_location, 0x3C / 4, 0); }, 0x802, 5, 280, 296},
        SenderCase{"PciRequest1", [] { (void)_OxaDriverPciRequest1(); }, 0x802, 1, 2, 18},
        SenderCase{"DeviceList", [] { std::uint32_t n = 2; OXA_DEVICE_LOCATION l[2]; (void)_OxaDriverGetDeviceList(&n, l); }, 0x802, 2, 264 * 2 + 67328, 264 * 2 + 67328 + 16},
        SenderCase{"ConfigHeader", [] { (void)_OxaDriverReadConfigHeader(&g_ioctl_location, 0, g_ioctl_buffer); }, 0x802, 3, 536, 552},
        SenderCase{"PciRequest6", [] { (void)_OxaDriverPciRequest6(&g_ioctl_location, 1, 2, 3); }, 0x802, 6, 288, 304},
        SenderCase{"InterruptSetUp", [] { (void)_OxaDriverSetUpInterrupts(0); }, 0x803, 1, 16, 16},
        SenderCase{"InterruptQuery", [] { (void)_OxaDriverQueryInterrupt(0); }, 0x803, 2, 16, 16},
        SenderCase{"InterruptTearDown", [] { (void)_OxaDriverTearDownInterrupts(0); }, 0x803, 3, 16, 16},
        SenderCase{"BindContext", [] { _OxaDriverBindContext(0, 1); }, 0x804, 1, 272, 288},
        SenderCase{"OsDeviceName", [] { char n[64]; _OxaDriverGetOsDeviceName(0, n, sizeof n); }, 0x804, 2, 272, 288},
        SenderCase{"CreateContext", [] { (void)_OxaDriverCreateContext(); }, 0x804, 3, 8, 24},
        SenderCase{"FreeContext", [] { _OxaDriverFreeContext(0); }, 0x804, 4, 8, 24},
        SenderCase{"ReferenceCount", [] { (void)_OxaGetTorqDriverReferenceCount(); }, 0x804, 6, 4, 4},
        SenderCase{"MarkInUse", [] { (void)_OxaDriverMarkInUse(&g_ioctl_location, 1); }, 0x804, 7, 272, 272},
        SenderCase{"IsInUse", [] { (void)_OxaDriverIsInUse(&g_ioctl_location); }, 0x804, 8, 272, 272}),
    [](const testing::TestParamInfo<SenderCase>& info) { return info.param.name; });

// With user mapping on, the same calls send other request numbers: map 57 instead of 25, allocate
// 55 instead of 38, unmap 58 instead of 26, free 56 instead of 39 and address 59 instead of 37.
// The log keeps call order, so the indexes below follow the sequence of calls.
TEST_F(Ioctl, UserPathSendsTheProcessVariants) {
  OxaEnableUserMapping();
  EXPECT_EQ(_OxaGetMapToUserSetting(), 1);
  void* va = nullptr;
  std::uint32_t length = 4096;
  ASSERT_EQ(OxaMapPhysicalMemory(&va, 0xF0000000, &length), 0u);
  std::uint64_t phys = 0;
  void* dma = _OxaAllocateDmaMemory(4096, 4096, &phys, "t");
  ASSERT_NE(dma, nullptr);
  EXPECT_EQ(OxaUnmapPhysicalMemory(va, 0xF0000000, 4096), 0u);
  _OxaFreeDmaMemory(dma, "t", 1);
  (void)_OxaAddressRequest(0);
  const auto log = driver().Log();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].number, 57u);
  EXPECT_EQ(log[1].number, 55u);
  EXPECT_EQ(log[2].number, 58u);
  EXPECT_EQ(log[3].number, 56u);
  EXPECT_EQ(log[4].number, 59u);
  // These variants carry no extra 16 bytes: payload size and length are equal in all five.
  for (const auto& r : log) EXPECT_EQ(r.payload_size, r.length);
  EXPECT_EQ(driver().refused_count(), 1u);  // address 0 has no physical address
  // The setting belongs to the library and not to the fixture, so the test switches it back
  // itself.
  OxaDisableUserMapping();
  EXPECT_EQ(_OxaGetMapToUserSetting(), 0);
}

// With the layer closed, each call returns the answer it set up before trying to send: 0 for port
// reads and writes, 1 for map and unmap, a null pointer for an allocation.
TEST_F(Ioctl, ClosedDriverLeavesThePresetAnswers) {
  ASSERT_EQ(OxaExitOsLayer(), 0u);
  // Removes anything the closing itself logged, so the final check covers only the calls below.
  driver().ClearLog();
  EXPECT_EQ(OxaReadPort32(0xCFC), 0u);
  EXPECT_EQ(OxaWritePort8(0x80, 1), 0);
  // Starts out non-null so that the null found afterwards proves the call overwrote it. The 7 in
  // phys below serves the same purpose.
  void* va = g_ioctl_buffer;
  std::uint32_t length = 4096;
  EXPECT_EQ(OxaMapPhysicalMemory(&va, 0xF0000000, &length), 1u);
  EXPECT_EQ(va, nullptr);
  EXPECT_EQ(OxaUnmapPhysicalMemory(g_ioctl_buffer, 0xF0000000, 4096), 1u);
  std::uint64_t phys = 7;
  EXPECT_EQ(_OxaAllocateDmaMemory(4096, 4096, &phys, "t"), nullptr);
  EXPECT_EQ(phys, 0u);
  EXPECT_TRUE(driver().Log().empty());
}

// Null pointers are caught before a request is built. Calls with a status return 1, a mapped read
// yields 0, and a mapped write still returns 1 although nothing was written.
TEST_F(Ioctl, NullArgumentsSendNothing) {
  void* va = nullptr;
  std::uint32_t length = 4096;
  EXPECT_EQ(OxaMapPhysicalMemory(nullptr, 0xF0000000, &length), 1u);
  EXPECT_EQ(OxaMapPhysicalMemory(&va, 0xF0000000, nullptr), 1u);
  EXPECT_EQ(OxaUnmapPhysicalMemory(nullptr, 0, 0), 1u);
  EXPECT_EQ(OxaWriteMappedMemory16(nullptr, 1), 1);
  EXPECT_EQ(OxaReadMappedMemory32(nullptr), 0u);
  _OxaFreeDmaMemory(nullptr, "t", 1);
  EXPECT_EQ(_OxaDriverReadPciConfig32(&g_ioctl_location, 0, nullptr), 1u);
  EXPECT_EQ(_OxaDriverReadConfigHeader(&g_ioctl_location, 0, nullptr), 1u);
  std::uint32_t count = 1;
  EXPECT_EQ(_OxaDriverGetDeviceList(&count, nullptr), 1u);
  // Repeated with user mapping on, where an access is a direct load or store and a null pointer
  // that got through would be dereferenced.
  OxaEnableUserMapping();
  EXPECT_EQ(OxaWriteMappedMemory16(nullptr, 1), 1);
  EXPECT_EQ(OxaReadMappedMemory8(nullptr), 0);
  OxaDisableUserMapping();
  EXPECT_TRUE(driver().Log().empty());
}

// Runs the same register accesses twice, first as driver requests and then through a process
// mapping, and expects the same register model to answer both times.
TEST_F(Ioctl, MappingIsLoggedAndRegistersReachTheModelOnBothPaths) {
  StartLog(OXA_DEBUG_MAPPING);
  auto* model = dynamic_cast<sim::RegisterFileModel*>(machine().functions[0]->model.get());
  ASSERT_NE(model, nullptr);
  int hook_calls = 0;
  // Counts writes that reach register 0 of the model, which shows that a write arrived there and
  // was not merely logged or stored in plain memory.
  model->Find(0, 0x0)->on_write = [&](std::uint32_t, std::uint32_t) { ++hook_calls; };

  void* va = nullptr;
  std::uint32_t length = 4096;
  ASSERT_EQ(OxaMapPhysicalMemory(&va, 0xF0000000, &length), 0u);
  ASSERT_NE(va, nullptr);
  EXPECT_EQ(length, 4096u);
  // The log line shows only the low 32 bits of the address, hence the cast: a pointer
  // 0x7FF612340000 is printed as 12340000.
  char line[200];
  std::snprintf(line, sizeof line, "Mapped VirtualAddress = %08X, PhysAddr = F0000000, Req Len: 4096, Actual Len: 4096\n",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(va)));
  EXPECT_TRUE(Logged(line)) << LogText();

  auto* regs = static_cast<std::uint8_t*>(va);
  driver().ClearLog();
  EXPECT_EQ(OxaReadMappedMemory32(regs + 8), 0x80080783u);
  EXPECT_EQ(OxaWriteMappedMemory32(regs, 0x04000001), 1);
  EXPECT_EQ(hook_calls, 1);
  // On the driver route each access costs one request: 15 for the 32-bit read and 21 for the
  // 32-bit write.
  ASSERT_EQ(driver().Log().size(), 2u);
  EXPECT_EQ(driver().Log()[0].number, 15u);
  EXPECT_EQ(driver().Log()[1].number, 21u);
  std::uint32_t block[2] = {};
  OxaCopyFromMappedMemory(block, regs + 8, 8);
  EXPECT_EQ(block[0], 0x80080783u);
  // Unmapped before the switch is turned, because the switch also selects the unmap request; the
  // mapping is released by the route that made it.
  ASSERT_EQ(OxaUnmapPhysicalMemory(va, 0xF0000000, 4096), 0u);

  // The user path: mappings into the process, then plain loads and stores.
  OxaEnableUserMapping();
  ASSERT_EQ(OxaMapPhysicalMemory(&va, 0xF0000000, &length), 0u);
  regs = static_cast<std::uint8_t*>(va);
  driver().ClearLog();
  EXPECT_EQ(OxaReadMappedMemory32(regs + 8), 0x80080783u);
  EXPECT_EQ(OxaWriteMappedMemory32(regs, 0x04000001), 1);
  EXPECT_EQ(hook_calls, 2);
  // 0x04000001 was written; without bit 26 (0x04000000) the register reads back 1.
  EXPECT_EQ(OxaReadMappedMemory32(regs), 0x1u);  // the self-clearing bit is gone
  const std::uint32_t pattern = 0xA1B2C3D4;
  OxaCopyToMappedMemory(regs + 0x300, &pattern, 4);
  std::uint32_t back = 0;
  OxaCopyFromMappedMemory(&back, regs + 0x300, 4);
  EXPECT_EQ(back, pattern);
  OxaSetMappedMemory(regs + 0x400, 0x5A, 4);
  // Peek looks into the model directly, so this check does not depend on the library's own read.
  // Four fill bytes of 0x5A make the dword 0x5A5A5A5A.
  EXPECT_EQ(model->Peek(0, 0x400), 0x5A5A5A5Au);
  // An empty log after all these accesses shows that none of them went through the driver.
  EXPECT_TRUE(driver().Log().empty());
  EXPECT_TRUE(model->misuse().empty());
  ASSERT_EQ(OxaUnmapPhysicalMemory(va, 0xF0000000, 4096), 0u);
}

// Nothing in the machine answers at 0x12345000. The caller's pointer, non-null beforehand, must
// come back null so that a failed mapping cannot be used by mistake.
TEST_F(Ioctl, UnbackedMappingFails) {
  void* va = g_ioctl_buffer;
  std::uint32_t length = 4096;
  EXPECT_NE(OxaMapPhysicalMemory(&va, 0x12345000, &length), 0u);
  EXPECT_EQ(va, nullptr);
}

// Follows one dword through every view of the block. Index 5 lies 5 * 4 = 20 bytes in, so the
// machine must find it at phys + 20 and the address request must translate its pointer to the same
// place.
TEST_F(Ioctl, DmaMemoryIsSeenByTheMachineAtItsPhysicalAddress) {
  std::uint64_t phys = 0;
  auto* dma = static_cast<std::uint32_t*>(_OxaAllocateDmaMemory(8192, 4096, &phys, "t"));
  ASSERT_NE(dma, nullptr);
  EXPECT_NE(phys, 0u);
  dma[5] = 0x0BADF00D;
  std::uint64_t value = 0;
  ASSERT_TRUE(machine().ReadPhysical(phys + 20, 4, &value));
  EXPECT_EQ(value, 0x0BADF00Du);
  EXPECT_EQ(_OxaAddressRequest(reinterpret_cast<std::uintptr_t>(dma + 5)), phys + 20);
  // The driver path reaches DMA memory too.
  EXPECT_EQ(OxaReadMappedMemory32(dma + 5), 0x0BADF00Du);
  // Eight bytes cover dwords 0 and 1, so dma[1] is the last one filled.
  OxaSetMappedMemory(dma, 0xEE, 8);
  EXPECT_EQ(dma[1], 0xEEEEEEEEu);
  _OxaFreeDmaMemory(dma, "t", 1);
  // The machine keeps a list of live blocks; an empty list proves that the free reached it.
  EXPECT_TRUE(machine().DmaBlocks().empty());
  void* device_dma = _OxaAllocateDeviceDmaMemoryOs(nullptr, 4096, 4096, &phys);
  ASSERT_NE(device_dma, nullptr);
  EXPECT_EQ(machine().DmaBlocks().size(), 1u);
  _OxaFreeDeviceDmaMemoryOs(nullptr, device_dma);
  EXPECT_TRUE(machine().DmaBlocks().empty());
  EXPECT_EQ(OxaGetMaximumContiguousAllocationSize(), 131072u);
}

TEST_F(Ioctl, PortsAndConfigurationDwords) {
  // 0x80010000 in the address port has the enable bit 31 set and selects bus 1, device 0, function
  // 0, register 0. The data port at 0xCFC then shows that dword, and 0xCFE its upper half, 0x00FF.
  EXPECT_EQ(OxaWritePort32(0xCF8, 0x80010000), 1);
  EXPECT_EQ(OxaReadPort32(0xCFC), 0x00FF1F5Au);
  EXPECT_EQ(OxaReadPort16(0xCFE), 0x00FFu);
  std::uint32_t value = 0;
  const OXA_DEVICE_LOCATION present = Location(0x00000001);
  EXPECT_EQ(_OxaDriverReadPciConfig32(&present, 0, &value), 0u);
  EXPECT_EQ(value, 0x00FF1F5Au);
  const OXA_DEVICE_LOCATION absent = Location(0x00000002);
  // An absent function gives both an error status and a value of all ones, so a caller that looks
  // only at the value still sees that nothing is there.
  EXPECT_NE(_OxaDriverReadPciConfig32(&absent, 0, &value), 0u);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  // The index counts dwords, so byte offset 0x3C is index 15. The low byte of 0x0000010B lands at
  // 0x3C itself and reads back as 0x0B.
  EXPECT_EQ(_OxaDriverWritePciConfig32(&present, 0x3C / 4, 0x0000010B), 0u);
  EXPECT_EQ(machine().functions[0]->config.Read(0x3C, 1), 0x0Bu);
  std::uint32_t count = 4;
  OXA_DEVICE_LOCATION list[4] = {};
  EXPECT_EQ(_OxaDriverGetDeviceList(&count, list), 0u);
  EXPECT_EQ(list[0].LocationWord, 1u);
}

// PCI request 3: the answered header reaches the caller only with status 0.
TEST_F(Ioctl, ConfigurationHeaderIsCopiedOnlyOnSuccess) {
  // Four bytes longer than the 256-byte header, so that header[256] reveals a copy that runs too
  // far.
  std::uint8_t header[260];
  std::memset(header, 0xEE, sizeof header);
  const OXA_DEVICE_LOCATION present = Location(0x00000001);
  ASSERT_EQ(_OxaDriverReadConfigHeader(&present, 0, header), 0u);
  const auto& bytes = machine().functions[0]->config.bytes();
  EXPECT_TRUE(std::equal(header, header + 256, bytes.begin()));
  EXPECT_EQ(header[256], 0xEE);
  // Refilled because the successful read above left real data in it; the failed read must leave
  // this pattern alone.
  std::memset(header, 0xEE, sizeof header);
  const OXA_DEVICE_LOCATION absent = Location(0x00000002);
  EXPECT_NE(_OxaDriverReadConfigHeader(&absent, 0, header), 0u);
  EXPECT_EQ(header[0], 0xEE);
  EXPECT_EQ(header[255], 0xEE);
  EXPECT_EQ(_OxaDriverReadConfigHeader(&present, 0, nullptr), 1u);
}

// Walks a context through its life: create, bind to a location, use, free. The name query depends
// on the binding, and the free must leave the driver without contexts.
TEST_F(Ioctl, ContextsAndInUseMarks) {
  const std::uint64_t context = _OxaDriverCreateContext();
  EXPECT_NE(context, 0u);
  _OxaDriverBindContext(context, 1);
  char name[64];
  _OxaDriverGetOsDeviceName(context, name, sizeof name);
  EXPECT_STREQ(name, "\\Device\\generic0");
  const OXA_DEVICE_LOCATION l = Location(1);
  EXPECT_EQ(_OxaDriverIsInUse(&l), 0);
  // The second argument is the new state: 1 sets the mark and 0 clears it, and the query in
  // between sees each change.
  EXPECT_NE(_OxaDriverMarkInUse(&l, 1), 0);
  EXPECT_EQ(_OxaDriverIsInUse(&l), 1);
  EXPECT_NE(_OxaDriverMarkInUse(&l, 0), 0);
  EXPECT_EQ(_OxaDriverIsInUse(&l), 0);
  EXPECT_EQ(_OxaDriverSetUpInterrupts(context), 0u);
  EXPECT_EQ(_OxaDriverQueryInterrupt(context), 0);
  EXPECT_EQ(_OxaDriverTearDownInterrupts(context), 0u);
  _OxaDriverFreeContext(context);
  EXPECT_TRUE(driver().contexts().empty());
}

// The device name answer copied into buffers of every size: never a byte
// past the size given, always terminated.
TEST_F(Ioctl, OsDeviceNameStaysInsideTheCallersBuffer) {
  const std::uint64_t context = _OxaDriverCreateContext();
  _OxaDriverBindContext(context, machine().functions[0]->LocationWord());
  const std::string full = "\\Device\\" + machine().functions[0]->name;
  // The lengths in the cases below assume 16 characters, 8 of prefix and 8 of function name, so
  // another name must stop the test here.
  ASSERT_EQ(full.size(), 16u);
  struct Case {
    std::uint32_t size;
    std::size_t length;
  };
  // The text length is the smaller of size - 1 and 16. Size 16 loses the last character, size 17
  // is the exact fit, and size 1 holds only the terminator.
  for (const Case c : {Case{1, 0}, Case{2, 1}, Case{16, 15}, Case{17, 16}, Case{64, 16}}) {
    char name[80];
    std::memset(name, 'Z', sizeof name);
    _OxaDriverGetOsDeviceName(context, name, c.size);
    EXPECT_EQ(std::string(name), full.substr(0, c.length)) << c.size;
    // The buffer is larger than the largest size passed, so every case has bytes behind its limit
    // to check.
    for (std::size_t i = c.size; i < sizeof name; ++i) ASSERT_EQ(name[i], 'Z') << c.size << " " << i;
  }
  // No buffer or no room: nothing is written.
  char name[8];
  std::memset(name, 'Z', sizeof name);
  _OxaDriverGetOsDeviceName(context, name, 0);
  // Built with an explicit length because the untouched buffer holds no terminator.
  EXPECT_EQ(std::string(name, sizeof name), std::string(sizeof name, 'Z'));
  _OxaDriverGetOsDeviceName(context, nullptr, 64);
  _OxaDriverFreeContext(context);
}

TEST_F(Ioctl, UnterminatedNameAnswerIsCutAt263Characters) {
  // A name filling the whole 264-byte answer field leaves no terminator in it.
  machine().functions[0]->name = std::string(300, 'n');
  const std::uint64_t context = _OxaDriverCreateContext();
  _OxaDriverBindContext(context, machine().functions[0]->LocationWord());
  char name[300];
  std::memset(name, 'Z', sizeof name);
  _OxaDriverGetOsDeviceName(context, name, sizeof name);
  // The prefix takes 8 of the 263 characters, which leaves 255 of the name. The terminator goes to
  // index 263, so the bytes from 264 on must be untouched.
  EXPECT_EQ(std::string(name), "\\Device\\" + std::string(263 - 8, 'n'));
  for (std::size_t i = 264; i < sizeof name; ++i) ASSERT_EQ(name[i], 'Z') << i;
  _OxaDriverFreeContext(context);
}

}  // namespace
