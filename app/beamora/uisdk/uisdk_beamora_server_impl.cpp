// The framework headers name parameters "signals": before any Qt header.
#include "pairing/pairing_window.h"
// clang-format off
#include "uisdk/uisdk_beamora_server_impl.h"
// clang-format on

#include <QCoreApplication>
#include <QThread>
#include <atomic>

#include "main_window/app_frame_window.h"
#include "marl/base/threading/sanitizer_queued_call.h"
#include "pairing/device_discovery_widget.h"
#include "projection/content_share_select_box.h"
#include "projection/content_share_widget.h"
#include "projection/control_byod_widget.h"
#include "projection/projection_widget.h"
#include "projection/share_menu_dialog_base.h"
#include "uisdk/uisdk_msg_monitor.h"

namespace {

using Impl = CUISDKBeamoraServerImpl;

// Page numbers as GetCurrentPage reports them; each call below that goes through Drive is tied to
// one of these two.
constexpr int kPairingPage = 0;
constexpr int kProjectionPage = 2;

constexpr int32_t kDone = 0;
constexpr int32_t kWrongPage = 4;
constexpr int32_t kMissing = -1;
constexpr int32_t kNoEntry = 5;
constexpr int32_t kDiscoveryState = 6;
constexpr int32_t kCastState = 7;
constexpr int32_t kByodState = 8;
constexpr int32_t kNoSource = 9;

// Display and window kinds of the share source list.
constexpr int kDisplayKind = 1;
constexpr int kWindowKind = 2;

// Atomic because the UI thread sets it at load and unload while connection threads read it.
std::atomic<bool> g_bStopping{false};

// The widget reached through `getters` one from the other; null at the first
// missing one.
template <typename T>
T* Reach(T* widget) {
  // Ends the recursion: with no getter left, the widget reached so far is the answer, null
  // included.
  return widget;
}
template <typename T, typename Getter, typename... Getters>
auto Reach(T* widget, Getter getter, Getters... getters) {
  // The type is taken from the getter itself, so each step may lead to another widget class. A
  // null widget is not dereferenced: if the main window has no pairing window, next is null there,
  // the discovery getter is skipped, and null comes out at the end.
  decltype((widget->*getter)()) next = widget ? (widget->*getter)() : nullptr;
  return Reach(next, getters...);
}

// The one shape of every call: on the UI thread, the page check (4), the
// widget chain (-1 at the first missing one), then `act` on the last widget.
// The result stays -1 when the work never runs.
template <typename Action, typename... Getters>
int32_t Drive(int page, Action act, Getters... getters) {
  // The work writes this local by reference. That holds because RunOnUiThread returns only after
  // the work has run or been dropped.
  int32_t result = kMissing;
  Impl::RunOnUiThread([&] {
    // Checked in the same piece of UI-thread work as the action, so both see the same state. A
    // missing main window already fails here, so it gives 4 and not -1.
    if (!Impl::IsOnPage(page)) {
      result = kWrongPage;
      return;
    }
    auto* widget = Reach(AppFrameWindow::Instance(), getters...);
    result = widget ? act(*widget) : kMissing;
  });
  return result;
}

template <typename Action>
int32_t OnPairingWindow(Action act) {
  return Drive(kPairingPage, act, &AppFrameWindow::GetPairingWindow);
}
template <typename Action>
int32_t OnDiscovery(Action act) {
  return Drive(kPairingPage, act, &AppFrameWindow::GetPairingWindow, &CPairingWindow::GetDeviceDiscoveryWidget);
}
template <typename Action>
int32_t OnByod(Action act) {
  return Drive(kProjectionPage, act, &AppFrameWindow::GetProjectionWidget, &ProjectionWidget::GetControlByodWidget);
}
template <typename Action>
int32_t OnContentShare(Action act) {
  return Drive(kProjectionPage, act, &AppFrameWindow::GetProjectionWidget, &ProjectionWidget::GetContentShareWidget);
}
// `select` picks the list entry; 9 when it finds none, else `share` decides.
template <typename Select, typename Share>
int32_t SelectAndShare(Select select, Share share) {
  return OnContentShare([&](ContentShareWidget& content) {
    ContentShareSelectBox* list = content.GetContentShareSelectBox();
    // Three outcomes before a 0: no list gives -1, a source that cannot be selected gives 9, and a
    // refusal by share gives 7. The selection is made before share is asked, so a 7 comes after
    // the list has taken the new entry.
    if (!list) return kMissing;
    if (!select(*list)) return kNoSource;
    return share(content) ? kDone : kCastState;
  });
}

int32_t ShowWindowOn(int page) {
  // Without getters the chain ends at the main window itself, which is handed to the action. The
  // page is only checked, not changed: ShowMainWindow while the pairing page is up answers 4 and
  // does not show the window.
  return Drive(page, [](AppFrameWindow& window) {
    window.show();
    // Also removes an overlay that was showing before.
    window.ShowProgressWidget(true, QString());
    window.HideProgressWidget();
    return kDone;
  });
}

}  // namespace

void CUISDKBeamoraServerImpl::SetStopping(bool stopping) { g_bStopping = stopping; }
bool CUISDKBeamoraServerImpl::IsStopping() { return g_bStopping; }

void CUISDKBeamoraServerImpl::RunOnUiThread(const std::function<void()>& work) {
  // Refuses new work before it is queued; the caller's preset result, -1 in Drive, then stands.
  if (IsStopping()) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  const auto guarded = [&work] {
    // Asked again when the work's turn comes, since unloading may have begun while it sat in the
    // queue. The waiting thread is still released, with its result unchanged.
    if (!IsStopping()) work();
  };
  // A blocking queued call from the UI thread to itself would wait forever, so the work runs
  // directly.
  if (QThread::currentThread() == app->thread()) {
    guarded();
  } else {
    // The UI thread's end of the work wakes this one through Qt's own
    // semaphore: the work's results are taken from it explicitly.
    char done = 0;
    // Capturing by reference is enough here, as this frame stays alive until the queued call is
    // over.
    QMetaObject::invokeMethod(app, marl::base::threading::SanitizerQueuedCall(guarded, &done),
                              Qt::BlockingQueuedConnection);
    marl::base::threading::SanitizerAcquire(&done);
  }
}

void CUISDKBeamoraServerImpl::PostToUiThread(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // The work is moved into the queued call because the caller may have returned long before it
  // runs.
  QMetaObject::invokeMethod(app, marl::base::threading::SanitizerQueuedCall([work = std::move(work)] {
                              if (!IsStopping()) work();
                            }),
                            Qt::QueuedConnection);
}

bool CUISDKBeamoraServerImpl::IsOnPage(int page) {
  AppFrameWindow* window = AppFrameWindow::Instance();
  // No main window counts as being on no page, which callers see as the wrong-page code.
  if (!window) return false;
  int current = -1;
  return window->GetCurrentPage(current) == page;
}

void CUISDKBeamoraServerImpl::Exit() {
  if (IsStopping()) return;
  // Queued and not awaited, so this connection's thread is not held up by the quit it asks for.
  PostToUiThread([] {
    if (AppFrameWindow* window = AppFrameWindow::Instance()) window->RealQuitAppAction();
  });
}

void CUISDKBeamoraServerImpl::GetNotify(std::string& _return) {
  // Bypasses Drive, as notifications are not bound to a page and there is no code to return. If
  // the work is dropped, _return keeps what it held.
  RunOnUiThread([&] { _return = CUISDKMsgMonitor::Instance()->PopNotify(); });
}

int32_t CUISDKBeamoraServerImpl::ShowPairingWindow() { return ShowWindowOn(kPairingPage); }

int32_t CUISDKBeamoraServerImpl::ShowMainWindow() { return ShowWindowOn(kProjectionPage); }

int32_t CUISDKBeamoraServerImpl::PairByCode(const std::string& pairCode) {
  // The text is converted on the calling thread and captured by value. A 0 means the code was
  // passed to the pairing window, not that pairing succeeded.
  return OnPairingWindow([code = QString::fromStdString(pairCode)](CPairingWindow& pairing) {
    pairing.PairByCode(code);
    return kDone;
  });
}

int32_t CUISDKBeamoraServerImpl::PairByDiscoverResult(int32_t index) {
  return OnDiscovery([index](DeviceDiscoveryWidget& discovery) {
    return discovery.PairByDiscoverIndex(index) ? kDone : kNoEntry;
  });
}

int32_t CUISDKBeamoraServerImpl::UnPair() {
  return Drive(
      kProjectionPage,
      [](ProjectionWidget& projection) {
        // A 0 only says that the signal was emitted; the outcome of the disconnect is not
        // reported.
        emit projection.SignalDisconnect();
        return kDone;
      },
      &AppFrameWindow::GetProjectionWidget);
}

int32_t CUISDKBeamoraServerImpl::StartDeviceDiscover() {
  return OnDiscovery([](DeviceDiscoveryWidget& d) { return d.StartDiscover() ? kDone : kDiscoveryState; });
}

int32_t CUISDKBeamoraServerImpl::StopDeviceDiscover() {
  return OnDiscovery([](DeviceDiscoveryWidget& d) { return d.StopDiscover() ? kDone : kDiscoveryState; });
}

void CUISDKBeamoraServerImpl::GetDeviceDiscoverResult(beamora_thrift::DiscoverResponse& _return) {
  // The work fills _return on the UI thread while this thread waits, so the two do not touch it at
  // once. The code is stored after the work is over.
  _return.errorCode = OnDiscovery([&](DeviceDiscoveryWidget& discovery) {
    const DeviceList devices = discovery.GetDeviceList();
    for (int i = 0; i < devices.size(); ++i) {
      beamora_thrift::DeviceDiscoverInfo info;
      info.__set_displayName(devices.at(i).name.toStdString());
      // The index is the position in the list just read: three devices get 0, 1 and 2. Clients
      // hand such a number to PairByDiscoverResult, so it relates to the list at the time of
      // reading.
      info.__set_index(i);
      _return.data.push_back(std::move(info));
    }
    // push_back does not raise the field's flag, so it is raised by hand. An empty list counts as
    // set too, while codes 4 and -1 leave the flag down.
    _return.__isset.data = true;
    return kDone;
  });
  _return.__isset.errorCode = true;
}

int32_t CUISDKBeamoraServerImpl::StartByod() {
  return OnByod([](ControlByodWidget& byod) { return byod.StartByod() ? kDone : kByodState; });
}

int32_t CUISDKBeamoraServerImpl::StopByod() {
  return OnByod([](ControlByodWidget& byod) { return byod.StopByod() ? kDone : kByodState; });
}

void CUISDKBeamoraServerImpl::IsInByod(beamora_thrift::BoolResponse& _return) {
  _return.errorCode = OnByod([&](ControlByodWidget& byod) {
    // Sets value and flag together. On 4 or -1 data stays unset, so the error code has to be read
    // before the answer.
    _return.__set_data(byod.IsInByod());
    return kDone;
  });
  _return.__isset.errorCode = true;
}

void CUISDKBeamoraServerImpl::GetCaptureSource(beamora_thrift::CaptureSourceResponse& _return) {
  _return.errorCode = OnContentShare([&](ContentShareWidget& content) {
    ContentShareSelectBox* list = content.GetContentShareSelectBox();
    if (!list) return kMissing;
    for (const ShareSourceInfo& entry : list->GetSourceList()) {
      // Handle 0 is left out because StartCast and SwitchCast refuse it. Entries of other kinds
      // have no matching type in the answer: one with type 3, for example, is passed over.
      if (entry.handle == 0 || (entry.type != kDisplayKind && entry.type != kWindowKind)) continue;
      beamora_thrift::CaptureSource source;
      source.__set_handle(entry.handle);
      source.__set_type(entry.type == kDisplayKind ? beamora_thrift::CaptureSourceType::Screen
                                                   : beamora_thrift::CaptureSourceType::Window);
      source.__set_displayName(entry.name.toStdString());
      _return.data.push_back(std::move(source));
    }
    _return.__isset.data = true;
    return kDone;
  });
  _return.__isset.errorCode = true;
}

int32_t CUISDKBeamoraServerImpl::StartCast(int64_t handle) {
  // Answered without a trip to the UI thread, so handle 0 gives 9 whatever page is showing.
  if (handle == 0) return kNoSource;
  // Selects first, then starts: an unlisted handle ends with 9 and no share is attempted, while a
  // listed one gives 7 if a share is already running.
  return SelectAndShare([handle](ContentShareSelectBox& list) { return list.SelectSource(handle); },
                        [](ContentShareWidget& content) { return content.StartShareIfIdle(); });
}

int32_t CUISDKBeamoraServerImpl::StartVirtualDisplayCast() {
  // Takes no handle: the list itself looks for the extended display, and 9 means it could not
  // select one.
  return SelectAndShare([](ContentShareSelectBox& list) { return list.SelectVirtualDisplay(); },
                        [](ContentShareWidget& content) { return content.StartShareIfIdle(); });
}

int32_t CUISDKBeamoraServerImpl::SwitchCast(int64_t handle) {
  if (handle == 0) return kNoSource;
  // Differs from StartCast only in the last step, which needs a running share; when idle, a listed
  // handle gives 7.
  return SelectAndShare([handle](ContentShareSelectBox& list) { return list.SelectSource(handle); },
                        [](ContentShareWidget& content) { return content.SwitchShareIfSharing(); });
}

int32_t CUISDKBeamoraServerImpl::SwitchVirtualDisplayCast() {
  return SelectAndShare([](ContentShareSelectBox& list) { return list.SelectVirtualDisplay(); },
                        [](ContentShareWidget& content) { return content.SwitchShareIfSharing(); });
}

int32_t CUISDKBeamoraServerImpl::StopCast() {
  return OnContentShare([](ContentShareWidget& content) {
    // Tested before the menu is looked up, so an idle client gets 7 even when the menu is missing.
    if (!content.IsSharing()) return kCastState;
    // Instance() cannot be null here: the page check in this same piece of work has already found
    // the main window.
    ShareMenuDialogBase* menu = AppFrameWindow::Instance()->GetShareMenuDialog();
    if (!menu) return kMissing;
    // Stops through the share menu's own slot, the path shared with the user interface; 0 means
    // the slot was called.
    menu->SlotStopShare();
    return kDone;
  });
}

void CUISDKBeamoraServerImpl::IsInCast(beamora_thrift::BoolResponse& _return) {
  _return.errorCode = OnContentShare([&](ContentShareWidget& content) {
    // Not casting is a normal answer here, false with code 0, unlike in StopCast, where it gives
    // 7.
    _return.__set_data(content.IsSharing());
    return kDone;
  });
  _return.__isset.errorCode = true;
}
