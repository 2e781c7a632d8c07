#include "devman_zmk_impl.h"

#include "devman_upload_service.h"
#include "devman_zmk_client.h"
#include "rpc_file_uploader.h"

namespace marl::common::devman {

DevmanZmkImpl::DevmanZmkImpl(std::string appType) : m_appType(std::move(appType)) {
  m_client = std::make_shared<DevmanZmkClient>();
  m_client->SetDispatcher(m_dispatcher);
  m_ipcClient = std::make_shared<marl::devman::DevmanIpcClient>("");
}

DevmanZmkImpl::~DevmanZmkImpl() = default;

void DevmanZmkImpl::OnStartHook() {
  if (m_appType == "zmrSlave") {
    SetUploads(std::make_shared<DevmanUploadService>(m_client, std::make_shared<RpcFileUploader>(m_ipcClient),
                                                     m_fileTransfer));
  }
  m_ipcClient->Subscribe();
}

}  // namespace marl::common::devman
