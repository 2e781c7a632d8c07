#include "marl/capture/capture_ipc_client.h"

namespace marl::capture {

namespace {
using app_communication::ipc::Named;
const std::string kPath = "/marl/capture/Capture/";
}  // namespace

const std::vector<CaptureSignals_IpcClient::Row>& CaptureSignals_IpcClient::Rows() {
  static const std::vector<Row> rows{Emit("onKeepAliveTimeOut", &CaptureSignals::onKeepAliveTimeOut)};
  return rows;
}

Capture_IpcClient::Capture_IpcClient(const std::string& name)
    : m_name(name), m_signals(std::make_shared<CaptureSignals_IpcClient>(name)) {
  m_signals->Subscribe(kPath + "GetSignals");
}

Capture_IpcClient::~Capture_IpcClient() = default;

void Capture_IpcClient::SetSignals(const std::shared_ptr<CaptureSignals>& signals) { m_signals->SetSignals(signals); }

bool Capture_IpcClient::OpenWindows(const marl::video::ShareWindow& windows) {
  return app_communication::ipc::Call<bool>(m_name, kPath + "OpenWindows", Named("windows", windows));
}

void Capture_IpcClient::CloseWindows() { app_communication::ipc::Call<void>(m_name, kPath + "CloseWindows"); }

void Capture_IpcClient::ConnectMainProcess(int pid) {
  app_communication::ipc::Call<void>(m_name, kPath + "ConnectMainProcess", Named("pid", pid));
}

}  // namespace marl::capture
