#pragma once
// The module's push channel: turns the pushed command messages (message type
// 65536) into one signal per command. Every signal is emitted on the logic
// executor, where the base delivers its items.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/devman/devman_records.h"
#include "marl/push_service/push_service.h"

namespace marl::common::devman {

using Headers = std::map<std::string, std::string>;

// The command message: {"header":{"action"},"body":{"sessionId","url","header"}}.
struct PushMessage {
  std::string action;
  std::string sessionId;
  std::string url;
  Headers header;
};

// The body of "/client/updateSoftware".
struct PushPackageBody {
  std::string sessionId;
  std::string version;
  std::string name;
  std::string url;
  std::string md5;
  // 0 when absent or null; marl::devman::kUnreadableFileSize when it is not
  // a whole, non-negative number of bytes.
  int64_t size = 0;
  std::map<std::string, std::string> releaseNotes;  // language -> note
  std::string releaseDate;
};

// Readers of a pushed content; a text that is not a JSON object gives empty
// fields, a member of the wrong type keeps its default (logged on "marl.base.json").
PushMessage ReadPushMessage(const std::string& content);
PushPackageBody ReadPushPackageBody(const std::string& content);
// The update as the module hands it on; the release note of `language`, else "en".
marl::devman::PushPackageInfo ToPushPackageInfo(const PushPackageBody& body, const std::string& language);

class DevmanPushService : public push_service::PushService {
 public:
  static constexpr int32_t kCommandMessageType = 65536;

  DevmanPushService();
  ~DevmanPushService() override;

  base::threading::AsyncSignal<> onUpdateFirmware;
  base::threading::AsyncSignal<marl::devman::PushPackageInfo> onUpdateSoftware;
  base::threading::AsyncSignal<std::string, std::string, Headers> onUploadLog;  // session, url, headers
  base::threading::AsyncSignal<std::string> onReLogin;
  base::threading::AsyncSignal<std::string> onStartCapture;
  base::threading::AsyncSignal<std::string, std::string, Headers> onStopCapture;  // session, url, headers
  base::threading::AsyncSignal<std::string> onMeetingDump;
  base::threading::AsyncSignal<std::string> OnConfigFileUpdate;

  // Subscribes HandleMessages to the base's deliveries.
  void ConnectSignal();
  void HandleMessages(const push_service::PushMessages& messages);
  void HandleMessage(const std::string& content);
  void SetLanguage(const std::string& language) { m_language = language; }

 private:
  std::vector<base::threading::ScopedSignalConnection> m_connections;
  std::string m_language;
};

}  // namespace marl::common::devman
