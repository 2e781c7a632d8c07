/*
 * Checks the collector that logs memory figures of the machine and the process, and the controller
 * that runs it at init and on a minute timer. The tests see a run only through the lines it logs
 * under the infocollector tag, whose bracketed fields the helpers pick apart. Those figures are
 * compared with /proc/meminfo and ps. The controller is a process-wide singleton, so its test
 * expects a stopped timer at the start and stops it again at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTimerEvent>
#include <string>

#include "beamora/testing/command.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_log.h"
#include "beamora/testing/wait.h"
#include "beamora/os/system_files.h"
#include "uibusiness/info_collector/info_collect_action.h"
#include "uibusiness/info_collector/info_collector_controller.h"

namespace {

using beamora::testing::UiLogCapture;
using beamora::testing::WaitUntilUi;

// Counts runs that have begun; a counted run may still be logging its later lines.
int Runs(const UiLogCapture& log) { return log.Count("infocollector", {"[Log Runtime Info][Begin]"}); }

// Returns the number as logged, so that totals can be compared digit for digit. With "Total Phys"
// it takes 16384.000000 out of "[Total Phys:16384.000000M]", and it gives an empty string when the
// field is absent. The name goes into the pattern unescaped.
QString FieldText(const std::string& line, const char* name) {
  const QRegularExpression re(QStringLiteral("\\[%1:([0-9.]+)M\\]").arg(name));
  const auto m = re.match(QString::fromStdString(line));
  return m.hasMatch() ? m.captured(1) : QString();
}

// The pattern accepts no minus sign, so -1 can only mean that the field was not found.
double Field(const std::string& line, const char* name) {
  const QString text = FieldText(line, name);
  return text.isEmpty() ? -1 : text.toDouble();
}

TEST(InfoCollector, MegabyteValues) {
  // Bytes are first cut to whole KiB and then divided by 1024: 1536 becomes 1 KiB, which is 1/1024
  // MB, and 1023 becomes 0.
  EXPECT_EQ(CInfoCollectAction::DWordLongToDouble(1536), 0.0009765625);
  EXPECT_EQ(CInfoCollectAction::DWordLongToDouble(1023), 0.0);
  EXPECT_EQ(QString::number(CInfoCollectAction::DWordLongToDouble(16ull << 30), 'f', 6), "16384.000000");
  EXPECT_EQ(CProcessorMemoryInfoHelp::ULongToDouble(1536), 0.0009765625);
  EXPECT_EQ(CProcessorMemoryInfoHelp::getInstance()->getThreadCount(), 0);
  EXPECT_EQ(CProcessorMemoryInfoHelp::getInstance(), CProcessorMemoryInfoHelp::getInstance());
  EXPECT_EQ(CProcessHandleInfoHelp::getInstance(), CProcessHandleInfoHelp::getInstance());
  CInfoCollectAction action;
  EXPECT_FALSE(action.postJsonToHttpServer());
  EXPECT_FALSE(action.getIsNeedPostToHttpServer());
  EXPECT_TRUE(action.getPostHttpServer().empty());
  EXPECT_EQ(action.GetTaskName(), "CInfoCollectAction");
}

TEST(InfoCollector, OneRunLogsTheSystemsFigures) {
  UiLogCapture log;
  CInfoCollectAction action;
  action.run();
  std::string computer, process;
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.tag, "infocollector");
    EXPECT_EQ(line.level, marlui::log::kInfo);
    // rfind with position 0 matches only at the start of the line, so it serves as a prefix test.
    if (line.text.rfind("[Get Computer Memory Info]", 0) == 0) computer = line.text;
    if (line.text.rfind("[Get Process Memory Info]", 0) == 0) process = line.text;
  }
  // Begin, computer, process and end make four. They are read without waiting, so run() must have
  // logged them all by the time it returns.
  ASSERT_EQ(log.Lines().size(), 4u);
  EXPECT_EQ(log.Lines().front().text, "[Log Runtime Info][Begin]");
  EXPECT_EQ(log.Lines().back().text, "[Log Runtime Info][End]");

  const auto meminfo = beamora::os::ReadKiBTable("/proc/meminfo");
  auto mb = [](std::uint64_t bytes) { return CInfoCollectAction::DWordLongToDouble(bytes); };
  // The totals do not move, so the logged text must equal the six-decimal form of the figure read
  // here; a size that is not a multiple of 1/1024 MB to six places is rounded in the log.
  auto printed = [&](std::uint64_t bytes) { return QString::number(mb(bytes), 'f', 6).toStdString(); };
  EXPECT_EQ(FieldText(computer, "Total Phys").toStdString(), printed(meminfo.at("MemTotal"))) << computer;
  // Free memory moves between the two readings, hence the wide margin of 512 MB.
  EXPECT_NEAR(Field(computer, "Avail Phys"), mb(meminfo.at("MemFree")), 512) << computer;
  EXPECT_EQ(FieldText(computer, "Total Virtual").toStdString(), printed(meminfo.at("SwapTotal"))) << computer;
  // The field name has to be spelled exactly as it is logged, or the lookup yields -1.
  EXPECT_NEAR(Field(computer, "Avail Vitrual"), mb(meminfo.at("SwapFree")), 512) << computer;

  // The "=" after each column name suppresses the header, leaving two plain numbers in KiB for
  // sscanf.
  const auto ps = beamora::testing::RunCommand({"ps", "-o", "rss=,vsz=", "-p", std::to_string(::getpid())});
  long rssKiB = 0, vszKiB = 0;
  ASSERT_EQ(std::sscanf(ps.output.c_str(), "%ld %ld", &rssKiB, &vszKiB), 2) << ps.output;
  EXPECT_NE(process.find("[ProcessID:" + std::to_string(::getpid()) + "]"), std::string::npos) << process;
  EXPECT_NEAR(Field(process, "Phys Mem"), rssKiB / 1024.0, 64) << process;
  EXPECT_NEAR(Field(process, "Virt Mem"), vszKiB / 1024.0, 64) << process;
  EXPECT_NE(process.find("][Threads:"), std::string::npos) << process;
  const QRegularExpression sixDecimals("Phys Mem:[0-9]+\\.[0-9]{6}M");
  EXPECT_TRUE(sixDecimals.match(QString::fromStdString(process)).hasMatch()) << process;
}

TEST(InfoCollector, InitRunsAtOnceAndTheMinuteTimerStartsOneRunPerTimeoutAndInit) {
  UiLogCapture log;
  CInfoCollectorController* controller = CInfoCollectorController::getInstance();
  EXPECT_EQ(controller, CInfoCollectorController::getInstance());
  EXPECT_FALSE(controller->collectTimer().isActive());
  controller->uninit();  // stopped: nothing
  controller->init();
  controller->init();
  EXPECT_TRUE(controller->collectTimer().isActive());
  EXPECT_EQ(controller->collectTimer().interval(), 60000);
  ASSERT_TRUE(WaitUntilUi([&] { return Runs(log) == 2; }));
  controller->startControllerTimer();  // running: nothing
  EXPECT_TRUE(controller->collectTimer().isActive());

  // One timeout: two runs, as init was called twice (each call connects the timer).
  QTimerEvent timeout(controller->collectTimer().timerId());
  QCoreApplication::sendEvent(const_cast<zxTimer*>(&controller->collectTimer()), &timeout);
  ASSERT_TRUE(WaitUntilUi([&] { return Runs(log) == 4; }));
  // Two runs from the inits and two from the timeout make four; the extra 300 ms would reveal a
  // fifth.
  EXPECT_FALSE(WaitUntilUi([&] { return Runs(log) > 4; }, std::chrono::milliseconds(300)));

  controller->uninit();
  EXPECT_FALSE(controller->collectTimer().isActive());
  // Waits for the end lines too, so that no run is still logging when the capture goes away.
  ASSERT_TRUE(WaitUntilUi([&] { return log.Count("infocollector", {"[Log Runtime Info][End]"}) == 4; }));
}

}  // namespace
