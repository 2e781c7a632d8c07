#include "marl/dpx_display/dpx_display_impl.h"

#include <chrono>
#include <exception>

#include "beamora/os/x11_monitors.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/task.h"
#include "marl/cast_connect/cast_connect.h"

namespace marl::dpx_display {
namespace {

using namespace std::chrono_literals;
using marl::base::threading::Fiber;

bool SameRect(const ScreenRect& a, const ScreenRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::vector<NamedScreen> CurrentScreens() {
  std::vector<beamora::os::X11NamedMonitor> monitors;
  std::vector<NamedScreen> screens;
  if (beamora::os::ListNamedMonitors(&monitors) != beamora::os::X11Status::kOk) return screens;
  for (const auto& m : monitors) {
    screens.push_back({static_cast<long long>(m.handle), m.name, {m.left, m.top, m.right, m.bottom}});
  }
  return screens;
}

}  // namespace

PodScreen FindPodScreen(const std::vector<NamedScreen>& screens) {
  for (const auto& screen : screens) {
    if (screen.name.compare(0, 7, "Corvane") == 0 && screen.name.size() >= 7) return {screen.handle, screen.rect};
  }
  return {};
}

DpxDisplayImpl::DpxDisplayImpl()
    : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.dpxdevice.dpxdisplay")) {}

DpxDisplayImpl::~DpxDisplayImpl() {
  if (m_spCheckTimer) m_spCheckTimer->Stop();
}

void DpxDisplayImpl::OnStart() {
  m_spCastConnect = marl::base::module::ModuleManager::GetInstance()
                        ->TryGet<marl::cast_connect::CastConnect>(true)
                        .lock();
  m_spCheckExecutor = std::make_shared<marl::base::threading::ThreadPoolExecutor>(
      "marl.dpxdevice.dpxdisplay.checkdisplay_executor", 1);
  InitTimerTask();
}

void DpxDisplayImpl::InitTimerTask() {
  std::weak_ptr<DpxDisplayImpl> weak = weak_from_this();
  marl::base::threading::SimpleTask task(
      [weak] {
        if (auto self = weak.lock()) self->CheckDisplay();
      },
      "marl.dpxdevice.dpxdisplay.checkdisplay");
  m_spCheckTimer = std::make_shared<marl::base::threading::SteadyTimer>(
      task, m_spCheckExecutor, 0ns, 3s, "marl.dpxdevice.dpxdisplay.checkdisplay_timer");
}

bool DpxDisplayImpl::StartTask() {
  m_logger->Info("StartTask.m_bInit:{}", m_bInit);
  if (m_bInit) return true;
  m_bInit = true;
  if (!m_spCheckTimer) {
    m_logger->Info("start timer fail");
    return true;
  }
  m_logger->Info("start timer");
  m_spCheckTimer->SetDelay(500ms);
  m_spCheckTimer->SetInterval(3s);
  m_spCheckTimer->Start();
  return true;
}

bool DpxDisplayImpl::StopTask() {
  m_logger->Info("StopTask.");
  m_bInit = false;
  if (m_spCheckTimer) m_spCheckTimer->Stop();
  return true;
}

ScreenRectResult DpxDisplayImpl::GetDpxDisplayScreenRect() {
  ScreenRectResult result;
  {
    std::lock_guard<std::mutex> lock(m_rectMutex);
    result.stRect = m_stLastRect;
  }
  result.bValid = result.stRect.right > result.stRect.left && result.stRect.bottom > result.stRect.top;
  return result;
}

void DpxDisplayImpl::CheckDisplay() {
  const PodScreen screen = FindPodScreen(CurrentScreens());
  NotifyScreenInfoChanged(screen.handle, screen.rect);
}

void DpxDisplayImpl::NotifyScreenInfoChanged(long long handle, const ScreenRect& rect) {
  {
    std::lock_guard<std::mutex> lock(m_rectMutex);
    if (handle == m_pLastHandle && SameRect(rect, m_stLastRect)) return;
    m_stLastRect = rect;
  }
  m_pLastHandle = handle;
  m_logger->Info("NotifyScreenInfoChanged handle:{} [left:{} top:{} right:{} bottom:{}]", handle, rect.left, rect.top,
                 rect.right, rect.bottom);
  std::weak_ptr<DpxDisplayImpl> weak = weak_from_this();
  try {
    Fiber::Await(
        [weak, handle, rect] {
          auto self = weak.lock();
          if (!self) {
            marl::base::log::LogManager::GetCommonLogger("marl.dpxdevice.dpxdisplay")
                ->Warn("failed to NotifyScreenInfoChanged, dpxdisplay Impl is null.");
            return;
          }
          if (!self->m_spCastConnect) return;
          marl::cast_connect::ScreenRect out;
          out.left = rect.left;
          out.top = rect.top;
          out.right = rect.right;
          out.bottom = rect.bottom;
          self->m_spCastConnect->SetDpxMonitorInfo(handle, out);
        },
        Fiber::GetLogicExecutor(), "marl.dpxdevice.dpxdisplay.NotifyScreenInfoChanged");
  } catch (const std::exception& e) {
    // The logic executor stops before the module at shutdown.
    m_logger->Warn("NotifyScreenInfoChanged not delivered: {}", e.what());
  }
}

}  // namespace marl::dpx_display
