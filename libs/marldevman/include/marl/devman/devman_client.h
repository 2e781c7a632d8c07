#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "marl/base/http/http_response.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/timer.h"
#include "marl/connection/connection.h"
#include "marl/connection/http_connection_manager.h"
#include "marl/devman/devman_client_records.h"
#include "marl/devman/devman_records.h"
#include "marl/devman/http_process.h"
#include "marl/dispatcher/dispatcher.h"
#include "marl/dispatcher/dispatcher_records.h"

namespace marl::common::devman {

// The reply envelope of the management server and its reading and check.
template <typename T>
using DevmanReply = dispatcher::ReplyEnvelope<T>;

// A body that is not JSON reads as an empty envelope; never throws.
template <typename T>
DevmanReply<T> ParseDevmanReply(const std::string& body) {
  return dispatcher::ReadReplyEnvelope<T>(body);
}

// Raises serialize::HttpException (code bizCode, the "error" text, the data)
// for a rejected reply, MarlException 902005 "data is null" when `needData`
// and the reply has none.
template <typename T>
void CheckDevmanReply(const DevmanReply<T>& reply, bool needData) {
  dispatcher::CheckReplyEnvelope(reply, needData);
}

struct RuleHost {
  std::string name;
  std::string version;
};

// The client of the management server's REST interface. Made by the
// device-management module with std::make_shared and owned by it alone;
// request functions, stop predicates and the heartbeat task hold it weakly,
// so releasing it ends it even while requests run (they then answer empty
// responses, which count as failed transfers).
//
// Operations run on the framework's logic executor, each holding its fiber
// until the dispatcher has tried the service's hosts; failures leave as
// exceptions (MarlException: 902900 no host, 900599 manager stopped, 902003
// transfer or stop, 902005 data missing; serialize::HttpException: the
// server's code). No locks: the marks are atomic, the other members are
// written by the module between operations.
class __attribute__((visibility("default"))) DevmanClient : public std::enable_shared_from_this<DevmanClient> {
 public:
  using StopFunction = std::function<bool()>;
  using RequestFunction = dispatcher::Dispatcher::RequestFunction;
  enum HttpMethod : int32_t { HttpMethodPost = 0, HttpMethodGet = 1, HttpMethodPut = 2 };

  DevmanClient();
  ~DevmanClient();
  DevmanClient(const DevmanClient&) = delete;
  DevmanClient& operator=(const DevmanClient&) = delete;

  virtual marl::devman::PackageInfo GetPackagesInfoByRules();
  virtual std::vector<RuleHost> GetRuleHosts() { return {}; }
  virtual std::string GetPeerRuleHostName() { return {}; }
  virtual std::string GetRuleHostName(const std::string& deviceModel);

  // Emitted (no argument) when a heartbeat failed; the heartbeat then rests
  // until StartHeartBeat.
  base::threading::AsyncSignal<> onHeartBeatFailed;

  // Sets the heartbeat task and reads the access key; starts nothing.
  void OnStart();
  // The first heartbeat at once, each next 3 minutes after the previous ended.
  void StartHeartBeat();
  void StopHeartBeat();
  // Every standard stop predicate answers true from now on, until Resume.
  void Stop();
  // Clears both stop marks (management switched on again).
  void Resume();
  bool IsStopped() const { return m_stopped.load(); }
  bool IsHeartBeatStopped() const { return m_heartBeatStopped.load(); }

  void SetDispatcher(std::shared_ptr<dispatcher::Dispatcher> dispatcher) { m_dispatcher = std::move(dispatcher); }
  void SetClientId(const std::string& clientId) { m_clientId = clientId; }
  std::string GetClientId() const { return m_clientId; }
  // Keeps a normalised copy: the CPU architecture, texts cut to their byte limits.
  void SetRegisterInfo(const marl::devman::RegisterInfo& info);
  marl::devman::RegisterInfo GetRegisterInfo() const { return m_registerInfo; }
  // Whether the last registration request sent carried the information held now.
  bool RegisteredWithCurrentInfo() const { return !m_sentRegisterBody.empty() && m_sentRegisterBody == RegisterBodyText(); }
  void SetLanguage(const std::string& language) { m_language = language; }
  void SetAccessToken(const std::string& token) { m_accessToken = token; }
  void SetTenantId(const std::string& tenantId) { m_tenantId = tenantId; }
  void SetZlapEnv(const std::string& environment) { m_zlapEnvironment = environment; }
  // Marks `path` as an archive the module made: only such a file is deleted
  // with the client when it was the last one uploaded.
  void NoteOwnArchive(const std::string& path) { m_ownArchives.insert(path); }
  // The dispatcher's server time in ms; 0 without a dispatcher.
  uint64_t GetServerTime() const;

  // Registration, heartbeat and software status.
  void RegisterClientInfo(const StopFunction& stop);
  void HeartBeat();
  void UploadDevmanOtherInfo(const marl::devman::OtherInfo& info);

  // Configuration polling and session reports.
  ConfigFileInfo GetConfigFileInfo();
  ResponseSessionStatus ReportSessionStatus(const std::string& sessionId, const std::string& status);
  void ReportUpgradeFailure(const std::string& sessionId, const std::string& body);

  // Generic requests, forwarding, static messages and downloads.
  marl::devman::DevmanResponse SendDevmanRequest(const marl::devman::DevmanRequest& request);
  void Forward(const std::string& target, const std::string& params);
  marl::devman::StaticMessageList GetStaticMessageList();
  // Appends to storePath + "/" + storeName, resuming from its size; only https.
  void DownloadFile(const marl::devman::DownloadInfo& info);

  // The upload service: negotiation, one URL per file, completion (`stop`
  // empty: the standard predicate).
  bool CheckIfSupportUss();
  UploadUrlResponse GetUploadUrl(const UploadUrlRequest& request);
  void FinishUpload(const std::string& body, const std::function<bool()>& stop);

  // Multipart uploads to the management server itself. The feedback's
  // `process` (not null) is its cancel flag and receives its progress.
  void UploadFeedback(const marl::devman::Feedback& feedback, const std::shared_ptr<HttpProcess>& process);
  void UploadConfig(const std::string& sessionId, const std::string& filePath);
  void UploadLog(const std::string& sessionId, const std::string& filePath);
  void UploadPackets(const std::string& sessionId, const std::string& filePath);

  // Events, alarms and USB device reports.
  void UploadEvent(const marl::devman::Event& event);
  // `logPath` (may be empty) becomes the last upload file.
  void UploadAlarm(const marl::devman::AlarmInfo& alarm, const std::string& logPath);
  void UploadAllUsbsInfo(const std::vector<marl::devman::UsbInfo>& infos);
  void UploadPlugUsbsInfo(const marl::devman::UsbInfo& info);
  void UploadUnplugUsbsInfo(const std::string& usbClientId);

  // Upgrade rules: the files for this client's rule mark, one file's content
  // (only an https answer of status 2xx is read), the newest rule the host
  // meets followed by the next newer one, per matching platform entry.
  std::vector<RuleFileInfo> GetUpgradeRuleFiles();
  RuleInfo GetRuleInfo(const RuleFileInfo& file);
  std::vector<UpgradeRule> FindMatchingRules(const RuleInfo& info, RuleHost host);

  // Package and version-update queries; empty window ends are unbounded.
  marl::devman::PackageInfo GetPackagesInfo(const std::string& clientVersionLeft, std::string clientVersionRight);
  marl::devman::VersionUpdateInfo GetVersionUpdateInfo();

  // The data platform. The three signed uploads are sent only while the
  // platform's feature switch (fetched at most every 30 minutes) is on and an
  // access key is configured; outcome 0 done (or switched off), 1 retry after
  // the seconds given, 2 failed. A failed feature fetch throws.
  marl::devman::UploadResponse GetPlatformFeature(PlatformFeature& feature);
  marl::devman::UploadResponse UploadMediaTrackInfo(const std::string& path, const std::string& message,
                                                    long long sendSpeedLimit);
  marl::devman::UploadResponse UploadBuriedPointInfo(const std::string& message);
  marl::devman::UploadResponse UploadBehaviors();
  // To the user-event service; throws like the management operations.
  void UploadUserEvents(const std::string& message);

  // A connection to `host` receiving into `replySink` (bounded), aborted by
  // `stop`, with an empty "Expect"; null when the manager is gone.
  std::shared_ptr<connection::Connection> GetCommonConnection(const std::string& host,
                                                              const std::shared_ptr<std::string>& replySink,
                                                              const StopFunction& stop, bool accessVerify,
                                                              bool logBody);
  // The same with the dispatcher's access headers for `path` and `method`.
  std::shared_ptr<connection::Connection> GetConnection(const std::string& host, const std::string& path,
                                                        const std::shared_ptr<std::string>& replySink,
                                                        HttpMethod method, const StopFunction& stop, bool accessVerify);

 protected:
  // The registration request's body for the information held now.
  std::string RegisterBodyText() const;
  // One attempt against one host: the client (alive), the host, the emptied
  // sink and the verify mark.
  using Perform = std::function<http::HttpResponse(DevmanClient& self, const std::string& host,
                                                   const std::shared_ptr<std::string>& sink, bool accessVerify)>;
  // The pipeline: `perform` through the dispatcher's hosts of `service`,
  // then the reply read and checked.
  // `perform` through the dispatcher's hosts of `service`, each attempt into
  // the emptied `sink`; the answering host's response.
  http::HttpResponse Dispatch(const std::string& service, const StopFunction& stop, Perform perform,
                              const std::shared_ptr<std::string>& sink);
  template <typename T>
  DevmanReply<T> Send(const std::string& service, const StopFunction& stop, Perform perform, bool needData);
  enum class Verb { Post, Put, Delete };
  // A plain JSON request of `path`; `body` is built for each host (none, or
  // null: no body); `stop` empty: the standard predicate.
  template <typename T>
  DevmanReply<T> SendJson(Verb verb, std::function<std::string(DevmanClient&)> path,
                          std::function<nlohmann::json()> body, bool needData, StopFunction stop = {});
  // A plain JSON (or empty: `body` null) POST of `path` under the standard predicate.
  template <typename T>
  DevmanReply<T> PostJson(std::function<std::string(DevmanClient&)> path, nlohmann::json body, bool needData);
  StopFunction StandardStop() const;
  StopFunction HeartBeatStop() const;
  void OnHeartBeatTimer();
  // The wait a "Retry-After" value asks for (delay-seconds or an HTTP date),
  // clamped to 0..300 s; -1 when it reads as neither.
  int64_t RetryAfterSeconds(const std::string& value) const;
  // Sleeps `seconds` in 1 s steps on the framework clock; false as soon as `stop` answers true.
  static bool WaitUnlessStopped(int64_t seconds, const StopFunction& stop);
  // A signed JSON POST of `path` under `stop`.
  template <typename T>
  DevmanReply<T> PostSigned(const std::string& path, std::function<std::string(DevmanClient&)> body,
                            const StopFunction& stop, bool needData);
  // A multipart POST of `form` to the client's `suffix`, bounded by the guard alone.
  void PostForm(const std::string& suffix, connection::RequestForm form, const StopFunction& stop,
                std::shared_ptr<HttpProcess> process = nullptr);
  marl::devman::UploadResponse SendZlapRequest(Perform perform, const StopFunction& stop,
                                               const std::shared_ptr<std::string>& sink);
  // The data platform's signature headers of a POST of `path`.
  void SignZlapRequest(connection::Connection& connection, const std::string& path, const std::string& version);
  std::string MakeZlapSignature(const std::vector<std::string>& elements);
  std::string GetProductType();
  std::string GetTenantId() const { return m_tenantId.empty() ? std::string("null") : m_tenantId; }
  // One signed protobuf upload of `message` to the report `path` (prefix included).
  marl::devman::UploadResponse UploadSigned(const std::string& path, const std::string& version, std::string message,
                                            long long sendSpeedLimit = -1);
  // "/clients/" + the client id, percent-encoded.
  std::string ClientPath() const;

  std::weak_ptr<connection::HttpConnectionManager> m_connectionManager;
  std::atomic<bool> m_stopped{false};
  std::atomic<bool> m_heartBeatStopped{false};
  std::shared_ptr<base::threading::SteadyTimer> m_heartBeatTimer;
  int m_heartBeatIntervalMinutes = 3;
  std::string m_clientId;
  std::shared_ptr<dispatcher::Dispatcher> m_dispatcher;
  std::string m_lastUploadFile;
  std::set<std::string> m_ownArchives;
  std::string m_productType;
  std::string m_tenantId;
  std::string m_accessKeyId;
  std::string m_accessKeySecret;
  PlatformFeature m_platformFeature;
  int64_t m_platformFeatureTime = 0;
  int64_t m_platformFeatureCacheTime = 30;
  std::string m_zlapEnvironment;
  std::string m_accessKeyIdKey = "general.devman.access_key_id";
  std::string m_accessKeySecretKey = "general.devman.access_key_secret";
  std::string m_platformFeatureCacheTimeKey = "general.devman.platform_feature_cache_time";
  std::string m_language;
  std::string m_accessToken;
  marl::devman::RegisterInfo m_registerInfo;
  std::string m_sentRegisterBody;
  std::shared_ptr<base::log::Logger> m_logger;
  bool m_missingKeyWarned = false;
};

}  // namespace marl::common::devman
