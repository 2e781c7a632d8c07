#pragma once
// The capture module of another process, reached through the framework's
// app-communication module: three synchronous requests to
// "/marl/capture/Capture/<operation>" on the caller's thread (requests catch
// nothing), and a subscriber, subscribed at construction to
// "/marl/capture/Capture/GetSignals", re-emitting the keep-alive time-out on
// the set bound with SetSignals; the set's other members never travel.
// Destroying the client ends the subscription.

#include <memory>
#include <string>
#include <vector>

#include "marl/app_communication/ipc_client.h"
#include "marl/capture/capture.h"

namespace marl::capture {

class __attribute__((visibility("default"))) CaptureSignals_IpcClient
    : public app_communication::ipc::SignalSubscriber<CaptureSignals_IpcClient, CaptureSignals> {
 public:
  using SignalSubscriber::SignalSubscriber;
  // "onKeepAliveTimeOut" onto the member of that name.
  static const std::vector<Row>& Rows();
};

class __attribute__((visibility("default"))) Capture_IpcClient {
 public:
  // `name` selects the serving application ("" is the main application).
  explicit Capture_IpcClient(const std::string& name);
  ~Capture_IpcClient();
  Capture_IpcClient(const Capture_IpcClient&) = delete;
  Capture_IpcClient& operator=(const Capture_IpcClient&) = delete;

  void SetSignals(const std::shared_ptr<CaptureSignals>& signals);

  bool OpenWindows(const marl::video::ShareWindow& windows);
  void CloseWindows();
  void ConnectMainProcess(int pid);

 private:
  app_communication::ipc::RequestClient<CaptureSignals_IpcClient> m_client;
};

}  // namespace marl::capture
