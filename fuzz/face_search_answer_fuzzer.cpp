// The face-search answer: envelope, subjects and the check of any body text.
#include <cstdint>
#include <exception>
#include <string>

#include "fuzz_input.h"
#include "marl/video/stream/face_search.h"
#include "quiet_logs.h"

namespace video = marl::business::talk::media::video;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  beamora::fuzz::QuietLogs();
  const std::string body(reinterpret_cast<const char*>(data), size);
  try {
    const auto result = video::ParseFaceSearchAnswer(body);
    if (result.data) {
      BEAMORA_FUZZ_CHECK(result.data->size() <= video::kMaxSubjects);
      for (const auto& subject : *result.data) {
        BEAMORA_FUZZ_CHECK(subject.subjectName.size() <= video::kMaxTextBytes);
        BEAMORA_FUZZ_CHECK(subject.faceTrace.size() <= video::kMaxTextBytes);
      }
    }
    video::CheckFaceSearchAnswer(result, true);
    BEAMORA_FUZZ_CHECK(result.data != nullptr);
  } catch (const std::exception&) {
    // Refusals are answers; anything else escapes and fails.
  }
  return 0;
}
