#include "devman_ipc_client.h"

#include "devman_ipc_records.h"

namespace marl::devman {

namespace {
using app_communication::ipc::Named;
const std::string kPath = "/marl/devman/Devman/";
}  // namespace

const std::vector<DevmanIpcSignalSubscriber::Row>& DevmanIpcSignalSubscriber::Rows() {
  static const std::vector<Row> rows = [] {
    Row row = Emit("onDispatcherHostChanged", &DevmanIpcSignals::onDispatcherHostChanged, "host");
    row.work = [emit = row.work](DevmanIpcSignals& set, const std::string& path, const std::string& name,
                                 const nlohmann::json& data) {
      base::log::LogManager::GetCommonLogger("marl.devman.devman_ipc_client")->Info("onDispatcherHostChanged");
      emit(set, path, name, data);
    };
    return std::vector<Row>{std::move(row)};
  }();
  return rows;
}

DevmanIpcClient::DevmanIpcClient(std::string appName)
    : m_appName(std::move(appName)), m_logger(base::log::LogManager::GetCommonLogger("marl.devman.devman_ipc_client")) {}

DevmanIpcClient::~DevmanIpcClient() = default;

void DevmanIpcClient::Subscribe() {
  if (m_subscriber) return;
  m_subscriber = std::make_shared<DevmanIpcSignalSubscriber>(m_appName);
  m_subscriber->SetSignals(m_signals);
  m_subscriber->Subscribe(kPath + "GetSignals");
}

template <typename R, typename... T>
R DevmanIpcClient::Call(const char* operation, const app_communication::ipc::Arg<T>&... args) {
  m_logger->Info("{}()", operation);
  return app_communication::ipc::Call<R>(m_appName, kPath + operation, args...);
}

// clang-format off
void DevmanIpcClient::FinishFeedbackUpload(const Feedback& feedback) { Call<void>("FinishFeedbackUpload", Named("feedback", feedback)); }
void DevmanIpcClient::FinishAlarmUpload(const AlarmInfo& alarm, const std::string& logPath) { Call<void>("FinishAlarmUpload", Named("alarm", alarm), Named("logPath", logPath)); }
std::string DevmanIpcClient::GetDispatcherHost() { return Call<std::string>("GetDispatcherHost"); }
void DevmanIpcClient::SetDispatcherHost(const std::string& host) { Call<void>("SetDispatcherHost", Named("host", host)); }
std::string DevmanIpcClient::GetDevmanDispatcherHost() { return Call<std::string>("GetDevmanDispatcherHost"); }
void DevmanIpcClient::SetDevmanDispatcherHost(const std::string& host) { Call<void>("SetDevmanDispatcherHost", Named("host", host)); }
// clang-format on

}  // namespace marl::devman
