// The UI business library against what a caller would otherwise run, side by
// side in each iteration (counter "ratio" = library time / anchor time):
// - theme switch: the OEM rewrite of 1 MB of style sheet over 300 colour
//   names, against Qt parsing and applying the rewritten text to an
//   offscreen widget tree; goal <= 0.5;
// - a tip request from a worker thread, against a bare queued
//   QMetaObject::invokeMethod carrying the same record; goal <= 2;
// - PublicEnv::GetProfile(key, int) against marl::profile::GetIntProfile,
//   goal <= 1.2; PublicEnv::SetProfile(key, bool) with its bus event against
//   SetBoolProfile, goal <= 1.5 (both on the real SQLite store);
// - one UI log line through LogWrapperManager and LogWrapperImpl against
//   marl::log::Info with the same texts, goal <= 1.2 (to a counting sink);
// - a crash of a child with 16 threads and 64 MiB of heap until its dump is
//   in pending/, against gcore of the same child, goal <= 0.5.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <memory>
#include <thread>

#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <filesystem>
#include <unistd.h>
#include <sys/wait.h>

#include "beamora/testing/command.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "marl/base/log/log_functions.h"
#include "marl/base/log/log_sink.h"
#include "marl/base/profile/profile_response.h"
#include "marlui/log.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/log/log_wrapper_impl.h"
#include "marlui/theme_helper.h"
#include "uibusiness/oem_config/oem_config_theme.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

using Clock = std::chrono::steady_clock;

void Report(benchmark::State& state, Clock::duration library, Clock::duration anchor, double calls) {
  const double libraryNs = std::chrono::duration<double, std::nano>(library).count() / calls;
  const double anchorNs = std::chrono::duration<double, std::nano>(anchor).count() / calls;
  state.counters["library_ns"] = libraryNs;
  state.counters["anchor_ns"] = anchorNs;
  state.counters["ratio"] = anchorNs > 0 ? libraryNs / anchorNs : 0;
}

void BM_ThemeRewriteVsQtApply(benchmark::State& state) {
  constexpr int kNames = 300;
  QByteArray file = "{\"Theme_Cfg_Color\": {";
  for (int i = 0; i < kNames; ++i) file += (i ? ", " : "") + QByteArray("\"c") + QByteArray::number(i) + "\": \"#12345" + QByteArray::number(i % 10) + "\"";
  file += "}}";
  COemConfigThemeHelper helper(OEM_CFG_TYPE_THEME);
  helper.ParseCfgData(QString::fromUtf8(file));
  QByteArray sheet;
  for (int rule = 0; sheet.size() < (1 << 20); ++rule) {
    sheet += "QLabel#w" + QByteArray::number(rule % 64) + "[type=\"t" + QByteArray::number(rule) + "\"] { color: /*c" +
             QByteArray::number(rule % kNames) + "*/; background-color: /*c" + QByteArray::number((rule * 7) % kNames) +
             "*/; border: 1px solid /*c" + QByteArray::number((rule * 13) % kNames) + "*/; }\n";
  }
  QWidget root;
  auto* layout = new QVBoxLayout(&root);
  for (int i = 0; i < 64; ++i) {
    auto* label = new QLabel(QString("label %1").arg(i), &root);
    label->setObjectName(QString("w%1").arg(i));
    layout->addWidget(label);
    layout->addWidget(new QPushButton("button", &root));
  }
  root.show();
  Clock::duration library{}, anchor{};
  for (auto _ : state) {
    QByteArray bytes = sheet;
    const auto t0 = Clock::now();
    helper.ApplyThemeCfgData(bytes);
    const auto t1 = Clock::now();
    root.setStyleSheet(QString::fromUtf8(bytes));
    root.ensurePolished();
    for (QWidget* w : root.findChildren<QWidget*>()) w->ensurePolished();
    QApplication::processEvents();
    root.setStyleSheet(QString());
    const auto t2 = Clock::now();
    library += t1 - t0;
    anchor += t2 - t1;
    benchmark::DoNotOptimize(bytes.data());
  }
  Report(state, library, anchor, static_cast<double>(state.iterations()));
  ThemeHelper::RegThemeColorTransCallBack({});
}
BENCHMARK(BM_ThemeRewriteVsQtApply)->Unit(benchmark::kMillisecond)->Iterations(5);

struct Sink : QObject {
  void Take(const ShowTipInfo& info) { benchmark::DoNotOptimize(&info); }
};

void BM_TipFromWorkerVsQueuedInvoke(benchmark::State& state) {
  constexpr int kBatch = 2000;
  beamora::testing::TempProfile profile;
  TipsMgr* mgr = TipsMgr::instance();
  Sink sink;
  ShowTipInfo info;
  info.nResultCode = 131073;
  info.strText = "benchmark text";
  info.eTopTipType = TOP_TIP_WARNING;
  Clock::duration library{}, anchor{};
  for (auto _ : state) {
    std::thread worker([&] {
      const auto t0 = Clock::now();
      for (int i = 0; i < kBatch; ++i) ShowToastTip(info);
      const auto t1 = Clock::now();
      for (int i = 0; i < kBatch; ++i) {
        QMetaObject::invokeMethod(&sink, [&sink, info] { sink.Take(info); }, Qt::QueuedConnection);
      }
      const auto t2 = Clock::now();
      library += t1 - t0;
      anchor += t2 - t1;
    });
    worker.join();
    // Only the sending side is measured: the queued requests are dropped.
    QCoreApplication::removePostedEvents(mgr);
    QCoreApplication::removePostedEvents(&sink);
  }
  Report(state, library, anchor, static_cast<double>(state.iterations()) * kBatch);
}
BENCHMARK(BM_TipFromWorkerVsQueuedInvoke)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PublicEnvIntReadVsProfile(benchmark::State& state) {
  constexpr int kBatch = 200;
  beamora::testing::TempProfile profile;
  PublicEnv::Instance()->SetProfile("bench.int", 42);
  Clock::duration library{}, anchor{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(PublicEnv::Instance()->GetProfile("bench.int", 0));
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(marl::base::profile::GetIntProfile("bench.int"));
    const auto t2 = Clock::now();
    library += t1 - t0;
    anchor += t2 - t1;
  }
  Report(state, library, anchor, static_cast<double>(state.iterations()) * kBatch);
}
BENCHMARK(BM_PublicEnvIntReadVsProfile)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PublicEnvBoolWriteVsProfile(benchmark::State& state) {
  constexpr int kBatch = 50;
  beamora::testing::TempProfile profile;
  Clock::duration library{}, anchor{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) PublicEnv::Instance()->SetProfile("bench.bool", (i & 1) != 0);
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) marl::base::profile::SetBoolProfile("bench.bool", (i & 1) != 0);
    const auto t2 = Clock::now();
    library += t1 - t0;
    anchor += t2 - t1;
  }
  Report(state, library, anchor, static_cast<double>(state.iterations()) * kBatch);
}
BENCHMARK(BM_PublicEnvBoolWriteVsProfile)->Unit(benchmark::kMillisecond)->Iterations(5);

// Counts the formatted lines, as a file would take them.
class CountingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::size_t bytes = 0;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    bytes += formatted.size();
  }
  void flush_() override {}
};

void BM_UiLogLineVsFrameworkInfo(benchmark::State& state) {
  constexpr int kBatch = 2000;
  auto sink = std::make_shared<CountingSink>();
  marl::base::log::AddSink(sink);
  marl::base::log::LogManager::SetEnableConsole("", false);
  ui_module::log_implement::LogWrapperImpl impl;
  marlui::log::LogWrapperManager::registerLogWrapperImpl(&impl);
  Clock::duration library{}, anchor{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) MARLUI_LOG_INFO("PublicEnv", "{}", "a line of the user interface");
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      marl::log::Info("uibusiness_bench.cpp:1", "PublicEnv", "a line of the user interface");
    }
    const auto t2 = Clock::now();
    library += t1 - t0;
    anchor += t2 - t1;
  }
  marlui::log::LogWrapperManager::registerLogWrapperImpl(nullptr);
  marl::base::log::RemoveSink(sink);
  marl::base::log::LogManager::SetEnableConsole("", true);
  Report(state, library, anchor, static_cast<double>(state.iterations()) * kBatch);
}
BENCHMARK(BM_UiLogLineVsFrameworkInfo)->Unit(benchmark::kMillisecond)->Iterations(20);

// A crash child in "hold" mode, ready for its command on stdin.
struct HeldChild {
  pid_t pid = -1;
  int command = -1;
  bool Start(const std::filesystem::path& data) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    pid = beamora::testing::SpawnWithFds({UIBUSINESS_CRASH_CHILD, "hold"}, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    command = in[1];
    std::string seen;
    char buf[256];
    ssize_t n;
    while (seen.find("ready") == std::string::npos && (n = read(out[0], buf, sizeof(buf))) > 0) seen.append(buf, n);
    close(out[0]);
    return pid > 0 && seen.find("ready") != std::string::npos;
  }
  void Send(char c) {
    if (write(command, &c, 1) != 1) {
    }
    close(command);
  }
};

void BM_CrashDumpVsGcore(benchmark::State& state) {
  const auto root = std::filesystem::temp_directory_path() / ("beamora-crash-bench-" + std::to_string(getpid()));
  Clock::duration library{}, anchor{};
  for (auto _ : state) {
    std::filesystem::remove_all(root);
    HeldChild crashing, dumped;
    if (!crashing.Start(root / "a") || !dumped.Start(root / "b")) {
      state.SkipWithError("crash child did not start");
      return;
    }
    const auto pending = root / "a" / std::filesystem::path(UIBUSINESS_CRASH_CHILD).filename() / "trace/dump/pending";
    const auto t0 = Clock::now();
    crashing.Send('c');
    beamora::testing::WaitUntil(
        [&] {
          std::error_code ec;
          return std::filesystem::exists(pending, ec) && !std::filesystem::is_empty(pending, ec);
        },
        std::chrono::seconds(60));
    const auto t1 = Clock::now();
    const auto core = beamora::testing::RunCommand(
        {"gcore", "-o", (root / "core").string(), std::to_string(dumped.pid)}, {}, std::chrono::seconds(120));
    const auto t2 = Clock::now();
    if (core.exitCode != 0) {
      state.SkipWithError(("gcore failed: " + core.output).c_str());
      return;
    }
    library += t1 - t0;
    anchor += t2 - t1;
    dumped.Send('x');
    beamora::testing::WaitForExit(crashing.pid, std::chrono::seconds(30));
    beamora::testing::WaitForExit(dumped.pid, std::chrono::seconds(30));
  }
  std::filesystem::remove_all(root);
  Report(state, library, anchor, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CrashDumpVsGcore)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
