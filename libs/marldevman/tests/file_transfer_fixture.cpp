/*
 * Turns the module's callbacks into something a test can wait for. A Reports object collects each
 * status under its mutex, and Final blocks until the newest one is final. DownloadToEnd joins the
 * two: it starts the transfer on the logic executor and waits on the test's own thread. SetUp
 * registers the manager before it builds the module, and TearDown releases the module before the
 * base class ends.
 */
#include "file_transfer_fixture.h"

#include <fstream>

#include "beamora/testing/on_logic.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"

namespace marl::file_transfer::test {

namespace {
bool IsFinal(TransferStatus status) {
  return status == TransferStatus::Success || status == TransferStatus::Failed || status == TransferStatus::Canceled;
}
}  // namespace

void Reports::Add(const TransferStatusData& data) {
  std::lock_guard<std::mutex> lock(mutex);
  seen.push_back(data);
}

// Looks only at the newest report. If the wait runs out, the default-constructed value is
// returned.
TransferStatusData Reports::Final() {
  TransferStatusData last;
  beamora::testing::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    if (seen.empty() || !IsFinal(seen.back().status)) return false;
    last = seen.back();
    return true;
  });
  return last;
}

StatusCallback Reports::Status() {
  // Captures this, so the Reports must outlive the transfer.
  return [this](int64_t seqId, const TransferStatus& status, int code) {
    Add(TransferStatusData{seqId, status, code, {}, {}, {}});
  };
}

StatusDataCallback Reports::Data() {
  return [this](const TransferStatusData& data) { Add(data); };
}

void FileTransferTest::SetUp() {
  ManagerTest::SetUp();
  // After a skip or fatal failure in the base class the module stays null.
  if (IsSkipped() || HasFatalFailure()) return;
  base::module::ModuleManager::GetInstance()->Add(typeid(connection::HttpConnectionManager), m_manager);
  m_module = std::make_shared<FileTransferImpl>();
}

void FileTransferTest::TearDown() {
  m_module.reset();
  ManagerTest::TearDown();
}

std::string FileTransferTest::Serve(const std::string& name, const std::string& content) {
  // Hashing the name gives a short, valid file name even for 300 characters or percent signs.
  const auto path = m_dir.path / ("served_" + std::to_string(std::hash<std::string>{}(name)));
  std::ofstream(path, std::ios::binary) << content;
  EXPECT_EQ(m_sim->Command({{"cmd", "file"}, {"name", name}, {"path", path.string()}})["done"], "file");
  return Url("/files/" + name);
}

std::vector<nlohmann::json> FileTransferTest::Seen(const std::string& method, const std::string& prefix) const {
  // The line of a request the client already had its answer to may still be
  // on its way.
  m_sim->Sync();
  return m_sim->Requests([&](const nlohmann::json& r) {
    // A match at position 0 means that the path starts with the prefix.
    return r["method"] == method && r["path"].get<std::string>().rfind(prefix, 0) == 0;
  });
}

TransferStatusData FileTransferTest::DownloadToEnd(const DownloadInfo& info) {
  Reports reports;
  beamora::testing::OnLogic([&] { return m_module->Download(info, reports.Data()); });
  return reports.Final();
}

}  // namespace marl::file_transfer::test
