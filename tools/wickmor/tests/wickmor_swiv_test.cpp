// wickmor end to end on a machine with a switch: two PEPs with the BAR4 grant
// (PEP numbers 0 and 1) and a virtual function. The listing shows each of
// them with its MAC address and product name; verification is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/files.h"

#include "sdk/oxa/adapters/module6/swiv_device_ids.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sim/current_machine.h"
#include "sim/machine.h"
#include "sim/devices/swiv_model.h"
#include "sim/machine_loader.h"
#include "tools/wickmor/tests/wickmor_run_rig.h"

namespace {

using namespace wickmor_test;

// Runs the tool on simulated machines with a switch and checks the listing against the MAC
// addresses the adapter layer reads, then checks that verification is refused. For the listing,
// one machine folder is used twice: first by the tool, then loaded into the test process by
// SdkMacs. The two results are matched by position, so both must be in bus, device, function
// order. SdkMacs installs a process-wide current machine and driver handle and takes both down
// before it returns. The bus 0x21 is 33 in decimal, hence 033 in the expected rows.
constexpr int kSwivToolBus = 0x21;

class WickmorSwiv : public WickmorRun {
 protected:
  // Two PEPs (functions 0 and 1) and a VF (device 1) on bus 0x21.
  static json SwitchMachine() {
    json d = sim::DefaultDescription();
    d["host"]["services"] = json::array({{{"name", "oxa"}, {"running", true}}});
    // Dropping whatever functions the description had leaves exactly the three below, which the
    // row count and the fixed /NIC indexes rely on.
    d["pci"]["functions"] = json::array();
    struct Entry {
      int device;
      int function;
      json model;
    };
    const Entry entries[] = {{0, 0, {{"pep", 0}, {"mac", "02:1F:5A:10:00:00"}}},
                             {0, 1, {{"pep", 1}, {"mac", "02:1F:5A:10:00:01"}}},
                             {1, 0, {{"vf", true}, {"mac", "02:1F:5A:10:08:00"}}}};
    // Each function gets its own address window of two BAR4 sizes: BAR0 and BAR2 sit back to back
    // from base, BAR4 fills the second half. The second function therefore starts at 0xC0000000 +
    // 2 * kSwivBar4Size, just past the first one's BAR4.
    std::uint64_t base = 0xC0000000ull;
    for (const Entry& e : entries) {
      json model = e.model;
      model["kind"] = "swiv";
      json bars = json::array();
      bars.push_back({{"index", 0}, {"kind", "memory64"}, {"base", base}, {"size", sim::kSwivBar0Size}});
      bars.push_back({{"index", 2}, {"kind", "memory64"}, {"base", base + sim::kSwivBar0Size},
                      {"size", sim::kSwivMsixBarSize}});
      // Only the VF entry carries "vf"; for the PEPs the lookup falls back to false, so they get
      // BAR4 and the VF does not.
      if (!model.value("vf", false))
        bars.push_back({{"index", 4}, {"kind", "memory64"}, {"base", base + sim::kSwivBar4Size},
                        {"size", sim::kSwivBar4Size}});
      base += 2 * sim::kSwivBar4Size;
      d["pci"]["functions"].push_back({{"name", "swiv" + std::to_string(e.device) + std::to_string(e.function)},
                                       {"bus", kSwivToolBus},
                                       {"device", e.device},
                                       {"function", e.function},
                                       {"vendor_id", OXA_MAKER_VENDOR_ID},
                                       {"device_id", 0},
                                       {"class_code", 0x020000},
                                       {"bars", bars},
                                       {"model", model}});
    }
    return d;
  }

  // The MAC address the adapter layer reads for each switch function of the
  // machine folder, in bus order, as the listing prints it.
  std::vector<std::string> SdkMacs() {
    std::vector<std::string> macs;
    std::string error;
    std::unique_ptr<sim::Machine> loaded = sim::LoadMachine(machine_dir(), &error);
    EXPECT_NE(loaded, nullptr) << error;
    // EXPECT_NE does not end the function, so a failed load returns an empty list here and the
    // caller's size check stops the test.
    if (loaded == nullptr) return macs;
    // The reference is taken before the pointer is moved away, since loaded is null afterwards and
    // the loop still needs the functions.
    sim::Machine& machine = *loaded;
    sim::SetCurrentMachine(std::move(loaded));
    EXPECT_EQ(OxaInitializeOsLayer(nullptr), OXA_SUCCESS);
    for (auto& f : machine.functions) {
      OXA_DEVICE_LOCATION location{};
      location.LocationWord = f->LocationWord();
      OXA_ADAPTER_HANDLE handle = nullptr;
      // Zeroed so that a failed read yields 000000000000: the list keeps one entry per function
      // and the later comparison fails.
      std::uint8_t mac[6] = {};
      EXPECT_EQ(OxaInitializeAdapter(&location, nullptr, &handle, 0), OXA_SUCCESS);
      EXPECT_EQ(OxaReadAdapterMacAddress(handle, mac), OXA_SUCCESS);
      char text[16];
      std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
      macs.emplace_back(text);
      if (handle != nullptr) (void)OxaReleaseAdapter(handle);
    }
    (void)OxaExitOsLayer();
    // The handle is closed and reset while the machine is still current; left set, it would look
    // valid to later code in this process.
    if (_OxaIsDriverHandleValid()) (void)host::CloseHandle(_OxaGetDriverHandle());
    _OxaSetDriverHandle(host::kInvalidHandle);
    sim::SetCurrentMachine(nullptr);
    return macs;
  }
};

TEST_F(WickmorSwiv, DevicesListsBothPepsAndTheVirtualFunction) {
  MakeMachineWithoutImages(SwitchMachine());
  const RunResult r = Run({"/DEVICES"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::vector<std::string> rows = DeviceRows(r.output);
  ASSERT_EQ(rows.size(), 3u) << r.output;
  const std::vector<std::string> macs = SdkMacs();
  ASSERT_EQ(macs.size(), 3u);
  EXPECT_EQ(rows[0], " 1) 033/00/00 1F5A-6A00 " + macs[0] + " N/A Torq Gantholm Switch Controller\n");
  EXPECT_EQ(rows[1], " 2) 033/00/01 1F5A-6A00 " + macs[1] + " N/A Torq Gantholm Switch Controller\n");
  EXPECT_EQ(rows[2], " 3) 033/01/00 1F5A-6A08 " + macs[2] + " N/A Torq Gantholm Switch Virtual Function\n");
  // The PEPs' addresses come from the switch's one flash, whose factory MAC
  // module takes the first PEP's "mac" and the default for the others; the
  // VF's from its queue-0 registers.
  EXPECT_EQ(macs[0], "021F5A100000");
  EXPECT_EQ(macs[1], "021F5A6A0001");
  EXPECT_EQ(macs[2], "021F5A100800");
}

TEST_F(WickmorSwiv, TheDefaultMachineListsTheSwitchPfAndRefusesToVerifyIt) {
  MakeMachine(sim::DefaultMachineDescription());
  const std::vector<std::string> rows = DeviceRows(Run({"/DEVICES"}).output);
  int nic = 0;
  // The index fills the first three characters, as in " 1)"; stoi skips the leading space and
  // stops at the bracket. Zero means no switch row was found, and the assertion below then
  // prevents indexing rows with -1.
  for (const std::string& row : rows)
    if (row.find(" 1F5A-6A00 ") != std::string::npos) nic = std::stoi(row.substr(0, 3));
  ASSERT_GT(nic, 0);
  EXPECT_EQ(rows[nic - 1].substr(4), "125/00/00 1F5A-6A00 021F5A107D00 N/A Torq Gantholm Switch Controller\n");
  const RunResult r = Run({"/NIC=" + std::to_string(nic), "/VERIFY"});
  EXPECT_EQ(r.exit_code, 4) << r.output;
  EXPECT_NE(r.output.find("Error: Chosen device is not supported."), std::string::npos) << r.output;
}

TEST_F(WickmorSwiv, VerifyIsNotSupportedOnAPep) {
  MakeMachineWithoutImages(SwitchMachine());
  // Indexes 1 and 2 are the two PEPs, which the listing puts before the VF on device 1.
  for (int nic : {1, 2}) {
    const RunResult r = Run({"/NIC=" + std::to_string(nic), "/VERIFY"});
    EXPECT_EQ(r.exit_code, 4) << nic << "\n" << r.output;
    EXPECT_NE(r.output.find("Error: Chosen device is not supported."), std::string::npos) << r.output;
  }
}

}  // namespace
