// The application sharing a 1920x1080 private Xvfb display to the room
// simulator on 127.0.0.1 (real cast-transfer, cast-connect, cast and video
// modules; the room's receiver decodes the stream with ffmpeg) while a
// pattern window moves over it at 30 fps, side by side with its anchor:
// - ui_stall/sharing: the GUI thread's busy intervals (awake to the next
//   aboutToBlock) over the steady share, p99 and max; the anchor is a bare
//   Qt Widgets program (one window, a label set every second) probed the
//   same way on the same display during the same seconds. Goals: p99 <= 2x
//   the anchor's, the longest steady task <= 16.7 ms, and the start click,
//   the capture start and the stop click each <= 100 ms (the GUI thread's
//   longest task from the click, or the room's start, to its effect).
// --seconds=N sets the steady share's length (default 20).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

// The framework headers name members "signals": before any Qt header.
#include "marl/video/video_sync_api.h"
#include "beamora/testing/room_app.h"
// clang-format off
#include <QEventLoop>
// clang-format on
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "beamora/os/x11_desktop.h"
#include "beamora/testing/process.h"
#include "beamora/testing/qt_bench.h"
#include "beamora/testing/test_window.h"
#include "beamora/testing/ui.h"
#include "busy_probe.h"
#include "main_window/app_frame_window.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_buttons.h"
#include "pairing/pair_code_line_edit.h"
#include "pairing/pairing_window.h"
#include "projection/content_share_select_box.h"
#include "projection/content_share_widget.h"
#include "projection/projection_dialog_mgr.h"
#include "projection/projection_widget.h"
#include "projection/share_menu_dialog_base.h"

namespace {

using namespace std::chrono_literals;
using beamora::bench::BusyProbe;
using beamora::bench::Summarise;
using beamora::testing::FindWidget;

int g_seconds = 20;
std::string g_display;
beamora::testing::RoomApp* g_app = nullptr;

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs the event loop until `done` holds (looked at every 5 ms) or `limit`
// passes; answers whether it held. The loop blocks between looks, so the
// probe sees the GUI thread's tasks as they are.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  if (done()) return true;
  QEventLoop loop;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  look.start(5);
  loop.exec();
  return done();
}

// Runs the event loop for `length`, with nothing of its own in it.
void RunFor(std::chrono::milliseconds length) {
  QEventLoop loop;
  QTimer::singleShot(length, &loop, &QEventLoop::quit);
  loop.exec();
}

double Longest(const std::vector<double>& samples) { return Summarise(samples).max; }

// Moves a pattern window over the display at 30 fps from its own thread.
class PatternMover {
 public:
  explicit PatternMover(beamora::testing::TestWindow* window)
      : m_thread([this, window] {
          auto next = std::chrono::steady_clock::now();
          std::unique_lock lock(m_mutex);
          for (int i = 0; !m_stop; ++i) {
            lock.unlock();
            window->Move((i * 16) % 1280, (i * 8) % 720);
            lock.lock();
            next += std::chrono::microseconds(33333);
            m_wake.wait_until(lock, next, [this] { return m_stop; });
          }
        }) {}
  ~PatternMover() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::thread m_thread;
};

// The bare program's figures: "busy <count> <p99> <max>" in its output.
bool ReadAnchor(const std::string& file, beamora::bench::BusyFigures* figures) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string tag;
    if (words >> tag && tag == "busy" && words >> figures->count >> figures->p99 >> figures->max) return true;
  }
  return false;
}

bool OutputHas(const std::string& file, const std::string& text) {
  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  return all.str().find(text) != std::string::npos;
}

void BM_SharingStall(benchmark::State& state) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) {
    state.SkipWithError("ffmpeg is missing (scripts/setup installs it)");
    return;
  }
  for (auto _ : state) {
    beamora::testing::RoomApp& app = *g_app;
    std::string detail;
    const auto fail = [&](const std::string& why) { state.SkipWithError(why.c_str()); };
    // As the application's start does: capture through the first-generation calls.
    if (marl::video::SetStreamIdEnable(false).code != 900200) return fail("SetStreamIdEnable failed");
    std::vector<beamora::os::X11Monitor> monitors;
    if (beamora::os::X11Desktop::Monitors(&monitors) != beamora::os::X11Status::kOk || monitors.empty()) {
      return fail("no monitor");
    }
    beamora::testing::WindowOptions spec;
    spec.name = "beamora share pattern";
    spec.width = 640;
    spec.height = 360;
    auto pattern = beamora::testing::CreateTestWindowInChild(g_display, spec);
    if (!pattern) return fail("no pattern window");

    createAppFrameWindow();
    initAppFrameWindow(true);
    AppFrameWindow* window = AppFrameWindow::Instance();
    if (!window || !RunUntil([&] { return window->isVisible(); }, 10s)) return fail("no main window");
    auto* edit = FindWidget<PairCodeLineEdit>(window->GetPairingWindow(), "PairCodeEdit");
    if (!edit) return fail("no share code field");
    QTest::mouseClick(edit, Qt::LeftButton);
    if (!RunUntil([&] { return edit->hasFocus(); }, 5s)) return fail("the code field took no focus");
    QTest::keyClicks(edit, QString::fromStdString(app.code));
    QTest::keyClick(edit, Qt::Key_Return);
    int page = -1;
    if (!RunUntil([&] { return window->GetCurrentPage(page) == 2; }, 20s)) return fail("page 2 did not come");
    ContentShareWidget* panel = window->GetProjectionWidget()->GetContentShareWidget();
    ContentShareSelectBox* box = panel->GetContentShareSelectBox();
    const long long displayHandle = monitors.front().id;
    const auto listed = [&] {
      for (const auto& s : box->GetSourceList()) {
        if (s.handle == displayHandle && s.type == 1) return true;
      }
      return false;
    };
    if (!RunUntil(listed, 5s)) return fail("the display is not listed");
    auto query = app.room->WaitForMessage(beamora::testing::kShareInfoQuery, 10s);
    if (!query) return fail("no share information query");
    auto* start = FindWidget<zxPushButton>(panel, "StartShare");
    if (!start || !box->SelectSource(displayHandle)) return fail("no start button or display tile");

    PatternMover mover(pattern.get());
    BusyProbe probe;
    RunFor(200ms);  // the pattern moving, the panel idle
    probe.Take();

    // The start click: its own call and the longest task until the room
    // sees the share's request.
    auto t0 = std::chrono::steady_clock::now();
    QTest::mouseClick(start, Qt::LeftButton);
    double startClick = Ms(std::chrono::steady_clock::now() - t0);
    if (!RunUntil([&] { return app.room->CountMessages(beamora::testing::kShareIncoming) > 0; }, 10s)) {
      return fail("the room got no share request");
    }
    startClick = std::max(startClick, Longest(probe.Take()));

    // The capture start: the longest task from the room's start until the
    // share shows and the room's receiver has pictures.
    beamora::testing::ShareStartTemplate startBody;
    startBody.encKey = beamora::testing::NewKeyLine("AES_CM_128_HMAC_SHA1_80");
    beamora::testing::ShareVideoPeer receiver;
    if (!receiver.Start(ROOM_SIMULATOR_PROGRAM, *startBody.encKey, &detail)) return fail(detail);
    startBody.port = receiver.Port();
    probe.Take();
    app.room->Notify(query->handle, beamora::testing::kShareStart, beamora::testing::StartBody(startBody));
    if (!RunUntil([&] { return panel->IsSharing() && !window->isVisible() && receiver.Datagrams() > 0; }, 10s)) {
      return fail("the share did not start");
    }
    const double captureStart = Longest(probe.Take());

    // The steady share beside the bare program on the same display.
    const std::string anchorOutput = app.profile.folder() + "/anchor.txt";
    const pid_t anchor = beamora::testing::SpawnLogged({UI_STALL_ANCHOR_PROGRAM, std::to_string(g_seconds)}, anchorOutput);
    if (anchor < 0) return fail("the bare program did not start");
    if (!RunUntil([&] { return OutputHas(anchorOutput, "ready"); }, 10s)) {
      beamora::testing::StopChild(anchor, 1s);
      return fail("the bare program did not show");
    }
    const int picturesBefore = static_cast<int>(receiver.Pictures().size());
    probe.Take();
    RunFor(std::chrono::seconds(g_seconds));
    const auto steady = Summarise(probe.Take());
    const int pictures = static_cast<int>(receiver.Pictures().size()) - picturesBefore;
    int status = 0;
    if (!beamora::testing::WaitForExit(anchor, 10s, &status)) beamora::testing::StopChild(anchor, 1s);
    beamora::bench::BusyFigures bare;
    if (!ReadAnchor(anchorOutput, &bare)) return fail("the bare program gave no figures");

    // The stop click in the in-share menu: its own call and the longest task
    // until the panel is back.
    ShareMenuDialogBase* menu = window->GetShareMenuDialog();
    if (!menu || !RunUntil([&] { return menu->isVisible(); }, 5s)) return fail("no in-share menu");
    QWidget* infoFrame = FindWidget<QWidget>(menu, "InfoFrame");
    QWidget* btnFrame = FindWidget<QWidget>(menu, "BtnFrame");
    if (!infoFrame || !btnFrame) return fail("no menu frames");
    const QPoint centre = infoFrame->mapToGlobal(infoFrame->rect().center());
    beamora::testing::WarpPointer(g_display, centre.x(), centre.y());
    if (!RunUntil([&] { return btnFrame->isVisible(); }, 5s)) return fail("the menu's buttons did not show");
    const auto buttons = menu->findChildren<IconTextButton*>(QStringLiteral("ContentBtn"));
    if (buttons.size() != 2) return fail("no stop button");
    probe.Take();
    t0 = std::chrono::steady_clock::now();
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    double stopClick = Ms(std::chrono::steady_clock::now() - t0);
    if (!RunUntil([&] { return !panel->IsSharing() && window->isVisible(); }, 10s)) return fail("the share did not stop");
    stopClick = std::max(stopClick, Longest(probe.Take()));
    if (!app.room->WaitForMessage(beamora::testing::kShareRelease, 5s)) return fail("the room saw no release");

    const double ratio = bare.p99 > 0 ? steady.p99 / bare.p99 : 0;
    state.counters["p99_ms"] = steady.p99;
    state.counters["max_ms"] = steady.max;
    state.counters["tasks"] = static_cast<double>(steady.count);
    state.counters["anchor_p99_ms"] = bare.p99;
    state.counters["anchor_max_ms"] = bare.max;
    state.counters["ratio"] = ratio;
    state.counters["start_click_ms"] = startClick;
    state.counters["capture_start_ms"] = captureStart;
    state.counters["stop_click_ms"] = stopClick;
    state.counters["room_pictures"] = pictures;
    std::printf(
        "GUI thread sharing %d s: %zu tasks, p99 %.3f ms, max %.3f ms; bare program %zu tasks, p99 %.3f ms, "
        "max %.3f ms: p99 %.2fx of the anchor (goal <= 2.0x), longest %.1f ms (goal <= 16.7 ms)\n"
        "start click %.1f ms, capture start %.1f ms, stop click %.1f ms (goal <= 100 ms each); "
        "the room decoded %d pictures\n",
        g_seconds, steady.count, steady.p99, steady.max, bare.count, bare.p99, bare.max, ratio, steady.max,
        startClick, captureStart, stopClick, pictures);
    receiver.Stop();
  }
}
BENCHMARK(BM_SharingStall)->Name("ui_stall/sharing")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
      g_seconds = std::max(1, std::atoi(argv[i] + 10));
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  beamora::testing::XvfbServer::Options screen;
  screen.width = 1920;
  screen.height = 1080;
  return beamora::testing::RunOnPrivateDisplay(
      count, args.data(),
      [&] {
        g_display = ::getenv("DISPLAY");
        ThemeHelper::SetBaseDir(QStringLiteral(BEAMORA_BENCH_THEME_DIR));
        beamora::testing::RoomApp room;
        if (auto started = room.StartRoomApp(); !started) {
          std::fprintf(stderr, "%s\n", started.message());
          return 1;
        }
        g_app = &room;
        beamora::testing::RunBenchmarks(count, args.data());
        g_app = nullptr;
        ProjectionDialogMgr::Instance()->CloseAllDialogs();
        if (AppFrameWindow::Instance()) {
          uninitAppFrameWindow();
          destroyAppFrameWindow();
        }
        room.StopRoom();
        return 0;
      },
      screen);
}
