// The module's push channel: the command messages and their signals.
#include "devman_push_service.h"

#include <cmath>
#include <cstdint>

#include "marl/base/http/http_mask.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/secrets/secrets.h"
#include "marl/base/threading/fiber.h"

namespace marl::common::devman {

namespace {

using nlohmann::json;

// A content that is not a JSON object reads as an empty message: thrown, it
// would end the loop over its batch and lose the commands after it.
json ParseObject(const std::string& content) {
  try {
    auto document = base::json::Parse(content);
    if (document.is_object()) return document;
  } catch (const std::exception&) {
  }
  return json::object();
}

json Member(const json& document, const char* key) {
  json out = json::object();
  base::json::GetJsonObject(document, key, out);
  return out;
}

enum class Command { None, UpdateFirmware, UpdateSoftware, UploadLog, StartCapture, StopCapture, ReLogin, Config, Dump };

// The command paths in the order they are matched; the others have no effect.
constexpr struct {
  const char* path;
  Command command;
} kCommands[] = {
    {"/client/updateFirmware", Command::UpdateFirmware},
    {"/client/updateSoftware", Command::UpdateSoftware},
    {"/client/displayMessage", Command::None},
    {"/client/uploadLog", Command::UploadLog},
    {"/client/uploadConfig", Command::None},
    {"/client/startPacket", Command::StartCapture},
    {"/client/stopPacket", Command::StopCapture},
    {"/client/refreshRegister", Command::ReLogin},
    {"/client/reboot", Command::None},
    {"/client/uploadStatus", Command::None},
    {"/client/reset", Command::None},
    {"/client/setState", Command::None},
    {"/client/command", Command::None},
    {"/client/captureScreen", Command::None},
    {"/client/updateConfig", Command::Config},
    {"/client/meetingDump", Command::Dump},
};

// The package's size kept whole: a size past 2 GiB read as none would start
// a download bounded only by the free room instead of refusing it.
int64_t ReadSize(const json& body) {
  const auto it = body.find("size");
  if (it == body.end() || it->is_null()) return 0;
  if (it->is_number_unsigned()) {
    const auto value = it->get<uint64_t>();
    return value <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(value) : marl::devman::kUnreadableFileSize;
  }
  if (it->is_number_integer()) {
    const auto value = it->get<int64_t>();
    return value >= 0 ? value : marl::devman::kUnreadableFileSize;
  }
  if (it->is_number_float()) {
    // Some writers give large integers in exponent form (1e13).
    const double value = it->get<double>();
    if (value >= 0 && value < 9.2e18 && std::floor(value) == value) return static_cast<int64_t>(value);
  }
  return marl::devman::kUnreadableFileSize;
}

}  // namespace

PushMessage ReadPushMessage(const std::string& content) {
  const json document = ParseObject(content);
  const json header = Member(document, "header");
  const json body = Member(document, "body");
  PushMessage message;
  base::json::GetJsonValue(header, "action", message.action);
  base::json::GetJsonValue(body, "sessionId", message.sessionId);
  base::json::GetJsonValue(body, "url", message.url);
  base::json::GetJsonValue(body, "header", message.header);
  for (const auto& [name, value] : message.header) {
    if (::http::IsCredentialHeader(name)) base::secrets::AddSensitiveText(value);
  }
  return message;
}

PushPackageBody ReadPushPackageBody(const std::string& content) {
  const json body = Member(ParseObject(content), "body");
  PushPackageBody out;
  base::json::GetJsonValue(body, "sessionId", out.sessionId);
  base::json::GetJsonValue(body, "version", out.version);
  base::json::GetJsonValue(body, "name", out.name);
  base::json::GetJsonValue(body, "url", out.url);
  base::json::GetJsonValue(body, "md5", out.md5);
  out.size = ReadSize(body);
  base::json::GetJsonValue(body, "releaseNotes", out.releaseNotes);
  base::json::GetJsonValue(body, "releaseDate", out.releaseDate);
  return out;
}

marl::devman::PushPackageInfo ToPushPackageInfo(const PushPackageBody& body, const std::string& language) {
  marl::devman::PushPackageInfo info;
  info.sessionId = body.sessionId;
  info.version = body.version;
  auto& package = info.packageInfo;
  package.releaseDate = body.releaseDate;
  auto note = body.releaseNotes.find(language);
  if (note == body.releaseNotes.end()) note = body.releaseNotes.find("en");
  if (note != body.releaseNotes.end()) package.releaseNote = note->second;
  package.packageFileName = body.name;
  package.packageFileUrl = body.url;
  package.packageFileMd5 = body.md5;
  package.packageFileSize = body.size;
  return info;
}

DevmanPushService::DevmanPushService() : PushService("marl.common.devman", 1) {
  m_connectionName = "marl.z.zpush";
  // The push service's rule: 200 is the tenant id of every push request; each sync item asks for at most 10.
  m_tenantId = 200;
}

DevmanPushService::~DevmanPushService() = default;

void DevmanPushService::ConnectSignal() {
  std::weak_ptr<DevmanPushService> weak = std::static_pointer_cast<DevmanPushService>(shared_from_this());
  m_connections.emplace_back(onZPushMessages().Connect(
      [weak](const push_service::PushMessages& messages) {
        if (auto self = weak.lock()) self->HandleMessages(messages);
      },
      base::threading::Fiber::GetLogicExecutor(), "GrandAccount.onZPushMessages"));
}

void DevmanPushService::HandleMessages(const push_service::PushMessages& messages) {
  auto commands = messages.find(kCommandMessageType);
  if (commands == messages.end()) return;
  for (const auto& item : commands->second) HandleMessage(item.content);
}

void DevmanPushService::HandleMessage(const std::string& content) {
  const PushMessage message = ReadPushMessage(content);
  Command command = Command::None;
  for (const auto& entry : kCommands) {
    if (message.action == entry.path) {
      command = entry.command;
      break;
    }
  }
  switch (command) {
    case Command::None:
      break;
    case Command::UpdateFirmware:
      onUpdateFirmware();
      break;
    case Command::UpdateSoftware:
      onUpdateSoftware(ToPushPackageInfo(ReadPushPackageBody(content), m_language));
      break;
    case Command::UploadLog:
      onUploadLog(message.sessionId, message.url, message.header);
      break;
    case Command::StartCapture:
      onStartCapture(message.sessionId);
      break;
    case Command::StopCapture:
      onStopCapture(message.sessionId, message.url, message.header);
      break;
    case Command::ReLogin:
      onReLogin(message.sessionId);
      break;
    case Command::Config:
      OnConfigFileUpdate(message.sessionId);
      break;
    case Command::Dump:
      onMeetingDump(message.sessionId);
      break;
  }
}

}  // namespace marl::common::devman
