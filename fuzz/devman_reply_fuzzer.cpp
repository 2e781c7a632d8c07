// Management-server replies as the REST client reads them: the envelope with
// each data record of its operations, and the upgrade rule file.
#include <string>

#include "marl/base/json/json_helper.h"
#include "marl/devman/devman_client.h"
#include "reply_envelope_check.h"

namespace {

using beamora::fuzz::CheckEnvelope;
namespace devman = marl::common::devman;

template <typename T>
std::shared_ptr<T> Read(const std::string& body) {
  auto reply = devman::ParseDevmanReply<T>(body);
  CheckEnvelope(reply);
  return reply.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kReplyLimit = 1 << 20;
  if (size > kReplyLimit) size = kReplyLimit;
  const std::string body(reinterpret_cast<const char*>(data), size);

  Read<devman::ConfigFileInfo>(body);
  if (auto status = Read<devman::SessionStatusResponse>(body)) {
    BEAMORA_FUZZ_CHECK(status->status >= devman::SessionProceeding && status->status <= devman::SessionFail);
  }
  if (auto urls = Read<devman::UploadUrlResponse>(body)) BEAMORA_FUZZ_CHECK(urls->params.size() <= size);
  Read<devman::NegotiateResponseInfo>(body);
  if (auto messages = Read<marl::devman::StaticMessageList>(body)) {
    BEAMORA_FUZZ_CHECK(messages->textMessageList.size() + messages->bannerMessageList.size() <= size);
  }
  Read<marl::devman::PackageInfo>(body);
  Read<marl::devman::VersionUpdateInfo>(body);
  Read<std::vector<devman::RuleFileInfo>>(body);
  Read<devman::PlatformFeature>(body);
  // The rule file is a document of its own.
  try {
    devman::RuleInfo info;
    marl::base::json::FromJsonObject(marl::base::json::Parse(body), info);
    BEAMORA_FUZZ_CHECK(info.rules.size() <= size);
  } catch (const std::exception&) {
    // A body that is not JSON: the parser's refusal.
  }
  return 0;
}
