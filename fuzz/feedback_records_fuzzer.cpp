// The feedback records as the module reads them from IPC bodies and its tmp
// info files: readers never throw, and what they read writes back and reads
// again to the same text.
#include <string>

#include "fuzz_input.h"
#include "json_round_trip.h"
#include "marl/base/json/json_helper.h"
#include "marl/feedback/feedback_records.h"
#include "quiet_logs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  beamora::fuzz::QuietLogs();
  constexpr std::size_t kBodyLimit = 1 << 20;
  if (size > kBodyLimit) size = kBodyLimit;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The tmp info file: read, written and read back to the same text.
  marl::feedback::CommitInfo commit;
  marl::feedback::UnionInfo unionInfo;
  if (marl::feedback::ReadStoredCommit(text, commit, unionInfo)) {
    const std::string stored = marl::feedback::WriteStoredCommit(commit, unionInfo);
    marl::feedback::CommitInfo commitAgain;
    marl::feedback::UnionInfo unionAgain;
    BEAMORA_FUZZ_CHECK(marl::feedback::ReadStoredCommit(stored, commitAgain, unionAgain));
    BEAMORA_FUZZ_CHECK(marl::feedback::WriteStoredCommit(commitAgain, unionAgain) == stored);
  }
  nlohmann::json document;
  try {
    document = marl::base::json::Parse(text);
  } catch (const std::exception&) {
    return 0;  // not JSON: the parser's refusal
  }
  beamora::fuzz::JsonFieldsRoundTrip<marl::feedback::Info>(document);
  beamora::fuzz::JsonFieldsRoundTrip<marl::feedback::Info2>(document);
  beamora::fuzz::JsonFieldsRoundTrip<marl::feedback::CustomInfo>(document);
  beamora::fuzz::JsonFieldsRoundTrip<marl::feedback::UnionInfo>(document);
  beamora::fuzz::JsonFieldsRoundTrip<marl::feedback::MeetingQualityEvaluationInfo>(document);
  const auto commitRead = marl::feedback::ReadCommitInfo(document);
  BEAMORA_FUZZ_CHECK(marl::feedback::ReadCommitInfo(marl::feedback::WriteCommitInfo(commitRead)).from == commitRead.from);
  return 0;
}
