// The client APIs' IPC proxies and signal clients against testing/app_peer
// (a second process on the real app-communication module) and against the
// modules' own IPC servers, and the JSON forms of the records they carry.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "beamora/testing/app_peer_fixture.h"
#include "beamora/testing/call_log.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/module_fakes/fake_devman.h"
#include "beamora/testing/wait.h"
#include "marl/app_communication/app_helper.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/devman/devman_api_records.h"
#include "marl/devman/devman_ipc_proxy.h"
#include "marl/devman/devman_ipc_records.h"
#include "marl/devman/devman_ipc_server.h"
#include "marl/devman/devman_observer.h"
#include "marl/event_track/event_track_ipc_client.h"
#include "marl/feedback/feedback_ipc_client.h"
#include "marl/feedback/feedback_observer.h"
#include "marl/log_export/log_export_ipc_client.h"
#include "marl/upgrade/upgrade_ipc.h"
#include "marl/upgrade/upgrade_ipc_client.h"
#include "marl/upgrade/upgrade_observer.h"

namespace {

using namespace std::chrono_literals;
using beamora::testing::CallLog;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using marl::serialize::ToJsonString;
using nlohmann::json;

// Compact text of a record's IPC form.
template <typename T>
std::string Written(const T& value) {
  // The record's type selects its IpcJson specialization at compile time. The JSON object keeps
  // its keys sorted by byte value, so the text does not depend on the order in which fields are
  // declared, and strings that are not UTF-8 make the dump throw.
  return ToJsonString(marl::app_communication::ipc::IpcJson<T>::Write(value));
}
template <typename T>
T ReadBack(const std::string& text) {
  // Starts from a value-initialized record that Read fills in place, so a key missing from the
  // text keeps the member's default: "{}" gives back an untouched PackageInfo.
  T value{};
  marl::app_communication::ipc::IpcJson<T>::Read(marl::base::json::Parse(text), value);
  return value;
}

// These texts are compared byte for byte. Adjacent raw literals join without a line break between
// them. The defaults are not all zero: type is 4, feedbackMode and ratingScore are 1 and
// activeFeedback is true.
const char* kDefaultInfo =
    R"({"activeFeedback":true,"attachedFiles":[],"bugTypes":[],"contact":"","desc":"","feedbackMode":1,"pairId":"",)"
    R"("peerName":"","peerNumber":"","pictures":[],"ratingScore":1,"talkBeginTime":0,"talkType":0,"talkUuid":"",)"
    R"("type":4,"withDump":false,"withLog":false})";
// Differs from the text above in attachedFiles, an object here and a list there, and in the added
// customFile, doCompress and keepFile.
const char* kDefaultInfo2 =
    R"({"activeFeedback":true,"attachedFiles":{},"bugTypes":[],"contact":"","customFile":"","desc":"",)"
    R"("doCompress":true,"feedbackMode":1,"keepFile":true,"pairId":"","peerName":"","peerNumber":"","pictures":[],)"
    R"("ratingScore":1,"talkBeginTime":0,"talkType":0,"talkUuid":"","type":4,"withDump":false,"withLog":false})";
// What Rating() must produce; a change to one needs the other changed. Fields that Rating() leaves
// alone appear with their defaults.
const char* kRating =
    R"({"contact":"","desc":"","meetingId":"m1","meetingNum":"8","problems":["echo"],"satisfied":true,)"
    R"("username":"","withLog":false})";
const char* kCustom =
    R"({"activeFeedback":true,"content":"c","customFile":"/tmp/f.zip","doCompress":true,"feedbackMode":1,)"
    R"("keepFile":true,"pairId":"","title":"Quality"})";
const char* kRegister =
    R"({"appId":"","clientArch":"","clientCategory":"","clientMAC":"","clientModel":"","clientModelAlias":"",)"
    R"("clientName":"desk","clientOs":"","clientPlatform":"","clientSN":"SN1","clientType":"","clientVersion":"",)"
    R"("customId":"","labels":"","meta":"","updateChannel":""})";
// device and enterprise are written with all their keys even when nothing is set; empty lists stay
// [].
const char* kDefaultOther =
    R"({"clientRemarks":[],"device":{"camera":[],"cpu":"","driver":[],"extensions":[],"hostname":"","ip":"",)"
    R"("ipv6":"","memory":"","mic":[],"model":"","resolution":"","speaker":[],"wifiMAC":""},)"
    R"("enterprise":{"domain":"","id":"","name":""},"user":[]})";
const char* kOther =
    R"({"clientRemarks":["r"],"device":{"camera":[],"cpu":"","driver":[{"desc":"d","matchingDeviceId":"usb\\1",)"
    R"("version":"1.0"}],"extensions":[{"infos":[{"key":"k","value":"v"}],"name":"usb"}],"hostname":"","ip":"",)"
    R"("ipv6":"","memory":"","mic":[],"model":"","resolution":"","speaker":[{"name":"Speaker 1"}],"wifiMAC":""},)"
    R"("enterprise":{"domain":"","id":"","name":""},"user":[{"account":"a","alias":"","domain":"","email":"",)"
    R"("mobile":"","name":"n","outbound":"","registerStatus":"1","serverAddress":"","serverType":""}]})";
const char* kDefaultPackage =
    R"({"clientVersion":"","downloadedFilePath":"","fileMd5":"","fileName":"","fileSize":0,"fileUrl":"",)"
    R"("forceUpdate":false,"prompt":false,"releaseDate":"","releaseNote":"","sessionId":"","via":0})";

marl::feedback::MeetingQualityEvaluationInfo Rating() {
  marl::feedback::MeetingQualityEvaluationInfo rating;
  rating.satisfied = true;
  rating.problems = {"echo"};
  rating.meetingId = "m1";
  rating.meetingNum = "8";
  return rating;
}

marl::feedback::CustomInfo Custom() {
  marl::feedback::CustomInfo custom;
  custom.title = "Quality";
  custom.content = "c";
  custom.customFile = "/tmp/f.zip";
  return custom;
}

marl::devman::RegisterInfo Register() {
  marl::devman::RegisterInfo info;
  info.clientName = "desk";
  info.clientSN = "SN1";
  return info;
}

marl::devman::OtherInfo Other() {
  marl::devman::OtherInfo other;
  // The brace lists follow member order, not key order: a driver is description, version, matching
  // id, while the JSON puts matchingDeviceId between desc and version.
  other.device.driver.push_back({"d", "1.0", "usb\\1"});
  other.device.speaker.push_back({"Speaker 1"});
  other.device.extensions.push_back({"usb", {{"k", "v"}}});
  marl::devman::OtherInfoItem user;
  user.name = "n";
  user.account = "a";
  user.registerStatus = "1";
  other.user.push_back(user);
  other.clientRemarks = {"r"};
  return other;
}

// Every record's written form, byte for byte (keys in byte order), and what
// reading it back gives.
TEST(ApiRecordsJson, WrittenFormsAreTheFieldTablesInKeyOrder) {
  struct Row {
    const char* name;
    std::string written;
    std::string expected;
  };
  // 5000000000 is above the 32-bit limit of 4294967295, so a time cut to 32 bits would show up in
  // the text.
  marl::devman::Alarm alarm{3, "d", 5000000000LL, {}, ""};
  marl::devman::AlarmInfo alarmInfo;
  marl::event_track::BuriedPointEvent event{"meeting", "mute", {}};
  marl::event_track::BuriedPointEvent named{"会议", "mute", {{"来源", "工具栏"}, {"a", "1"}}};
  marl::feedback::Info info;
  // 1 << 40 is 1099511627776, again past 32 bits. This record is checked apart from the rows, by
  // the one field in question.
  info.talkBeginTime = 1LL << 40;
  // The rows are written out when the list is built, so files added to alarmInfo further down do
  // not affect its row.
  const std::vector<Row> rows{
      {"Info", Written(marl::feedback::Info{}), kDefaultInfo},
      {"Info2", Written(marl::feedback::Info2{}), kDefaultInfo2},
      {"MeetingQualityEvaluationInfo", Written(Rating()), kRating},
      {"CustomInfo", Written(Custom()), kCustom},
      {"PackageInfo", Written(marl::upgrade::PackageInfo{}), kDefaultPackage},
      {"RegisterInfo", Written(Register()), kRegister},
      {"OtherInfo", Written(marl::devman::OtherInfo{}), kDefaultOther},
      {"OtherInfo tree", Written(Other()), kOther},
      {"Event", Written(marl::devman::Event{"c", "n", "wifi", ""}),
       R"({"eventCode":"c","eventName":"n","ispType":"","networkMode":"wifi"})"},
      {"Alarm", Written(alarm), R"({"appId":"","desc":"d","files":[],"time":5000000000,"type":3})"},
      {"AlarmInfo", Written(alarmInfo), R"({"appId":"","desc":"","files":{},"time":0,"type":0})"},
      {"DownloadInfo", Written(marl::devman::DownloadInfo{"https://x/f.zip", "/tmp", "f.zip"}),
       R"({"storeName":"f.zip","storePath":"/tmp","url":"https://x/f.zip"})"},
      {"BuriedPointEvent", Written(event), R"({"attributes":{},"keyId":"mute","scenes":"meeting"})"},
      {"BuriedPointEvent UTF-8", Written(named),
       "{\"attributes\":{\"a\":\"1\",\"来源\":\"工具栏\"},\"keyId\":\"mute\",\"scenes\":\"会议\"}"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.written, row.expected) << row.name;
  EXPECT_NE(Written(info).find("\"talkBeginTime\":1099511627776"), std::string::npos);

  // Read back where this system reads them.
  marl::upgrade::PackageInfo big;
  big.clientVersion = "2.0";
  big.fileSize = 3LL << 30;  // 3 GiB
  EXPECT_EQ(ReadBack<marl::upgrade::PackageInfo>(Written(big)), big);
  EXPECT_EQ(ReadBack<marl::upgrade::PackageInfo>("{}"), marl::upgrade::PackageInfo{});
  EXPECT_EQ(ReadBack<marl::upgrade::PackageInfo>(R"({"via":3})").via, 3);
  // One language present: the object is read member by member and the other two stay empty.
  const auto notes = ReadBack<marl::upgrade::VersionUpdateInfo>(R"({"releaseNotes":{"enUs":"fixes"}})");
  EXPECT_EQ(notes.releaseNotes.enUs, "fixes");
  EXPECT_EQ(notes.releaseNotes.zhCn, "");
  EXPECT_EQ(notes.releaseNotes.jaJp, "");
  {
    LogCapture log;
    // A value of the wrong type is logged and leaves its field at the default, and the rest is
    // still read: fileSize stays 0, clientVersion becomes 2.1.
    const auto typed = ReadBack<marl::upgrade::PackageInfo>(R"({"fileSize":"big","clientVersion":"2.1"})");
    EXPECT_EQ(typed.fileSize, 0);
    EXPECT_EQ(typed.clientVersion, "2.1");
    EXPECT_TRUE(log.Contains("GetJsonValue raise exception"));
  }
  alarmInfo.files = {{"/tmp/a.log", "a.log"}};
  const auto alarmBack = ReadBack<marl::devman::AlarmInfo>(Written(alarmInfo));
  EXPECT_EQ(alarmBack.files, alarmInfo.files);
  // Text that is not UTF-8 cannot be written.
  EXPECT_THROW(Written(marl::devman::Event{"\xc3", "", "", ""}), json::type_error);
}

TEST(ApiRecordsJson, StaticMessageListsAreReadAsFarAsTheyHoldMembers) {
  using marl::devman::ReadStaticMessageList;
  // Three gaps in one text: t2 has nothing but its id, the zhCn part of t1 lacks a link, and the
  // banner's zhCn is a string where a list belongs. Each must read as empty without spoiling its
  // neighbours.
  const json full = json::parse(R"({
      "textMessageList":[{"messageId":"t1","displayType":"popup","duration":["1","2"],
                          "enUs":{"text":"Hello","link":"https://e/x"},"zhCn":{"text":"你好"}},
                         {"messageId":"t2"}],
      "bannerMessageList":[{"messageId":"b1","enUs":[{"detailId":"d1","qdvMessageImageUrl":"https://i/1"}],
                            "zhCn":"not a list"}]})");
  const auto lists = ReadStaticMessageList(full);
  ASSERT_EQ(lists.textMessageList.size(), 2u);
  EXPECT_EQ(lists.textMessageList[0].duration, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(lists.textMessageList[0].enUs.link, "https://e/x");
  EXPECT_EQ(lists.textMessageList[0].zhCn.text, "你好");
  EXPECT_EQ(lists.textMessageList[0].zhCn.link, "");
  EXPECT_EQ(lists.textMessageList[1].enUs.text, "");
  ASSERT_EQ(lists.bannerMessageList.size(), 1u);
  ASSERT_EQ(lists.bannerMessageList[0].enUs.size(), 1u);
  EXPECT_EQ(lists.bannerMessageList[0].enUs[0].qdvMessageImageUrl, "https://i/1");
  EXPECT_TRUE(lists.bannerMessageList[0].zhCn.empty());

  // A textMessageList that is an object, a string or null counts as empty, while the banner list
  // beside it is still read. The object matters because iterating a JSON object would otherwise
  // yield its values as elements.
  for (const char* odd : {R"({"textMessageList":{"a":1},"bannerMessageList":[{"messageId":"b"}]})",
                          R"({"textMessageList":"x","bannerMessageList":[{"messageId":"b"}]})",
                          R"({"textMessageList":null,"bannerMessageList":[{"messageId":"b"}]})"}) {
    const auto read = ReadStaticMessageList(json::parse(odd));
    EXPECT_TRUE(read.textMessageList.empty()) << odd;
    EXPECT_EQ(read.bannerMessageList.size(), 1u) << odd;
  }
  // Here the top level itself is wrong or empty, and the result is two empty lists, not an
  // exception.
  for (const char* notObject : {"[1,2]", "7", "null", "{}"}) {
    const auto read = ReadStaticMessageList(json::parse(notObject));
    EXPECT_TRUE(read.textMessageList.empty() && read.bannerMessageList.empty()) << notObject;
  }
  {
    SCOPED_TRACE("bounds: 1,000 elements and 16 levels, beyond that nothing");
    json many = json::object();
    many["textMessageList"] = json::array();
    for (int i = 0; i < 1000; ++i) many["textMessageList"].push_back({{"messageId", std::to_string(i)}});
    EXPECT_EQ(ReadStaticMessageList(many).textMessageList.size(), 1000u);
    // The 1001st element makes the whole list come back empty; it is not cut down to the first
    // 1000.
    many["textMessageList"].push_back({{"messageId", "1000"}});
    // Started after the accepted read, so the refusal lines it finds belong to the two refused
    // ones.
    LogCapture log;
    EXPECT_TRUE(ReadStaticMessageList(many).textMessageList.empty());
    EXPECT_TRUE(log.Contains("static message list refused: elements above its limit"));
    json deep = json::array();
    // Each pass wraps the value in one more array: the empty one plus 16 makes 17 levels inside
    // duration, past the limit even before the element, list and object around it are counted.
    // json::array is spelled out because braces alone could copy instead of wrap.
    for (int i = 0; i < 16; ++i) deep = json::array({deep});
    json nested = {{"textMessageList", json::array({{{"duration", deep}}})}};
    EXPECT_TRUE(ReadStaticMessageList(nested).textMessageList.empty());
    EXPECT_TRUE(log.Contains("static message list refused: nesting above its limit"));
  }
}

// Request paths are one of these prefixes followed by the method name; the signal subscription of
// each module uses GetSignals in that place.
const std::string kDevman = "/marl/devman/Devman/";
const std::string kFeedback = "/marl/feedback/Feedback/";
const std::string kLogExport = "/marl/log_export/LogExport/";
const std::string kUpgrade = "/marl/upgrade/Upgrade/";

// The peer serves every module's paths as the main application.
class ApiIpcClients : public beamora::testing::AppPeerFixture {
 protected:
  ApiIpcClients() : AppPeerFixture("/marl/") {}
};

// Each row is a method name, the reply text the peer gives, the call with its checks, and the
// request body the peer must have received. A body of "null" belongs to calls without arguments.
TEST_F(ApiIpcClients, DevmanRequestsSendTheirBodiesAndReadTheirReplies) {
  marl::devman::Devman_IpcClient client("");
  using marl::devman::RegisterStateRegistered;
  using marl::devman::RegisterStateUnregistered;
  // Replies of an unexpected type read as a default: "yes" as false, 7 as an empty host, null or
  // the string "0" as unregistered, whereas the number 0 is registered. The host setters send the
  // same value under both host and server. The c_str() pointers come from temporaries, which live
  // until this whole call ends.
  ExpectRequestBodies(kDevman, {
      {"SetDevmanEnable", "x", [&] { client.SetDevmanEnable(true); }, R"({"status":true})"},
      {"GetDevmanEnable", "true", [&] { EXPECT_TRUE(client.GetDevmanEnable()); }, "null"},
      {"GetDevmanEnable", "\"yes\"", [&] { EXPECT_FALSE(client.GetDevmanEnable()); }, "null"},
      {"SetDispatcherHost", "", [&] { client.SetDispatcherHost("h.example"); },
       R"({"host":"h.example","server":"h.example"})"},
      {"GetDispatcherHost", "\"d.example\"", [&] { EXPECT_EQ(client.GetDispatcherHost(), "d.example"); }, "null"},
      {"SetDevmanDispatcherHost", "", [&] { client.SetDevmanDispatcherHost("m.example"); },
       R"({"host":"m.example","server":"m.example"})"},
      {"GetDevmanDispatcherHost", "7", [&] { EXPECT_EQ(client.GetDevmanDispatcherHost(), ""); }, "null"},
      {"GetRegisterState", "0", [&] { EXPECT_EQ(client.GetRegisterState(), RegisterStateRegistered); }, "null"},
      {"GetRegisterState", "2", [&] { EXPECT_EQ(static_cast<int>(client.GetRegisterState()), 2); }, "null"},
      {"GetRegisterState", "null", [&] { EXPECT_EQ(client.GetRegisterState(), RegisterStateUnregistered); }, "null"},
      {"GetRegisterState", "\"0\"", [&] { EXPECT_EQ(client.GetRegisterState(), RegisterStateUnregistered); },
       "null"},
      {"SetRegisterInfos", "", [&] { client.SetRegisterInfos(Register()); },
       (std::string(R"({"info":)") + kRegister + "}").c_str()},
      {"UploadDevmanOtherInfo", "", [&] { client.UploadDevmanOtherInfo({}); },
       (std::string(R"({"info":)") + kDefaultOther + "}").c_str()},
      {"UploadDevmanOtherInfo", "", [&] { client.UploadDevmanOtherInfo(Other()); },
       (std::string(R"({"info":)") + kOther + "}").c_str()},
      {"UploadEvent", "", [&] { client.UploadEvent({"c", "n", "wifi", "isp"}); },
       R"({"event":{"eventCode":"c","eventName":"n","ispType":"isp","networkMode":"wifi"}})"},
      {"UploadAlarm", "", [&] { client.UploadAlarm({3, "d", 7, {"/tmp/a.log"}, "app"}); },
       R"({"alarm":{"appId":"app","desc":"d","files":["/tmp/a.log"],"time":7,"type":3}})"},
      {"UploadAlarm2", "", [&] { client.UploadAlarm2({}); },
       R"({"alarm":{"appId":"","desc":"","files":{},"time":0,"type":0}})"},
      {"GetStaticMessageList", "{}",
       [&] {
         const auto lists = client.GetStaticMessageList();
         EXPECT_TRUE(lists.textMessageList.empty() && lists.bannerMessageList.empty());
       },
       "null"},
      {"GetStaticMessageList", R"({"textMessageList":[{"messageId":"t1","enUs":{"text":"Hi"}}]})",
       [&] {
         const auto lists = client.GetStaticMessageList();
         // ASSERT leaves just this lambda, so a short list is reported without an out-of-range
         // read and the later rows still run.
         ASSERT_EQ(lists.textMessageList.size(), 1u);
         EXPECT_EQ(lists.textMessageList[0].enUs.text, "Hi");
       },
       "null"},
      {"DownloadFile", "", [&] { client.DownloadFile({"https://x/f.zip", "/tmp", "f.zip"}); },
       R"({"params":{"storeName":"f.zip","storePath":"/tmp","url":"https://x/f.zip"}})"},
      {"SetAutoPStatus", "", [&] { client.SetAutoPStatus(false); }, R"({"state":false})"},
      {"GetAutoPStatus", "{}", [&] { EXPECT_FALSE(client.GetAutoPStatus()); }, "null"},
      {"SetLanguage", "", [&] { client.SetLanguage("zh"); }, R"({"language":"zh"})"},
  });
}

TEST_F(ApiIpcClients, ModuleRequestsSendTheirBodiesAndReadTheirReplies) {
  marl::feedback::Feedback_IpcClient feedback("");
  marl::log_export::LogExport_IpcClient logExport("");
  marl::upgrade::Upgrade_IpcClient upgrade("");
  marl::event_track::EventTrack_IpcClient eventTrack("");
  // The commit calls hand back the number the peer replied. Cancel has no result, so a reply that
  // is not JSON must not make it throw, while a progress of the wrong type reads as 0.
  ExpectRequestBodies(kFeedback, {
      {"Commit", "42", [&] { EXPECT_EQ(feedback.Commit({}), 42); }, (std::string(R"({"info":)") + kDefaultInfo + "}").c_str()},
      {"Commit2", "43", [&] { EXPECT_EQ(feedback.Commit2({}), 43); },
       (std::string(R"({"info":)") + kDefaultInfo2 + "}").c_str()},
      {"MeetingQualityEvaluationCommit", "44", [&] { EXPECT_EQ(feedback.MeetingQualityEvaluationCommit(Rating()), 44); },
       (std::string(R"({"info":)") + kRating + "}").c_str()},
      {"Cancel", "not json", [&] { feedback.Cancel(7); }, R"({"commitId":7})"},
      {"GetProgress", "42", [&] { EXPECT_EQ(feedback.GetProgress(7), 42); }, R"({"commitId":7})"},
      {"GetProgress", "\"x\"", [&] { EXPECT_EQ(feedback.GetProgress(8), 0); }, R"({"commitId":8})"},
      {"GetPictureMaxSize", "1048576", [&] { EXPECT_EQ(feedback.GetPictureMaxSize(), 1048576); }, "null"},
      {"CommitCustom", "45", [&] { EXPECT_EQ(feedback.CommitCustom(Custom()), 45); },
       (std::string(R"({"info":)") + kCustom + "}").c_str()},
  });
  // ExportLog ignores its reply in the same way as Cancel; ExportLog2 returns it as the path.
  ExpectRequestBodies(kLogExport, {
      {"ExportLog", "not json", [&] { logExport.ExportLog("/tmp/out"); }, R"({"dstPath":"/tmp/out"})"},
      {"ExportLog2", "\"/tmp/out/log.7z\"", [&] { EXPECT_EQ(logExport.ExportLog2("/tmp/out"), "/tmp/out/log.7z"); },
       R"({"dstPath":"/tmp/out"})"},
  });
  // Expected value for the GetCurrentLatestVersion row, whose reply carries the same 3221225472 as
  // a plain number.
  marl::upgrade::PackageInfo big;
  big.clientVersion = "2.0";
  big.fileSize = 3LL << 30;
  // The bodies pin the numbers behind the enumerators: store mode is 2, the failure reason 8, the
  // master-slave pair mode 0. GetBusyStatus takes JSON true alone as busy, so a reply of 1 reads
  // as false.
  ExpectRequestBodies(kUpgrade, {
      {"SetMode", "", [&] { upgrade.SetMode(marl::upgrade::UpgradeModeStore); }, R"({"mode":2})"},
      {"GetCurrentLatestVersion", "{}",
       [&] { EXPECT_EQ(upgrade.GetCurrentLatestVersion(), marl::upgrade::PackageInfo{}); }, "null"},
      {"GetCurrentLatestVersion", R"({"clientVersion":"2.0","fileSize":3221225472})",
       [&] { EXPECT_EQ(upgrade.GetCurrentLatestVersion(), big); }, "null"},
      {"EnableUpgrade", "", [&] { upgrade.EnableUpgrade(true); }, R"({"enable":true})"},
      {"GetMobileDownloadUrl", "\"https://m.example/app\"",
       [&] { EXPECT_EQ(upgrade.GetMobileDownloadUrl(), "https://m.example/app"); }, "null"},
      {"GetBusyStatus", "1", [&] { EXPECT_FALSE(upgrade.GetBusyStatus()); }, "null"},
      {"GetBusyStatus", "true", [&] { EXPECT_TRUE(upgrade.GetBusyStatus()); }, "null"},
      {"ReportUpgradeFailure", "", [&] { upgrade.ReportUpgradeFailure("s1", marl::upgrade::FailureReasonOthers); },
       R"({"reason":8,"sessionId":"s1"})"},
      {"SetPairMode", "", [&] { upgrade.SetPairMode(marl::upgrade::PairModeMasterSlave); }, R"({"mode":0})"},
      {"ConfirmUpgrade", "", [&] { upgrade.ConfirmUpgrade("2.0"); }, R"({"version":"2.0"})"},
      {"GetLastVersionUpdateInfo", R"({"upgradeVersion":"3.0","releaseNotes":{"enUs":"fixes"}})",
       [&] {
         const auto info = upgrade.GetLastVersionUpdateInfo();
         EXPECT_EQ(info.upgradeVersion, "3.0");
         EXPECT_EQ(info.releaseNotes.enUs, "fixes");
       },
       "null"},
  });
  ExpectRequestBodies("/marl/event_track/EventTrack/", {
      {"UploadBuriedPointEvent", "", [&] { eventTrack.UploadBuriedPointEvent({"会议", "mute", {}}); },
       "{\"event\":{\"attributes\":{},\"keyId\":\"mute\",\"scenes\":\"会议\"}}"},
  });
}

// A reply above its limit is logged and read as the default, so the caller sees an empty string or
// list and no exception.
TEST_F(ApiIpcClients, OversizedRepliesReadAsNoValue) {
  marl::upgrade::Upgrade_IpcClient upgrade("");
  marl::devman::Devman_IpcClient devman("");
  LogCapture log;
  // 1048577 letters, one more than 1 MiB before the quotes are added.
  ASSERT_TRUE(peer.SetReply(kUpgrade + "GetMobileDownloadUrl", "\"" + std::string((1u << 20) + 1, 'a') + "\""));
  EXPECT_EQ(upgrade.GetMobileDownloadUrl(), "");
  EXPECT_TRUE(log.Contains(kUpgrade + "GetMobileDownloadUrl reply refused: size above its limit"));
  json many = {{"bannerMessageList", json::array()}};
  // 1001 empty objects make about 3 KB of text, so it is the element limit that refuses this
  // reply, not the size.
  for (int i = 0; i < 1001; ++i) many["bannerMessageList"].push_back(json::object());
  ASSERT_TRUE(peer.SetReply(kDevman + "GetStaticMessageList", many.dump()));
  EXPECT_TRUE(devman.GetStaticMessageList().bannerMessageList.empty());
  EXPECT_TRUE(log.Contains(kDevman + "GetStaticMessageList reply refused: elements above its limit"));
}

// One shared log for three modules' observers. A call becomes a line of text, so the test compares
// order, arguments and the absence of calls all at once.
struct Heard : marl::devman::DevmanObserver,
               marl::feedback::FeedbackObserver,
               marl::upgrade::UpgradeObserver,
               CallLog {
  void onRegisterStateChanged(marl::devman::RegisterState s) override { Add("state " + std::to_string(s)); }
  void onDevmanEnableChanged(bool e) override { Add(std::string("enable ") + (e ? "1" : "0")); }
  void onChecking(int id) override { Add("checking " + std::to_string(id)); }
  void onCommitting(int id) override { Add("committing " + std::to_string(id)); }
  // The separating space is written even for an empty message, which is why a bare commitId is
  // expected as "finish 7 0 " with a space at the end.
  void onCommitFinish(int id, int code, const std::string& m) override {
    Add("finish " + std::to_string(id) + " " + std::to_string(code) + " " + m);
  }
  void onMeetingQualityEvaluationChecking(int id) override { Add("mqe checking " + std::to_string(id)); }
  void onMeetingQualityEvaluationCommitting(int id) override { Add("mqe committing " + std::to_string(id)); }
  void onMeetingQualityEvaluationCommitFinish(int id, int code, const std::string& m) override {
    Add("mqe finish " + std::to_string(id) + " " + std::to_string(code) + " " + m);
  }
  void onNewVersion(const marl::upgrade::PackageInfo& p) override {
    // An empty version leaves two spaces in a row, as in "new  0".
    Add("new " + p.clientVersion + " " + std::to_string(p.fileSize));
  }
  void onNewVersionFromStore(const marl::upgrade::VersionUpdateInfo& v) override { Add("store " + v.upgradeVersion); }
  void onTalkStartEvent(int id) override { Add("talk start " + std::to_string(id)); }
  void onTalkStopEvent(int id) override { Add("talk stop " + std::to_string(id)); }
  void onTalkReplaceEvent(int a, int b) override { Add("talk replace " + std::to_string(a) + ">" + std::to_string(b)); }
  void onUpgradeFailure(int code, const std::string& m) override { Add("failure " + std::to_string(code) + " " + m); }
};

TEST_F(ApiIpcClients, SignalClientsReEmitThePublishedEventsAndTraceEach) {
  // The observers are registered through weak pointers, so this shared pointer must live as long
  // as events are expected.
  auto heard = std::make_shared<Heard>();
  marl::devman::Devman_IpcClient devman("");
  marl::feedback::Feedback_IpcClient feedback("");
  marl::upgrade::Upgrade_IpcClient upgrade("");
  marl::log_export::LogExport_IpcClient logExport("");
  // A notification published before the peer knows of the subscription would reach nobody, so all
  // four subscriptions are awaited first.
  for (const auto& path : {kDevman, kFeedback, kUpgrade, kLogExport}) {
    ASSERT_TRUE(peer.WaitForLine("subscribed " + path + "GetSignals")) << path;
  }
  auto devmanSignals = std::make_shared<marl::devman::DevmanSignals>();
  auto feedbackSignals = std::make_shared<marl::feedback::FeedbackSignals>();
  auto upgradeSignals = std::make_shared<marl::upgrade::UpgradeSignals>();
  auto logSignals = std::make_shared<marl::log_export::LogExportSignals>();
  marl::devman::DevmanSignalsRegister_AddObserver(*devmanSignals, std::weak_ptr<marl::devman::DevmanObserver>(heard));
  marl::feedback::FeedbackSignalsRegister_AddObserver(*feedbackSignals,
                                                      std::weak_ptr<marl::feedback::FeedbackObserver>(heard));
  marl::upgrade::UpgradeSignalsRegister_AddObserver(*upgradeSignals,
                                                    std::weak_ptr<marl::upgrade::UpgradeObserver>(heard));
  bool logExported = false;
  auto logConnection = logSignals->onLogExport.Connect([&](const std::string&) { logExported = true; });
  devman.SetSignals(devmanSignals);
  feedback.SetSignals(feedbackSignals);
  upgrade.SetSignals(upgradeSignals);
  logExport.SetSignals(logSignals);

  LogCapture log;
  const auto calls = [&] { return heard->Calls(); };
  // Each row is a published text and the call it must cause, with "" for none. Empty data still
  // emits, with false for the missing status; without a data member, or wrapped in a list, nothing
  // is emitted. Three calls come of these six rows.
  ExpectNotificationCalls(kDevman + "GetSignals",
                          {{R"({"signal":"onRegisterStateChanged","data":{"state":2}})", "state 2"},
                           {R"({"signal":"onDevmanEnableChanged","data":{}})", "enable 0"},
                           {R"({"signal":"onDevmanEnableChanged","data":{"status":true}})", "enable 1"},
                           {R"({"signal":"onDispatcherHostChanged","data":{"host":"h"}})", ""},
                           {R"({"signal":"onDevmanEnableChanged"})", ""},
                           {R"([{"signal":"onDevmanEnableChanged","data":{}}])", ""}},
                          calls);
  EXPECT_TRUE(log.Contains(kDevman + "GetSignals/onRegisterStateChanged={\"state\":2}"));
  ExpectNotificationCalls(kFeedback + "GetSignals",
                          {{R"({"signal":"onChecking","data":{"commitId":7}})", "checking 7"},
                           {R"({"signal":"onCommitting","data":{"commitId":7}})", "committing 7"},
                           {R"({"signal":"onCommitFinish","data":{"commitId":7}})", "finish 7 0 "},
                           {R"({"signal":"onMeetingQualityEvaluationChecking","data":{"commitId":8}})", "mqe checking 8"},
                           {R"({"signal":"onMeetingQualityEvaluationCommitting","data":{"commitId":8}})",
                            "mqe committing 8"},
                           {R"({"signal":"onMeetingQualityEvaluationCommitFinish","data":{"commitId":8,"bizCode":900200,"message":"ok"}})",
                            "mqe finish 8 900200 ok"}},
                          [&] {
                            // The log keeps growing, so the three device-management lines are
                            // skipped.
                            auto all = calls();
                            return std::vector<std::string>(all.begin() + 3, all.end());
                          });
  EXPECT_TRUE(log.Contains(kFeedback + "GetSignals/onCommitFinish={\"commitId\":7}"));
  ExpectNotificationCalls(
      kUpgrade + "GetSignals",
      {{R"({"signal":"onNewVersion","data":{"info":{"clientVersion":"2.0","fileSize":3221225472}}})", "new 2.0 3221225472"},
       {R"({"signal":"onNewVersionFromStore","data":{"info":{"upgradeVersion":"3.0"}}})", "store 3.0"},
       {R"({"signal":"onTalkStartEvent","data":{"talkId":4}})", "talk start 4"},
       {R"({"signal":"onTalkStopEvent","data":{"talkId":4}})", "talk stop 4"},
       {R"({"signal":"onTalkReplaceEvent","data":{"oldTalkId":4,"newTalkId":5}})", "talk replace 4>5"},
       {R"({"signal":"onUpgradeFailure","data":{"bizCode":902059,"message":"versions differ"}})",
        "failure 902059 versions differ"},
       {R"({"signal":"onBusyStatusChanged","data":{"busy":true}})", ""},
       {R"({"signal":"onNewVersion","data":{}})", "new  0"}},
      [&] {
        auto all = calls();
        // Three lines from device management and six from feedback come first, so this view starts
        // at 9. The rows above add seven more, which makes 16.
        return std::vector<std::string>(all.begin() + 9, all.end());
      });
  // Published with a handler connected to onLogExport; the test ends by checking that the handler
  // did not run.
  ASSERT_TRUE(peer.Publish(kLogExport + "GetSignals", R"({"signal":"onLogExport","data":{"folder":"/tmp"}})"));

  {
    SCOPED_TRACE("a 300-character message is traced as its first 200 characters, whole UTF-8");
    std::string message;
    // Each character takes 3 bytes in UTF-8, 900 in all, so a cut by bytes would fall in a
    // different place from a cut by characters.
    for (int i = 0; i < 300; ++i) message += "中";
    const json data = {{"commitId", 9}, {"bizCode", 1}, {"message", message}};
    const json notification = {{"signal", "onCommitFinish"}, {"data", data}};
    ASSERT_TRUE(peer.Publish(kFeedback + "GetSignals", notification.dump()));
    ASSERT_TRUE(WaitUntil([&] { return calls().size() == 17; }));
    EXPECT_EQ(calls().back(), "finish 9 1 " + message);  // the event carries the whole text
    std::string traced;
    for (const auto& line : log.Lines()) {
      // The earlier onCommitFinish carried no bizCode, so this text singles out the long message.
      // Keys are sorted, which puts bizCode first.
      const auto at = line.find("GetSignals/onCommitFinish={\"bizCode\":1");
      if (at != std::string::npos) traced = line.substr(line.find('=', at) + 1);
    }
    while (!traced.empty() && (traced.back() == '\n' || traced.back() == '\r')) traced.pop_back();
    ASSERT_FALSE(traced.empty());
    // The size is unsigned, so a text shorter than 3 would make the subtraction below wrap round.
    ASSERT_GE(traced.size(), 3u);
    EXPECT_EQ(traced.substr(traced.size() - 3), "...");
    const std::string cut = traced.substr(0, traced.size() - 3);
    // dump() throws on broken UTF-8, so a cut in the middle of a character would be caught here.
    EXPECT_NO_THROW(static_cast<void>(json(cut).dump())) << "valid UTF-8";
    EXPECT_EQ(data.dump().rfind(cut, 0), 0u) << "a prefix of the data";
    std::size_t characters = 0;
    // Counts the bytes that do not have the form 10xxxxxx, that is one per character: of the bytes
    // E4 B8 AD just E4 counts. The cut holds 37 characters of JSON before the message text and 163
    // of the message, 526 bytes for 200 characters.
    for (unsigned char c : cut) characters += (c & 0xC0) != 0x80;
    EXPECT_EQ(characters, 200u);
  }
  {
    SCOPED_TRACE("no signal block: nothing emitted, nothing traced");
    feedback.SetSignals(nullptr);
    const int before = log.Count("GetSignals/onChecking=");
    // That nothing happens cannot be waited for, so the device-management event on the next line
    // serves as a marker: the log must go from 17 calls to 18 with that one last.
    ASSERT_TRUE(peer.Publish(kFeedback + "GetSignals", R"({"signal":"onChecking","data":{"commitId":10}})"));
    ASSERT_TRUE(peer.Publish(kDevman + "GetSignals", R"({"signal":"onDevmanEnableChanged","data":{"status":false}})"));
    ASSERT_TRUE(WaitUntil([&] { return calls().size() == 18; }));
    EXPECT_EQ(calls().back(), "enable 0");
    EXPECT_EQ(log.Count("GetSignals/onChecking="), before);
  }
  // An empty task run on the callback executor gives callbacks queued there earlier their turn
  // before the flag is read.
  marl::base::threading::Fiber::Sync([] { return 0; }, marl::base::threading::Fiber::GetCallbackExecutor(), "drain");
  EXPECT_FALSE(logExported);
}

// A peer whose handler never answers: the transport gives up after 10 s of
// the framework clock with 902007.
TEST_F(ApiIpcClients, APeerThatNeverAnswersEndsWithSyncCallTimeout) {
  auto silent = marl::app_communication::detail::MakeAppHelper("silent", folder.Path());
  std::vector<std::shared_ptr<marl::app_communication::Reply>> held;
  std::mutex heldMutex;
  // The reply is moved into a list outside the handler, so it is neither answered nor destroyed
  // while the caller waits.
  silent->RegisterHandler("/marl/", [&](const std::string&, std::shared_ptr<marl::app_communication::Reply> reply) {
    std::lock_guard lock(heldMutex);
    held.push_back(std::move(reply));
  });
  marl::upgrade::Upgrade_IpcClient upgrade("silent");
  marl::base::threading::FakeClock clock;
  // The call blocks until the clock moves, and this thread moves it, so the call needs a thread of
  // its own. It yields 0 on a normal return and the error code otherwise, which tells the two
  // apart.
  auto asking = std::async(std::launch::async, [&] {
    try {
      upgrade.GetBusyStatus();
      return 0;
    } catch (const marl::base::exception::MarlException& e) {
      return e.Code();
    }
  });
  // Advancing before the wait is registered would start its 10 seconds later, and the steps below
  // would no longer reach the deadline.
  ASSERT_TRUE(WaitUntil([&] { return clock.PendingWaits() > 0; }));
  clock.Advance(9s);
  // At 9 of 10 seconds the call must still be waiting; the 50 ms are real time. One more second
  // reaches the limit.
  EXPECT_EQ(asking.wait_for(50ms), std::future_status::timeout);
  clock.Advance(1s);
  ASSERT_EQ(asking.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(asking.get(), marl::base::result::kSyncCallTimeout);
  std::lock_guard lock(heldMutex);
  held.clear();
}

// The module's own IPC server in the main application, the proxy in a
// second application of this process ("zmk"): the dispatcher-host paths
// reach the module with the host the server reads.
TEST(ApiIpcAgainstModuleServers, DevmanDispatcherHostPathsReachTheModule) {
  beamora::testing::IpcFolder folder;
  auto* manager = marl::base::module::ModuleManager::GetInstance();
  // The module manager is one per process, so entries left by an earlier test are removed first
  // and this test's own at the end.
  manager->Clear();
  // Two helpers on one folder act as two applications within this process.
  auto main = marl::app_communication::detail::MakeAppHelper("", folder.Path());
  auto zmk = marl::app_communication::detail::MakeAppHelper("zmk", folder.Path());
  auto fake = std::make_shared<beamora::testing::FakeDevman>();
  // std::any keeps the exact type, so the hosts are returned as std::string, not as a literal's
  // pointer. Setters get an empty any.
  fake->SetScript([](const beamora::testing::FakeDevman::Call& call) -> std::any {
    if (call.name == "GetDispatcherHost") return std::string("d.example");
    if (call.name == "GetDevmanDispatcherHost") return std::string("m.example");
    return {};
  });
  manager->Add(std::type_index(typeid(marl::app_communication::AppHelper)), main);
  manager->Add(std::type_index(typeid(marl::devman::Devman)), fake);
  // The server takes no arguments and finds the helper and the module through the manager, so the
  // main application's must be registered at this point. Swapping in the zmk helper afterwards
  // makes the client below speak from the second application.
  marl::devman::DevmanIpcServer server;
  manager->Clear();
  manager->Add(std::type_index(typeid(marl::app_communication::AppHelper)), zmk);
  manager->Add(std::type_index(typeid(marl::devman::Devman)), fake);

  marl::devman::Devman_IpcClient client("");
  client.SetDispatcherHost("h.example");
  client.SetDevmanDispatcherHost("g.example");
  EXPECT_EQ(client.GetDispatcherHost(), "d.example");
  EXPECT_EQ(client.GetDevmanDispatcherHost(), "m.example");
  const auto calls = fake->Calls();
  // Two setters and two getters, in the order called; the size is asserted before the entries are
  // indexed.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].name, "SetDispatcherHost");
  // any_cast throws unless the stored type is exactly this tuple.
  EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<std::string>>(calls[0].arguments)), "h.example");
  EXPECT_EQ(calls[1].name, "SetDevmanDispatcherHost");
  EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<std::string>>(calls[1].arguments)), "g.example");
  // A path the server does not serve.
  try {
    client.GetRegisterState();
    ADD_FAILURE() << "served";
  } catch (const marl::base::exception::MarlException& e) {
    // The refusal reaches the caller as an exception with its code; a normal return is recorded as
    // a failure above.
    EXPECT_EQ(e.Code(), marl::base::result::kNotSupport);
  }
  manager->Clear();
}

TEST(ApiIpcAgainstModuleServers, UpgradeBusyStatusComesFromTheMastersModule) {
  beamora::testing::IpcFolder folder;
  auto* manager = marl::base::module::ModuleManager::GetInstance();
  manager->Clear();
  auto main = marl::app_communication::detail::MakeAppHelper("", folder.Path());
  auto zmk = marl::app_communication::detail::MakeAppHelper("zmk", folder.Path());
  auto fake = std::make_shared<beamora::testing::FakeUpgrade>();
  fake->Answer(true);
  // This server is given its module and helper directly, so the manager needs just the zmk helper
  // for the client.
  marl::upgrade::UpgradeIpcServer server(fake, main);
  manager->Add(std::type_index(typeid(marl::app_communication::AppHelper)), zmk);
  {
    marl::upgrade::Upgrade_IpcClient client("");
    EXPECT_TRUE(client.GetBusyStatus());
    auto signals = std::make_shared<marl::upgrade::UpgradeSignals>();
    auto heard = std::make_shared<Heard>();
    marl::upgrade::UpgradeSignalsRegister_AddObserver(*signals, std::weak_ptr<marl::upgrade::UpgradeObserver>(heard));
    client.SetSignals(signals);
    // The master's own signals (6-8) do not travel to an observer here.
    fake->signals.onBusyStatusChanged(false);
    // The two drains run logic first and callback second, so that work passed from one executor to
    // the other gets its turn before the log is found empty.
    marl::base::threading::Fiber::Sync([] { return 0; }, marl::base::threading::Fiber::GetLogicExecutor(), "drain");
    marl::base::threading::Fiber::Sync([] { return 0; }, marl::base::threading::Fiber::GetCallbackExecutor(), "drain");
    EXPECT_TRUE(heard->Calls().empty());
  }
  // Shows that the true came from the module behind the server.
  ASSERT_FALSE(fake->Calls().empty());
  EXPECT_EQ(fake->Calls()[0].name, "GetBusyStatus");
  manager->Clear();
}

}  // namespace
