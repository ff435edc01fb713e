// The default machine's 100G adapter as its built-in description makes it
// (device, port with a direct-attach module and a loopback plug, factory
// image built by the model) opened for transmit/receive through the adapter
// layer: frames sent in MAC loopback come back byte for byte and the VSI
// counts them, and with MAC loopback off the plug still returns them.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sim/description.h"
#include "sim/machine_loader.h"

namespace norl_test {
namespace {

class NorlDefaultMachineAdapter : public NorlModelAdapterTest {
 protected:
  // Powers the controller the default machine's description gives its 100G
  // adapter, on an erased flash, so that the model writes its factory image.
  OXA_STATUS OpenAsOnTheDefaultMachine(std::uint32_t flags) {
    const nlohmann::json description = sim::DefaultMachineDescription();
    const nlohmann::json* entry = nullptr;
    for (const nlohmann::json& f : description["pci"]["functions"])
      if (f.contains("model") && f["model"]["kind"] == "norl") entry = &f;
    EXPECT_NE(entry, nullptr);
    if (entry == nullptr) return OXA_INVALID_PARAMETER;
    EXPECT_EQ((*entry)["bus"], 94);
    std::string error;
    flash_ = sim::NvmImage::Open({}, kFlashSize, 0xFF, &error);
    EXPECT_NE(flash_, nullptr) << error;
    if (flash_ == nullptr) return OXA_INVALID_PARAMETER;
    function_->nvm = flash_;
    const sim::Fields fields((*entry)["model"], "pci.functions.norl.model");
    std::shared_ptr<sim::DeviceModel> model = sim::MakeNorlModel(fields, *function_);
    model_ = std::dynamic_pointer_cast<sim::NorlModel>(model);
    EXPECT_NE(model_, nullptr);
    if (model_ == nullptr) return OXA_INVALID_PARAMETER;
    model_->Attach(*machine_, *function_);
    function_->model = model_;
    OXA_DEVICE_INFO info = DeviceInfoOf(*function_, location_);
    return OxaInitializeAdapter(&location_, &info, &handle_, flags);
  }

  // Sends a frame on queue 0, confirmed, and expects it back on receive
  // queue 0 unchanged.
  void ExpectLoop(const std::vector<std::uint8_t>& frame) {
    ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(handle(), 0, const_cast<std::uint8_t*>(frame.data()),
                                               static_cast<std::uint32_t>(frame.size()), 10, nullptr),
              OXA_SUCCESS)
        << Log();
    std::vector<std::uint8_t> received(9728, 0);
    std::uint32_t length = static_cast<std::uint32_t>(received.size());
    std::uint32_t status = 0;
    ASSERT_EQ(OxaReceiveDataAndDescriptorOnQueue(handle(), 0, received.data(), &length, &status, nullptr),
              OXA_SUCCESS);
    received.resize(length);
    EXPECT_EQ(received, frame);
    EXPECT_EQ(status, 0x1u);
  }
};

std::vector<std::uint8_t> LoopFrame(std::uint32_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> frame(size);
  for (std::uint32_t i = 0; i < size; ++i) frame[i] = static_cast<std::uint8_t>(seed + i * 13);
  const std::uint8_t destination[6] = {0x02, 0x1F, 0x5A, 0x00, 0x5E, 0x01};
  std::copy(std::begin(destination), std::end(destination), frame.begin());
  frame[12] = 0x08;
  frame[13] = 0x00;
  return frame;
}

TEST_F(NorlDefaultMachineAdapter, FramesLoopInMacLoopbackAndThroughThePlug) {
  ASSERT_EQ(OpenAsOnTheDefaultMachine(kTxRxFlags), OXA_SUCCESS) << Log();
  ASSERT_EQ(family()->started, 1);
  ResetIntoLoopback();
  ASSERT_EQ(OxaClearAdapterStatistics(handle()), OXA_SUCCESS);
  std::uint64_t bytes = 0;
  for (const std::uint32_t size : {60u, 1514u, 9728u}) {
    SCOPED_TRACE(size);
    ExpectLoop(LoopFrame(size, static_cast<std::uint8_t>(size)));
    bytes += size;
  }
  std::uint64_t counters[101] = {};
  ASSERT_EQ(OxaGetAdapterStatistics(handle(), counters, sizeof(counters)), OXA_SUCCESS);
  ExpectVsiCountsBothWays(counters, bytes, 3, 0, 0);
  // Nothing reached the wire while the MAC looped the frames back.
  EXPECT_TRUE(model().datapath().wire_frames().empty());

  // MAC loopback off: the frames leave the port, and the loopback plug in the
  // cage brings them back.
  VOSK_LINK_SETTINGS settings{};
  settings.Size = sizeof(settings);
  settings.AutoNegotiation = 1;
  settings.AdvertisedSpeedDuplex = 0x4000;
  settings.FlowControl = 3;
  settings.ForcedSpeedDuplex = 0x4000;
  settings.LoopbackMode = 0;
  OXA_LINK_STATE state{};
  state.Size = sizeof(state);
  ASSERT_EQ(OxaResetLink(handle(), &settings, &state), OXA_SUCCESS) << Log();
  ASSERT_EQ(state.LinkEstablished, 1);
  EXPECT_EQ(state.LoopbackMode, 0u);
  ExpectLoop(LoopFrame(300, 7));
}

}  // namespace
}  // namespace norl_test
