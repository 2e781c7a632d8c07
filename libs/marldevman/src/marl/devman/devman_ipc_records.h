#pragma once
// The wire forms of the records the device-management IPC carries: the
// feedback record as the management server's form (fourteen keys written,
// twelve read back: "peerName" and "ratingScore" and the attachment lists do
// not travel) and the alarm record ("appId", "desc", "files", "time", "type").

#include <nlohmann/json.hpp>

#include "marl/app_communication/ipc_client.h"
#include "marl/devman/devman_records.h"

namespace marl::app_communication::ipc {

template <>
struct IpcJson<marl::devman::Feedback> {
  static nlohmann::json Write(const marl::devman::Feedback& feedback);
  static void Read(const nlohmann::json& json, marl::devman::Feedback& out);
};

template <>
struct IpcJson<marl::devman::AlarmInfo> {
  static nlohmann::json Write(const marl::devman::AlarmInfo& alarm);
  static void Read(const nlohmann::json& json, marl::devman::AlarmInfo& out);
};

}  // namespace marl::app_communication::ipc
