#pragma once
// The device-management records that the module, its REST client and the
// client API pass between them: plain copyable values, members in their wire
// order.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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
  std::string DriverDesc;
  std::string DriverVersion;
  std::string MatchingDeviceId;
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
  std::vector<std::string> speaker;
  std::vector<std::string> mic;
  std::vector<std::string> camera;
  std::string extensions;  // not reported to the management server
};

struct EnterpriseInfo {
  std::string domain;
  std::string id;
  std::string name;
};

struct UserInfo {
  std::string name;
  std::string account;
  std::string domain;
  std::string mobile;
  std::string serverType;
  std::string serverAddress;
  std::string outbound;
  std::string email;
  std::string alias;
  std::string registerStatus;
};

// The software status: hardware, drivers, accounts and enterprise.
struct OtherInfo {
  DeviceInfo device;
  std::vector<UserInfo> user;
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
};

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

struct StaticTextInfo {
  std::string text;
  std::string link;
};

struct StaticTextMessage {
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

struct StaticMessage {
  std::string messageId;
  std::string displayType;
  std::vector<std::string> duration;
  std::vector<StaticMessageInfo> enUs;
  std::vector<StaticMessageInfo> zhCn;
};

struct StaticMessageList {
  std::vector<StaticTextMessage> textMessageList;
  std::vector<StaticMessage> bannerMessageList;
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
  int32_t packageFileSize = 0;
  std::string promptFrequency;
  bool forceUpdate = false;
};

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

}  // namespace marl::devman
