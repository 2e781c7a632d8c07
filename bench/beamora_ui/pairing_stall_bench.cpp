// The pairing page's longest UI-thread stall from Enter on a typed share code
// until SignalConnectionSuccess, against the room simulator on 127.0.0.1 with
// the real cast-transfer, cast and cast-connect modules, side by side with its
// anchor in each repetition (counter "ratio" = stall / (1.5 x anchor + 16 ms),
// goal <= 1):
// - the stall is the longest gap between firings of a 0 ms QTimer on the UI
//   thread, and from the last firing until the success reaches the bench,
//   after the main window's own handler of it (its switch to page 2);
// - the anchor is the longest of the path's synchronous calls (the share code
//   parsed, the connect request) each timed alone from a plain thread.
#include <benchmark/benchmark.h>

// The framework headers name members "signals": before any Qt header.
#include "marl/cast_connect/cast_connect_api.h"
#include "marl/cast_connect/cast_connect_sync_api.h"
#include "marl/ultrasound/ultrasound_sync_api.h"
#include "beamora/testing/room_app.h"
// clang-format off
#include <QEventLoop>
// clang-format on
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/qt_bench.h"
#include "beamora/testing/ui.h"
#include "main_window/app_frame_window.h"
#include "marlui/theme_helper.h"
#include "pairing/pair_code_line_edit.h"
#include "pairing/pairing_window.h"
#include "projection/projection_dialog_mgr.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = 15s;
// The cast session's line as it reaches the connected state.
constexpr char kConnectedLine[] = "==> eState:marl::cast::ConnectionState::ConStateConnected";

beamora::testing::RoomApp* g_app = nullptr;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// `call` run once on a plain thread; its duration in ms.
double TimedOnThread(const std::function<void()>& call) {
  double ms = 0;
  std::thread worker([&] {
    const auto start = Clock::now();
    call();
    ms = Ms(Clock::now() - start);
  });
  worker.join();
  return ms;
}

// Disconnects the room's client and waits until the room has settled.
bool Disconnect(beamora::testing::RoomSimulator& room) {
  marl::cast_connect::DisconnectTarget();
  if (!beamora::testing::WaitUntilUi([&] { return room.Clients().empty(); }, kLimit)) return false;
  return beamora::testing::FallsSilent(
      [&] {
        QCoreApplication::processEvents();
        return static_cast<long long>(room.Received().size() + room.Clients().size());
      },
      300ms);
}

// The longest of the path's synchronous calls, each alone from a plain thread.
double AnchorMs(beamora::testing::RoomApp& app) {
  const double parse = TimedOnThread([&] { marl::cast_transfer::ParseCode(app.code); });
  marl::cast_connect::ConnectInfo request;
  request.remoteIp = "127.0.0.1";
  request.authType = 1;
  request.pcClientAuthType = 2;
  request.shareCode = app.code;
  beamora::testing::LogCapture log;
  const double connect = TimedOnThread([&] { marl::cast_connect::CastConnectApi::ConnectTarget(request, {}); });
  // The connection it started is completed and closed before the page's turn.
  if (!app.room->WaitForMessage(beamora::testing::kAuthReportPath, kLimit)) return -1;
  if (!beamora::testing::WaitUntilUi([&] { return log.Contains(kConnectedLine); }, kLimit)) return -1;
  if (!Disconnect(*app.room)) return -1;
  return std::max(parse, connect);
}

// The longest UI-thread stall from Enter to SignalConnectionSuccess, in ms;
// negative when the page did not connect.
double StallMs(beamora::testing::RoomApp& app, CPairingWindow* pairing) {
  double stall = -1;
  if (auto* edit = beamora::testing::FindWidget<PairCodeLineEdit>(pairing, "PairCodeEdit")) {
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClicks(edit, QString::fromStdString(app.code));
    QEventLoop loop;
    bool connected = false;
    QObject::connect(pairing, &CPairingWindow::SignalConnectionSuccess, &loop, [&] {
      connected = true;
      loop.quit();
    });
    QTimer::singleShot(kLimit, &loop, &QEventLoop::quit);
    Clock::duration longest{};
    Clock::time_point last;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const auto now = Clock::now();
      longest = std::max(longest, now - last);
      last = now;
    });
    probe.start();
    last = Clock::now();
    QTest::keyClick(edit, Qt::Key_Return);
    if (!connected) loop.exec();
    longest = std::max(longest, Clock::now() - last);
    probe.stop();
    if (connected) stall = Ms(longest);
    if (!Disconnect(*app.room)) stall = -1;
  }
  return stall;
}

// The main window on its pairing page (its start starts the cast session
// that reports the connected state), closed again when done.
class PairingPage {
 public:
  PairingPage() {
    createAppFrameWindow();
    initAppFrameWindow(true);
    AppFrameWindow* window = AppFrameWindow::Instance();
    if (window && beamora::testing::WaitUntilUi([&] { return window->isVisible(); })) {
      m_pairing = window->GetPairingWindow();
    }
  }
  ~PairingPage() {
    ProjectionDialogMgr::Instance()->CloseAllDialogs();
    if (AppFrameWindow::Instance()) {
      uninitAppFrameWindow();
      destroyAppFrameWindow();
    }
  }
  CPairingWindow* Get() const { return m_pairing; }

 private:
  CPairingWindow* m_pairing = nullptr;
};

void BM_EnterToSuccessStall(benchmark::State& state) {
  double stall = 0;
  double anchor = 0;
  for (auto _ : state) {
    PairingPage page;
    if (!page.Get()) {
      state.SkipWithError("the pairing page was not shown");
      return;
    }
    // The page does not report the anchor's connection: it did not ask for it.
    const double a = AnchorMs(*g_app);
    if (a < 0) {
      state.SkipWithError("the anchor's connection did not complete");
      return;
    }
    const double s = StallMs(*g_app, page.Get());
    if (s < 0) {
      state.SkipWithError("the pairing page did not connect");
      return;
    }
    stall = std::max(stall, s);
    anchor = std::max(anchor, a);
  }
  const double goal = 1.5 * anchor + 16.0;
  state.counters["stall_ms"] = stall;
  state.counters["anchor_ms"] = anchor;
  state.counters["ratio"] = stall / goal;
  std::printf(
      "pairing Enter to success: longest UI stall %.2f ms, longest synchronous call alone %.2f ms: "
      "%.2f of 1.5 x anchor + 16 ms (goal <= 1)\n",
      stall, anchor, stall / goal);
}
BENCHMARK(BM_EnterToSuccessStall)->Name("pairing/enter_to_success_stall")->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return beamora::testing::RunOnPrivateDisplay(argc, argv, [&] {
    ThemeHelper::SetBaseDir(QStringLiteral(BEAMORA_BENCH_THEME_DIR));
    beamora::testing::RoomApp room;
    if (auto started = room.StartRoomApp(); !started) {
      std::fprintf(stderr, "%s\n", started.message());
      return 1;
    }
    g_app = &room;
    // No search by sound beside the connect: what is measured is the path.
    marl::ultrasound::SetUltrasoundRecvEnable(false);
    beamora::testing::RunBenchmarks(argc, argv);
    g_app = nullptr;
    room.StopRoom();
    return 0;
  });
}
