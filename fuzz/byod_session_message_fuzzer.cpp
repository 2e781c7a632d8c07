// A room's soft BYOD message: the first byte picks the path, the rest is the
// body. Every reader of the session's dispatch, the status answer built from
// the room's request list and the logged form of the body.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "marl/byod/session/byod_messages.h"
#include "quiet_logs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  beamora::fuzz::QuietLogs();
  if (size == 0) return 0;
  namespace messages = marl::byod::messages;
  static const char* const kPaths[] = {messages::kCapability, messages::kCapabilityReport, messages::kStart,
                                       messages::kStatusNotify, messages::kStop,             messages::kStatusControl,
                                       messages::kStatusQuery,  "/share/v1/start"};
  const std::string path = kPaths[data[0] % (sizeof kPaths / sizeof kPaths[0])];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (messages::Classify(path)) {
    case messages::RoomMessage::kCapability:
      (void)messages::ReadCapabilityRequest(body);
      break;
    case messages::RoomMessage::kDeviceStatus:
      (void)messages::ReadDeviceStatus(body, marl::byod::ByodStateOff);
      (void)messages::ReadDeviceStatus(body, marl::byod::ByodStateOn);
      break;
    case messages::RoomMessage::kControl:
      (void)messages::ReadControl(body);
      break;
    case messages::RoomMessage::kStatusQuery: {
      const std::string answer = messages::StatusAnswer(messages::ReadRequestList(body), messages::SessionValues{});
      BEAMORA_FUZZ_CHECK(!nlohmann::json::parse(answer, nullptr, false).is_discarded());
      break;
    }
    default:
      break;
  }
  const std::string logged = messages::ForLog(body);
  if (logged != "<unreadable body>") {
    BEAMORA_FUZZ_CHECK(!nlohmann::json::parse(logged, nullptr, false).is_discarded() || logged.empty());
  }
  return 0;
}
