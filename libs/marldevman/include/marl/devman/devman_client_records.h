#pragma once
// The reply and request records of the management server's REST operations
// and the JSON forms the client reads and writes them in.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "marl/base/json/json_fields.h"
#include "marl/devman/devman_records.h"
#include "marl/response.h"

namespace marl {
// The data of a reply that carries none: any value reads.
inline void from_json(const nlohmann::json&, EmptyData&) {}
}  // namespace marl

namespace marl::devman {
// The static-message reply: the lists, and of each message's language maps
// only "en_US" and "zh_CN". Tolerant: a member of the wrong kind stays empty
// and is logged on "marl.base.json".
void from_json(const nlohmann::json& json, StaticMessageList& out);
// The package query's answer ("file" holds name, url, md5, size).
void from_json(const nlohmann::json& json, PackageInfo& out);
// The version-update answer ("releaseNoteMap" holds the seven notes).
void from_json(const nlohmann::json& json, VersionUpdateInfo& out);
}  // namespace marl::devman

namespace marl::common::devman {

// Enumerations whose wire form is a string: row i is value i, row 0 also
// stands for every value received that has no row (and null); writing a
// value without a row gives null.
template <typename E, size_t N>
struct WireNames {
  const char* names[N];  // nullptr: null on the wire

  E Read(const nlohmann::json& value) const {
    for (size_t i = 0; i < N; ++i) {
      if (names[i] == nullptr ? value.is_null()
                              : (value.is_string() && value.get_ref<const std::string&>() == names[i]))
        return static_cast<E>(i);
    }
    return static_cast<E>(0);
  }
  nlohmann::json Write(E value) const {
    const auto index = static_cast<size_t>(value);
    if (index >= N || names[index] == nullptr) return nullptr;
    return names[index];
  }
};

struct ConfigFileInfo {
  std::string configId;
  std::string configName;
  std::string configRemark;
  std::string downloadUrl;  // empty: no file offered
  std::string fileMd5;
};

constexpr auto JsonFields(const ConfigFileInfo*) {
  using R = ConfigFileInfo;
  return std::tuple{base::json::Field("configId", &R::configId), base::json::Field("configName", &R::configName),
                    base::json::Field("configRemark", &R::configRemark),
                    base::json::Field("downloadUrl", &R::downloadUrl), base::json::Field("fileMd5", &R::fileMd5)};
}

enum ResponseSessionStatus : int32_t {
  SessionProceeding = 0,
  SessionOutOfTime = 1,
  SessionFail = 2,
};
inline constexpr WireNames<ResponseSessionStatus, 3> kSessionStatusNames{
    {"sessionProceeding", "sessionOutOfTime", "sessionFail"}};

struct SessionStatusResponse {
  std::string clientId;
  std::string sessionId;
  ResponseSessionStatus status = SessionProceeding;
};

void from_json(const nlohmann::json& json, SessionStatusResponse& out);

enum UploadCapability : int32_t { UploadCapabilityNone = 0, UploadCapabilityUss = 1 };
enum UploadType : int32_t { UploadTypeNone = 0, UploadTypeAlarm = 1, UploadTypeFeedback = 2, UploadTypeConfig = 3 };
enum UploadFileType : int32_t {
  UploadFileTypeNone = 0,
  UploadFileTypeLog = 1,
  UploadFileTypeImage = 2,
  UploadFileTypeAudio = 3,
  UploadFileTypeVideo = 4,
};
inline constexpr WireNames<UploadCapability, 2> kUploadCapabilityNames{{nullptr, "ussupload"}};
inline constexpr WireNames<UploadType, 4> kUploadTypeNames{{nullptr, "alarm", "feedback", "config"}};
inline constexpr WireNames<UploadFileType, 5> kUploadFileTypeNames{{nullptr, "log", "image", "audio", "video"}};

struct UploadUrlResult {
  UploadType type = UploadTypeNone;
  std::string fileName;
  std::string url;  // empty: no transfer for this entry
  UploadFileType fileType = UploadFileTypeNone;
};

struct UploadUrlResponse {
  std::string sessionId;
  std::map<std::string, std::string> header;
  std::vector<UploadUrlResult> params;
};

void from_json(const nlohmann::json& json, UploadUrlResponse& out);

struct NegotiateResponseInfo {
  std::set<UploadCapability> supported;
};

void from_json(const nlohmann::json& json, NegotiateResponseInfo& out);

struct UploadUrlParam {
  UploadType type = UploadTypeNone;
  std::string fileName;
  UploadFileType fileType = UploadFileTypeNone;
  std::string filePath;  // local; never sent
};

struct UploadUrlRequest {
  std::string clientId;
  std::vector<UploadUrlParam> params;
};

void to_json(nlohmann::json& json, const UploadUrlRequest& request);

// The data platform's switch of the usage uploads.
struct PlatformFeature {
  bool enableReport = false;
};

constexpr auto JsonFields(const PlatformFeature*) {
  return std::tuple{base::json::Field("enableReport", &PlatformFeature::enableReport)};
}

// Upgrade rules: the files the server offers and the content of one.
struct RuleFilesRequest {
  std::string clientModel;
  std::vector<std::string> ruleMarkList;
};

struct RuleFileInfo {
  std::string ruleMark;
  std::string version;
  std::string fileUrl;
};

struct RuleMapping {
  std::string name;        // rule host name
  std::string minVersion;  // of the host
};

struct UpgradeRule {
  std::string minVersion;  // first client version the rule holds for
  std::vector<RuleMapping> mapping;
};

struct PlatformRule {
  std::string platform;
  std::vector<UpgradeRule> rule;  // oldest first
};

struct RuleInfo {
  std::string name;
  std::string desc;
  std::string intro;
  std::string version;
  std::string date;
  std::vector<PlatformRule> rules;
};

constexpr auto JsonFields(const RuleFilesRequest*) {
  return std::tuple{base::json::Field("clientModel", &RuleFilesRequest::clientModel),
                    base::json::Field("ruleMarkList", &RuleFilesRequest::ruleMarkList)};
}
constexpr auto JsonFields(const RuleFileInfo*) {
  return std::tuple{base::json::Field("ruleMark", &RuleFileInfo::ruleMark),
                    base::json::Field("version", &RuleFileInfo::version),
                    base::json::Field("fileUrl", &RuleFileInfo::fileUrl)};
}
constexpr auto JsonFields(const RuleMapping*) {
  return std::tuple{base::json::Field("name", &RuleMapping::name),
                    base::json::Field("min_version", &RuleMapping::minVersion)};
}
constexpr auto JsonFields(const UpgradeRule*) {
  return std::tuple{base::json::Field("min_version", &UpgradeRule::minVersion),
                    base::json::Field("mapping", &UpgradeRule::mapping)};
}
constexpr auto JsonFields(const PlatformRule*) {
  return std::tuple{base::json::Field("platform", &PlatformRule::platform),
                    base::json::Field("rule", &PlatformRule::rule)};
}
constexpr auto JsonFields(const RuleInfo*) {
  return std::tuple{base::json::Field("name", &RuleInfo::name),   base::json::Field("desc", &RuleInfo::desc),
                    base::json::Field("intro", &RuleInfo::intro), base::json::Field("version", &RuleInfo::version),
                    base::json::Field("date", &RuleInfo::date),   base::json::Field("rules", &RuleInfo::rules)};
}

// The alarm record of the management server's alarm interface.
struct AlarmReport {
  std::string alarmCode;
  std::string alarmName;
  std::string alarmType;
  std::string alarmLevel;
  std::string alarmDesc;
  std::string clientPlatform;
  std::string clientVersion;
  int64_t alarmTime = 0;
  std::string appId;
};

// Name, type and level by the alarm code (480000..480009, else "unknown").
AlarmReport BuildAlarmReport(const marl::devman::AlarmInfo& alarm, const marl::devman::RegisterInfo& registerInfo);
void to_json(nlohmann::json& json, const AlarmReport& report);

// The feedback record's fourteen wire members (attachments travel as files).
nlohmann::json FeedbackToJson(const marl::devman::Feedback& feedback);
nlohmann::json UsbToJson(const marl::devman::UsbInfo& usb);

}  // namespace marl::common::devman
