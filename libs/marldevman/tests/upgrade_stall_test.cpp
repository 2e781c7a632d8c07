// A package transfer that hangs ends the check that waits for it: no
// progress for 30 minutes, or two hours in all, cancels the transfer, the
// check ends, and the next one runs. On the fake clock, with a transfer
// module that reports only what the test lets it.
#include <future>

#include "beamora/testing/temp_dir.h"
#include "marl/file_transfer/file_transfer.h"
#include "upgrade_fixture.h"

namespace marl::compact::upgrade::test {
namespace {

using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using namespace std::chrono_literals;
namespace ft = marl::file_transfer;

// A download that never ends by itself: progress as the test sets it; a
// cancel reports Canceled.
class HangingTransfer : public ft::FileTransfer {
 public:
  int64_t Upload(const ft::UploadInfo&, const ft::StatusCallback&) override { return -1; }
  int64_t AppendUpload(const ft::AppendUploadInfo&, const ft::StatusCallback&) override { return -1; }
  int64_t AppendUpload(const ft::AppendUploadInfo&, const ft::StatusDataCallback&) override { return -1; }
  int64_t Download(const ft::DownloadInfo&, const ft::StatusCallback&) override { return -1; }
  int64_t Download(const ft::DownloadInfo&, const ft::StatusDataCallback& callback) override {
    m_callback = callback;
    ++downloads;
    return 7;
  }
  int64_t MultiDownload(const ft::MultiDownloadInfo&, const ft::StatusCallback&) override { return -1; }
  bool Cancel(int64_t seqId) override {
    ++cancels;
    ft::TransferStatusData data;
    data.seqId = seqId;
    data.status = ft::TransferStatus::Canceled;
    auto callback = m_callback;
    marl::base::threading::Fiber::Async([callback, data] { callback(data); },
                                        marl::base::threading::Fiber::GetLogicExecutor(), "cancel report");
    return true;
  }
  void SetBizTypeMaxCount(const std::string&, int) override {}
  ft::TransferProgressInfo GetTransferProgress(int64_t seqId) override { return {seqId, 100, progress}; }

  std::atomic<int64_t> progress{0};
  std::atomic<int> downloads{0};
  std::atomic<int> cancels{0};

 private:
  ft::StatusDataCallback m_callback;
};

class UpgradeStallTest : public UpgradeTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    marl::entry2::Entry2::SetAppWorkPath(m_work.path.string());
    marl::base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(ft::FileTransfer)), m_transfer);
    answers.packages = [] {
      marl::devman::PackageInfo p;
      p.clientVersion = "2.0";
      p.packageFileUrl = "https://127.0.0.1:1/latest";  // unnamed: fetched by a download task
      return p;
    };
  }
  // Moves the clock a minute at a time (the task looks at the progress once
  // a minute), `progressing` making progress at each.
  void Minutes(int count, bool progressing) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(WaitUntil([&] { return clock.PendingWaits() > 0; }));
      if (progressing) m_transfer->progress += 10;
      clock.Advance(1min);
    }
  }
  beamora::testing::TempDir m_work{"upgrade_stall_work"};
  std::shared_ptr<HangingTransfer> m_transfer = std::make_shared<HangingTransfer>();
};

TEST_P(UpgradeStallTest, AHangingTransferEndsTheCheckAndTheNextOneRuns) {
  const bool progressing = GetParam();
  LogCapture log;
  Start();
  Register();
  ASSERT_TRUE(WaitUntil([&] { return m_transfer->downloads == 1; }));
  EXPECT_TRUE(beamora::testing::OnLogic([&] { return module->Checking(); }));
  const int limit = progressing ? 120 : 30;
  Minutes(limit - 1, progressing);
  beamora::testing::Drain(marl::base::threading::Fiber::GetLogicExecutor());
  EXPECT_EQ(m_transfer->cancels, 0);
  Minutes(1, progressing);
  ASSERT_TRUE(log.WaitFor("check version update catch exception, code=900599,err=download file failed."))
      << log.All();
  EXPECT_EQ(m_transfer->cancels, 1);
  EXPECT_FALSE(beamora::testing::OnLogic([&] { return module->Checking(); }));
  // The timer is armed again with the interval.
  ASSERT_TRUE(WaitUntil([&] { return beamora::testing::OnLogic([&] { return module->CheckTimerStarted(); }); }));
  Advance(1800s);
  EXPECT_TRUE(WaitForChecks(2));
}

INSTANTIATE_TEST_SUITE_P(Stalls, UpgradeStallTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SlowForTwoHours" : "NoProgressFor30Minutes"; });

}  // namespace
}  // namespace marl::compact::upgrade::test
