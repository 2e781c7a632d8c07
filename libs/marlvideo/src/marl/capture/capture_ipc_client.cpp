/*
 * Forwards three capture operations over the app's IPC, with arguments sent by name, and takes one
 * notification back as a signal.
 */
#include "marl/capture/capture_ipc_client.h"

namespace marl::capture {

namespace {
using app_communication::ipc::Named;
const std::string kPath = "/marl/capture/Capture/";
}  // namespace

const std::vector<CaptureSignals_IpcClient::Row>& CaptureSignals_IpcClient::Rows() {
  // The timeout carries no data, so Emit gets no field names. The frame, pause, resume and failure
  // signals have no row and do not travel through this client.
  static const std::vector<Row> rows{Emit("onKeepAliveTimeOut", &CaptureSignals::onKeepAliveTimeOut)};
  return rows;
}

Capture_IpcClient::Capture_IpcClient(const std::string& name) : m_client(name, kPath) {}

Capture_IpcClient::~Capture_IpcClient() = default;

void Capture_IpcClient::SetSignals(const std::shared_ptr<CaptureSignals>& signals) { m_client.SetSignals(signals); }

bool Capture_IpcClient::OpenWindows(const marl::video::ShareWindow& windows) {
  return m_client.Call<bool>("OpenWindows", Named("windows", windows));
}

void Capture_IpcClient::CloseWindows() { m_client.Call<void>("CloseWindows"); }

void Capture_IpcClient::ConnectMainProcess(int pid) {
  m_client.Call<void>("ConnectMainProcess", Named("pid", pid));
}

}  // namespace marl::capture
