#include "event_reports.h"

#include <chrono>

#include "schema/zdata_collector_protocol.pb.h"

namespace marl::common::event_track {

std::string WrapPayload(std::string payload) {
  com::corvane::zdata::collector::protocol::Request request;
  request.add_payloads(std::move(payload));
  return request.SerializeAsString();
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void WarnIfRefused(base::log::Logger& logger, const char* what, const devman::UploadResponse& response) {
  if (response.result != 0) logger.Warn("{} not accepted, result={}", what, response.result);
}

}  // namespace marl::common::event_track
