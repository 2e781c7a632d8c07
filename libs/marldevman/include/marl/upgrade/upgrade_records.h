#pragma once

// The records and enumerations that cross the upgrade module's interface, its
// signals and its IPC bodies, with their JSON forms: one object per record,
// the members named as the fields, written in byte order of the keys (the
// default nlohmann object). Readers keep a field whose key is absent or null;
// a value of the wrong kind keeps it too and is logged on "marl.base.json".

#include <cstdint>
#include <iterator>
#include <string>
#include <tuple>

#include "marl/base/json/json_fields.h"

namespace marl::upgrade {

// A client package offered by the management server.
struct __attribute__((visibility("default"))) PackageInfo {
  std::string clientVersion;
  std::string releaseDate;
  std::string releaseNote;
  std::string fileName;
  std::string fileUrl;
  std::string fileMd5;
  // 64-bit so that a package of 2 GiB or more keeps its size; the JSON number
  // is the same.
  int64_t fileSize = 0;
  bool forceUpdate = false;
  bool prompt = false;
  std::string downloadedFilePath;
  int32_t via = 0;  // 0 found by a check, 1 pushed
  std::string sessionId;

  bool operator==(const PackageInfo&) const = default;
};

constexpr auto JsonFields(const PackageInfo*) {
  using marl::base::json::Field;
  using R = PackageInfo;
  return std::tuple{Field("clientVersion", &R::clientVersion),
                    Field("releaseDate", &R::releaseDate),
                    Field("releaseNote", &R::releaseNote),
                    Field("fileName", &R::fileName),
                    Field("fileUrl", &R::fileUrl),
                    Field("fileMd5", &R::fileMd5),
                    Field("fileSize", &R::fileSize),
                    Field("forceUpdate", &R::forceUpdate),
                    Field("prompt", &R::prompt),
                    Field("downloadedFilePath", &R::downloadedFilePath),
                    Field("via", &R::via),
                    Field("sessionId", &R::sessionId)};
}

// Release notes per language; a language the server does not send stays empty.
struct __attribute__((visibility("default"))) ReleaseNotes {
  std::string zhCn;
  std::string enUs;
  std::string frFr;
  std::string esEs;
  std::string ptPt;
  std::string nlNl;
  std::string jaJp;

  bool operator==(const ReleaseNotes&) const = default;
};

constexpr auto JsonFields(const ReleaseNotes*) {
  using marl::base::json::Field;
  using R = ReleaseNotes;
  return std::tuple{Field("zhCn", &R::zhCn), Field("enUs", &R::enUs), Field("frFr", &R::frFr),
                    Field("esEs", &R::esEs), Field("ptPt", &R::ptPt), Field("nlNl", &R::nlNl),
                    Field("jaJp", &R::jaJp)};
}

// The management server's version-check answer.
struct __attribute__((visibility("default"))) VersionUpdateInfo {
  bool thirdPartyLoginFlag = false;
  std::string thirdPartyLoginVersion;
  std::string upgradeVersion;
  std::string upgradeLink;
  ReleaseNotes releaseNotes;
  bool forceUpdate = false;
  bool prompt = false;

  bool operator==(const VersionUpdateInfo&) const = default;
};

constexpr auto JsonFields(const VersionUpdateInfo*) {
  using marl::base::json::Field;
  using R = VersionUpdateInfo;
  return std::tuple{Field("thirdPartyLoginFlag", &R::thirdPartyLoginFlag),
                    Field("thirdPartyLoginVersion", &R::thirdPartyLoginVersion),
                    Field("upgradeVersion", &R::upgradeVersion),
                    Field("upgradeLink", &R::upgradeLink),
                    Field("releaseNotes", &R::releaseNotes),
                    Field("forceUpdate", &R::forceUpdate),
                    Field("prompt", &R::prompt)};
}

// The kind of the periodic check; values outside the three make a check do
// nothing. Carried as its integer.
enum UpgradeMode : int32_t {
  UpgradeModePackage = 0,         // newest package, downloaded and announced
  UpgradeModeFlaggedPackage = 1,  // the package check only when the version answer allows it
  UpgradeModeStore = 2,           // the version answer announced, nothing downloaded
};

// 0 master/slave pairing; any other value a single application.
enum PairMode : int32_t {
  PairModeMasterSlave = 0,
  PairModeSingle = 1,
};

// Why an upgrade session failed, reported to the server by name.
enum FailureReason : int32_t {
  FailureReasonUserCancelled = 0,
  FailureReasonUserPendingAction = 1,
  FailureReasonPackageCorrupted = 2,
  FailureReasonBlocked = 3,
  FailureReasonConflict = 4,
  FailureReasonIncompatible = 5,
  FailureReasonInvalid = 6,
  FailureReasonStorage = 7,
  FailureReasonOthers = 8,
};

// The server's name of `reason` ("user_cancelled" … "others"); "" outside 0–8.
inline const char* FailureReasonName(FailureReason reason) {
  static constexpr const char* kNames[] = {"user_cancelled", "user_pending_action", "package_corrupted",
                                           "blocked",        "conflict",            "incompatible",
                                           "invalid",        "storage",             "others"};
  const auto value = static_cast<int32_t>(reason);
  return value >= 0 && value < static_cast<int32_t>(std::size(kNames)) ? kNames[value] : "";
}

}  // namespace marl::upgrade
