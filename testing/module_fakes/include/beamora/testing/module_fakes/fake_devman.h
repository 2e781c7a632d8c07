/*
 * Stands in for five client API modules, so that code calling them can be tested against recorded
 * calls and scripted answers. Each method that goes through Handle passes its own name as a
 * string, then its arguments, and gives its return type as the template argument. A script
 * installed with SetScript picks its answer by that name, and a test reads the same records back
 * through Calls(). Signals run the other way: the test emits on a fake's public signals member,
 * which the code under test reaches through GetSignals.
 */
#pragma once

// Device management, feedback and the security audit as the audio library
// sees them: every operation records its call and runs the script
// (ScriptedModule); the signal blocks are the fakes' own, raised by the test.

#include <map>
#include <string>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/devman/devman.h"
#include "marl/event_track/event_track.h"
#include "marl/feedback/feedback.h"
#include "marl/log_export/log_export.h"
#include "marl/sm_audit/sm_audit.h"

namespace beamora::testing {

// The name strings are a contract with the helpers built on this fake. BuriedPointUploads,
// MediaUploads and FeedbackUploads compare call.name with literals, so a string changed here still
// compiles, but the helper then skips the call. No setter stores anything for its getter: after
// SetDispatcherHost("a"), GetDispatcherHost yields "a" only if the script arranges it.
class FakeDevman : public marl::client_api::test::ScriptedModule<marl::devman::Devman> {
 public:
  using RegisterState = marl::devman::RegisterState;
  using Source = marl::devman::DispatcherHostSource;

  // Bypasses Handle, so fetching the signals adds no record and needs no script. The reference
  // points into this object, so the fake must outlive whoever keeps it.
  marl::devman::DevmanSignals& GetSignals() override { return signals; }
  void SetDevmanEnable(bool a0) override { Handle<void>("SetDevmanEnable", a0); }
  bool GetDevmanEnable() override { return Handle<bool>("GetDevmanEnable"); }
  void SetDispatcherHost(const std::string& a0) override { Handle<void>("SetDispatcherHost", a0); }
  std::string GetDispatcherHost() override { return Handle<std::string>("GetDispatcherHost"); }
  void SetDevmanDispatcherHost(const std::string& a0) override { Handle<void>("SetDevmanDispatcherHost", a0); }
  std::string GetDevmanDispatcherHost() override { return Handle<std::string>("GetDevmanDispatcherHost"); }
  void RefreshDispatcherHost(const std::string& a0) override { Handle<void>("RefreshDispatcherHost", a0); }
  RegisterState GetRegisterState() override { return Handle<RegisterState>("GetRegisterState"); }
  void SetRegisterInfos(const marl::devman::RegisterInfo& a0) override { Handle<void>("SetRegisterInfos", a0); }
  void UploadDevmanOtherInfo(const marl::devman::OtherInfo& a0) override {
    Handle<void>("UploadDevmanOtherInfo", a0);
  }
  void UploadEvent(const marl::devman::Event& a0) override { Handle<void>("UploadEvent", a0); }
  void UploadAlarm(const marl::devman::Alarm& a0) override { Handle<void>("UploadAlarm", a0); }
  // Recorded under its own name because its argument type differs from UploadAlarm's; a script has
  // to choose the right cast from the name alone.
  void UploadAlarm2(const marl::devman::AlarmInfo& a0) override { Handle<void>("UploadAlarm2", a0); }
  marl::devman::StaticMessageList GetStaticMessageList() override {
    return Handle<marl::devman::StaticMessageList>("GetStaticMessageList");
  }
  void DownloadFile(const marl::devman::DownloadInfo& a0) override { Handle<void>("DownloadFile", a0); }
  void SetAutoPStatus(bool a0) override { Handle<void>("SetAutoPStatus", a0); }
  bool GetAutoPStatus() override { return Handle<bool>("GetAutoPStatus"); }
  marl::devman::DevmanResponse SendDevmanRequest(const marl::devman::DevmanRequest& a0) override {
    return Handle<marl::devman::DevmanResponse>("SendDevmanRequest", a0);
  }
  void UploadAllUsbsInfo(const std::vector<marl::devman::UsbInfo>& a0) override {
    Handle<void>("UploadAllUsbsInfo", a0);
  }
  void UploadPlugUsbsInfo(const marl::devman::UsbInfo& a0) override { Handle<void>("UploadPlugUsbsInfo", a0); }
  void UploadUnplugUsbsInfo(const std::string& a0) override { Handle<void>("UploadUnplugUsbsInfo", a0); }
  marl::devman::PackageInfo GetPackagesInfo() override { return Handle<marl::devman::PackageInfo>("GetPackagesInfo"); }
  marl::devman::VersionUpdateInfo GetVersionUpdateInfo() override {
    return Handle<marl::devman::VersionUpdateInfo>("GetVersionUpdateInfo");
  }
  // FeedbackUploads reads these arguments as std::tuple<Feedback, int>, with a1 as the task id.
  // std::any_cast needs the exact type, so changing or reordering the parameters makes that cast
  // throw at run time instead of failing to compile. The script may also hold this call until a
  // cancel or throw MarlException, and the caller sees that as the upload blocking or failing.
  void UploadFeedback(const marl::devman::Feedback& a0, int a1) override { Handle<void>("UploadFeedback", a0, a1); }
  void UploadBatEvents(const std::vector<marl::event_track::StatisticsEvent>& a0) override {
    Handle<void>("UploadBatEvents", a0);
  }
  int GetHttpTaskId() override { return Handle<int>("GetHttpTaskId"); }
  // With FeedbackUploads installed, this wakes a held upload with the same id. Cancels made before
  // the upload began to wait don't count: if id 3 was cancelled once already, the upload notes a
  // count of 1 and waits for a second cancel of 3 or for ReleaseAll.
  void CancelHttpByTaskId(int a0) override { Handle<void>("CancelHttpByTaskId", a0); }
  int GetUpProgressByTaskId(int a0) override { return Handle<int>("GetUpProgressByTaskId", a0); }
  // FeedbackUploads answers this without looking at a0: while at least one upload runs, any id
  // gets the same scripted percentage, otherwise -1.
  int GetFeedBackProgress(int a0) override { return Handle<int>("GetFeedBackProgress", a0); }
  int GetDnProgressByTaskId(int a0) override { return Handle<int>("GetDnProgressByTaskId", a0); }
  std::string GetSoftwareVersion() override { return Handle<std::string>("GetSoftwareVersion"); }
  marl::devman::RegisterInfo GetRegisterInfo() override { return Handle<marl::devman::RegisterInfo>("GetRegisterInfo"); }
  // MediaUploads casts the record to std::tuple<std::string, std::string, long long> and reads it
  // as path, body and send speed limit, so the order and the long long type have to stay in step
  // with that helper.
  marl::devman::UploadResponse UploadMediaTrackInfo(const std::string& a0, const std::string& a1,
                                                    long long a2) override {
    return Handle<marl::devman::UploadResponse>("UploadMediaTrackInfo", a0, a1, a2);
  }
  marl::devman::UploadResponse UploadBuriedPointInfo(const std::string& a0) override {
    return Handle<marl::devman::UploadResponse>("UploadBuriedPointInfo", a0);
  }
  void UploadUserEventsInfo(const std::string& a0) override { Handle<void>("UploadUserEventsInfo", a0); }
  std::string GetServer(bool a0) override { return Handle<std::string>("GetServer", a0); }
  void StartAutoPByUrl(const std::string& a0) override { Handle<void>("StartAutoPByUrl", a0); }
  std::string GetSmartServer() override { return Handle<std::string>("GetSmartServer"); }
  void ClearAccessCache() override { Handle<void>("ClearAccessCache"); }
  void SetTenantId(const std::string& a0) override { Handle<void>("SetTenantId", a0); }
  void ReportUpgradeFailure(const std::string& a0, const std::string& a1) override {
    Handle<void>("ReportUpgradeFailure", a0, a1);
  }
  void FinishAlarmUpload(const marl::devman::AlarmInfo& a0, const std::string& a1) override {
    Handle<void>("FinishAlarmUpload", a0, a1);
  }
  // A script or filter that matches "SetDevmanDispatcherHost" doesn't catch this call, since the
  // helpers compare whole names; handle both when a test covers either way of setting the host.
  void SetDevmanDispatcherHostBySource(const std::string& a0, Source a1) override {
    Handle<void>("SetDevmanDispatcherHostBySource", a0, a1);
  }
  void Forward(const std::string& a0, const std::string& a1) override { Handle<void>("Forward", a0, a1); }
  void SetZlapEnv(const std::string& a0) override { Handle<void>("SetZlapEnv", a0); }
  void SetAccessToken(const std::string& a0) override { Handle<void>("SetAccessToken", a0); }
  void SetLanguage(const std::string& a0) override { Handle<void>("SetLanguage", a0); }
  void OnStartHook() override { Handle<void>("OnStartHook"); }

  marl::devman::DevmanSignals signals;
};

class FakeFeedback : public marl::client_api::test::ScriptedModule<marl::feedback::Feedback> {
 public:
  using Info = marl::feedback::Info;
  using UnionInfo = marl::feedback::UnionInfo;

  marl::feedback::FeedbackSignals& GetSignals() override { return signals; }
  int Commit(const Info& a0) override { return Handle<int>("Commit", a0); }
  int Commit2(const marl::feedback::Info2& a0) override { return Handle<int>("Commit2", a0); }
  int MeetingQualityEvaluationCommit(const marl::feedback::MeetingQualityEvaluationInfo& a0) override {
    return Handle<int>("MeetingQualityEvaluationCommit", a0);
  }
  // Takes the same argument types as RpcCommit, so the recorded name is the one thing that tells
  // the two calls apart.
  int UnionCommit(const Info& a0, const UnionInfo& a1) override { return Handle<int>("UnionCommit", a0, a1); }
  void Cancel(int a0) override { Handle<void>("Cancel", a0); }
  int GetProgress(int a0) override { return Handle<int>("GetProgress", a0); }
  int GetPictureMaxSize() override { return Handle<int>("GetPictureMaxSize"); }
  int CommitCustom(const marl::feedback::CustomInfo& a0) override { return Handle<int>("CommitCustom", a0); }
  void Reserved() override { Handle<void>("Reserved"); }
  int RpcCommit(const Info& a0, const UnionInfo& a1) override { return Handle<int>("RpcCommit", a0, a1); }

  marl::feedback::FeedbackSignals signals;
};

class FakeSmAudit : public marl::client_api::test::ScriptedModule<marl::sm_audit::SmAudit> {
 public:
  // The map is taken by value because the override must match the interface's signature exactly;
  // turning it into a const reference would stop this from compiling.
  void ReportEvent(int a0, std::map<std::string, std::string> a1) override { Handle<void>("ReportEvent", a0, a1); }
};

class FakeLogExport : public marl::client_api::test::ScriptedModule<marl::log_export::LogExport> {
 public:
  marl::log_export::LogExportSignals& GetSignals() override { return signals; }
  void ExportLog(const std::string& a0) override { Handle<void>("ExportLog", a0); }
  // Unlike ExportLog, this one returns a string, so a script that serves both has to answer each
  // name separately.
  std::string ExportLog2(const std::string& a0) override { return Handle<std::string>("ExportLog2", a0); }

  marl::log_export::LogExportSignals signals;
};

// Calls made here are recorded on this object and not on FakeDevman. BuriedPointUploads takes a
// FakeDevman and looks for "UploadBuriedPointInfo", so an UploadBuriedPointEvent call doesn't show
// up in it.
class FakeEventTrack : public marl::client_api::test::ScriptedModule<marl::event_track::EventTrack> {
 public:
  void UploadBuriedPointEvent(const marl::event_track::BuriedPointEvent& a0) override {
    Handle<void>("UploadBuriedPointEvent", a0);
  }
  void UploadMediaTrackEvent(const marl::event_track::MediaTrackInfo& a0) override {
    Handle<void>("UploadMediaTrackEvent", a0);
  }
  void SetInTalk(bool a0) override { Handle<void>("SetInTalk", a0); }
};

}  // namespace beamora::testing
