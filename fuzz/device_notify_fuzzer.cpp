// Device notifications of another application: the subscriber's handler
// table reads every argument of the twelve events from any text. A text that
// is not JSON is the parser's refusal; nothing else may escape.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "marl/audio_device/device_ipc_client.h"
#include "quiet_logs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  beamora::fuzz::QuietLogs();
  // Subscribing without the app-communication module fills the handler
  // table and leaves the subscription out.
  static const auto subscriber = [] {
    auto client = std::make_shared<marl::audio_device::DeviceSignals_IpcClient>("");
    client->Subscribe("/marl/audio_device/Device/GetSignals");
    client->SetSignals(std::make_shared<marl::audio_device::DeviceSignals>());
    return client;
  }();
  try {
    subscriber->OnNotify(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const nlohmann::json::parse_error&) {
  }
  return 0;
}
