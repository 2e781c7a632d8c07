/*
 * Runs three independent tests of UI test helpers: the toast spy against small local Qt classes,
 * the log sink that carries UI log lines into the framework log, and the UI framework from Start
 * to Destroy. The local classes use Q_OBJECT inside a .cpp file, so the matching .moc has to be
 * included after them.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMetaType>
#include <QObject>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_framework.h"
#include "beamora/testing/ui_log_sink.h"
#include "beamora/testing/ui_toast.h"
#include "marl/base/profile/profile.h"
#include "marlui/log.h"

// Stand-ins with the names and signature of the UI business library's tips
// manager and toast item.
struct ShowTipInfo {
  QString text;
};
// Lets a QVariant hold the struct, which the value<ShowTipInfo>() call in the first test depends
// on.
Q_DECLARE_METATYPE(ShowTipInfo)

class TipsMgr : public QObject {
  Q_OBJECT

 signals:
  void SignalShowTip(const ShowTipInfo& info);
};

class ToastTipItemWidget : public QWidget {
  Q_OBJECT

 public:
  ToastTipItemWidget(const QString& text, const QString& button) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(text));
    auto* hidden = new QLabel("hidden text");
    layout->addWidget(hidden);
    // Hidden explicitly once it is in the layout, so showing the parent later does not bring it
    // up; its text must be missing from the texts read back.
    hidden->hide();
    layout->addWidget(new QPushButton(button));
  }
};

namespace {

using namespace beamora::testing;

TEST(ToastSpyTest, CountsShowRequestsBySignatureAndReadsVisibleToasts) {
  qRegisterMetaType<ShowTipInfo>("ShowTipInfo");
  TipsMgr tips;
  ToastSpy spy(&tips);
  ASSERT_TRUE(spy.IsValid());
  EXPECT_FALSE(ToastSpy(nullptr).IsValid());
  QObject plain;
  EXPECT_FALSE(ToastSpy(&plain).IsValid());

  emit tips.SignalShowTip(ShowTipInfo{"first"});
  emit tips.SignalShowTip(ShowTipInfo{"second"});
  ASSERT_TRUE(spy.WaitForRequests(2));
  EXPECT_EQ(spy.Request(1).value<ShowTipInfo>().text, "second");

  ToastTipItemWidget shown("Sharing stopped", "Open");
  // Built but not shown, so exactly one toast may be listed below.
  ToastTipItemWidget hidden("Not on screen", "No");
  shown.show();
  EXPECT_TRUE(ToastSpy::WaitForToastText("stopped"));
  const auto items = ToastSpy::VisibleToastTexts();
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0], (QStringList{"Sharing stopped", "Open"}));
  EXPECT_FALSE(ToastSpy::WaitForToastText("Not on screen", std::chrono::milliseconds(50)));
  EXPECT_FALSE(SaveScreenshot(&shown).isEmpty());
}

TEST(UiLogSinkTest, UiLinesReachTheFrameworkLog) {
  LogCapture capture;
  {
    // The inner scope destroys the sink before the last line is logged, which must then not
    // arrive.
    UiLogSink sink;
    MARLUI_LOG_WARN("UiLogSinkTest", "window {} shown {}", "Main", true);
  }
  // The bool is expected as 1, and the pattern stops at the colon so that the source line number
  // stays free.
  ASSERT_TRUE(capture.WaitFor({"UiLogSinkTest", "warn", "window Main shown 1 (ui_parts_test.cpp:"}))
      << capture.All();
  MARLUI_LOG_WARN("UiLogSinkTest", "after the sink");
  EXPECT_FALSE(capture.Contains("after the sink"));
}

TEST(UiFrameworkTest, StartsOnAFreshWorkPathWithTheFactoryProfile) {
  UiFramework framework;
  ASSERT_TRUE(framework.Start());
  std::string folder = marl::base::profile::GetProfileFolder();
  // rfind with position 0 matches only at the start, so this checks that the profile folder lies
  // under the work path.
  EXPECT_EQ(folder.rfind(framework.WorkPath().toStdString(), 0), 0u) << folder;
  ASSERT_TRUE(framework.SetProfile("general.enable_dev_mode", true));
  // Starts as false so that the true expected below can only come from the profile.
  bool value = false;
  EXPECT_TRUE(marl::base::profile::ProfileGet("general.enable_dev_mode", value));
  EXPECT_TRUE(value);
  EXPECT_FALSE(marl::base::profile::ProfileListGetDefaults().empty()) << "the shipped factory profile";
  framework.Stop();
  framework.Destroy();
}

}  // namespace

#include "ui_parts_test.moc"
