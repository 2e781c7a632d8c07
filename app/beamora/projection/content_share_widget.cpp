// The framework headers name members "signals": before any Qt header.
#include "marl/byod/byod_sync_api.h"
#include "marl/cast/cast_api.h"
#include "marl/cast/cast_sync_api.h"
#include "marl/touch_control/touch_control_api.h"
#include "marl/video/video_sync_api.h"
#include "marl/virtual_display/virtual_display_api.h"
#include "projection/cast_observer.h"
#include "projection/virtual_display_observer.h"
// clang-format off
#include "projection/content_share_widget.h"
// clang-format on

#include <QApplication>
#include <QVariant>
#include <algorithm>

#include "main_window/app_frame.h"
#include "marl/base/result_code.h"
#include "marlui/log.h"
#include "marlui/ui_startup.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_buttons.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_style.h"
#include "marlui/zx_translate_mgr.h"
#include "platform/linux/desktop_helpers.h"
#include "projection/content_share_select_box.h"
#include "projection/driver_audio_mgr.h"
#include "projection/projection_dialog_mgr.h"
#include "projection/projection_message_dialog.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

constexpr const char* kTag = "ContentShareWidget";
// These two are compared with a source's type. Sources of other types get a delayed capture in
// MakeShareWindow, and only kDisplay is reported as a desktop to touch control.
constexpr int kDisplay = 1;
constexpr int kExtendedScreen = 6;
// Compared with the number GetByodType returns. On such a link SlotCastStateChanged leaves the
// BYOD share audio switch as it is.
constexpr int kHardwareByodLink = 3;
// These serve twice in DisplaySizeHint: as the floor for the display's size and as the maximum
// when the profile text can't be used.
constexpr int kDefaultMaxWidth = 1920;
constexpr int kDefaultMaxHeight = 1080;
constexpr int kDefaultFps = 30;

using marlui::Tr;

// Looks at the result code only. A caller that needs a usable value has to test that as well, as
// CastStartShare does with the cast id.
bool Answered(int code) { return code == marl::base::result::kSuccess; }

// The capture frame rate the profile names. Below 1 the default: the developer
// options store 0 for an empty edit, and a capture at 0 frames a second shares nothing.
int CaptureFps() {
  const int fps = PublicEnv::Instance()->GetProfile(QStringLiteral("video.capture_fps"), kDefaultFps);
  if (fps >= 1) return fps;
  MARLUI_LOG_WARN(kTag, "video.capture_fps {} out of range, using {}", fps, kDefaultFps);
  return kDefaultFps;
}

bool IsHardwareByodLink() {
  return static_cast<int>(marl::byod::GetByodType().value) == kHardwareByodLink;
}

// SetSource and SourceOf are inverses with differing field names: type is kind, and isDefault is
// kindFlag. A field added to one has to be added to the other, or a source read back from the
// window's cast record in SetCastInfo or SetReconnectState loses it.
void SetSource(ProjectionInfo& info, const ShareSourceInfo& source) {
  info.handle = source.handle;
  info.name = source.name;
  info.kind = source.type;
  info.kindFlag = source.isDefault;
  info.index = source.index;
}

ShareSourceInfo SourceOf(const ProjectionInfo& info) {
  ShareSourceInfo source;
  source.handle = info.handle;
  source.name = info.name;
  source.type = info.kind;
  source.isDefault = info.kindFlag;
  source.index = info.index;
  return source;
}

}  // namespace

ContentShareWidget::ContentShareWidget(QWidget* parent) : zxWidget(parent, QStringLiteral("zxWidget")) {
  setObjectName(funMacIsSatisfyVersion() ? QStringLiteral("ContentShareWidgetMacLowVersion")
                                         : QStringLiteral("ContentShareWidgetMacHighVersion"));
  auto* layout = new zxVBoxLayout(this);
  m_pSelectBox = new ContentShareSelectBox(this);
  m_pSelectBox->setObjectName(QStringLiteral("ContentShareSelectBox"));
  layout->addWidget(m_pSelectBox);
  auto* bottom = new zxWidget(this, QStringLiteral("zxWidget"));
  bottom->setObjectName(QStringLiteral("BottomWidget"));
  auto* bottomLayout = new zxHBoxLayout(bottom);
  bottomLayout->setAlignment(Qt::AlignVCenter);
  bottomLayout->addStretch(1);
  m_pStartBtn = new zxPushButton(bottom, QString(), -1, QStringLiteral("zxPushButton"));
  m_pStartBtn->setObjectName(QStringLiteral("StartShare"));
  m_pStartBtn->setText(Tr("talk.share"));
  bottomLayout->addWidget(m_pStartBtn);
  layout->addWidget(bottom);

  // Holds the id of a cast that was requested but has no capture yet, and -1 when none is pending.
  // SlotStartVideoIdCapture consumes it. The restart events also store an id here.
  m_nTalkId = -1;
  m_nSelectIndex = 0;
  m_bSharing = false;
  m_bInit = true;

  if (auto* window = AppFrame::Get()) {
    window->ConnectTryQuitApp(this, [this] { SlotTryQuitApp(); });
  }
  m_pCallbackHelper = std::make_shared<ContentShareCallbackHelper>();
  connect(m_pCallbackHelper.get(), &ContentShareCallbackHelper::SignalFaildDriverInstallState, this,
          &ContentShareWidget::OnDriverInstallCallFailed, Qt::QueuedConnection);
  CastObserver* cast = CastObserver::GetInstance().get();
  // Queued connections let the slots run from the event loop instead of inside the observer's
  // emit. The handles are kept so that SlotTryQuitApp can cut exactly these connections while the
  // panel still exists.
  m_observerConnections
      << connect(cast, &CastObserver::SignalCastStateChanged, this, &ContentShareWidget::SlotCastStateChanged,
                 Qt::QueuedConnection)
      << connect(cast, &CastObserver::SignalStartVideoIdCapture, this, &ContentShareWidget::SlotStartVideoIdCapture,
                 Qt::QueuedConnection)
      << connect(cast, &CastObserver::SignalCastActionRequest, this, &ContentShareWidget::SlotDpxClicked,
                 Qt::QueuedConnection)
      << connect(cast, &CastObserver::SignalCastRestartVideoCapture, this,
                 &ContentShareWidget::SlotCastRestartVideoCapture, Qt::QueuedConnection)
      << connect(cast, &CastObserver::SignalCastReject, this, &ContentShareWidget::SlotCastReject,
                 Qt::QueuedConnection)
      << connect(cast, &CastObserver::SignalCastStopVideoCapture, this, &ContentShareWidget::SlotCastStopVideoCapture,
                 Qt::QueuedConnection)
      << connect(cast, &CastObserver::SignalCastRequest, this, &ContentShareWidget::SlotCastRequest,
                 Qt::QueuedConnection);
  VirtualDisplayObserver* display = VirtualDisplayObserver::GetInstance().get();
  m_observerConnections << connect(display, &VirtualDisplayObserver::SignalDriverInstallState, this,
                                   &ContentShareWidget::SlotDriverInstallState, Qt::QueuedConnection)
                        << connect(display, &VirtualDisplayObserver::SignalDriverNeedReboot, this,
                                   &ContentShareWidget::SlotShowRebootDialog, Qt::QueuedConnection);
  connect(m_pStartBtn, &QPushButton::clicked, this, &ContentShareWidget::StartBtnClicked);
}

ContentShareWidget::~ContentShareWidget() {
  for (const auto& connection : m_observerConnections) disconnect(connection);
}

void ContentShareWidget::SlotTryQuitApp() {
  if (!m_bInit) return;
  // Disconnecting doesn't withdraw queued calls that are already in the event loop. The observer
  // slots therefore test m_bInit first, and a late event after this point is only logged.
  m_bInit = false;
  for (const auto& connection : m_observerConnections) disconnect(connection);
  m_observerConnections.clear();
}

// Start, switch and stop

void ContentShareWidget::StartBtnClicked() {
  // One entry for starting, restarting and switching. Pod hard-code mode goes its own way. A share
  // waiting for a restart is torn down and started anew, and an idle panel starts a cast. A
  // running share either keeps its source or swaps the capture inside the same cast.
  MARLUI_LOG_INFO(kTag, "StartShare");
  AppFrame* window = AppFrame::Get();
  if (window && window->IsDpxHardCodeType()) {
    DpxHardCodeStart();
    return;
  }
  // A requested cast that has not begun capturing blocks further clicks. If StartCast returned 7,
  // a second click stops here until SlotStartVideoIdCapture or SlotCastReject for 7 sets the id
  // back to -1. A share waiting for its restart also holds an id, but is let through to the
  // teardown below.
  if (m_nTalkId >= 0 && !m_bWaitResStart && !m_bSharing) {
    MARLUI_LOG_WARN(kTag, "StartBtnClicked ignore, m_nTalkId >=0");
    return;
  }
  const ShareSourceInfo sel = m_pSelectBox->GetSelectWindow();
  m_nSelectIndex = sel.index;
  MARLUI_LOG_INFO(kTag, "GetSelectWindow handle:{} SelectIndex:{}", sel.handle, m_nSelectIndex);
  // The old cast's id comes from the window's record. The capture is stopped before the cast,
  // because stopping the cast releases the session the capture runs in. Clearing m_bSharing then
  // leads the test below into CastStartShare.
  if (m_bWaitResStart && m_bSharing) {
    const ProjectionInfo info = window ? window->GetCastInfo() : ProjectionInfo{};
    if (window) window->StopShareCapture(info.talkId, false);
    marl::cast::StopCast2(info.talkId, false);
    DriverAudioMgr::Instance()->SetShareAudioRequest(false);
    MARLUI_LOG_INFO(kTag, "ContentShareWidget Clear");
    m_bSharing = false;
    m_bReconnectShare = false;
    m_nTalkId = -1;
  }
  MARLUI_LOG_INFO(kTag, "Change Share {} windowId {}", m_bSharing, m_stShareWindow.handle);
  // A kept handle of 0 names no source to compare with, so it takes the full start as well.
  if (!m_bSharing || m_stShareWindow.handle == 0) {
    CastStartShare(sel);
    return;
  }
  // The chosen source is already being shared: capture and cast go on untouched, and only the
  // signal is sent.
  if (m_stShareWindow.handle == sel.handle) {
    emit SignalStartShare();
    return;
  }
  // Switching reuses the running cast and only replaces its capture. The kept source is
  // overwritten after the module has answered, so a failed query leaves the current capture and
  // the window's record as they were.
  const auto state = marl::cast::GetCastStateInfo();
  if (!Answered(state.code)) return;
  m_stShareWindow = sel;
  DriverAudioMgr::Instance()->EnsureRoomAudio();
  StartVideoIdCapture(m_stShareWindow, state.value.castId);
  if (window) window->SetCastInfo(MakeCastInfo(sel, state.value.castId));
  emit SignalStartShare();
}

void ContentShareWidget::DpxHardCodeStart() {
  MARLUI_LOG_INFO(kTag, "DpxHardCode");
  const ShareSourceInfo sel = m_pSelectBox->GetSelectWindow();
  MARLUI_LOG_INFO(kTag, "wnd type {} index {}", sel.type, sel.index);
  // Set ahead of both branches, so that the choice also reaches a cast that is already running. An
  // extended screen tile gives Extend and every other type gives Clone.
  marl::virtual_display::SetDisplayLayoutMode(sel.type == kExtendedScreen ? marl::virtual_display::Extend
                                                                          : marl::virtual_display::Clone);
  if (m_bSharing) {
    const auto state = marl::cast::GetCastStateInfo();
    if (!Answered(state.code)) return;
    marl::cast::SetEnableCastVoice(m_bAudioShare);
    // In this mode the record names no single source: handle 0 with kind and index -1. Only the id
    // of the running cast ties it to the share.
    ProjectionInfo info;
    info.handle = 0;
    info.kind = -1;
    info.index = -1;
    info.talkId = state.value.castId;
    info.selectedIndex = 0;
    info.audioShare = true;
    info.sharing = true;
    if (auto* window = AppFrame::Get()) window->SetCastInfo(info);
    emit SignalStartShare();
    return;
  }
  const auto started = marl::cast::StartCast();
  if (started.value < 0) {
    MARLUI_LOG_INFO(kTag, "StartCast fail");
    return;
  }
  // The share is not marked as running yet. That follows when the cast reports its start, or when
  // UpdatePanelState finds a started cast while m_bSharing is still false.
  m_nTalkId = started.value;
}

void ContentShareWidget::CastStartShare(const ShareSourceInfo& sel) {
  const QSize hint = GetDisplaySizeHint(sel);
  marl::cast::VideoCastInfo info;
  info.width = hint.width();
  info.height = hint.height();
  info.framesPerSecond = CaptureFps();
  info.colorSpace = "bt709_limit";
  MARLUI_LOG_INFO(kTag, "CastStartShare stVideoInfo height {} width {} framesPerSecond {}", info.height, info.width,
                  info.framesPerSecond);
  // The video parameters have to be accepted before the cast is requested. On refusal the pending
  // id is cleared, so that the start button is not blocked.
  if (!marl::cast::SetCastVideoInfo(info).value) {
    m_nTalkId = -1;
    MARLUI_LOG_INFO(kTag, "SetCastVideoInfo fail");
    return;
  }
  const auto started = marl::cast::StartCast();
  // StartCast only yields an id; no capture begins here. SlotStartVideoIdCapture starts it once
  // the cast reports this same id, and takes the source from m_stShareWindow. If the request
  // fails, the kept source and the previous id stay.
  if (started.value > 0 && Answered(started.code)) {
    m_nTalkId = started.value;
    m_stShareWindow = sel;
    return;
  }
  MARLUI_LOG_INFO(kTag, "StartCast fail ,Id {}", started.value);
}

QSize ContentShareWidget::DisplaySizeHint(const QString& maximum, int dw, int dh) {
  int maxWidth = kDefaultMaxWidth;
  int maxHeight = kDefaultMaxHeight;
  const int x = maximum.indexOf(QLatin1Char('x'));
  // Both halves must parse and be positive, otherwise both defaults stay, so a configured width is
  // never paired with a default height. For example, "2560x0" and "2560" both give 1920x1080.
  if (x >= 0) {
    bool widthOk = false;
    bool heightOk = false;
    const int w = maximum.left(x).toInt(&widthOk, 10);
    const int h = maximum.mid(x + 1).toInt(&heightOk, 10);
    // A part that is no positive number keeps the default.
    if (widthOk && heightOk && w > 0 && h > 0) {
      maxWidth = w;
      maxHeight = h;
    }
  }
  // The floor is applied first and the maximum last, so the maximum wins. Under "2560x1440" a
  // 3840x2160 display gives 2560x1440 and a 1366x768 display gives 1920x1080. Under "1280x720"
  // every display gives 1280x720. Width and height are limited separately, so the display's aspect
  // ratio is not kept.
  return QSize(std::min(std::max(dw, kDefaultMaxWidth), maxWidth), std::min(std::max(dh, kDefaultMaxHeight), maxHeight));
}

QSize ContentShareWidget::GetDisplaySizeHint(const ShareSourceInfo& sel) const {
  const QString maximum =
      PublicEnv::Instance()->GetProfile(QStringLiteral("video.max_encode_resolution"), QStringLiteral("1920x1080"));
  // Starting from 0 means that a size left unset is lifted to 1920x1080 by the floor in
  // DisplaySizeHint, then limited by the configured maximum.
  int dw = 0;
  int dh = 0;
  GetScreenPixelSize(sel.handle, dw, dh);
  const QSize hint = DisplaySizeHint(maximum, dw, dh);
  MARLUI_LOG_INFO(kTag, "CastStartShare set display size hint {}x{}", hint.width(), hint.height());
  return hint;
}

ShareWindowRecord ContentShareWidget::GetShareFullData(const ShareSourceInfo& source) const {
  MARLUI_LOG_INFO(kTag, "StartShare GetShareFullData");
  ShareWindowRecord record;
  record.kind = source.type;
  record.handle = source.handle;
  // Handle 0 keeps the size at 0x0. For any other handle the size is that of the primary screen,
  // whatever the source is.
  if (source.handle != 0) {
    const QSize primary = PrimaryScreenSize();
    record.screenWidth = primary.width();
    record.screenHeight = primary.height();
  }
  record.frameRate = CaptureFps();
  // The path travels as a dynamic property of the application object. If the property was never
  // set, the invalid QVariant converts to an empty string.
  if (qApp) record.coverFile = qApp->property("share_cover_file").toString();
  // MakeShareWindow does not read the audio fields. Sound is switched by separate calls in
  // StartVideoIdCapture, so changing only these has no effect on the capture.
  record.shareAudio = m_bAudioShare;
  record.shareAudioToRoom = m_bAudioShare;
  record.whiteboard = false;
  record.name = source.name;
  return record;
}

marl::video::ShareWindow ContentShareWidget::MakeShareWindow(const ShareWindowRecord& record) {
  marl::video::ShareWindow window;
  window.handle = record.handle;
  window.screenWidth = record.screenWidth;
  window.screenHeight = record.screenHeight;
  window.maxSampleRate = record.frameRate;
  window.coverImgFile = fromQString(record.coverFile);
  window.clipRect = {};
  window.whiteBoardShare = false;
  // The profile value is inverted: it says whether the app's windows may be shared, while the
  // capture asks whether to exclude them. With the default of true they are not excluded.
  window.excludeAppWindow =
      !PublicEnv::Instance()->GetProfile(QStringLiteral("cast.share_app_windows.enable"), true);
  window.isMonitorFilterSelfProcess = true;
  window.singleWindowShare = false;
  window.cursorSplit = false;
  // False for types 1 and 6, the display kinds, and true for all others, such as windows.
  window.captureDelay = record.kind != kDisplay && record.kind != kExtendedScreen;
  return window;
}

void ContentShareWidget::StartVideoIdCapture(const ShareSourceInfo& source, int castId) {
  MARLUI_LOG_INFO(kTag, "{}, StartShareCapture bengin castId{}", "StartVideoIdCapture", castId);
  // Cast ids start at 1 here. For 0 or a negative id the module's current cast is used instead,
  // and that id then serves all calls below.
  if (castId < 1) {
    castId = marl::cast::GetCastStateInfo().value.castId;
    MARLUI_LOG_INFO(kTag, "StartVideoIdCapture invaild castId, use logic castId:{}", castId);
  }
  const ShareWindowRecord record = GetShareFullData(source);
  // First starts, switches and restarts all pass through here, so a capture that this cast may
  // still have is ended before the new one begins.
  marl::video::StopShareCapture(castId);
  const marl::video::ShareWindow window = MakeShareWindow(record);
  marl::byod::SetShareAudioEnable(m_bAudioShare);
  marl::cast::SetEnableCastVoice(m_bAudioShare);
  DriverAudioMgr::Instance()->SetShareAudioRequest(true);
  const bool desktop = source.type == kDisplay;
  // The touch target has to follow every change of source, which is why it is set here and not
  // just at the first start. An extended screen is passed with desktop false.
  marl::touch_control::SetCaptureTargetInfo(castId, record.handle, desktop);
  MARLUI_LOG_INFO(kTag, "{}, SetCaptureTargetInfo  castId:{} handle:{} bDesktopType:{} ", "StartVideoIdCapture",
                  castId, record.handle, desktop);
  marl::video::StartShareCapture(castId, window);
  // The window remembers which talk the capture belongs to. SlotCastStopVideoCapture compares
  // against this id, and it goes back to -1 when the cast releases the session.
  if (AppFrame* frame = AppFrame::Get()) frame->SetShareCaptureTalkId(castId);
  MARLUI_LOG_INFO(kTag, "{}, StartVideoIdCapture end castId{}", "StartVideoIdCapture", castId);
}

ProjectionInfo ContentShareWidget::MakeCastInfo(const ShareSourceInfo& source, int talkId) const {
  ProjectionInfo info;
  SetSource(info, source);
  info.talkId = talkId;
  // This is the index stored at the last start click or by SetCastInfo, not one derived from the
  // given source. A caller that passes a newly chosen source has to update m_nSelectIndex first,
  // as StartBtnClicked does.
  info.selectedIndex = m_nSelectIndex;
  info.audioShare = m_bAudioShare;
  info.sharing = true;
  return info;
}

// Cast events

void ContentShareWidget::SlotCastStateChanged(marl::cast::CastState eState) {
  if (!m_bInit) {
    MARLUI_LOG_INFO(kTag, "Ignore SlotCastStateChanged eState:{} m_bInit:{}", static_cast<int>(eState), m_bInit);
    return;
  }
  AppFrame* window = AppFrame::Get();
  switch (eState) {
    case marl::cast::CastStateStart: {
      if (!window || !window->GetConnectInfo().connected) return;
      const auto state = marl::cast::GetCastStateInfo();
      // The id is read from the module and not from m_nTalkId, which may already be -1 because
      // SlotStartVideoIdCapture has consumed it.
      const ProjectionInfo info = MakeCastInfo(m_stShareWindow, state.value.castId);
      if (!IsHardwareByodLink()) marl::byod::SetShareAudioEnable(m_bAudioShare);
      marl::cast::SetEnableCastVoice(m_bAudioShare);
      MARLUI_LOG_INFO(kTag, "StartShare ProjectionInfo handle:{} TalkId:{}  SelectIndex:{}", info.handle, info.talkId,
                      info.selectedIndex);
      // m_bSharing is not set in this branch. Within this class it becomes true only in
      // SetCastInfo and in UpdatePanelState.
      window->SetCastInfo(info);
      m_bWaitResStart = false;
      emit SignalStartShare();
      return;
    }
    case marl::cast::CastStateWaitResStart:
      MARLUI_LOG_INFO(kTag, "{}, m_bSharing {} nTalkId:{}", "SlotCastStateChanged", m_bSharing, m_nTalkId);
      // The cast has released the talk's video session, and the capture with it.
      if (window) window->SetShareCaptureTalkId(-1);
      if (!m_bSharing) return;
      // m_bSharing stays true while waiting. Together with m_bWaitResStart it sends the next click
      // on start into the teardown branch of StartBtnClicked, although an id is held here.
      m_nTalkId = window ? window->GetCastInfo().talkId : -1;
      m_bWaitResStart = true;
      if (!IsHardwareByodLink()) marl::byod::SetShareAudioEnable(false);
      return;
    case marl::cast::CastStateIdle:
      // Without a share there is nothing to announce. During a reconnect the idle state is ignored
      // too, so that the remembered share is not reported as stopped.
      if (!m_bSharing || m_bReconnectShare) return;
      m_bSharing = false;
      m_bWaitResStart = false;
      emit SignalStopShare();
      return;
    default:
      return;
  }
}

void ContentShareWidget::SlotStartVideoIdCapture(int32_t castId) {
  if (!m_bInit) {
    MARLUI_LOG_INFO(kTag, "Ignore SlotStartVideoIdCapture castId:{} m_bInit:{}", castId, m_bInit);
    return;
  }
  MARLUI_LOG_INFO(kTag, "{}, now m_nTalkId:{}.", "SlotStartVideoIdCapture", m_nTalkId);
  // Only the cast this panel is waiting for may start the capture. With 7 pending, an event for 5
  // is dropped. The event for 7 passes and sets the id to -1, so a repeated event for 7 is dropped
  // as well.
  if (m_nTalkId <= 0 || m_nTalkId != castId) return;
  StartVideoIdCapture(m_stShareWindow, castId);
  m_nTalkId = -1;
  if (auto* window = AppFrame::Get()) window->UpdateShareIncludeWindows();
}

void ContentShareWidget::SlotCastRestartVideoCapture(int32_t castId) {
  if (!m_bInit) {
    MARLUI_LOG_INFO(kTag, "Ignore SlotCastRestartVideoCapture castId:{} m_bInit:{}", castId, m_bInit);
    return;
  }
  const auto state = marl::cast::GetCastStateInfo();
  MARLUI_LOG_INFO(kTag, "SlotCastRestartVideoCapture castId:{} logic.castId:{} m_nTalkId:{}", castId,
                  state.value.castId, m_nTalkId);
  // The new id is adopted only if the module confirms it as the current cast. The window's record
  // is changed too, because later stops read their talk id from there. The capture below is
  // restarted whether or not the id was adopted.
  if (state.value.castId == castId && m_nTalkId != castId) {
    MARLUI_LOG_INFO(kTag, "Need update ui cache TalkId, now.");
    m_nTalkId = castId;
    if (auto* window = AppFrame::Get()) {
      ProjectionInfo info = window->GetCastInfo();
      info.talkId = castId;
      window->SetCastInfo(info);
    }
  }
  StartVideoIdCapture(m_stShareWindow, castId);
}

void ContentShareWidget::SlotCastStopVideoCapture(int32_t castId) {
  if (!m_bInit) {
    MARLUI_LOG_INFO(kTag, "Ignore SlotCastStopVideoCapture  castId:{} m_bInit:{}", castId, m_bInit);
    return;
  }
  MARLUI_LOG_INFO(kTag, "ContentShareWidget SlotCastStopVideoCapture castId:{}", castId);
  // The cast released the talk's video session before asking, and the
  // capture ended with it: a stop now would find no session.
  if (AppFrame* window = AppFrame::Get(); window && window->GetShareCaptureTalkId() == castId) {
    window->SetShareCaptureTalkId(-1);
  }
  // Done even when the id does not match the window's capture.
  DriverAudioMgr::Instance()->SetShareAudioRequest(false);
}

void ContentShareWidget::SlotCastReject(int32_t castId) {
  if (!m_bInit) {
    MARLUI_LOG_INFO(kTag, "Ignore SlotCastReject  castId:{} m_bInit:{}", castId, m_bInit);
    return;
  }
  MARLUI_LOG_INFO(kTag, "ContentShareWidget SlotCastReject castId:{}", castId);
  // The rejected cast no longer holds the button.
  if (castId == m_nTalkId) m_nTalkId = -1;
  _ShowTipInfo tip;
  tip.nTipKind = 1;
  tip.strText = Tr("talk.Sharing failed requested");
  ShowToastTip(tip);
}

void ContentShareWidget::SlotCastRequest() {
  if (!m_bInit) {
    MARLUI_LOG_INFO(kTag, "Ignore SlotCastRequest  m_bInit:{}", m_bInit);
    return;
  }
  MARLUI_LOG_INFO(kTag, "ContentShareWidget SlotCastRequest ");
  // The source may have vanished since it was chosen. A live one is cast again, while a missing
  // one ends a running share. Handle 0 counts as missing, except in pod hard-code mode, where the
  // check always succeeds.
  if (m_pSelectBox->IsHandleAlive(m_stShareWindow.handle)) {
    CastStartShare(m_stShareWindow);
  } else if (m_bSharing) {
    SetStopState();
  }
}

void ContentShareWidget::SlotDpxClicked(bool bChecked) {
  if (!m_bInit) {
    MARLUI_LOG_INFO(kTag, "Ignore SlotDpxClicked bChecked:{} m_bInit:{}", bChecked, m_bInit);
    return;
  }
  AppFrame* window = AppFrame::Get();
  const bool hardCode = window && window->IsDpxHardCodeType();
  if (hardCode) return;
  if (bChecked) {
    if (!m_bSharing) StartBtnClicked();
    return;
  }
  const int talkId = window ? window->GetCastInfo().talkId : -1;
  // Queued in order on the logic executor: the synchronous calls froze the
  // window until the module answered (as the menu's stop), the capture before
  // the cast's stop releases its session.
  if (window) window->StopShareCapture(talkId, true);
  // The empty callback means that nobody waits for the result; the panel's stop signal below goes
  // out without it.
  marl::cast::CastApi::StopCast(talkId, {});
  DriverAudioMgr::Instance()->SetShareAudioRequest(false);
  emit SignalStopShare();
}

// Panel state

void ContentShareWidget::Clear(bool bReconnect) {
  MARLUI_LOG_INFO(kTag, "ContentShareWidget Clear");
  m_bSharing = false;
  if (bReconnect) {
    m_bReconnectClear = false;
    m_pStartBtn->setEnabled(true);
    // Only the handle is reset; name, type and index remain. With handle 0, StartBtnClicked takes
    // the full start and does not compare sources.
    m_stShareWindow.handle = 0;
  }
  m_bReconnectShare = false;
  m_nTalkId = -1;
}

void ContentShareWidget::SetStopState() {
  m_pStartBtn->setEnabled(true);
  MARLUI_LOG_INFO(kTag, "ContentShareWidget Clear");
  // Unlike Clear(true), this keeps the shared source and the reconnect flag.
  m_bSharing = false;
  m_bReconnectShare = false;
  m_nTalkId = -1;
  emit SignalStopShare();
}

void ContentShareWidget::SetReconnectState(bool bReconnect) {
  MARLUI_LOG_INFO(kTag, "Reconnect now m_bReconnectClear:{},bReconnect{}", m_bReconnectClear, bReconnect);
  // Repeated reports of the same state are dropped, so the source is remembered once, at the start
  // of a reconnect.
  if (bReconnect == m_bReconnectClear) return;
  m_bReconnectClear = bReconnect;
  if (bReconnect) {
    m_pStartBtn->setEnabled(false);
    if (m_bSharing) {
      m_bReconnectShare = true;
      // The window's record is the authority on what is being shared. The id is then reset, so no
      // cast from before the reconnect counts as pending, and m_bReconnectShare keeps the idle
      // state from ending the share.
      if (auto* window = AppFrame::Get()) m_stShareWindow = SourceOf(window->GetCastInfo());
      m_nTalkId = -1;
    }
    return;
  }
  m_pStartBtn->setEnabled(true);
  MARLUI_LOG_INFO(kTag, "CastStartShare m_bReconnectShare:{},the handle alive{}", m_bReconnectShare,
                  m_pSelectBox->IsHandleAlive(m_stShareWindow.handle));
  // Nothing is restarted here. The kept source remains in m_stShareWindow, where SlotCastRequest
  // can pick it up if the cast asks for a share again.
  m_bReconnectShare = false;
}

void ContentShareWidget::SetCastInfo(const ProjectionInfo& info) {
  m_stShareWindow = SourceOf(info);
  m_nSelectIndex = info.selectedIndex;
  m_bSharing = info.sharing;
  // No code in this class sets this to false, so the audio switches fed from it are always turned
  // on.
  m_bAudioShare = true;
}

void ContentShareWidget::UpdatePanelState(bool bHidden) {
  AppFrame* window = AppFrame::Get();
  const bool hardCode = window && window->IsDpxHardCodeType();
  const auto state = marl::cast::GetCastStateInfo();
  MARLUI_LOG_INFO(kTag, "stCastStateInfo state:{} castId:{} DpxHardCode:{}", static_cast<int>(state.value.state),
                  state.value.castId, hardCode);
  // hardCode can only be true with a window, so the pointer is used without a further check.
  // Setting m_bSharing first makes the adoption happen once; the next call goes on to the list's
  // refresh.
  if (state.value.state == marl::cast::CastStateStart && hardCode && !m_bSharing) {
    m_bSharing = true;
    const ProjectionInfo info = MakeCastInfo(m_stShareWindow, state.value.castId);
    marl::cast::SetEnableCastVoice(m_bAudioShare);
    window->SetCastInfo(info);
    emit SignalStartShare();
    return;
  }
  m_pSelectBox->SetRefreshActive(!bHidden);
}

void ContentShareWidget::RefreshHardCodeState() { m_pSelectBox->UpdateHardCodeState(); }

long long ContentShareWidget::GetFirstShareSourceHandle() const { return m_pSelectBox->GetFirstShareSourceHandle(); }

bool ContentShareWidget::StartShareIfIdle() {
  if (m_bSharing) return false;
  StartBtnClicked();
  return true;
}

bool ContentShareWidget::SwitchShareIfSharing() {
  if (!m_bSharing) return false;
  StartBtnClicked();
  return true;
}

// The virtual display driver

void ContentShareWidget::ShowVirtualDialog() {
  auto* registry = ProjectionDialogMgr::Instance();
  // The registry keeps the prompt to one instance: it is asked before the dialog is created and
  // told after the dialog is shown.
  if (registry->IsDialogShown(DialogExtendedModeInstall)) return;
  auto* dialog = new ProjectionMessageDialog(this, false, DialogExtendedModeInstall);
  dialog->InitUI(1);
  dialog->SetTitleText(Tr("talk.Switch Extended Mode"));
  dialog->SetContentText(Tr("talk.The extended screen mode requires additional installation"));
  dialog->SetCancelButtonText(Tr("common.Cancel"));
  dialog->SetConfirmButtonText(Tr("main_pannel.Install"));
  connect(dialog, &ProjectionMessageDialog::Confirm, this, &ContentShareWidget::StartVirtualDisplayDriverInstall);
  SetWidgetTopLevel(dialog);
  dialog->show();
  registry->AddDialog(DialogExtendedModeInstall);
}

void ContentShareWidget::StartVirtualDisplayDriverInstall() {
  // Without root rights the installation is not attempted, and the user sees the same dialog as
  // after a failed one.
  if (!IsRunningAsRoot()) {
    ShowDriverFailedDialog();
    return;
  }
  // The flag records that the progress display is up, which lets SlotFaildDriverInstallState hide
  // it exactly once.
  if (!m_bInstallingDriver) {
    m_bInstallingDriver = true;
    if (auto* window = AppFrame::Get()) {
      window->ShowProgressWidget(true, Tr("talk.Driver installation in progress"));
    }
  }
  // The answer comes on a library thread; the panel may be gone by then.
  std::weak_ptr<ContentShareCallbackHelper> relay = m_pCallbackHelper;
  marl::virtual_display::VirtualDisplayApi::SetVirtualDisplayDriverInstall(
      [relay](int code, const std::string& message, bool success) {
        MARLUI_LOG_INFO(kTag, "SetVirtualDisplayDriverInstall ret{} {} success:{}", code, message, success);
        // A call that failed as a whole counts as a failed installation.
        if (success && code == marl::base::result::kSuccess) return;
        // The lock keeps the helper alive during the emit, and fails harmlessly once the panel has
        // released it. The queued connection made in the constructor carries the signal over to
        // the UI thread.
        if (auto helper = relay.lock()) emit helper->SignalFaildDriverInstallState();
      });
}

void ContentShareWidget::ShowDriverFailedDialog() {
  ProjectionMessageDialog::ShowNoticeOnce(this, DialogExtendedDriverFailed, "talk.Driver installation failed",
                                          "talk.The installation of the extended screen driver failed",
                                          "common.Got it", false);
}

void ContentShareWidget::OnDriverInstallCallFailed() {
  if (!m_bInit) {
    MARLUI_LOG_INFO(kTag, "Ignore SlotFaildDriverInstallState m_bInit:{}", m_bInit);
    return;
  }
  // Read before the next call clears it. If a failure event has already ended the installation,
  // this is false and the dialog is not requested a second time.
  const bool installing = m_bInstallingDriver;
  SlotFaildDriverInstallState();
  // A failure told only by the callback would otherwise end the progress without a word.
  if (installing) ShowDriverFailedDialog();
}

void ContentShareWidget::SlotFaildDriverInstallState() {
  if (!m_bInit) {
    MARLUI_LOG_INFO(kTag, "Ignore SlotFaildDriverInstallState m_bInit:{}", m_bInit);
    return;
  }
  // Despite its name this also runs after a successful installation: it just ends the progress
  // display, and does nothing when none is up.
  if (!m_bInstallingDriver) return;
  m_bInstallingDriver = false;
  if (auto* window = AppFrame::Get()) window->HideProgressWidget();
}

void ContentShareWidget::SlotDriverInstallState(marl::virtual_display::DriverInstallState state, bool success) {
  if (!m_bInit) {
    MARLUI_LOG_INFO(kTag, "Ignore SlotDriverInstallState  m_bInit:{}", m_bInit);
    return;
  }
  // A successful event with this state ends the progress. If the driver then reads as installed,
  // the start click is repeated for the user. Other successful events change nothing, and a
  // failure in any state falls through to the dialog.
  if (static_cast<int>(state) == 2 && success) {
    SlotFaildDriverInstallState();
    if (marl::virtual_display::GetVirtualDisplayDriverInstalled().value) StartBtnClicked();
  }
  if (success) return;
  SlotFaildDriverInstallState();
  ShowDriverFailedDialog();
}

void ContentShareWidget::SlotShowRebootDialog() {
  if (!m_bInit) {
    MARLUI_LOG_INFO(kTag, "Ignore SlotShowRebootDialog  m_bInit:{}", m_bInit);
    return;
  }
  ProjectionMessageDialog::ShowNoticeOnce(this, DialogDriverReboot, "talk.UpdateAndReboot",
                                          ProjectionMessageDialog::kDriverRebootText, "common.Got it", true);
}
