// Serial test patterns of the system-on-chip ports: the retimer search and
// its pattern writes (a 10G MendoEM_x port with its retimer at 0xBE, a 40G
// Roskim port with one at 0xB0, ports without), and the sideband patterns of
// MendoEM_x, MendoEM_a (functions 0-3) and Roskim ports, for every mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/ieee.h"
#include "diagnostics/src/ieee_sideband.h"
#include "diagnostics/src/voskapi.h"
#include "host/files.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/driver.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace ieee_sideband_patterns_test {

// Checks serial test patterns by writing known values into registers of simulated ports, running
// one setup, load or stop routine, and reading the registers back. One simulated machine serves
// the whole suite: the suite set-up builds it, initializes the adapters and files their nodes by
// bus and function, and the tests look them up there. Register contents carry over from test to
// test, so a test seeds what it is going to compare. A table runner compares the sideband
// registers with a set computed from port kind, mode and link mode.
constexpr int kBusMendoemX = 0x74;
constexpr int kBusMendoemXRetimer = 0x7A;
constexpr int kBusMendoemA = 0x75;
constexpr int kBusRoskimRetimer = 0x30;
constexpr int kBusRoskim = 0x31;
// Roskim ports of a stop id (their IEEE stop ends a retimer pattern itself).
constexpr int kBusRoskimStopRetimer = 0x32;
constexpr int kBusRoskimStop = 0x33;
constexpr OXA_STATUS kNotImplemented = 0xC86A0003;

nlohmann::json Varn(const std::string& name, int bus, int function, const char* device_id,
                    const nlohmann::json& extra) {
  nlohmann::json model = {{"kind", "varn"}, {"device_id", device_id},
                          {"image", {{"layout", "full"}, {"mac", "02 1f 5a 10 74 00"}}}};
  model.update(extra);
  nlohmann::json f = {{"name", name},       {"bus", bus},          {"device", 0},
                      {"function", function}, {"vendor_id", "0x1F5A"}, {"device_id", device_id},
                      {"class_code", "0x020000"}, {"model", model}};
  if (function == 0) f["nvm"] = {{"file", name + ".nvm"}, {"size", 65536}};
  return f;
}

nlohmann::json Roskim(const std::string& name, int bus, const char* device_id, const nlohmann::json& extra) {
  nlohmann::json model = {{"kind", "fjelk"}, {"device_id", device_id}, {"mac", "02 1f 5a 40 00 18"}};
  model.update(extra);
  return {{"name", name},
          {"bus", bus},
          {"device", 0},
          {"function", 0},
          {"vendor_id", "0x1F5A"},
          {"device_id", device_id},
          {"class_code", "0x020000"},
          {"bars", nlohmann::json::array({{{"index", 0}, {"kind", "memory64"}, {"size", "0x1000000"}},
                                          {{"index", 3}, {"kind", "memory64"}, {"size", "0x8000"}}})},
          {"nvm", {{"file", name + ".nvm"}, {"size", 4194304}}},
          {"model", model}};
}

class IeeeSidebandPatterns : public testing::Test {
 public:
  // The simulated machine comes first, so that the OS layer and the adapter scan after it find its
  // ports. If either assertion fails, nodes_ stays empty and Node returns null.
  static void SetUpTestSuite() {
    _OxaResetDebugState();
    unsetenv("TORQ_DEBUG_LOG");
    nlohmann::json d = sim::DefaultDescription();
    nlohmann::json functions = nlohmann::json::array();
    functions.push_back(Varn("mendoemx0", kBusMendoemX, 0, "0x5C75", nlohmann::json::object()));
    functions.push_back(Varn("mendoemxr", kBusMendoemXRetimer, 0, "0x5C75", {{"retimer", nlohmann::json::object()}}));
    for (int fn : {0, 1, 2, 3, 5})
      functions.push_back(Varn("mendoema" + std::to_string(fn), kBusMendoemA, fn, "0x5C8A", nlohmann::json::object()));
    // The Roskim retimer on port 0's lines at 0xB0, nothing at 0xBE.
    functions.push_back(Roskim("roskimr", kBusRoskimRetimer, "0x4A82",
                               {{"i2c_lines", nlohmann::json::array({{{"port", 0},
                                                                       {"device", "0xB0"},
                                                                       {"registers", {{"0x0000", "0x03E5"}}}}})}}));
    functions.push_back(Roskim("roskim", kBusRoskim, "0x4A80", nlohmann::json::object()));
    functions.push_back(Roskim("roskimsr", kBusRoskimStopRetimer, "0x4A88",
                               {{"i2c_lines", nlohmann::json::array({{{"port", 0},
                                                                       {"device", "0xBE"},
                                                                       {"registers", {{"0x0000", "0x03E5"}}}}})}}));
    functions.push_back(Roskim("roskims", kBusRoskimStop, "0x4A88", nlohmann::json::object()));
    d["pci"]["functions"] = functions;
    machine_ = new sim::TempMachine(d);
    ASSERT_EQ(OxaInitializeOsLayer(nullptr), OXA_SUCCESS);
    ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
    for (std::uint32_t k = 0;; ++k) {
      VOSK_ADAPTER_NODE* node = VoskGetAdapterFromList(list_, k);
      if (node == nullptr) break;
      // An adapter that fails to initialize is left out of the map: a test asking for it gets null
      // and stops at its assertion, and the teardown does not release it.
      if (VoskInitializeAdapter(VOSK_INIT_FLAG_TXRX, node) != OXA_SUCCESS) continue;
      // The location word holds the bus in its low eight bits and the function in bits 13 to 15.
      // The key puts the bus above the function: bus 0x75 function 3 gives 0x7503.
      const std::uint32_t word = VoskGetAdapterLocation(node)->LocationWord;
      nodes_[static_cast<int>(word & 0xFF) << 8 | static_cast<int>((word >> 13) & 7)] = node;
      // The 40G boards' combined lines are port 0's (the outside-PHY
      // detection would choose them; here the test does).
      if (OxaGetAdapterModuleNumber(node->AdapterHandle) == 5)
        OxaGetAdapterStructure(node->AdapterHandle)->I2cBitBangPort = 0;
    }
  }
  // Undoes the set-up in reverse: nodes are released while the list still exists, the list goes
  // before the OS layer, and the machine is deleted last.
  static void TearDownTestSuite() {
    for (auto& [key, node] : nodes_) (void)VoskReleaseAdapter(node);
    nodes_.clear();
    VoskFreeAdapterList(&list_);
    (void)OxaExitOsLayer();
    if (_OxaIsDriverHandleValid()) (void)host::CloseHandle(_OxaGetDriverHandle());
    _OxaSetDriverHandle(host::kInvalidHandle);
    _OxaResetDebugState();
    delete machine_;
    machine_ = nullptr;
  }

  // Builds the same key as the set-up: bus 0x74 without a function looks up 0x7400. A port that is
  // missing or failed to initialize gives null, which callers assert on before using the node.
  static VOSK_ADAPTER_NODE* Node(int bus, int function = 0) {
    const auto it = nodes_.find(bus << 8 | function);
    return it == nodes_.end() ? nullptr : it->second;
  }

  // Expects rather than asserts, because a fatal gtest assertion cannot stand in a function that
  // returns a value. The caller's comparison therefore still runs after a failed read.
  static std::uint32_t Sb(VOSK_ADAPTER_NODE* node, std::uint32_t reg, std::uint32_t target) {
    std::uint32_t value = 0;
    EXPECT_EQ(OxaReadSbGemdrakRegister(node->AdapterHandle, reg, target, &value), OXA_SUCCESS);
    return value;
  }
  static void SetSb(VOSK_ADAPTER_NODE* node, std::uint32_t reg, std::uint32_t target, std::uint32_t value) {
    EXPECT_EQ(OxaWriteSbGemdrakRegister(node->AdapterHandle, reg, target, value), OXA_SUCCESS);
  }
  static std::uint16_t Retimer(VOSK_ADAPTER_NODE* node, std::uint16_t reg, std::uint8_t address) {
    std::uint16_t value = 0;
    EXPECT_EQ(OxaReadI2CCombined(node->AdapterHandle, reg, &value, address), OXA_SUCCESS);
    return value;
  }
  static void SetRetimer(VOSK_ADAPTER_NODE* node, std::uint16_t reg, std::uint16_t value, std::uint8_t address) {
    EXPECT_EQ(OxaWriteI2CCombined(node->AdapterHandle, reg, value, address), OXA_SUCCESS);
  }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline std::map<int, VOSK_ADAPTER_NODE*> nodes_;
};

// 0x55 is none of the retimer addresses, so finding it unchanged shows that a failed search does
// not write its output. The marks run with both values because a search that simply cleared them
// would pass with 0.
TEST_F(IeeeSidebandPatterns, RetimerSearchFindsTheAnsweringAddressAndLeavesTheOwnershipMarks) {
  struct Case {
    int bus;
    OXA_STATUS status;
    std::uint8_t address;
  };
  const Case cases[] = {
      {kBusMendoemXRetimer, OXA_SUCCESS, 0xBE},
      {kBusRoskimRetimer, OXA_SUCCESS, 0xB0},
      {kBusMendoemX, kNotImplemented, 0x55},
      {kBusRoskim, kNotImplemented, 0x55},
  };
  for (const Case& c : cases) {
    for (const std::uint8_t marks : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "bus 0x" << std::hex << c.bus << " marks " << int{marks});
      VOSK_ADAPTER_NODE* node = Node(c.bus);
      ASSERT_NE(node, nullptr);
      OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(node->AdapterHandle);
      record->PhyFlashInfo.Owned = marks;
      record->PhyInterfaceOwned = marks;
      std::uint8_t address = 0x55;
      EXPECT_EQ(_IeeeFindInPhiRetimer(node, &address), c.status);
      EXPECT_EQ(address, c.address);
      EXPECT_EQ(record->PhyFlashInfo.Owned, marks);
      EXPECT_EQ(record->PhyInterfaceOwned, marks);
      record->PhyFlashInfo.Owned = 0;
      record->PhyInterfaceOwned = 0;
    }
  }
}

// This port does have a retimer at 0xB0 and the search succeeds on it when given an address, so
// the status here comes from the null pointer alone.
TEST_F(IeeeSidebandPatterns, RetimerSearchWithoutAnAddressToFillFindsNothing) {
  VOSK_ADAPTER_NODE* node = Node(kBusRoskimRetimer);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(_IeeeFindInPhiRetimer(node, nullptr), kNotImplemented);
}

// The retimer's registers after each mode's writes; other modes write nothing.
TEST_F(IeeeSidebandPatterns, RetimerPatternWritesPerMode) {
  struct Port {
    int bus;
    std::uint8_t address;
  };
  const std::uint16_t kTouched[] = {0x12B4, 0x1298, 0x1892, 0x188E, 0x1896, 0x1898,
                                    0x1899, 0x189A, 0x189B, 0x189C};
  for (const Port port : {Port{kBusMendoemXRetimer, 0xBE}, Port{kBusRoskimRetimer, 0xB0}}) {
    VOSK_ADAPTER_NODE* node = Node(port.bus);
    ASSERT_NE(node, nullptr);
    for (IEEE_TEST_MODE mode = 0; mode <= IEEE_TEST_MODE_LAST; ++mode) {
      SCOPED_TRACE(testing::Message() << "bus 0x" << std::hex << port.bus << std::dec << " mode " << mode);
      const bool writes = mode == 57 || mode == 70 || mode == 59 || mode == 62;
      // A mode without writes is seen on the first register of the head and
      // the pattern register (the bit-banged bus is slow to read).
      const std::vector<std::uint16_t> seen =
          writes ? std::vector<std::uint16_t>(std::begin(kTouched), std::end(kTouched))
                 : std::vector<std::uint16_t>{0x12B4, 0x1896};
      // Reseeded for each mode, so a value written by the mode before cannot pass as this mode's
      // write.
      for (std::uint16_t reg : seen) SetRetimer(node, reg, 0xBEEF, port.address);
      IEEE_TEST_PARAMETERS parameters{};
      // The address is filled in by hand because the routine is called directly, without the
      // search that the driver's setup runs first.
      parameters.RetimerAddress = port.address;
      EXPECT_EQ(_IeeeInPhiSetupTest(node, mode, &parameters), OXA_SUCCESS);
      std::map<std::uint16_t, std::uint16_t> want;
      // Starts from nothing written; the blocks below then overwrite what the mode touches. For
      // mode 59 five registers change, and 0x1898 to 0x189C must still read 0xBEEF.
      for (std::uint16_t reg : kTouched) want[reg] = 0xBEEF;
      if (mode == 57 || mode == 70 || mode == 59 || mode == 62) {
        want[0x12B4] = 0x0259;
        want[0x1298] = 0x0B04;
        want[0x1892] = 0x0022;
        want[0x188E] = 0x0019;
      }
      if (mode == 57 || mode == 70) {
        want[0x1896] = 0x2002;
        want[0x1898] = 0xFF00;
        want[0x1899] = 0xFF00;
        want[0x189A] = 0;
        want[0x189B] = 0;
        want[0x189C] = 1;
      }
      if (mode == 59) want[0x1896] = 0x2041;
      if (mode == 62) want[0x1896] = 0x2001;
      for (std::uint16_t reg : seen)
        EXPECT_EQ(Retimer(node, reg, port.address), want[reg]) << "register 0x" << std::hex << reg;
    }
  }
}

// The sideband registers of one set: B + these.
constexpr std::uint32_t kControl = 0xE50;
// Eleven pattern words lie four bytes apart from here, 0xEA8 to 0xED0 within the set; in the set
// at 0x4000 the first is 0x4EA8.
constexpr std::uint32_t kWord0 = 0xEA8;
constexpr std::uint32_t kChecker = 0xE08;
constexpr std::uint32_t kCheckerMode = 0xE3C;
constexpr std::uint32_t kLane = 0x20C;
constexpr std::uint32_t kLaneFlags = 0x224;
constexpr std::uint32_t kTx = 0x264;
constexpr std::uint32_t kTxPattern = 0x294;
// The registers compared after a setup. They must match the keys of kStart: a register listed here
// but missing there would not be seeded, and its lookup with at() would throw.
constexpr std::uint32_t kRegisters[] = {kControl, kChecker, kCheckerMode, kLane, kLaneFlags, kTx, kTxPattern,
                                        kWord0, kWord0 + 4, kWord0 + 16, kWord0 + 20, kWord0 + 40, kWord0 + 44};
// Control and checker registers start as all ones so that cleared bits show; the lane flags and
// transmit registers start at zero so that set bits show. The words start nonzero so that clearing
// them is visible.
const std::map<std::uint32_t, std::uint32_t> kStart = {
    {kControl, 0xFFFFFFFF}, {kChecker, 0xFFFFFFFF}, {kCheckerMode, 0xFFFFFFFF}, {kLane, 0x11111111},
    {kLaneFlags, 0},        {kTx, 0},               {kTxPattern, 0},           {kWord0, 0x12345678},
    {kWord0 + 4, 0x12345678}, {kWord0 + 16, 0x12345678}, {kWord0 + 20, 0x12345678}, {kWord0 + 40, 0x12345678},
    {kWord0 + 44, 0x12345678}};  // the register after the eleventh word is not one

enum class Kind { kCindrel, kWelvance };

// The set after the setup of a mode, from kStart.
std::map<std::uint32_t, std::uint32_t> Expected(Kind kind, IEEE_TEST_MODE mode, std::uint32_t link_mode) {
  // The steps build on each other: lane registers first, then the changes shared by all modes,
  // then the mode's own values over them, and the kCindrel flag last. A mode without a branch,
  // such as 70, ends with the shared changes.
  std::map<std::uint32_t, std::uint32_t> r = kStart;
  if (kind == Kind::kWelvance) {
    r[kLane] = 0x40048400;
    r[kLaneFlags] = 1u << 22;
  } else if (link_mode == 17) {
    r[kLane] = 0x40000400;  // 0xC0000400 written: the restart bit 31 clears itself
    r[kLaneFlags] = 1u << 22;
  }
  // From all ones, the low seven bits are cleared here, bit 24 in the checker, and bits 2, 4 and 8
  // in control, which turns 0xFFFFFFFF into 0xFFFFFEEB.
  r[kCheckerMode] = 0xFFFFFF80;
  r[kChecker] = 0xFEFFFFFF;
  r[kControl] = 0xFFFFFEEB;
  // The start values hold six word offsets, and count() keeps the loop to those. Word 10 at offset
  // 40 is cleared; offset 44 would be word 11, lies past the loop and keeps 0x12345678.
  for (std::uint32_t k = 0; k < 11; ++k)
    if (r.count(kWord0 + 4 * k) != 0) r[kWord0 + 4 * k] = 0;
  if (mode == 55) {
    r[kControl] = 0xFFFFFFEB;
    // From the highest bit down the words run five zeros, five ones: word 0 ends in two zeros and
    // word 1 goes on with three. Words 0 to 4 make 160 bits, 16 whole periods, and word 5 at
    // offset 20 stays zero. Words 2 and 3 are not compared.
    r[kWord0] = 0x07C1F07C;
    r[kWord0 + 4] = 0x1F07C1F0;
    r[kWord0 + 16] = 0xC1F07C1F;
  } else if (mode == 56) {
    r[kControl] = 0xFFFFFFEB;
    r[kWord0] = 0xAAAAAAAA;
  } else if (mode == 57) {
    // On kCindrel the checker is replaced as a whole; on kWelvance bit 24 is set and the other
    // ones remain.
    r[kChecker] = kind == Kind::kCindrel ? 0x01000000 : 0xFFFFFFFF;
    r[kCheckerMode] = 8;
  } else if (mode == 59 || mode == 60 || mode == 62) {
    // The low three control bits take this number, bits 3 to 7 are ones and bit 8 is clear: mode
    // 62 gives 0xFFFFFEF8 | 3 = 0xFFFFFEFB.
    const std::uint32_t s = mode == 59 ? 0 : mode == 60 ? 1 : 3;
    r[kControl] = 0xFFFFFEF8 | s;
    if (kind == Kind::kCindrel) {
      r[kTx] = 0x100;
      r[kTxPattern] = 0x00120100;
    }
  }
  // Bit 21 is or'ed in last because the link mode branch assigns the flags: link mode 17 ends with
  // 0x00600000, the others with 0x00200000.
  if (kind == Kind::kCindrel) r[kLaneFlags] |= 1u << 21;
  return r;
}

// One row of the table: the port, the routine to run on it and where its registers must land, at
// base plus offset on the target. The base is 0x4000 or 0x8000; the runner takes the other one as
// the set that must not change.
struct SbPort {
  int bus;
  int function;
  Kind kind;
  std::uint32_t base;
  std::uint32_t target;
  // The port's sideband path keeps targets apart (MendoEM_a's firmware
  // command carries no target).
  bool targets_apart;
};

// Every mode 0-73, or (all_modes false) the pattern modes and two without.
void RunSidebandTable(const SbPort& port, std::uint32_t link_mode, bool all_modes = true) {
  VOSK_ADAPTER_NODE* node = IeeeSidebandPatterns::Node(port.bus, port.function);
  ASSERT_NE(node, nullptr);
  // The other set and target of the port stay as they were.
  const std::uint32_t other_base = port.base == 0x4000 ? 0x8000 : 0x4000;
  const std::uint32_t other_target = port.target == 0 ? 1 : 0;
  std::vector<IEEE_TEST_MODE> modes = {0, 54, 55, 56, 57, 58, 59, 60, 61, 62};
  if (all_modes) {
    modes.clear();
    for (IEEE_TEST_MODE mode = 0; mode <= IEEE_TEST_MODE_LAST; ++mode) modes.push_back(mode);
  }
  for (const IEEE_TEST_MODE mode : modes) {
    SCOPED_TRACE(testing::Message() << "bus 0x" << std::hex << port.bus << std::dec << " function " << port.function
                                    << " mode " << mode << " link mode " << link_mode);
    // Seeds before each mode: the port's own set gets the start values, the other set 0x5A5A5A5A
    // to expose a stray write. Where the path does not keep targets apart, the write to the other
    // target is skipped, since it would land on the registers just seeded.
    for (const auto& [reg, value] : kStart) {
      IeeeSidebandPatterns::SetSb(node, port.base + reg, port.target, value);
      IeeeSidebandPatterns::SetSb(node, other_base + reg, port.target, 0x5A5A5A5A);
      if (port.targets_apart) IeeeSidebandPatterns::SetSb(node, port.base + reg, other_target, 0x5A5A5A5A);
    }
    IEEE_TEST_PARAMETERS parameters{};
    parameters.LinkModeCode = link_mode;
    const OXA_STATUS status = port.kind == Kind::kCindrel ? _IeeeCindrelDravitSetupTest(node, mode, &parameters)
                                                          : _IeeeWelvanceDravit73SetupTest(node, mode, &parameters);
    EXPECT_EQ(status, OXA_SUCCESS);
    const std::map<std::uint32_t, std::uint32_t> want = Expected(port.kind, mode, link_mode);
    for (std::uint32_t reg : kRegisters) {
      EXPECT_EQ(IeeeSidebandPatterns::Sb(node, port.base + reg, port.target), want.at(reg))
          << "register 0x" << std::hex << port.base + reg;
      EXPECT_EQ(IeeeSidebandPatterns::Sb(node, other_base + reg, port.target), 0x5A5A5A5Au)
          << "other set 0x" << std::hex << other_base + reg;
      if (port.targets_apart)
        EXPECT_EQ(IeeeSidebandPatterns::Sb(node, port.base + reg, other_target), 0x5A5A5A5Au)
            << "other target 0x" << std::hex << port.base + reg;
    }
  }
}

TEST_F(IeeeSidebandPatterns, MendoemXSidebandPatternPerMode) {
  RunSidebandTable({kBusMendoemX, 0, Kind::kCindrel, 0x4000, 0, true}, 0);
  RunSidebandTable({kBusMendoemX, 0, Kind::kCindrel, 0x4000, 0, true}, 17);
}

// Functions 1 and 3 use the set at 0x8000, functions 2 and 3 target 1. Function 0 runs all modes,
// the others the short list.
TEST_F(IeeeSidebandPatterns, MendoemASidebandPatternPerModeAndFunction) {
  RunSidebandTable({kBusMendoemA, 0, Kind::kWelvance, 0x4000, 0, false}, 0);
  RunSidebandTable({kBusMendoemA, 1, Kind::kWelvance, 0x8000, 0, false}, 0, false);
  RunSidebandTable({kBusMendoemA, 2, Kind::kWelvance, 0x4000, 1, false}, 0, false);
  RunSidebandTable({kBusMendoemA, 3, Kind::kWelvance, 0x8000, 1, false}, 0, false);
  // Function 5 is none of 1-3: the low set (all three function bits count).
  RunSidebandTable({kBusMendoemA, 5, Kind::kWelvance, 0x4000, 0, false}, 0, false);
}

// The set expected of kWelvance does not depend on the link mode, so 17 must give the same as 0.
// The second port has a retimer, but the sideband routine is called directly and no search is
// involved.
TEST_F(IeeeSidebandPatterns, RoskimSidebandPatternPerMode) {
  RunSidebandTable({kBusRoskim, 0, Kind::kWelvance, 0x4000, 0, true}, 0);
  RunSidebandTable({kBusRoskimRetimer, 0, Kind::kWelvance, 0x4000, 0, true}, 17);
}

TEST_F(IeeeSidebandPatterns, TargetTwoStopAndPatternLoads) {
  VOSK_ADAPTER_NODE* node = Node(kBusMendoemX);
  ASSERT_NE(node, nullptr);
  for (std::uint32_t reg : {0x6Cu, 0x100u, 0x104u, 0x10Cu, 0x110u, 0x114u}) SetSb(node, reg, 2, 0xFFFFFFFF);
  EXPECT_EQ(_IeeeCindrelStopTest(node), OXA_SUCCESS);
  for (std::uint32_t reg : {0x6Cu, 0x100u, 0x104u, 0x10Cu}) EXPECT_EQ(Sb(node, reg, 2), 0u) << std::hex << reg;
  EXPECT_EQ(Sb(node, 0x110, 2), 0xFFFFFFFFu);

  struct Load {
    IEEE_TEST_MODE mode;
    std::uint32_t r100, r104, r10c, r110, r114;
  };
  const std::uint32_t kKept = 0x77777777;
  // Mode 55 loads 0x3E0F83E0, three groups of five ones and five zeros in 30 bits, and 0x3E0, one
  // more group in 10 bits; mode 56 has alternating bits in the same widths. Mode 58 leaves these
  // five registers alone, yet 0x6C still becomes 1.
  const Load loads[] = {
      {53, 0xBF000000, 0x8F000800, 0xF00003FF, kKept, kKept},
      {54, 0xAF000000, 0x8F000800, 0xF00003FF, kKept, kKept},
      {55, 0x8F000000, 0x8F000800, 0xF00003FF, 0x3E0F83E0, 0x3E0},
      {56, 0x8F000000, 0x8F000800, 0xF00003FF, 0x2AAAAAAA, 0x2AA},
      {60, 0x8F000000, 0x8F000800, 0xF003F0AA, kKept, kKept},
      {58, kKept, kKept, kKept, kKept, kKept},
  };
  for (const Load& l : loads) {
    SCOPED_TRACE(l.mode);
    for (std::uint32_t reg : {0x6Cu, 0x100u, 0x104u, 0x10Cu, 0x110u, 0x114u}) SetSb(node, reg, 2, kKept);
    EXPECT_EQ(_IeeeCindrelLoadSidebandPattern(node, l.mode), OXA_SUCCESS);
    EXPECT_EQ(Sb(node, 0x6C, 2), 1u);
    EXPECT_EQ(Sb(node, 0x100, 2), l.r100);
    EXPECT_EQ(Sb(node, 0x104, 2), l.r104);
    EXPECT_EQ(Sb(node, 0x10C, 2), l.r10c);
    EXPECT_EQ(Sb(node, 0x110, 2), l.r110);
    EXPECT_EQ(Sb(node, 0x114, 2), l.r114);
  }
}

// The driver's setup picks the retimer where one answers, else the port's
// sideband routine.
TEST_F(IeeeSidebandPatterns, SetupChoosesTheRetimerOrTheSidebandRoutine) {
  VOSK_ADAPTER_NODE* roskim = Node(kBusRoskimRetimer);
  VOSK_ADAPTER_NODE* mendoem_x = Node(kBusMendoemX);
  VOSK_ADAPTER_NODE* mendoem_a = Node(kBusMendoemA);
  ASSERT_NE(roskim, nullptr);
  ASSERT_NE(mendoem_x, nullptr);
  ASSERT_NE(mendoem_a, nullptr);
  // Cleared so that the 0x2041 read later must come from this setup; the sideband word gets a
  // value that the sideband routine would have cleared or overwritten.
  SetRetimer(roskim, 0x1896, 0, 0xB0);
  SetSb(roskim, 0x4EA8, 0, 0x12345678);
  IEEE_TEST_PARAMETERS parameters{};
  EXPECT_EQ(IeeeSetupTest(roskim, 59, &parameters), OXA_SUCCESS);
  EXPECT_EQ(parameters.RetimerAddress, 0xB0);
  EXPECT_EQ(Retimer(roskim, 0x1896, 0xB0), 0x2041u);
  EXPECT_EQ(Sb(roskim, 0x4EA8, 0), 0x12345678u);  // no sideband pattern

  for (VOSK_ADAPTER_NODE* node : {mendoem_x, mendoem_a}) {
    SetSb(node, 0x4EA8, 0, 0x12345678);
    // 0x420C is the lane register of the set at 0x4000. Starting from zero, it tells the two ports
    // apart afterwards.
    SetSb(node, 0x420C, 0, 0);
    IEEE_TEST_PARAMETERS p{};
    EXPECT_EQ(IeeeSetupTest(node, 56, &p), OXA_SUCCESS);
    EXPECT_EQ(Sb(node, 0x4EA8, 0), 0xAAAAAAAAu);
  }
  // Only the MendoEM_a routine writes the lane control without a link mode.
  EXPECT_EQ(Sb(mendoem_x, 0x420C, 0), 0u);
  EXPECT_EQ(Sb(mendoem_a, 0x420C, 0), 0x40048400u);
}

// On a Roskim stop id the stop ends the retimer pattern through the retimer
// found by the search; without a retimer it fails and runs no stop.
TEST_F(IeeeSidebandPatterns, RoskimStopIdEndsTheRetimerPatternOrFails) {
  VOSK_ADAPTER_NODE* with = Node(kBusRoskimStopRetimer);
  VOSK_ADAPTER_NODE* without = Node(kBusRoskimStop);
  ASSERT_NE(with, nullptr);
  ASSERT_NE(without, nullptr);
  SetRetimer(with, 0x000D, 0, 0xBE);
  EXPECT_EQ(IeeeStopTest(with), OXA_SUCCESS);
  EXPECT_EQ(Retimer(with, 0x000D, 0xBE), 0xDEADu);
  // The stop runs the search too, so the ownership marks must be back at zero when it returns.
  EXPECT_EQ(OxaGetAdapterStructure(with->AdapterHandle)->PhyFlashInfo.Owned, 0);
  EXPECT_EQ(OxaGetAdapterStructure(with->AdapterHandle)->PhyInterfaceOwned, 0);
  EXPECT_EQ(IeeeStopTest(without), kNotImplemented);
}

}  // namespace ieee_sideband_patterns_test
