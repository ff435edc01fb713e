// One adapter node of the simulated 1G, 10G or 40G family on a small machine
// that holds only that adapter, opened for transmit and receive once per
// suite with the test-only hook filling its test-function table. MacLoopback()
// resets the adapter into MAC loopback with both units on, so every frame
// sent comes back through the model; a capture file of every frame the MAC
// sends is kept in the machine's folder.
//
//   class MyTest : public DiagEngineNodeTest<DiagFamily::k40G> {};
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/tests/ieee_varn_node.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag.h"
#include "host/files.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/clock.h"
#include "sim/temp_machine.h"

enum class DiagFamily { k1G, k40G, k10G };

inline const char* DiagFamilyName(DiagFamily family) {
  return family == DiagFamily::k1G ? "1G" : family == DiagFamily::k10G ? "10G" : "40G";
}

// Typed suites over both families.
struct DiagOneG {
  static constexpr DiagFamily value = DiagFamily::k1G;
};
struct DiagFortyG {
  static constexpr DiagFamily value = DiagFamily::k40G;
};
struct DiagTenG {
  static constexpr DiagFamily value = DiagFamily::k10G;
};
using DiagFamilies = testing::Types<DiagOneG, DiagFortyG>;
// The suites the 10G model runs as well.
using DiagFamiliesWithTenG = testing::Types<DiagOneG, DiagTenG, DiagFortyG>;
class DiagFamilyNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return DiagFamilyName(T::value);
  }
};

// The 1G adapter's address (its NVM's), the 10G adapter's (its NVM's) and
// the 40G adapter's (its model's), as hex digits too.
inline constexpr const char* kDiagEngineOneGMac = "02:1f:5a:10:76:00";
inline constexpr const char* kDiagEngineTenGMac = "02 1f 5a 10 a0 30";
inline constexpr const char* kDiagEngineFortyGMac = "02 1f 5a 40 00 18";
inline const char* DiagEngineMacHex(DiagFamily family) {
  return family == DiagFamily::k1G ? "021f5a107600" : family == DiagFamily::k10G ? "021f5a10a030" : "021f5a400018";
}

// Datapath knobs that put a line with the cable's knobs (cable_line.h) on the
// way a frame takes back to its sender: on the 1G adapter a cable plugged
// into its own port, on the 40G adapter its MAC loopback's line. LineLink()
// brings the link up over it.
inline nlohmann::json DiagEngineLoopLine(DiagFamily family, const nlohmann::json& line) {
  if (family == DiagFamily::k1G) return {{"cable", "self"}, {"line", line}};
  return {{"loopback_line", line}};
}

// The machine description of one adapter of the family whose MAC writes a
// capture file; datapath: more fields of the model's datapath object.
inline nlohmann::json DiagEngineMachine(DiagFamily family, const std::string& capture,
                                        const nlohmann::json& datapath = nlohmann::json::object()) {
  nlohmann::json d = datapath;
  d["capture"] = capture;
  if (family == DiagFamily::k1G) {
    nlohmann::json model = {{"datapath", d}, {"nvm", {{"mac", kDiagEngineOneGMac}}}};
    return DiagOneTolvaMachine(kDiagHosmiDeviceId, 1, model);
  }
  if (family == DiagFamily::k10G) {
    nlohmann::json model = {{"datapath", d}, {"image", {{"mac", kDiagEngineTenGMac}}}};
    return IeeeOneVarnMachine(VARN_DEV_ID_FRANDLE_SFP, model);
  }
  nlohmann::json description = sim::DefaultDescription();
  description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  description["pci"]["functions"] = nlohmann::json::array({nlohmann::json::parse(R"({
    "name": "fjelk0",
    "bus": 24, "device": 0, "function": 0,
    "vendor_id": "0x1F5A", "device_id": "0x4A01",
    "class_code": "0x020000",
    "bars": [
      {"index": 0, "kind": "memory64", "size": "0x1000000"},
      {"index": 3, "kind": "memory64", "size": "0x8000"}
    ],
    "nvm": {"file": "fjelk0.nvm", "size": 4194304},
    "model": {"kind": "fjelk", "device_id": "0x4A01"}
  })")});
  description["pci"]["functions"][0]["model"]["mac"] = kDiagEngineFortyGMac;
  description["pci"]["functions"][0]["model"]["datapath"] = d;
  return description;
}

// The init flags a node of the family is opened with for traffic in MAC
// loopback (diag_test_hook.h).
inline std::uint32_t DiagEngineInitFlags(DiagFamily family) {
  return family == DiagFamily::k40G ? diag_test_hook::kFortyGTrafficInitFlags : VOSK_INIT_FLAG_TXRX;
}

// Frames of a classic pcap file, in order, from the skip-th on. The file is
// read in one piece: a byte-wise stream read costs seconds under the
// sanitizers for a capture of a few thousand frames.
inline std::vector<std::vector<std::uint8_t>> DiagReadCapture(const std::filesystem::path& path,
                                                              std::size_t skip = 0) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  auto le32 = [&](std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
  };
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::size_t at = 24, n = 0; at + 16 <= bytes.size(); ++n) {
    const std::uint32_t length = le32(at + 8);
    if (at + 16 + length > bytes.size()) break;
    if (n >= skip) frames.emplace_back(bytes.data() + at + 16, bytes.data() + at + 16 + length);
    at += 16 + length;
  }
  return frames;
}

template <DiagFamily Family>
class DiagEngineNodeTest : public testing::Test {
 protected:
  static nlohmann::json Datapath() { return nlohmann::json::object(); }

  static void Open(const nlohmann::json& datapath) {
    capture_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                         ("diag_engine_" + std::to_string(::getpid()) + "_" +
                                          DiagFamilyName(Family) + ".pcap"));
    node_ = DiagOpenFirstNode(DiagEngineMachine(Family, capture_->string(), datapath), DiagEngineInitFlags(Family),
                              machine_, list_, VOSK_SCAN_SUPPORTED_BY_FAMILY, [] { hook_ = new DiagTestHookScope(); });
  }
  static void SetUpTestSuite() { Open(Datapath()); }
  static void TearDownTestSuite() {
    VoskFreeAdapterList(&list_);
    delete hook_;
    hook_ = nullptr;
    DiagCloseNode(machine_, list_, node_);
    if (capture_ != nullptr) std::filesystem::remove(*capture_);
    delete capture_;
    capture_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(node_, nullptr) << "no " << DiagFamilyName(Family) << " node";
    std::memset(&node_->Statistics, 0, sizeof node_->Statistics);
    node_->CorruptedPacket.Stored = 0;
    std::srand(20261220);
  }
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }

  OXA_ADAPTER_HANDLE handle() const { return node_->AdapterHandle; }

  // Adapter reset (1G) or start (40G), MAC loopback, both units on, nothing
  // waiting; Captured() counts frames from here on. A ring size other than 0
  // gives the 1G adapter rings of that many descriptors.
  void MacLoopback(std::uint32_t ring = 0) {
    if (Family == DiagFamily::k1G && ring != 0) {
      ASSERT_EQ(OxaAllocateTransmitResources(handle(), ring, nullptr), OXA_SUCCESS);
      ASSERT_EQ(OxaAllocateReceiveResources(handle(), ring, nullptr), OXA_SUCCESS);
    }
    if (Family != DiagFamily::k40G)
      ASSERT_EQ(OxaResetAdapter(handle()), OXA_SUCCESS);
    else
      ASSERT_EQ(OxaStartAdapter(handle()), OXA_SUCCESS);
    ASSERT_EQ(diag_test_hook::MacLoopbackLink(node_, nullptr), OXA_SUCCESS);
    (void)OxaFlushRxQueue(handle(), 0);
    captured_before_ = DiagReadCapture(*capture_).size();
  }
  // The link over the line of DiagEngineLoopLine(): the 1G adapter reset and
  // linked over its cable without loopback, the 40G adapter in MAC loopback;
  // both units on.
  void LineLink() {
    if (Family == DiagFamily::k40G) {
      MacLoopback();
      return;
    }
    ASSERT_EQ(OxaResetAdapter(handle()), OXA_SUCCESS);
    VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
    settings.LoopbackMode = 0;
    (void)OxaResetLink(handle(), &settings, nullptr);
    node_->LoopbackMode = 0;
    ASSERT_EQ(OxaSetTransmitUnit(handle(), TRUE), OXA_SUCCESS);
    ASSERT_EQ(OxaSetReceiveUnit(handle(), TRUE), OXA_SUCCESS);
    captured_before_ = DiagReadCapture(*capture_).size();
  }
  // The frames the MAC sent since the last MacLoopback().
  std::vector<std::vector<std::uint8_t>> Captured() {
    std::vector<std::vector<std::uint8_t>> frames = DiagReadCapture(*capture_);
    frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(std::min(captured_before_, frames.size())));
    return frames;
  }

  // A parameter record for a short verified run to the node's own address.
  VOSK_TXRX_PARAMETERS Parameters(std::uint64_t packets) {
    VOSK_TXRX_PARAMETERS* allocated = VoskAllocateTxrxParameters(1);
    VOSK_TXRX_PARAMETERS p = *allocated;
    OxaFreeMemory(allocated, __FILE__, __LINE__);
    p.PacketsToSend = packets;
    p.PacketSize = 128;
    p.VerifyReceiveData = 1;
    p.PacketVerifyPercentage = 100;
    p.TxPacketPacingDisabled = 1;
    p.ConfirmEveryTransmit = 1;
    return p;
  }

  std::filesystem::path LogPath() { return machine_->directory() / "diag.log"; }
  void StartLog(std::uint32_t mask) { ASSERT_TRUE(DiagStartLog(LogPath(), mask)); }
  std::string LogText() { return DiagLogText(LogPath()); }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
  static inline DiagTestHookScope* hook_ = nullptr;
  static inline std::filesystem::path* capture_ = nullptr;
  std::size_t captured_before_ = 0;
};
