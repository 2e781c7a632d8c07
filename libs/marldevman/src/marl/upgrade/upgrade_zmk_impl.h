#pragma once

#include <memory>
#include <string>
#include <vector>

#include "marl/app_communication/app_communication.h"
#include "marl/app_communication/app_helper.h"
#include "marl/fusion_transfer/transfer_client.h"
#include "marl/pairing_guest/pairing_guest.h"
#include "marl/upgrade/upgrade_impl.h"

namespace marl::upgrade {
class UpgradeIpcClient;
}  // namespace marl::upgrade

namespace marl::compact::upgrade {

// The slave application's upgrade module: checks run only while paired, the
// master answers for the calls in progress, and the package comes from the
// master through the fusion-transfer client, checked here again (size,
// digest and signature) before the slave reports itself ready.
class UpgradeZmkImpl : public UpgradeImpl {
 public:
  UpgradeZmkImpl();
  ~UpgradeZmkImpl() override;

  void OnStop() override;
  bool GetBusyStatus() override;
  void ReadyToUpgrade(bool ready, const std::string& version) override;
  void ReportSlaveVersion(const std::string& version) override;
  void PrepareUpgrade(const PackageInfo& info) override;
  void ConfirmReceived(const std::string& version) override;
  void Init() override;
  bool CanCheckUpdate(int seconds) override;
  void OnPairingStatusChanged(marl::pairing_guest::PairingStatusType status, int bizCode,
                              const std::string& message) override;

  // The verified copy of `info` already in <work>/upgrade; empty when none.
  std::string GetCachedPackage(const PackageInfo& info);
  void OnTransferInfoChanged(int transferId, const marl::fusion_transfer::TransferInfo& info);

  int TransferId() const { return m_transferId; }

 private:
  // Runs `call` on the IPC client, awaited by the calling fiber.
  template <typename F>
  auto OnMaster(F&& call, const char* name);
  // Size, digest and the signature beside the file; a refused package is
  // deleted with its signature.
  bool VerifyLocalPackage(const PackageInfo& info, const std::string& path);
  void StopListeningTransfer();

  std::shared_ptr<marl::pairing_guest::PairingGuest> m_pairing;
  std::shared_ptr<marl::fusion_transfer::TransferClient> m_transferClient;
  std::shared_ptr<marl::app_communication::AppCommunication> m_appCommunication;
  std::shared_ptr<marl::app_communication::AppHelper> m_helper;
  std::shared_ptr<marl::upgrade::UpgradeIpcClient> m_ipcClient;
  std::string m_controllerApp;
  std::vector<marl::base::threading::SignalConnection> m_zmkConnections;
  marl::base::threading::SignalConnection m_transferListener;
  int m_transferId = -1;
  // The signature's fetch, after the package's.
  int m_signatureTransferId = -1;
  std::string m_remotePackagePath;
  // Set once the latest package passed the checks here.
  bool m_packageVerified = false;
};

}  // namespace marl::compact::upgrade
