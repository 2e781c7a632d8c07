// DevmanClient's upload service requests and its multipart uploads.
#include <filesystem>

#include "devman_client_pipeline.h"
#include "marl/base/json/json_helper.h"

namespace marl::common::devman {

namespace {

constexpr const char* kUssPath = "/ziot-manager/api/v1/external";

connection::RequestForm SessionForm(const std::string& sessionId, const char* part, const std::string& filePath) {
  connection::RequestForm form;
  form.fields["param"] = serialize::ToJsonString("sessionId", sessionId);
  if (!filePath.empty()) form.files[part] = {filePath};
  return form;
}

}  // namespace

bool DevmanClient::CheckIfSupportUss() {
  auto reply = PostSigned<NegotiateResponseInfo>(
      std::string(kUssPath) + "/negotiate",
      [clientId = m_clientId](DevmanClient&) {
        return serialize::ToJsonString(nlohmann::json{{"clientId", clientId}, {"supported", {"ussupload"}}});
      },
      StandardStop(), true);
  return reply.data->supported.count(UploadCapabilityUss) != 0;
}

UploadUrlResponse DevmanClient::GetUploadUrl(const UploadUrlRequest& request) {
  auto reply = PostSigned<UploadUrlResponse>(
      std::string(kUssPath) + "/files/getUploadUrl",
      [request](DevmanClient&) { return serialize::ToJsonString(nlohmann::json(request)); }, StandardStop(), true);
  return *reply.data;
}

void DevmanClient::FinishUpload(const std::string& body, const std::function<bool()>& stop) {
  PostSigned<UploadUrlResponse>(
      std::string(kUssPath) + "/files/finishUpload", [body](DevmanClient&) { return body; },
      stop ? stop : StandardStop(), false);
}

void DevmanClient::PostForm(const std::string& suffix, connection::RequestForm form, const StopFunction& stop,
                            std::shared_ptr<HttpProcess> process) {
  Send<EmptyData>(
      "devman", stop,
      [suffix, form = std::move(form), stop, process](DevmanClient& self, const std::string& host,
                                                      const std::shared_ptr<std::string>& sink, bool verify) {
        // Bodies of uploads are never logged; their size has no bound in time, only the stall guard.
        auto connection = self.GetCommonConnection(host, sink, stop, verify, false);
        if (!connection) return http::HttpResponse{};
        if (process) {
          // The connection reports the received pair first; the handle takes the upload's pair first, so the
          // counts are handed over swapped (unchanged, the upload percentage would be the reply's).
          connection->SetProgressCallback(
              [process](int64_t received, int64_t toReceive, int64_t sent, int64_t toSend) {
                process->UpdateProgress(sent, toSend, received, toReceive);
              });
        }
        connection->SetForm(form);
        return connection->Post(self.ClientPath() + suffix);
      },
      false);
}

void DevmanClient::UploadFeedback(const marl::devman::Feedback& feedback, const std::shared_ptr<HttpProcess>& process) {
  if (!process) throw base::exception::MarlException("invalid param", 900400);
  connection::RequestForm form;
  form.fields["param"] = serialize::ToJsonString(FeedbackToJson(feedback));
  // One missing file would fail the whole form: the others still go.
  const auto present = [this](const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    for (const auto& path : paths) {
      std::error_code error;
      if (std::filesystem::is_regular_file(path, error)) {
        kept.push_back(path);
      } else {
        m_logger->Warn("feedback file missing: {}", path);
      }
    }
    return kept;
  };
  const std::pair<const char*, std::vector<std::string>> parts[] = {
      {"log", feedback.logPath.empty() ? std::vector<std::string>{} : std::vector<std::string>{feedback.logPath}},
      {"image", feedback.imageFiles},
      {"video", feedback.videoFiles},
      {"audio", feedback.audioFiles}};
  for (const auto& [name, paths] : parts) {
    auto kept = present(paths);
    if (!kept.empty()) form.files[name] = std::move(kept);
  }
  PostForm(
      "/feedbacks", std::move(form), [process] { return process->IsCanceled(); }, process);
}

void DevmanClient::UploadConfig(const std::string& sessionId, const std::string& filePath) {
  PostForm("/configs", SessionForm(sessionId, "config", filePath), StandardStop());
}

void DevmanClient::UploadLog(const std::string& sessionId, const std::string& filePath) {
  m_lastUploadFile = filePath;
  PostForm("/logs", SessionForm(sessionId, "log", filePath), StandardStop());
}

void DevmanClient::UploadPackets(const std::string& sessionId, const std::string& filePath) {
  m_lastUploadFile = filePath;
  PostForm("/packets", SessionForm(sessionId, "packet", filePath), StandardStop());
}

}  // namespace marl::common::devman
