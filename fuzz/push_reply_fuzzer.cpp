// Cloud replies as the dispatcher and the push service read them: the
// envelope, the server-info data and the three push replies.
#include <string>

#include "marl/dispatcher/dispatcher_records.h"
#include "reply_envelope_check.h"
#include "marl/push_service/push_records.h"

using beamora::fuzz::CheckEnvelope;

// The same body is read three times as a reply envelope, each time with a different data type.
// Each envelope passes CheckEnvelope first, and its data is walked only when present, so a body
// that fits one type still exercises the other two readers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kReplyLimit = 1 << 20;
  if (size > kReplyLimit) size = kReplyLimit;
  const std::string body(reinterpret_cast<const char*>(data), size);

  const auto servers = marl::dispatcher::ReadReplyEnvelope<marl::dispatcher::ServiceMap>(body);
  CheckEnvelope(servers);
  if (servers.data) {
    for (const auto& [name, list] : *servers.data) {
      for (const auto& entry : list) {
        // The results are dropped; the lookups only have to cope with whatever entry was parsed.
        marl::dispatcher::MetaString(entry, "external.soft_client_verify_port");
        marl::dispatcher::MetaString(entry, "external.soft_client_port");
      }
    }
  }
  const auto counts = marl::dispatcher::ReadReplyEnvelope<marl::push_service::CountData>(body);
  CheckEnvelope(counts);
  if (counts.data) {
    // The keys come straight from the reply, so any string can arrive here.
    for (const auto& [key, value] : *counts.data) marl::push_service::SidFromKey(key);
  }
  const auto sync = marl::dispatcher::ReadReplyEnvelope<marl::push_service::SyncData>(body);
  CheckEnvelope(sync);
  if (sync.data) {
    for (const auto& [key, response] : *sync.data) {
      marl::push_service::SidFromKey(key);
      // Compared with the size after the cut above.
      BEAMORA_FUZZ_CHECK(response.items.size() <= size);
    }
  }
  return 0;
}
