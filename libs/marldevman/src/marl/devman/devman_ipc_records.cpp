#include "devman_ipc_records.h"

#include "marl/devman/devman_client_records.h"

namespace marl::app_communication::ipc {

using base::json::GetJsonValue;

nlohmann::json IpcJson<marl::devman::Feedback>::Write(const marl::devman::Feedback& feedback) {
  return common::devman::FeedbackToJson(feedback);
}

void IpcJson<marl::devman::Feedback>::Read(const nlohmann::json& json, marl::devman::Feedback& out) {
  out = {};
  GetJsonValue(json, "feedbackTitle", out.feedbackTitle);
  GetJsonValue(json, "feedbackCategory", out.feedbackCategory);
  GetJsonValue(json, "feedbackContent", out.feedbackContent);
  GetJsonValue(json, "contactInfo", out.contactInfo);
  GetJsonValue(json, "talkUuid", out.talkUuid);
  GetJsonValue(json, "peerNumber", out.peerNumber);
  GetJsonValue(json, "talkBeginTime", out.talkBeginTime);
  GetJsonValue(json, "logPath", out.logPath);
  GetJsonValue(json, "talkType", out.talkType);
  int type = 0;
  GetJsonValue(json, "feedbackType", type);
  out.feedbackType = type == 2 ? marl::devman::FeedbackTypeOther : marl::devman::FeedbackTypeNormal;
  GetJsonValue(json, "pairId", out.pairId);
  GetJsonValue(json, "activeFeedback", out.activeFeedback);
}

nlohmann::json IpcJson<marl::devman::AlarmInfo>::Write(const marl::devman::AlarmInfo& alarm) {
  return {{"appId", alarm.appId}, {"desc", alarm.desc}, {"files", alarm.files}, {"time", alarm.time},
          {"type", alarm.type}};
}

void IpcJson<marl::devman::AlarmInfo>::Read(const nlohmann::json& json, marl::devman::AlarmInfo& out) {
  out = {};
  GetJsonValue(json, "appId", out.appId);
  GetJsonValue(json, "desc", out.desc);
  ReadMember(json, "files", out.files);
  GetJsonValue(json, "time", out.time);
  GetJsonValue(json, "type", out.type);
}

}  // namespace marl::app_communication::ipc
