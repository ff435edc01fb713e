// The 40G virtual-function adapter on a simulated PF: queue numbering and the
// PF's limit, the VEB added once, the VF's VSI and MAC filter, each failing
// firmware step, the VF admin-queue rings behind the PF's mailbox registers,
// and the two message receives.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_vf.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/device_priv_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/clock.h"
#include "sim/devices/fjelk_firmware.h"

namespace {

using fjelk_test::ModuleRig;

constexpr std::uint32_t kTxRxFlags = 0x81000000;
constexpr OXA_STATUS kInitFailed = 0xC86A8001;
using fjelk_test::kUnavailable;
constexpr OXA_STATUS kAqInitFailed = 0xC86A0A00;
constexpr OXA_STATUS kNoReceivePending = 0xC86A2023;
constexpr std::uint32_t kTxQueueEnable = 0x100000;
constexpr std::uint32_t kRxQueueEnable = 0x120000;
constexpr std::uint32_t kQueueEnabled = 0x4;

nlohmann::json VfDervosk(std::uint32_t queues = 0) {
  nlohmann::json model = {{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}};
  if (queues != 0) {
    model["function_capabilities"] = {{0x0005, 1, 0, 3, 0, 0},      {0x0013, 1, 0, 64, 0, 0},
                                      {0x0040, 1, 0, 64, 6, 0},     {0x0041, 1, 0, queues, 0, 0},
                                      {0x0042, 1, 0, queues, 0, 0}, {0x0043, 1, 0, 129, 0, 0}};
  }
  return model;
}

sim::FjelkFault Refuse(std::uint16_t opcode, std::uint32_t skip = 0, std::uint32_t count = 0) {
  sim::FjelkFault fault;
  fault.kind = sim::FjelkFault::Kind::kReturnCode;
  fault.opcode = opcode;
  fault.return_code = 5;
  fault.skip = skip;
  fault.count = count;
  return fault;
}

class FjelkVf : public ::testing::Test {
 protected:
  void Open(std::uint32_t queues = 0) {
    rig_ = std::make_unique<ModuleRig>(VfDervosk(queues));
    ASSERT_EQ(rig_->Open(kTxRxFlags), OXA_SUCCESS) << rig_->Log();
  }
  void TearDown() override {
    for (OXA_VF_HANDLE* vf : vfs_) (void)OxaVfReleaseAdapter(vf);
    vfs_.clear();
    rig_.reset();
  }
  // Opens VF n; the handle is released at the end of the test.
  OXA_STATUS OpenVf(std::uint32_t n, OXA_VF_HANDLE** vf, std::uint32_t flags = 0) {
    *vf = nullptr;
    const OXA_STATUS status = OxaVfInitializeAdapter(rig_->handle(), n, vf, flags);
    if (*vf != nullptr) vfs_.push_back(*vf);
    return status;
  }
  void ReleaseVf(OXA_VF_HANDLE* vf) {
    std::erase(vfs_, vf);
    EXPECT_EQ(OxaVfReleaseAdapter(vf), OXA_SUCCESS);
  }
  FJELK_FAMILY_RECORD* Family() { return _OxaFjelkFamily(rig_->handle()); }
  FJELK_VF_INTERFACE* Interface(OXA_VF_HANDLE* vf) {
    return static_cast<FJELK_VF_INTERFACE*>(vf->PrivateData);
  }
  bool Enabled(std::uint32_t base, std::uint32_t queue) {
    return (rig_->Register(base + 4 * queue) & kQueueEnabled) != 0;
  }
  std::uint32_t Vebs() {
    // The firmware's own switch list, read again.
    EXPECT_EQ(_OxaFjelkGetSwitchConfiguration(rig_->handle()), OXA_SUCCESS);
    return Family()->veb_present;
  }

  std::unique_ptr<ModuleRig> rig_;
  std::vector<OXA_VF_HANDLE*> vfs_;
};

TEST_F(FjelkVf, VfNGetsPfQueueNPlusOneAndTheVebIsAddedOnce) {
  Open();
  EXPECT_EQ(Vebs(), 0u);
  for (std::uint32_t n : {0u, 5u}) {
    OXA_VF_HANDLE* vf = nullptr;
    ASSERT_EQ(OpenVf(n, &vf), OXA_SUCCESS) << n << rig_->Log();
    std::uint32_t tx = 0;
    std::uint32_t rx = 0;
    ASSERT_EQ(OxaVfGetCurrentTxQueue(vf, &tx), OXA_SUCCESS);
    ASSERT_EQ(OxaVfGetCurrentRxQueue(vf, &rx), OXA_SUCCESS);
    EXPECT_EQ(tx, n + 1);
    EXPECT_EQ(rx, n + 1);
    EXPECT_TRUE(Enabled(kTxQueueEnable, n + 1)) << n;
    EXPECT_TRUE(Enabled(kRxQueueEnable, n + 1)) << n;
    EXPECT_FALSE(Enabled(kTxQueueEnable, n + 2)) << n;
    // The VF's VSI hangs under the PF's VEB.
    EXPECT_NE(Interface(vf)->vsi.seid, 0);
    EXPECT_EQ(Interface(vf)->vsi.uplink_seid, Family()->veb_seid);
    // After the first open later opens find the VEB: a refused add would fail them.
    rig_->model().firmware().SetFaults({Refuse(0x0230)});
  }
  EXPECT_EQ(Vebs(), 1u);
  // Released, the VF's queues are disabled and its VSI deleted; the VEB stays.
  OXA_VF_HANDLE* first = vfs_.front();
  ReleaseVf(first);
  EXPECT_FALSE(Enabled(kTxQueueEnable, 1));
  EXPECT_FALSE(Enabled(kRxQueueEnable, 1));
  EXPECT_TRUE(Enabled(kTxQueueEnable, 6));
  EXPECT_EQ(Vebs(), 1u);
}

// The VF's MAC filter sends a frame from the wire to the VF's queue, and only there.
TEST_F(FjelkVf, AFrameToTheVfMacReachesItsQueue) {
  Open();
  ASSERT_EQ(OxaStartAdapter(rig_->handle()), OXA_SUCCESS) << rig_->Log();
  const std::uint32_t n = 2;
  ASSERT_EQ(OxaSetCurrentRxQueue(rig_->handle(), n + 1), OXA_SUCCESS) << rig_->Log();
  OXA_VF_HANDLE* vf = nullptr;
  ASSERT_EQ(OpenVf(n, &vf), OXA_SUCCESS) << rig_->Log();
  // The open installs the VF's (zero) MAC; a MAC of its own takes a new set-up.
  ASSERT_EQ(OxaVfFreeTransmitResources(vf), OXA_SUCCESS);
  const std::uint8_t mac[6] = {0x02, 0x00, 0x5E, 0x00, 0x0F, 0x03};
  std::memcpy(reinterpret_cast<FJELK_VF_HANDLE*>(vf)->mac, mac, 6);
  ASSERT_EQ(OxaVfAllocateTransmitResources(vf, 1, 0), OXA_SUCCESS) << rig_->Log();

  auto frame = [&](const std::uint8_t* destination, std::uint8_t seed) {
    std::vector<std::uint8_t> f(128);
    std::memcpy(f.data(), destination, 6);
    const std::uint8_t source[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
    std::memcpy(f.data() + 6, source, 6);
    f[12] = 0x88;
    f[13] = 0xB5;
    for (std::size_t i = 14; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(seed + i);
    return f;
  };
  auto with_fcs = [](std::vector<std::uint8_t> f) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : f) {
      crc ^= b;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    return f;
  };
  auto receive = [&](std::uint32_t queue, std::vector<std::uint8_t>& out) {
    out.assign(2048, 0);
    std::uint32_t length = static_cast<std::uint32_t>(out.size());
    std::uint32_t flags = 0;
    const OXA_STATUS status = OxaReceiveDataOnQueue(rig_->handle(), queue, out.data(), &length, &flags);
    out.resize(status == OXA_SUCCESS ? length : 0);
    return status;
  };

  const std::vector<std::uint8_t> to_vf = frame(mac, 1);
  rig_->model().datapath().InjectFromWire(with_fcs(to_vf));
  std::vector<std::uint8_t> got;
  ASSERT_EQ(receive(n + 1, got), OXA_SUCCESS) << rig_->Log();
  EXPECT_EQ(got, to_vf);
  EXPECT_EQ(receive(0, got), kUnavailable);
  // Another unicast address does not reach the VF's queue.
  std::uint8_t other[6];
  std::memcpy(other, mac, 6);
  other[5] ^= 0x40;
  rig_->model().datapath().InjectFromWire(with_fcs(frame(other, 2)));
  EXPECT_EQ(receive(n + 1, got), kUnavailable);
}

// With one queue per VF the open is refused once n + 2 reaches the PF's
// queue count; the queue fields are stored before the check.
TEST_F(FjelkVf, AFourQueuePfAcceptsVfsZeroAndOneOnly) {
  Open(4);
  ASSERT_EQ(Family()->tx_queue_count, 4u);
  OXA_VF_HANDLE* vf = nullptr;
  EXPECT_EQ(OpenVf(0, &vf), OXA_SUCCESS) << rig_->Log();
  EXPECT_EQ(OpenVf(1, &vf), OXA_SUCCESS) << rig_->Log();
  EXPECT_EQ(OpenVf(2, &vf), kInitFailed);
  std::uint32_t queue = 0;
  EXPECT_EQ(OxaVfGetCurrentTxQueue(vf, &queue), OXA_SUCCESS);
  EXPECT_EQ(queue, 3u);
  EXPECT_FALSE(Enabled(kTxQueueEnable, 3));
  const std::string log = rig_->Log();
  EXPECT_NE(log.find("_OxaFjelkVfAllocateTransmitResources: invalid number of LQPs to allocate\n"),
            std::string::npos);
  EXPECT_NE(log.find("_OxaFjelkVfInitializeAdapter: Failed to allocate TX resources.\n"),
            std::string::npos);
  // The refused VF has no queues to free; its release still answers 0.
  ReleaseVf(vf);
}

struct StepFault {
  const char* name;
  std::uint16_t opcode;
  const char* message;
  bool tx_enabled;  // queue 1 enabled for transmission despite the failure
};

void PrintTo(const StepFault& c, std::ostream* os) { *os << c.name; }

class FjelkVfSteps : public FjelkVf, public ::testing::WithParamInterface<StepFault> {};

TEST_P(FjelkVfSteps, AFailingFirmwareStepFailsTheOpenWithItsMessage) {
  const StepFault& c = GetParam();
  Open();
  rig_->model().firmware().SetFaults({Refuse(c.opcode)});
  OXA_VF_HANDLE* vf = nullptr;
  EXPECT_EQ(OpenVf(0, &vf), kInitFailed);
  ASSERT_NE(vf, nullptr);
  EXPECT_NE(rig_->Log().find(c.message), std::string::npos) << rig_->Log();
  EXPECT_EQ(Enabled(kTxQueueEnable, 1), c.tx_enabled);
  EXPECT_FALSE(Enabled(kRxQueueEnable, 1));
  rig_->model().firmware().SetFaults({});
  ReleaseVf(vf);
  EXPECT_FALSE(Enabled(kTxQueueEnable, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FjelkVfSteps,
    ::testing::Values(
        StepFault{"veb", 0x0230, "_OxaFjelk_VfInitializeAdapter: VEB enablement failed\n", false},
        StepFault{"vsi", 0x0210, "_OxaFjelkVfAllocateTransmitResourcesPerQueue: VSI enablement failed\n",
                  false},
        StepFault{"macvlan", 0x0250,
                  "_OxaFjelkVfAllocateTransmitResourcesPerQueue: failed to add MAC/VLAN pair\n", true}),
    [](const ::testing::TestParamInfo<StepFault>& info) { return std::string(info.param.name); });

TEST_F(FjelkVf, AllocationsWithoutQueuesAreRefusedAndEnableNothing) {
  Open();
  OXA_VF_HANDLE* vf = nullptr;
  ASSERT_EQ(OpenVf(3, &vf), OXA_SUCCESS) << rig_->Log();
  ASSERT_EQ(OxaVfFreeTransmitResources(vf), OXA_SUCCESS);
  ASSERT_EQ(OxaVfFreeReceiveResources(vf), OXA_SUCCESS);
  EXPECT_FALSE(Enabled(kTxQueueEnable, 4));
  EXPECT_EQ(OxaVfAllocateTransmitResources(vf, 0, 0), kInitFailed);
  EXPECT_EQ(OxaVfAllocateReceiveResources(vf, 0, 0), kInitFailed);
  for (std::uint32_t q = 0; q < 8; ++q) {
    EXPECT_FALSE(Enabled(kTxQueueEnable, q)) << q;
    EXPECT_FALSE(Enabled(kRxQueueEnable, q)) << q;
  }
  // No queue: the current-queue queries have nothing to answer.
  std::uint32_t queue = 0;
  EXPECT_EQ(OxaVfGetCurrentTxQueue(vf, &queue), kUnavailable);
  EXPECT_EQ(OxaVfGetCurrentRxQueue(vf, &queue), kUnavailable);
  EXPECT_NE(rig_->Log().find("_OxaFjelkVfGetCurrentTxQueue: current queue invalid. "), std::string::npos);
  // Two queues each: VF 3 owns 7 and 8, and each set-up adds a VSI into the
  // same context.
  ASSERT_EQ(OxaVfAllocateTransmitResources(vf, 2, 0), OXA_SUCCESS);
  EXPECT_TRUE(Enabled(kTxQueueEnable, 7));
  EXPECT_TRUE(Enabled(kTxQueueEnable, 8));
  EXPECT_FALSE(Enabled(kTxQueueEnable, 9));
  EXPECT_EQ(OxaVfGetCurrentTxQueue(vf, &queue), OXA_SUCCESS);
  EXPECT_EQ(queue, 7u);
}

TEST_F(FjelkVf, ReleaseAnswersZeroWhenFreeingFails) {
  Open();
  OXA_VF_HANDLE* vf = nullptr;
  ASSERT_EQ(OpenVf(0, &vf), OXA_SUCCESS) << rig_->Log();
  rig_->model().firmware().SetFaults({Refuse(0x0243), Refuse(0x0251)});
  EXPECT_EQ(OxaVfFreeTransmitResourcesPerQueue(vf, 1), kInitFailed);
  const std::string log = rig_->Log();
  EXPECT_NE(log.find("_OxaFjelkVfFreeTransmitResourcesPerQueue: failed to remove MAC/VLAN filter.\n"),
            std::string::npos);
  EXPECT_NE(log.find("_OxaFjelkVfFreeTransmitResourcesPerQueue: failed to delete VSI.\n"),
            std::string::npos);
  // The queue was disabled before the filter and VSI steps.
  EXPECT_FALSE(Enabled(kTxQueueEnable, 1));
  ReleaseVf(vf);
}

// The VF's admin-queue rings are programmed through the PF's per-VF mailbox
// registers (only when the open was given flags), and taken down again.
TEST_F(FjelkVf, AdminQueueRingsGoThroughThePfMailboxRegisters) {
  Open();
  OXA_VF_HANDLE* vf = nullptr;
  const std::uint32_t n = 7;
  ASSERT_EQ(OpenVf(n, &vf, 1), OXA_SUCCESS) << rig_->Log();
  FJELK_VF_INTERFACE* vfi = Interface(vf);
  ASSERT_EQ(vfi->aq_initialized, 1);
  const FJELK_HW& hw = vfi->hw;
  EXPECT_EQ(rig_->Register(0x81800 + 4 * n), 100u | 0x80000000u);
  EXPECT_EQ(rig_->Register(0x81C00 + 4 * n), 100u | 0x80000000u);
  EXPECT_EQ(rig_->Register(0x80800 + 4 * n), static_cast<std::uint32_t>(hw.aq.asq.desc_buf.pa));
  EXPECT_EQ(rig_->Register(0x81000 + 4 * n), static_cast<std::uint32_t>(hw.aq.asq.desc_buf.pa >> 32));
  EXPECT_EQ(rig_->Register(0x80C00 + 4 * n), static_cast<std::uint32_t>(hw.aq.arq.desc_buf.pa));
  EXPECT_EQ(rig_->Register(0x81400 + 4 * n), static_cast<std::uint32_t>(hw.aq.arq.desc_buf.pa >> 32));
  EXPECT_EQ(hw.aq.arq.head, 0x82400u + 4 * n);
  EXPECT_EQ(hw.aq.asq.tail, 0x82800u + 4 * n);
  // Other VFs' registers are untouched.
  EXPECT_EQ(rig_->Register(0x81800 + 4 * (n + 1)), 0u);
  // The same size again is refused; another one sets the rings up anew.
  EXPECT_EQ(OxaVfInitializeAdminQ(vf, 100), kAqInitFailed);
  ASSERT_EQ(OxaVfInitializeAdminQ(vf, 32), OXA_SUCCESS);
  EXPECT_EQ(rig_->Register(0x81800 + 4 * n), 32u | 0x80000000u);
  EXPECT_EQ(vfi->hw.aq.asq.count, 32);
  ASSERT_EQ(OxaVfShutdownAdminQ(vf), OXA_SUCCESS);
  EXPECT_EQ(rig_->Register(0x81800 + 4 * n), 0u);
  EXPECT_EQ(rig_->Register(0x81C00 + 4 * n), 0u);
  EXPECT_EQ(vfi->hw.aq.asq.count, 0);
  EXPECT_EQ(vfi->hw.aq.arq.count, 0);
  // Without entries nothing is set up.
  EXPECT_EQ(OxaVfInitializeAdminQ(vf, 0), kAqInitFailed);
  EXPECT_EQ(rig_->Register(0x81800 + 4 * n), 0u);
  // Opened with flags 0, a VF has no admin queue.
  OXA_VF_HANDLE* bare = nullptr;
  ASSERT_EQ(OpenVf(2, &bare, 0), OXA_SUCCESS) << rig_->Log();
  EXPECT_EQ(Interface(bare)->aq_initialized, 0);
  EXPECT_EQ(rig_->Register(0x81800 + 4 * 2), 0u);
}

// The VF-side receive reads the VF's own receive ring: a message the
// firmware placed there (head moved past it, cookie high 1) comes back with
// its data; an empty ring answers after ten attempts 10 ms apart.
TEST_F(FjelkVf, VfReceiveTakesMessagesFromItsOwnRing) {
  Open();
  OXA_VF_HANDLE* vf = nullptr;
  const std::uint32_t n = 1;
  ASSERT_EQ(OpenVf(n, &vf, 1), OXA_SUCCESS) << rig_->Log();
  FJELK_HW& hw = Interface(vf)->hw;

  std::uint8_t buffer[16] = {};
  std::uint16_t length = sizeof(buffer);
  const std::uint64_t before = sim::now_ns();
  EXPECT_EQ(OxaVfReceiveMessageFromPf(vf, buffer, &length), kNoReceivePending);
  EXPECT_GE(sim::now_ns() - before, 100'000'000u);

  // The firmware's side: descriptor 0 written back, data in its buffer, head 1.
  auto* ring = static_cast<FJELK_AQ_DESC*>(hw.aq.arq.desc_buf.va);
  const char message[] = "hello from the PF";
  std::memcpy(hw.aq.arq.r_array[0].va, message, sizeof(message));
  ring[0].datalen = sizeof(message);
  ring[0].cookie_high = 1;
  ring[0].flags = 0x3;
  rig_->SetRegister(0x82400 + 4 * n, 1);
  length = sizeof(buffer);
  ASSERT_EQ(OxaVfReceiveMessageFromPf(vf, buffer, &length), OXA_SUCCESS);
  EXPECT_EQ(length, sizeof(message));
  EXPECT_EQ(0, std::memcmp(buffer, message, sizeof(buffer)));  // cut to the room given
  // The slot is posted again and the tail handed back.
  EXPECT_EQ(ring[0].datalen, 4096);
  EXPECT_EQ(ring[0].flags & FJELK_AQ_FLAG_BUF, FJELK_AQ_FLAG_BUF);
  EXPECT_EQ(rig_->Register(0x82C00 + 4 * n), 0u);
  EXPECT_EQ(hw.aq.arq.next_to_clean, 1);
  // Taken once only.
  length = sizeof(buffer);
  EXPECT_EQ(OxaVfReceiveMessageFromPf(vf, buffer, &length), kNoReceivePending);

  // A descriptor whose cookie high is not 1 is no message.
  ring[1].cookie_high = 0;
  ring[1].datalen = 4;
  rig_->SetRegister(0x82400 + 4 * n, 2);
  length = sizeof(buffer);
  EXPECT_EQ(OxaVfReceiveMessageFromPf(vf, buffer, &length), kNoReceivePending);
}

TEST_F(FjelkVf, PfReceiveIsNotImplementedAfterTenAttempts) {
  Open();
  std::uint8_t buffer[8] = {};
  std::uint16_t length = 0;
  const std::uint64_t before = sim::now_ns();
  EXPECT_EQ(OxaPfReceiveMessageFromVf(rig_->handle(), buffer, &length), OXA_STATUS_NOT_IMPLEMENTED);
  EXPECT_GE(sim::now_ns() - before, 100'000'000u);
  EXPECT_EQ(OxaPfSendMessageToVf(rig_->handle(), 0, buffer, 8), OXA_STATUS_NOT_IMPLEMENTED);
  OXA_VF_HANDLE* vf = nullptr;
  ASSERT_EQ(OpenVf(0, &vf), OXA_SUCCESS) << rig_->Log();
  EXPECT_EQ(OxaVfSendMessageToPf(vf, buffer, 8), OXA_SUCCESS);
}

}  // namespace
