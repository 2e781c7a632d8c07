#pragma once
// The device-management module of the processes that forward to a paired
// host ("zmk", "zmrSlave", "castScreenSlave"): the REST client matches
// upgrade rules against the paired host and this computer; in "zmrSlave"
// feedback and alarm files go to the main application through the RPC
// uploader and are completed there over IPC. Everything else is DevmanImpl's.

#include <memory>
#include <string>

#include "devman_impl.h"
#include "devman_ipc_client.h"

namespace marl::common::devman {

class DevmanZmkImpl : public DevmanImpl {
 public:
  // `appType`: the app type the framework made the module for.
  explicit DevmanZmkImpl(std::string appType);
  ~DevmanZmkImpl() override;

  // Runs inside OnStart on the logic executor: the RPC uploader ("zmrSlave"
  // only), then the subscription to the main application's host changes.
  void OnStartHook() override;

  const std::shared_ptr<marl::devman::DevmanIpcClient>& IpcClient() const { return m_ipcClient; }

 private:
  std::string m_appType;
  std::shared_ptr<marl::devman::DevmanIpcClient> m_ipcClient;
};

}  // namespace marl::common::devman
