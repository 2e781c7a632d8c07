// The data platform's report messages read back: every input is parsed as
// each of the six messages; what parses serialises to a body of the size it
// claims, which parses again to the same content.
#include <string>

#include "fuzz_input.h"
#include "schema/zdata_collector_protocol.pb.h"
#include "schema/zdata_ingestion_behaviors.pb.h"
#include "schema/zdata_ingestion_client.pb.h"

namespace {

namespace behaviors = com::corvane::zdata::ingestion::behaviors;

// A message without map fields writes its fields (unknown ones included) in a
// fixed order, so its second serialisation is byte for byte its first.
template <typename Message>
void RoundTrip(const std::string& input) {
  Message message;
  if (!message.ParseFromString(input)) return;
  const std::string once = message.SerializeAsString();
  BEAMORA_FUZZ_CHECK(once.size() == message.ByteSizeLong());
  Message again;
  BEAMORA_FUZZ_CHECK(again.ParseFromString(once));
  BEAMORA_FUZZ_CHECK(again.SerializeAsString() == once);
}

// Map entries come out in the map's order, which two maps of the same
// content need not share: the content is compared instead.
void RoundTripEvent(const std::string& input) {
  behaviors::BehaviorsEventReport report;
  if (!report.ParseFromString(input)) return;
  const std::string once = report.SerializeAsString();
  BEAMORA_FUZZ_CHECK(once.size() == report.ByteSizeLong());
  behaviors::BehaviorsEventReport again;
  BEAMORA_FUZZ_CHECK(again.ParseFromString(once));
  BEAMORA_FUZZ_CHECK(again.event_time() == report.event_time() && again.event_uuid() == report.event_uuid() &&
                     again.event_scenes() == report.event_scenes() && again.event_keyid() == report.event_keyid());
  BEAMORA_FUZZ_CHECK(again.event_attributes().size() == report.event_attributes().size());
  for (const auto& [key, value] : report.event_attributes()) {
    const auto found = again.event_attributes().find(key);
    BEAMORA_FUZZ_CHECK(found != again.event_attributes().end() && found->second == value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kBodyLimit = 1 << 20;  // far beyond any upload of the client
  if (size > kBodyLimit) size = kBodyLimit;
  const std::string input(reinterpret_cast<const char*>(data), size);
  RoundTrip<com::corvane::zdata::collector::protocol::Request>(input);
  RoundTrip<behaviors::BehaviorsRequest>(input);
  RoundTrip<behaviors::ClientInfo>(input);
  RoundTrip<behaviors::BehaviorsEventReportRequest>(input);
  RoundTrip<com::corvane::zdata::ingestion::client::MeetingReportList>(input);
  RoundTripEvent(input);
  // The inner message of an envelope, as the platform unpacks it.
  com::corvane::zdata::collector::protocol::Request request;
  if (request.ParseFromString(input) && request.payloads_size() == 1) {
    behaviors::BehaviorsEventReportRequest batch;
    if (batch.ParseFromString(request.payloads(0))) {
      for (const auto& item : batch.event_reports()) RoundTripEvent(item);
    }
    RoundTrip<behaviors::BehaviorsRequest>(request.payloads(0));
  }
  return 0;
}
