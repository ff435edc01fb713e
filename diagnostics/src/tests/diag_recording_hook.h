// A module hook for tests that fills every slot of the test-function table
// with a recorder of the slot's own type: each call is logged with the slot
// position and its arguments (as 64-bit words, pointers by address), and
// answers the status set for that slot (0 unless a test sets another). The
// hook is put first through the library's test seam; a small machine with
// one 1G adapter is opened once per suite with it.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskapi_slots.h"
#include "host/files.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/driver.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace diag_recording {

struct Call {
  std::uint32_t slot;
  std::vector<std::uint64_t> arguments;   // after the node
  VOSK_TEST_STATE test_state;             // the node's TestState during the call
};

inline std::vector<Call>& Calls() {
  static std::vector<Call> calls;
  return calls;
}
inline std::array<OXA_STATUS, VOSK_TEST_FUNCTION_COUNT>& Answers() {
  static std::array<OXA_STATUS, VOSK_TEST_FUNCTION_COUNT> answers{};
  return answers;
}
// Runs inside every recorded call when set (e.g. to read state or set outputs).
inline void (*&DuringCall())(VOSK_ADAPTER_NODE*, std::uint32_t slot) {
  static void (*during)(VOSK_ADAPTER_NODE*, std::uint32_t) = nullptr;
  return during;
}

template <typename T>
std::uint64_t Word(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<std::uint64_t>(value);
  } else {
    return static_cast<std::uint64_t>(value);
  }
}

template <VOSK_TEST_SLOT S, typename F>
struct Recorder;
template <VOSK_TEST_SLOT S, typename R, typename... A>
struct Recorder<S, R (*)(VOSK_ADAPTER_NODE*, A...)> {
  static R Call(VOSK_ADAPTER_NODE* node, A... arguments) {
    Calls().push_back({S, {Word(arguments)...}, node->TestState});
    if (DuringCall() != nullptr) DuringCall()(node, S);
    return static_cast<R>(Answers()[S]);
  }
};

template <std::size_t... I>
void FillAll(VOSK_ADAPTER_NODE* node, std::index_sequence<I...>) {
  (VoskSetSlot<static_cast<VOSK_TEST_SLOT>(I)>(
       node, &Recorder<static_cast<VOSK_TEST_SLOT>(I),
                       VoskSlotType<static_cast<VOSK_TEST_SLOT>(I)>>::Call),
   ...);
}

// The hook: takes every node.
inline OXA_STATUS Hook(OXA_DEVICE_LOCATION*, VOSK_ADAPTER_NODE* node) {
  FillAll(node, std::make_index_sequence<VOSK_TEST_FUNCTION_COUNT>{});
  return OXA_SUCCESS;
}

inline void Refill(VOSK_ADAPTER_NODE* node) { (void)Hook(nullptr, node); }

inline void Reset() {
  Calls().clear();
  Answers().fill(OXA_SUCCESS);
  DuringCall() = nullptr;
}

// The calls of one slot.
inline std::vector<Call> CallsOf(std::uint32_t slot) {
  std::vector<Call> of;
  for (const Call& c : Calls()) {
    if (c.slot == slot) of.push_back(c);
  }
  return of;
}

// The machine: the generic function and one 1G adapter with an SPI EEPROM
// and no flash, and one whose flash holds the Shadow RAM.
inline nlohmann::json SmallMachine() {
  nlohmann::json d = sim::DefaultDescription();
  d["pci"]["functions"].push_back(nlohmann::json::parse(R"({
    "name": "hosmi0",
    "bus": 118, "device": 0, "function": 0,
    "vendor_id": "0x1F5A", "device_id": "0x1A80",
    "class_code": "0x020000",
    "nvm": {"file": "hosmi0.nvm", "size": 8192},
    "model": {"kind": "tolva", "device_id": "0x1A80",
              "nvm": {"words": 4096, "spi_address_bits": 16, "mac": "02:1f:5a:10:76:00"}}
  })"));
  d["pci"]["functions"].push_back(nlohmann::json::parse(R"({
    "name": "pembrix0",
    "bus": 119, "device": 0, "function": 0,
    "vendor_id": "0x1F5A", "device_id": "0x1AB0",
    "class_code": "0x020000",
    "nvm": {"file": "pembrix0.nvm", "size": 2097152},
    "model": {"kind": "tolva", "device_id": "0x1AB0", "fwsm": "0x8000",
              "nvm": {"mac": "02:1f:5a:10:77:00"},
              "shadow_ram": {"flash_size": 2097152, "secured": true}}
  })"));
  return d;
}

}  // namespace diag_recording

// Two 1G nodes opened once per suite with the recording hook put first:
// node_ (no flash) and flash_node_. The hook is removed again at the end.
class RecordedNodeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    _OxaResetDebugState();
    unsetenv("TORQ_DEBUG_LOG");
    machine_ = new sim::TempMachine(diag_recording::SmallMachine());
    ASSERT_EQ(OxaInitializeOsLayer(nullptr), OXA_SUCCESS);
    ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
    previous_hook_ = _VoskSetTestModuleHook(&diag_recording::Hook);
    for (std::uint32_t i = 0; i < VoskGetAdapterCount(list_); ++i) {
      VOSK_ADAPTER_NODE* n = VoskGetAdapterFromList(list_, static_cast<std::int32_t>(i));
      const std::uint16_t device = VoskGetAdapterDeviceInfo(n)->DeviceInfo.DeviceId;
      if (device == 0x1A80) node_ = n;
      if (device == 0x1AB0) flash_node_ = n;
    }
    ASSERT_NE(node_, nullptr);
    ASSERT_NE(flash_node_, nullptr);
    ASSERT_EQ(VoskInitializeAdapter(0, node_), OXA_SUCCESS);
    ASSERT_EQ(VoskInitializeAdapter(0, flash_node_), OXA_SUCCESS);
  }

  static void TearDownTestSuite() {
    (void)_VoskSetTestModuleHook(previous_hook_);
    VoskFreeAdapterList(&list_);
    node_ = nullptr;
    flash_node_ = nullptr;
    (void)OxaExitOsLayer();
    if (_OxaIsDriverHandleValid()) (void)host::CloseHandle(_OxaGetDriverHandle());
    _OxaSetDriverHandle(host::kInvalidHandle);
    OxaCloseDebugLogFile();
    _OxaResetDebugState();
    delete machine_;
    machine_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(node_, nullptr);
    diag_recording::Refill(node_);
    diag_recording::Refill(flash_node_);
    diag_recording::Reset();
    node_->TestState = 0;
  }
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
    diag_recording::Reset();
  }

  std::filesystem::path LogPath() { return machine_->directory() / "diag.log"; }
  void StartLog(std::uint32_t mask) {
    std::filesystem::remove(LogPath());
    ASSERT_EQ(OxaOpenDebugLogFile(LogPath().c_str()), 0u);
    OxaSetDebugPrintMask(mask);
  }
  std::string LogText() {
    OxaCloseDebugLogFile();
    std::ifstream in(LogPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Empties every slot of the node (a node no family hook took).
  static void EmptyTable(VOSK_ADAPTER_NODE* node) {
    for (auto& slot : node->TestFunctions.Slots) slot = nullptr;
  }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
  static inline VOSK_ADAPTER_NODE* flash_node_ = nullptr;
  static inline VOSK_MODULE_HOOK previous_hook_ = nullptr;
};
