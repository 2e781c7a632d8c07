#pragma once
// The file-transfer module over a started connection manager, against the
// management simulator's file and upload routes.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/testing/temp_dir.h"
#include "manager_fixture.h"
#include "marl/file_transfer/file_transfer_impl.h"

namespace marl::file_transfer::test {

// What one task reported, in order.
struct Reports {
  std::mutex mutex;
  std::vector<TransferStatusData> seen;
  void Add(const TransferStatusData& data);
  // The final report; waits for it (bounded). None when it never came.
  TransferStatusData Final();
  StatusCallback Status();
  StatusDataCallback Data();
};

class FileTransferTest : public connection::test::ManagerTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Serves `content` as /files/<name>, answers its URL.
  std::string Serve(const std::string& name, const std::string& content);
  std::string Url(const std::string& path) const { return m_sim->Base("upload") + path; }
  std::string Local(const std::string& name) const { return (m_dir.path / name).string(); }
  nlohmann::json Fault(nlohmann::json fault) { return m_sim->Command(fault); }
  // The requests of `method` whose path starts with `prefix`.
  std::vector<nlohmann::json> Seen(const std::string& method, const std::string& prefix) const;
  // A download run on the logic executor to its end.
  TransferStatusData DownloadToEnd(const DownloadInfo& info);

  beamora::testing::TempDir m_dir{"file_transfer"};
  std::shared_ptr<FileTransferImpl> m_module;
};

}  // namespace marl::file_transfer::test
