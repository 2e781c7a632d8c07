// The reboot dialog on a real display: its button starts the application's
// own executable through the process starter, with no script.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <string>
#include <utility>
#include <vector>

#include "beamora/testing/ui_log.h"
#include "dialog_test_support.h"
#include "main_window/reboot_dialog.h"
#include "marl/dpx_device/process_starter.h"

namespace {

using beamora::testing::FindWidget;
using beamora::testing::WaitUntilUi;

TEST(RebootDialog, RebootStartsTheOwnExecutableOnceAndWritesNoFile) {
  std::vector<std::pair<std::string, std::vector<std::wstring>>> starts;
  // The recorder takes down each path and parameter list in `starts`, which the checks below read.
  marl::dpx_device::SetStartProcessRecorder(
      [&](const marl::base::filesystem::Path& path, const std::vector<std::wstring>& params) {
        starts.emplace_back(path.GetUtf8String(), params);
      });
  beamora::testing::UiLogCapture log;
  // With no parent, nothing else owns the dialog; the QPointer turns null once it is deleted,
  // which the last check waits for.
  QPointer<RebootDialog> dialog = new RebootDialog(nullptr);
  dialog->show();
  ASSERT_TRUE(beamora::testing::StyleDialog(dialog, "TipText"));
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(dialog, {{"ConfirmBtn", "setting.Reboot now"}}));
  EXPECT_FALSE(beamora::testing::SaveScreenshot(dialog).isEmpty());

  // click() emits its signal before it returns, and the recorder is taken out next, so the start
  // must happen inside the click handler.
  FindWidget<QPushButton>(dialog, "ConfirmBtn")->click();
  marl::dpx_device::SetStartProcessRecorder({});
  // An ASSERT, because starts[0] below needs an entry.
  ASSERT_EQ(starts.size(), 1u);
  // The canonical path has symbolic links resolved, so a start through a link's own path would not
  // match.
  EXPECT_EQ(starts[0].first, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath().toStdString());
  EXPECT_TRUE(starts[0].second.empty());
  EXPECT_EQ(log.Count("RebootDialog", {"QProcess startDetached result:[1]"}), 1);
  EXPECT_FALSE(QFileInfo::exists(QDir(QCoreApplication::applicationDirPath()).filePath("restart.sh")));
  EXPECT_TRUE(WaitUntilUi([&] { return dialog.isNull(); })) << "confirming closes and deletes it";
}

}  // namespace
