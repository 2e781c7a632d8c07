#include "marl/devman/devman_ipc_proxy.h"

#include "marl/devman/devman_api_records.h"
#include "marl/devman/devman_ipc_records.h"

namespace marl::devman {

namespace {

using app_communication::ipc::Named;
using app_communication::ipc::ReadLimits;

const std::string kPath = "/marl/devman/Devman/";

// The registration state of a reply: not registered unless it says so.
struct StateReply {
  RegisterState state = RegisterStateUnregistered;
};

}  // namespace

}  // namespace marl::devman

namespace marl::app_communication::ipc {

template <>
struct IpcJson<marl::devman::StateReply> {
  static void Read(const nlohmann::json& json, marl::devman::StateReply& out) {
    int number = 0;
    if (json.is_number_integer() && base::json::Serialization<int>::FromJson(json, number)) {
      out.state = static_cast<marl::devman::RegisterState>(number);
    }
  }
};

}  // namespace marl::app_communication::ipc

namespace marl::devman {

DevmanSignals_IpcClient::DevmanSignals_IpcClient(std::string name)
    : SignalSubscriber(std::move(name), ReadLimits{}) {}

const std::vector<DevmanSignals_IpcClient::Row>& DevmanSignals_IpcClient::Rows() {
  static const std::vector<Row> rows{
      Emit("onRegisterStateChanged", &DevmanSignals::onRegisterStateChanged, "state"),
      Emit("onDevmanEnableChanged", &DevmanSignals::onDevmanEnableChanged, "status"),
  };
  return rows;
}

Devman_IpcClient::Devman_IpcClient(const std::string& appName) : m_client(appName, kPath) {}

Devman_IpcClient::~Devman_IpcClient() = default;

void Devman_IpcClient::SetSignals(const std::shared_ptr<DevmanSignals>& signals) { m_client.SetSignals(signals); }

void Devman_IpcClient::SetDevmanEnable(bool status) { m_client.Call<void>("SetDevmanEnable", Named("status", status)); }

bool Devman_IpcClient::GetDevmanEnable() { return m_client.CallWithin<bool>(ReadLimits{}, "GetDevmanEnable"); }

void Devman_IpcClient::SetDispatcherHost(const std::string& server) {
  m_client.Call<void>("SetDispatcherHost", Named("server", server), Named("host", server));
}

std::string Devman_IpcClient::GetDispatcherHost() {
  return m_client.CallWithin<std::string>(ReadLimits{}, "GetDispatcherHost");
}

void Devman_IpcClient::SetDevmanDispatcherHost(const std::string& server) {
  m_client.Call<void>("SetDevmanDispatcherHost", Named("server", server), Named("host", server));
}

std::string Devman_IpcClient::GetDevmanDispatcherHost() {
  return m_client.CallWithin<std::string>(ReadLimits{}, "GetDevmanDispatcherHost");
}

RegisterState Devman_IpcClient::GetRegisterState() {
  return m_client.CallWithin<StateReply>(ReadLimits{}, "GetRegisterState").state;
}

void Devman_IpcClient::SetRegisterInfos(const RegisterInfo& info) {
  m_client.Call<void>("SetRegisterInfos", Named("info", info));
}

void Devman_IpcClient::UploadDevmanOtherInfo(const OtherInfo& info) {
  m_client.Call<void>("UploadDevmanOtherInfo", Named("info", info));
}

void Devman_IpcClient::UploadEvent(const Event& event) { m_client.Call<void>("UploadEvent", Named("event", event)); }

void Devman_IpcClient::UploadAlarm(const Alarm& alarm) { m_client.Call<void>("UploadAlarm", Named("alarm", alarm)); }

void Devman_IpcClient::UploadAlarm2(const AlarmInfo& alarm) {
  m_client.Call<void>("UploadAlarm2", Named("alarm", alarm));
}

StaticMessageList Devman_IpcClient::GetStaticMessageList() {
  return m_client.CallWithin<StaticMessageList>(ReadLimits{}, "GetStaticMessageList");
}

void Devman_IpcClient::DownloadFile(const DownloadInfo& params) {
  m_client.Call<void>("DownloadFile", Named("params", params));
}

void Devman_IpcClient::SetAutoPStatus(bool state) { m_client.Call<void>("SetAutoPStatus", Named("state", state)); }

bool Devman_IpcClient::GetAutoPStatus() { return m_client.CallWithin<bool>(ReadLimits{}, "GetAutoPStatus"); }

void Devman_IpcClient::SetLanguage(const std::string& language) {
  m_client.Call<void>("SetLanguage", Named("language", language));
}

}  // namespace marl::devman
