#pragma once
// The device-management records that the module, its REST client and the
// client API pass between them: plain copyable values, members in their wire
// order.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "marl/base/json/json_fields.h"

namespace marl::devman {

// What registration announces of this computer.
struct RegisterInfo {
  std::string clientName;
  std::string clientType;
  std::string clientCategory;
  std::string clientModel;
  std::string clientModelAlias;
  std::string clientPlatform;
  std::string clientVersion;
  std::string clientMAC;
  std::string clientSN;
  std::string customId;
  std::string updateChannel;
  std::string labels;
  std::string meta;
  std::string clientArch;
  std::string clientOs;
  std::string appId;
};

struct DriverInfo {
  std::string desc;
  std::string version;
  std::string matchingDeviceId;
};

struct SpeakerInfo {
  std::string name;
};

struct MicInfo {
  std::string name;
};

struct CameraInfo {
  std::string name;
};

struct ExtensionItem {
  std::string key;
  std::string value;
};

// A further named group of properties of the machine.
struct ExtensionInfo {
  std::string name;
  std::vector<ExtensionItem> infos;
};

struct DeviceInfo {
  std::string ip;
  std::string ipv6;
  std::string wifiMAC;
  std::string cpu;
  std::string memory;
  std::string model;
  std::string resolution;
  std::string hostname;
  std::vector<DriverInfo> driver;
  std::vector<SpeakerInfo> speaker;
  std::vector<MicInfo> mic;
  std::vector<CameraInfo> camera;
  std::vector<ExtensionInfo> extensions;  // not reported to the management server
};

struct EnterpriseInfo {
  std::string domain;
  std::string id;
  std::string name;
};

// One user account known to the client.
struct OtherInfoItem {
  std::string name;
  std::string account;
  std::string domain;
  std::string mobile;
  std::string serverType;
  std::string serverAddress;
  std::string outbound;
  std::string email;
  std::string alias;
  std::string registerStatus;  // text, not a number
};

// The software status: hardware, drivers, accounts and enterprise.
struct OtherInfo {
  DeviceInfo device;
  std::vector<OtherInfoItem> user;
  EnterpriseInfo enterprise;
  std::vector<std::string> clientRemarks;
};

struct Event {
  std::string eventCode;
  std::string eventName;
  std::string networkMode;
  std::string ispType;
};

struct Alarm {
  int32_t type = 0;
  std::string desc;
  int64_t time = 0;
  std::vector<std::string> files;
  std::string appId;
};

struct AlarmInfo {
  int32_t type = 0;  // the alarm code
  std::string desc;
  int64_t time = 0;
  std::map<std::string, std::string> files;
  std::string appId;
};

// One USB device of the maker attached to the computer.
struct UsbInfo {
  std::string usbClientId;
  std::string clientModel;
  std::string clientVersion;
  std::string mac;
  std::string sn;
};

enum FeedbackType : int32_t {
  FeedbackTypeNormal = 0,
  FeedbackTypeOther = 1,
};

struct Feedback {
  std::string feedbackTitle;
  std::string feedbackCategory;
  std::string feedbackContent;
  std::string contactInfo;
  std::string talkUuid;
  std::string peerNumber;
  std::string peerName;
  int64_t talkBeginTime = 0;
  int32_t talkType = 0;
  std::string logPath;  // local archive; the uploader replaces it by the remote path
  std::vector<std::string> imageFiles;
  std::vector<std::string> videoFiles;
  std::vector<std::string> audioFiles;
  FeedbackType feedbackType = FeedbackTypeNormal;
  std::string pairId;
  bool activeFeedback = false;
  int32_t ratingScore = 0;
  // Kept for the feedback module; not reported to the management server.
  bool withDump = false;
  int32_t feedbackMode = 0;
};

struct DownloadInfo {
  std::string url;        // full URL
  std::string storePath;  // folder
  std::string storeName;  // file name
  // Bytes the file may reach (0: no bound); a transfer that would take it
  // further fails. In-process only: not part of the JSON form.
  int64_t maxSize = 0;
  // `maxSize` is the file's own size: a whole answer of another length is
  // not the file and fails (a MarlDataException whose Data() is
  // kDownloadNotTheFile), the file left as it was; a file whose missing bytes
  // do not fit on its volume is not asked for. In-process only.
  bool exactSize = false;
};

inline constexpr const char* kDownloadNotTheFile = "not the file";
// The Data() of a download whose server will not continue the bytes the file
// holds (a 416, or a part of another range than asked): the file untouched.
inline constexpr const char* kDownloadNotContinued = "not continued";

struct DevmanRequest {
  std::string service;  // dispatcher service
  std::string path;
  std::string body;  // JSON text
  std::map<std::string, std::string> header;
  int32_t retryTimes = 0;  // further attempts a "Retry-After" reply may cause
};

struct DevmanResponse {
  std::string body;
  int32_t httpCode = 0;
  int32_t curlCode = 0;
  int64_t elapsed = 0;  // ms
  std::map<std::string, std::string> header;
};

// A notice in one language.
struct StaticTextInfo {
  std::string text;
  std::string link;
};

// One text notice (the name is the UI's meta-type name).
struct TextMessageList {
  std::string messageId;
  std::string displayType;
  std::vector<std::string> duration;
  StaticTextInfo enUs;
  StaticTextInfo zhCn;
};

struct StaticMessageInfo {
  std::string detailId;
  std::string qdvMessageImageUrl;
  std::string qdvMessageLink;
  std::string qdmMessageImageUrl;
  std::string qdmMessageLink;
};

// One banner (the name is the UI's meta-type name).
struct BannerMessageList {
  std::string messageId;
  std::string displayType;
  std::vector<std::string> duration;
  std::vector<StaticMessageInfo> enUs;
  std::vector<StaticMessageInfo> zhCn;
};

// The REST client's names of the two elements.
using StaticTextMessage = TextMessageList;
using StaticMessage = BannerMessageList;

struct StaticMessageList {
  std::vector<TextMessageList> textMessageList;
  std::vector<BannerMessageList> bannerMessageList;
};

struct PackageInfo {
  std::string clientId;
  std::string clientName;
  std::string clientModel;
  std::string clientType;
  std::string clientArch;
  std::string clientPlatform;
  std::string updateChannel;
  std::string customId;
  std::string clientVersion;
  std::string releaseDate;
  std::string releaseNote;
  std::string packageFileName;
  std::string packageFileUrl;
  std::string packageFileMd5;
  // Bytes of the package file, 0 when none was given; kUnreadableFileSize
  // when what was given is no count of bytes.
  int64_t packageFileSize = 0;
  std::string promptFrequency;
  bool forceUpdate = false;
};

inline constexpr int64_t kUnreadableFileSize = -1;

struct PushPackageInfo {
  std::string sessionId;
  std::string version;
  PackageInfo packageInfo;
};

struct VersionUpdateInfo {
  std::string clientModel;
  std::string clientPlatform;
  std::string customId;
  bool upgradeCheckFlag = false;
  bool thirdPartyLoginFlag = false;
  std::string thirdPartyLoginVersion;
  std::string forceUpgradeVersion;
  std::string recommendUpgradeVersion;
  std::string upgradeLink;
  std::string releaseNoteZh;
  std::string releaseNoteEn;
  std::string releaseNoteFr;
  std::string releaseNoteEs;
  std::string releaseNotePt;
  std::string releaseNoteNl;
  std::string releaseNoteJa;
  std::string promptFrequency;
};

// Outcome of a data-platform upload: 0 carried out, 1 retry after
// `retryAfter` seconds, 2 failed (`retryAfter` -1).
struct UploadResponse {
  int32_t result = 0;
  int32_t retryAfter = 0;
};

// A pushed item as the module's signal hands it on.
struct SyncItemResponse {
  std::string sender;
  int32_t seqId = 0;
  std::string content;
  int64_t stime = 0;
};

enum DispatcherHostSource : int32_t {
  DispatcherHostSourceAppCommunication = 0,
  DispatcherHostSourceProfile = 1,
  DispatcherHostSourceConfig = 2,
};

// The JSON forms the client API's IPC carries: one object per record, every
// field under its own name (written in byte order of the keys). The REST
// client writes its own wire forms; StaticMessageList has its reader in
// devman_api_records.h.
namespace json_fields = base::json;

constexpr auto JsonFields(const RegisterInfo*) {
  using R = RegisterInfo;
  using json_fields::Field;
  return std::tuple{Field("clientName", &R::clientName),     Field("clientType", &R::clientType),
                    Field("clientCategory", &R::clientCategory), Field("clientModel", &R::clientModel),
                    Field("clientModelAlias", &R::clientModelAlias), Field("clientPlatform", &R::clientPlatform),
                    Field("clientVersion", &R::clientVersion), Field("clientMAC", &R::clientMAC),
                    Field("clientSN", &R::clientSN),           Field("customId", &R::customId),
                    Field("updateChannel", &R::updateChannel), Field("labels", &R::labels),
                    Field("meta", &R::meta),                   Field("clientArch", &R::clientArch),
                    Field("clientOs", &R::clientOs),           Field("appId", &R::appId)};
}
constexpr auto JsonFields(const DriverInfo*) {
  using json_fields::Field;
  return std::tuple{Field("desc", &DriverInfo::desc), Field("version", &DriverInfo::version),
                    Field("matchingDeviceId", &DriverInfo::matchingDeviceId)};
}
constexpr auto JsonFields(const SpeakerInfo*) { return std::tuple{json_fields::Field("name", &SpeakerInfo::name)}; }
constexpr auto JsonFields(const MicInfo*) { return std::tuple{json_fields::Field("name", &MicInfo::name)}; }
constexpr auto JsonFields(const CameraInfo*) { return std::tuple{json_fields::Field("name", &CameraInfo::name)}; }
constexpr auto JsonFields(const ExtensionItem*) {
  using json_fields::Field;
  return std::tuple{Field("key", &ExtensionItem::key), Field("value", &ExtensionItem::value)};
}
constexpr auto JsonFields(const ExtensionInfo*) {
  using json_fields::Field;
  return std::tuple{Field("name", &ExtensionInfo::name), Field("infos", &ExtensionInfo::infos)};
}
constexpr auto JsonFields(const DeviceInfo*) {
  using R = DeviceInfo;
  using json_fields::Field;
  return std::tuple{Field("ip", &R::ip),         Field("ipv6", &R::ipv6),         Field("wifiMAC", &R::wifiMAC),
                    Field("cpu", &R::cpu),       Field("memory", &R::memory),     Field("model", &R::model),
                    Field("resolution", &R::resolution), Field("hostname", &R::hostname),
                    Field("driver", &R::driver), Field("speaker", &R::speaker),   Field("mic", &R::mic),
                    Field("camera", &R::camera), Field("extensions", &R::extensions)};
}
constexpr auto JsonFields(const OtherInfoItem*) {
  using R = OtherInfoItem;
  using json_fields::Field;
  return std::tuple{Field("name", &R::name),         Field("account", &R::account),
                    Field("domain", &R::domain),     Field("mobile", &R::mobile),
                    Field("serverType", &R::serverType), Field("serverAddress", &R::serverAddress),
                    Field("outbound", &R::outbound), Field("email", &R::email),
                    Field("alias", &R::alias),       Field("registerStatus", &R::registerStatus)};
}
constexpr auto JsonFields(const EnterpriseInfo*) {
  using json_fields::Field;
  return std::tuple{Field("domain", &EnterpriseInfo::domain), Field("id", &EnterpriseInfo::id),
                    Field("name", &EnterpriseInfo::name)};
}
constexpr auto JsonFields(const OtherInfo*) {
  using json_fields::Field;
  return std::tuple{Field("device", &OtherInfo::device), Field("user", &OtherInfo::user),
                    Field("enterprise", &OtherInfo::enterprise), Field("clientRemarks", &OtherInfo::clientRemarks)};
}
constexpr auto JsonFields(const Event*) {
  using json_fields::Field;
  return std::tuple{Field("eventCode", &Event::eventCode), Field("eventName", &Event::eventName),
                    Field("networkMode", &Event::networkMode), Field("ispType", &Event::ispType)};
}
constexpr auto JsonFields(const Alarm*) {
  using json_fields::Field;
  return std::tuple{Field("type", &Alarm::type), Field("desc", &Alarm::desc), Field("time", &Alarm::time),
                    Field("files", &Alarm::files), Field("appId", &Alarm::appId)};
}
constexpr auto JsonFields(const DownloadInfo*) {
  using json_fields::Field;
  return std::tuple{Field("url", &DownloadInfo::url), Field("storePath", &DownloadInfo::storePath),
                    Field("storeName", &DownloadInfo::storeName)};
}
constexpr auto JsonFields(const StaticTextInfo*) {
  using json_fields::Field;
  return std::tuple{Field("text", &StaticTextInfo::text), Field("link", &StaticTextInfo::link)};
}
constexpr auto JsonFields(const TextMessageList*) {
  using R = TextMessageList;
  using json_fields::Field;
  return std::tuple{Field("messageId", &R::messageId), Field("displayType", &R::displayType),
                    Field("duration", &R::duration), Field("enUs", &R::enUs), Field("zhCn", &R::zhCn)};
}
constexpr auto JsonFields(const StaticMessageInfo*) {
  using R = StaticMessageInfo;
  using json_fields::Field;
  return std::tuple{Field("detailId", &R::detailId), Field("qdvMessageImageUrl", &R::qdvMessageImageUrl),
                    Field("qdvMessageLink", &R::qdvMessageLink), Field("qdmMessageImageUrl", &R::qdmMessageImageUrl),
                    Field("qdmMessageLink", &R::qdmMessageLink)};
}
constexpr auto JsonFields(const BannerMessageList*) {
  using R = BannerMessageList;
  using json_fields::Field;
  return std::tuple{Field("messageId", &R::messageId), Field("displayType", &R::displayType),
                    Field("duration", &R::duration), Field("enUs", &R::enUs), Field("zhCn", &R::zhCn)};
}

}  // namespace marl::devman
