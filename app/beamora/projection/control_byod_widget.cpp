// The framework headers name members "signals": before any Qt header.
#include "marl/byod/byod_api.h"
#include "marl/byod/byod_sync_api.h"
#include "projection/byod_observer.h"
// clang-format off
#include "projection/control_byod_widget.h"
// clang-format on

#include <algorithm>

#include "main_window/app_frame.h"
#include "marl/base/result_code.h"
#include "marlui/log.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_style.h"
#include "marlui/zx_text_widgets.h"
#include "marlui/zx_translate_mgr.h"
#include "platform/linux/desktop_helpers.h"
#include "projection/answer_relay.h"
#include "projection/driver_audio_mgr.h"
#include "projection/permission_action.h"
#include "projection/projection_dialog_mgr.h"
#include "projection/projection_message_dialog.h"
#include "projection/volume_slider.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/env/user_env.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

constexpr const char* kTag = "ControlByodWidget";
// Counted from ShowByodLoading. An "on" state that arrives within this time is only noted, and
// SlotShowLoading refreshes the page when the time is up, so the progress of a quick start stays
// visible for half a second.
constexpr int kLoadingPauseMs = 500;
constexpr int kJudgeMs = 500;
// The BYOD link through the pod needs no virtual camera here.
constexpr int kHardwareByodLink = 3;
// The user installed the BYOD driver on this data home. Its pieces here are
// programs beside the application that end with it, so every run finds it
// not loaded; a run after the first installation loads it without asking.
constexpr char kDriverInstalledKey[] = "byod.driver.installed";

// The default is false, so a profile without the key counts as never installed and
// OfferOrLoadDriver asks the user first.
bool DriverInstalledBefore() {
  return UserEnv::Instance()->GetProfile(QString::fromLatin1(kDriverInstalledKey), false);
}

using marlui::Tr;

// The page changes its look through this property: the view methods show and hide widgets, and the
// "type" value tells the style which variant of an icon, button or slider to draw. The text is
// passed on exactly as given, including its upper and lower case.
void SetType(QWidget* widget, const char* type) {
  UICommon_SetObjectProperty(widget, "type", QString::fromUtf8(type), true);
}

zxLabel* NewLabel(QWidget* parent, const char* name, const QString& text = {}) {
  auto* label = new zxLabel(parent, text, -1, QStringLiteral("zxLabel"));
  label->setObjectName(QString::fromUtf8(name));
  return label;
}

// A centred line that keeps the width of its one line up to its maximum
// width and wraps beyond it (a plain word-wrapped label asks for a narrow
// column of several lines instead).
class WrappingLine : public zxLabel {
 public:
  using zxLabel::zxLabel;
  // Both kinds of margin lie on two sides, and the extra pixel leaves the single line a little
  // slack. With no margins and a text 300 pixels wide, line is 301: under a maximum width of 400
  // the hint is 301 wide, under a maximum of 200 it is 200 wide and heightForWidth(200) supplies
  // the height of the wrapped lines.
  QSize sizeHint() const override {
    const QMargins margins = contentsMargins();
    const int line = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right() + 2 * margin() + 1;
    const int width = std::min(line, maximumWidth());
    return {width, heightForWidth(width)};
  }
};

// A null name leaves the object name empty, which suits a pure layout container such as the row
// around the failure text.
zxWidget* NewWidget(QWidget* parent, const char* name) {
  auto* widget = new zxWidget(parent, QStringLiteral("zxWidget"));
  if (name) widget->setObjectName(QString::fromUtf8(name));
  return widget;
}

}  // namespace

// The widgets are built before the observer is connected, because the slots write to labels and
// buttons without null checks. The page is one fixed set of widgets: UpdateByodState reads the
// BYOD state and picks a view, clicks send requests, and the observer's events bring the results
// back to the same update methods.
ControlByodWidget::ControlByodWidget(QWidget* parent)
    : zxWidget(parent, QStringLiteral("zxWidget")), m_judgeUpdate(this), m_loadingTimer(this) {
  setObjectName(funMacIsSatisfyVersion() ? QStringLiteral("ControlByodWidgetMacLowVersion")
                                         : QStringLiteral("ControlByodWidgetMacHighVersion"));
  // Each start of the progress gets one call of SlotShowLoading. Starting a running timer again
  // restarts its pause.
  m_loadingTimer.setSingleShot(true);
  m_judgeUpdate.setFirstActionIfIdle(true);
  m_judgeUpdate.setJudgerTime(kJudgeMs);
  connect(&m_loadingTimer, &QTimer::timeout, this, &ControlByodWidget::SlotShowLoading);
  connect(&m_judgeUpdate, &CJugderUpdate::SignalJudgeAction, this, &ControlByodWidget::SendButtonState);
  // Get may return null, so the page can also be built without a main window; it then gets no
  // notice that the application is about to quit.
  if (auto* window = AppFrame::Get()) {
    window->ConnectTryQuitApp(this, [this] { SlotTryQuitApp(); });
  }
  connect(zxTranslateMgr::GetInstance(), &zxTranslateMgr::SignalLangChange, this, &ControlByodWidget::SlotLangChange);
  InitUI();
  if (!m_init) {
    ByodObserver* observer = ByodObserver::GetInstance().get();
    // The handles are kept so that SlotTryQuitApp can cut exactly these connections while the
    // widget lives on. Being queued, each slot runs later from this widget's event loop with
    // copied arguments, even if the observer emits from another thread, so the slots may touch the
    // interface directly.
    m_observerConnections = {
        connect(observer, &ByodObserver::SignalByodStateEx, this, &ControlByodWidget::SlotByodStateEx,
                Qt::QueuedConnection),
        connect(observer, &ByodObserver::SignalByodCapability, this, &ControlByodWidget::SlotByodCapability,
                Qt::QueuedConnection),
        connect(observer, &ByodObserver::SignalByodStatusInfoChanged, this,
                &ControlByodWidget::SlotByodStatusInfoChanged, Qt::QueuedConnection),
        connect(observer, &ByodObserver::SignalOnDriverInstallState, this,
                &ControlByodWidget::SlotOnDriverInstallState, Qt::QueuedConnection),
        connect(observer, &ByodObserver::SignalByodAvailableState, this, &ControlByodWidget::SlotByodAvailableState,
                Qt::QueuedConnection),
    };
    // Set once the widgets and connections exist. The observer slots test this flag and ignore
    // whatever reaches them before that.
    m_init = true;
  }
  // Destroying the callback detaches it from a request still running.
  m_pCameraPermission = new CameraPermissionCallBack;
  // The callback has no parent object, so this widget owns it and the destructor has to delete it.
  connect(m_pCameraPermission, &CameraPermissionCallBack::SignalCameraPermission, this,
          &ControlByodWidget::SlotCameraPermissionFinish);
}

// After SlotTryQuitApp the list is already empty and the loop does nothing. Otherwise the observer
// is cut off here, before the members its slots use are destroyed.
ControlByodWidget::~ControlByodWidget() {
  for (const auto& connection : m_observerConnections) disconnect(connection);
  delete m_pCameraPermission;
}

// Builds the widgets of all views at once, in one column; the UpdateByod...Show methods later
// switch between views by showing and hiding them. Just the normal text and the button area start
// hidden, so the page needs a first UpdateByodState, for instance through UpdateByodInfo, to show
// a consistent view. Qt parents own everything created here, and the members are plain pointers
// into that tree.
void ControlByodWidget::InitUI() {
  auto* layout = new zxVBoxLayout(this);
  layout->setAlignment(Qt::AlignCenter);

  m_pIconLabel = NewLabel(this, "ByodIconLabel");
  layout->addWidget(m_pIconLabel, -1, Qt::AlignCenter);

  // The failure icon and the text share a row between two stretches, so they stay together in the
  // centre. The text is also used without the icon, as the heading of the closed view.
  auto* failRow = NewWidget(this, nullptr);
  auto* failLayout = new zxHBoxLayout(failRow);
  failLayout->addStretch(-1);
  m_pFailLabel = NewLabel(failRow, "ByodFailLabel");
  failLayout->addWidget(m_pFailLabel, -1, Qt::AlignCenter);
  m_pTextLabel = new WrappingLine(failRow, Tr("talk.BYOD function startup failed"), -1, QStringLiteral("zxLabel"));
  m_pTextLabel->setObjectName(QStringLiteral("ByodTextLabel"));
  // WrappingLine relies on word wrap being on: its size hint assumes that a text wider than the
  // maximum continues on further lines.
  m_pTextLabel->setWordWrap(true);
  failLayout->addWidget(m_pTextLabel, -1, Qt::AlignCenter);
  failLayout->addStretch(-1);
  layout->addWidget(failRow);

  m_pTextNormalLabel = NewLabel(this, "ByodTextNormalLabel", Tr("talk.Now, you can use the devices"));
  m_pTextNormalLabel->setWordWrap(true);
  m_pTextNormalLabel->hide();
  layout->addWidget(m_pTextNormalLabel, -1, Qt::AlignCenter);

  m_pWarningWidget = NewWidget(this, "WarningWidget");
  auto* warningLayout = new zxVBoxLayout(m_pWarningWidget);
  auto* warnText = NewLabel(m_pWarningWidget, "WarnTextlbl", Tr("talk.Please follow the prompts below"));
  warnText->setWordWrap(true);
  warningLayout->addWidget(warnText);
  auto* stepOne = NewLabel(m_pWarningWidget, "WarnMainTextlbl");
  stepOne->setWordWrap(true);
  // The number is passed as an argument for the %1 in the translated text, so a translation can
  // place it where its language needs it.
  stepOne->setText(Tr("talk.%1. BYOD function text two"), QStringLiteral("1"));
  warningLayout->addWidget(stepOne);
  auto* stepTwo = NewLabel(m_pWarningWidget, "WarnMainTextlbl");
  stepTwo->setWordWrap(true);
  stepTwo->setText(Tr("talk.%1. BYOD function text Three"), QStringLiteral("2"));
  warningLayout->addWidget(stepTwo);
  warningLayout->addStretch();
  layout->addWidget(m_pWarningWidget, -1, Qt::AlignCenter);

  m_pOpenLabel = NewLabel(this, "ByodOpenLabel", Tr("talk.Introduction to BYOD Functions"));
  m_pOpenLabel->setWordWrap(true);
  layout->addWidget(m_pOpenLabel, -1, Qt::AlignCenter);

  m_pByodBtn = new zxPushButton(this, Tr("talk.Enter BYOD"), -1, QStringLiteral("zxPushButton"));
  m_pByodBtn->setObjectName(QStringLiteral("ByodBtn"));
  connect(m_pByodBtn, &QPushButton::clicked, this, &ControlByodWidget::SlotByodClicked);
  layout->addWidget(m_pByodBtn, -1, Qt::AlignCenter);
  layout->addStretch();

  m_pButtonWidget = NewWidget(this, "ByodButtonWidget");
  m_pButtonWidget->hide();
  auto* buttonLayout = new zxVBoxLayout(m_pButtonWidget);

  auto* enumDevices = NewWidget(m_pButtonWidget, "EnumDeviceWidget");
  auto* enumLayout = new zxHBoxLayout(enumDevices);
  enumLayout->addStretch();
  m_pCameraIcon = NewLabel(enumDevices, "CameraIconLbl");
  enumLayout->addWidget(m_pCameraIcon);
  // Device names come from the profile: shown as plain text.
  m_pCameraText = NewLabel(enumDevices, "CameraTextLbl");
  m_pCameraText->setTextFormat(Qt::PlainText);
  m_pCameraText->setText(
      PublicEnv::Instance()->GetProfile(QStringLiteral("byod.camera.device.name"), QStringLiteral("Corvane Room Camera")));
  enumLayout->addWidget(m_pCameraText);
  m_pMicrophoneIcon = NewLabel(enumDevices, "MicrophoneIconLbl");
  enumLayout->addWidget(m_pMicrophoneIcon);
  m_pAudioIcon = NewLabel(enumDevices, "AudioIconLbl");
  enumLayout->addWidget(m_pAudioIcon);
  auto* audioName = NewLabel(enumDevices, "AudioTextLbl");
  audioName->setTextFormat(Qt::PlainText);
  audioName->setText(
      PublicEnv::Instance()->GetProfile(QStringLiteral("byod.audio.device.name"), QStringLiteral("Corvane Room Audio")));
  enumLayout->addWidget(audioName);
  enumLayout->addStretch();
  buttonLayout->addWidget(enumDevices, -1, Qt::AlignCenter);

  // Holds the microphone, camera and volume controls. UpdateByodOpenShow hides this block, while
  // UpdateButtonState goes on updating the controls inside it whether they are visible or not.
  auto* control = new CBackGroundWidget(m_pButtonWidget, -1, QStringLiteral("CBackGroundWidget"));
  control->setObjectName(QStringLiteral("ControlDeviceWidget"));
  m_pControlDeviceWidget = control;
  auto* controlLayout = new zxHBoxLayout(control);
  auto* shadow = NewWidget(control, "ByodButtonRoundShadow");
  controlLayout->addWidget(shadow, -1, Qt::AlignCenter);
  auto* columns = new zxHBoxLayout(shadow);

  auto* microphone = CreateControlColumn(shadow, "ControlMicrophoneWidget", "ContentMicrophoneBtn", "Microphone",
                                         "BtnIconlMicrophone", "ControlTextLbl", "talk.Mute");
  // The column's parts are found by object name, so these strings must equal the ones passed to
  // CreateControlColumn just above. A mismatch would leave a null pointer that UpdateButtonState
  // then uses. "ControlTextLbl" occurs in several columns, which works because each search starts
  // at its own column.
  m_pMicrophoneBtn = microphone->findChild<zxPushButton*>(QStringLiteral("ContentMicrophoneBtn"));
  m_pMicrophoneBtnIcon = microphone->findChild<zxLabel*>(QStringLiteral("BtnIconlMicrophone"));
  m_pMicrophoneText = microphone->findChild<zxLabel*>(QStringLiteral("ControlTextLbl"));
  columns->addWidget(microphone);

  auto* camera = CreateControlColumn(shadow, "ControlCameraWidget", "ContentCameraBtn", "Camera", "BtnIconlCamera",
                                     "ControlTextLbl", "talk.Close Video");
  m_pCameraBtn = camera->findChild<zxPushButton*>(QStringLiteral("ContentCameraBtn"));
  m_pCameraBtnIcon = camera->findChild<zxLabel*>(QStringLiteral("BtnIconlCamera"));
  m_pCameraBtnText = camera->findChild<zxLabel*>(QStringLiteral("ControlTextLbl"));
  columns->addWidget(camera);

  auto* audio = NewWidget(shadow, "AudioWidget");
  auto* audioLayout = new zxVBoxLayout(audio);
  auto* sliderRow = NewWidget(audio, "SliderAudioWidget");
  auto* sliderLayout = new zxHBoxLayout(sliderRow);
  m_pAudioBtn = new zxPushButton(sliderRow, QString(), -1, QStringLiteral("zxPushButton"));
  m_pAudioBtn->setObjectName(QStringLiteral("AudioControlBtn"));
  connect(m_pAudioBtn, &QPushButton::clicked, this, &ControlByodWidget::SlotAudioMute);
  sliderLayout->addWidget(m_pAudioBtn);
  m_pSlider = new VolumeSlider(sliderRow);
  m_pSlider->setObjectName(QStringLiteral("AudioSlider"));
  m_pSlider->setOrientation(Qt::Horizontal);
  // Volumes on this page are 0 to 100. QSlider clamps a value outside the range, so a spkVol of
  // 120 would come back from the slider as 100 and count as a change made by the user.
  m_pSlider->setRange(0, 100);
  m_pSlider->setCursor(Qt::PointingHandCursor);
  connect(m_pSlider, &QSlider::valueChanged, this, &ControlByodWidget::OnVolumeSliderValueChanged);
  sliderLayout->addWidget(m_pSlider);
  audioLayout->addWidget(sliderRow);
  m_pAudioText = NewLabel(audio, "ControlTextLbl", Tr("talk.Volumen"));
  audioLayout->addWidget(m_pAudioText, -1, Qt::AlignCenter);
  audioLayout->addStretch();
  columns->addWidget(audio, -1, Qt::AlignCenter);

  // No pointer to this column is kept, because its state never changes: the "Exit" action alone
  // connects it to SlotButtonClicked.
  columns->addWidget(CreateControlColumn(shadow, "ControlExitWidget", "ContentExitBtn", "Exit", "BtnIconlExit",
                                         "ExitTextLbl", "talk.Exit BYOD"));
  columns->addStretch();
  buttonLayout->addWidget(control, -1, Qt::AlignCenter);

  // A second exit button outside the control block. It is the one that remains usable in the open
  // view, where UpdateByodOpenShow hides the block with the first.
  m_pExitDpxHardWidget = CreateControlColumn(m_pButtonWidget, "ExitDpxHardWidget", "ContentExitBtn", "Exit",
                                             "BtnIconlExit", "ExitTextLbl", "talk.Exit BYOD");
  buttonLayout->addWidget(m_pExitDpxHardWidget, -1, Qt::AlignCenter);
  buttonLayout->addStretch();
  layout->addWidget(m_pButtonWidget, -1, Qt::AlignCenter);
  layout->addStretch();
}

// Builds a button with an icon inside it and a caption below. The action text is what
// signalClickAction hands to SlotButtonClicked, so it must be one of the strings compared there;
// an unknown action is logged and has no effect.
zxWidget* ControlByodWidget::CreateControlColumn(QWidget* parent, const char* name, const char* button,
                                                 const char* action, const char* icon, const char* textName,
                                                 const char* text) {
  auto* column = NewWidget(parent, name);
  auto* layout = new zxVBoxLayout(column);
  auto* btn = new zxPushButton(column, QString(), -1, QStringLiteral("zxPushButton"));
  btn->setObjectName(QString::fromUtf8(button));
  btn->setClickAction(QString::fromUtf8(action));
  connect(btn, &zxPushButton::signalClickAction, this, &ControlByodWidget::SlotButtonClicked);
  auto* btnLayout = new zxVBoxLayout(btn);
  btnLayout->addWidget(NewLabel(btn, icon), -1, Qt::AlignCenter);
  layout->addWidget(btn, -1, Qt::AlignCenter);
  layout->addWidget(NewLabel(column, textName, Tr(text)), -1, Qt::AlignCenter);
  layout->addStretch();
  return column;
}

// Refreshes the state first, so the decision does not rest on old flags. True means that the click
// was carried out, not that BYOD is on: the click may also have led to the driver question, and
// the result of a start arrives later in SlotByodStateEx.
bool ControlByodWidget::StartByod() {
  UpdateByodInfo();
  if (!m_bAbleByod || m_bByodOpen) return false;
  SlotByodClicked();
  return true;
}

// Decides by the last known state without reading it again. True means that the stop was
// requested; the view changes when the "off" state arrives.
bool ControlByodWidget::StopByod() {
  if (!m_bByodOpen) return false;
  SlotButtonClicked(QStringLiteral("Exit"));
  return true;
}

// UpdateByodState must come first, since it sets the m_bByodOpen that is handed to DriverAudioMgr.
// Clearing m_bStartByod ends the wait for an earlier start, so a later busy or failure answer to
// it raises no tip. StartByod therefore calls this before SlotByodClicked, which sets the flag
// again.
void ControlByodWidget::UpdateByodInfo() {
  UpdateByodState();
  DriverAudioMgr::Instance()->SetByodRequest(m_bByodOpen);
  UpdateByodCapability(marl::byod::GetByodCapability().value);
  m_bStartByod = false;
  UpdateWarningLanguage();
}

// Only zh_CN gets the "zh" variant of the warning's style; every other language uses "en".
void ControlByodWidget::UpdateWarningLanguage() {
  SetType(m_pWarningWidget, zxTranslateMgr::GetInstance()->GetCurLangCfg() == QStringLiteral("zh_CN") ? "zh" : "en");
}

// The link type is checked first: over the hardware link no driver is needed, whether or not one
// is installed.
bool ControlByodWidget::NeedDriver() {
  if (marl::byod::GetByodType().value == kHardwareByodLink) return false;
  return !marl::byod::GetDriverInstalled().value;
}

// The single place that reads the current state and chooses the view. Not available gives one of
// the unable views; available but off, or on without its driver, gives the closed view; on with
// the driver gives the open view. If BYOD is on and the driver is missing, the page shows the
// closed view and UpdateByodCloseShow also starts the driver step.
void ControlByodWidget::UpdateByodState() {
  const auto available = marl::byod::GetByodAvailableState();
  // Without the BYOD module this computer cannot use BYOD at all: not a
  // confirmation that never ends.
  const int availability =
      available.code == marl::base::result::kModuleNotInit ? marl::byod::AvailableDriverUnsupport : available.value;
  m_bAbleByod = availability == marl::byod::Available;
  m_bByodOpen = marl::byod::GetByodState().value == marl::byod::ByodStateOn;
  MARLUI_LOG_INFO(kTag, "ByodState AbleByod :{} ByodOpen:{}, ByodWidgetNowType:{}", m_bAbleByod, m_bByodOpen,
                  m_eByodWidgetType);
  const bool needDriver = NeedDriver();
  if (!m_bAbleByod) {
    UpdateByodUnableShow(availability);
  } else if (!m_bByodOpen || needDriver) {
    UpdateByodCloseShow(needDriver);
  } else {
    UpdateByodOpenShow();
  }
}

// Maps the availability to a view and its text. Two values can share a view:
// AvailableHostUnsupport followed by AvailableCapabilityTimeout stays at kDeviceUnsupported, so
// the second call changes nothing.
void ControlByodWidget::UpdateByodUnableShow(int availability) {
  int view = m_eByodWidgetType;
  const char* text = nullptr;
  switch (availability) {
    case marl::byod::AvailableUnknown:
      view = kConfirming;
      text = "talk.BYOD function connection confirmation in progress, please wait";
      break;
    case marl::byod::AvailableDriverUnsupport:
      view = kNoDriverSupport;
      text = "talk.The current computer does not support BYDO driver and cannot use BYOD function.";
      break;
    case marl::byod::AvailableHostUnsupport:
    case marl::byod::AvailableCapabilityTimeout:
      view = kDeviceUnsupported;
      text = "talk.Connected devices do not support BYOD function";
      break;
    case marl::byod::AvailableDisconnect:
      view = kStartFailed;
      text = "talk.BYOD function startup failed";
      break;
    case marl::byod::AvailableHostUnable:
      view = kDeviceDisabled;
      text = "talk.The BYOD function is not enabled on the connected device";
      break;
    default:
      break;
  }
  // An unlisted availability leaves view unchanged and returns here, keeping the page as it is.
  // AvailableUnknown passes even when its view is already set, so the confirmation text is written
  // again each time.
  if (view == m_eByodWidgetType && availability != marl::byod::AvailableUnknown) return;
  m_eByodWidgetType = view;
  auto* window = AppFrame::Get();
  // Only a disconnect in Dpx mode shows the failure row with the two numbered steps. Every other
  // case, including a disconnect in another mode, shows one plain text instead.
  if (window && availability == marl::byod::AvailableDisconnect && window->IsDpxMode()) {
    SetType(m_pIconLabel, "disableCorvanePod");
    m_pTextLabel->setText(Tr("talk.BYOD function startup failed"));
    m_pTextLabel->show();
    m_pWarningWidget->show();
    m_pFailLabel->show();
    m_pTextNormalLabel->hide();
  } else {
    SetType(m_pIconLabel, "disableBeamora");
    m_pTextNormalLabel->setText(text ? Tr(text) : QString());
    m_pTextNormalLabel->show();
    m_pWarningWidget->hide();
    m_pTextLabel->hide();
    m_pFailLabel->hide();
  }
  m_pOpenLabel->hide();
  m_pByodBtn->hide();
  m_pButtonWidget->hide();
}

void ControlByodWidget::UpdateByodCloseShow(bool needDriver) {
  MARLUI_LOG_INFO(kTag, "UpdateByodCloseShow needDriver:{} ByodOpen:{} ByodWidgetNowType:{}", needDriver,
                  m_bByodOpen, m_eByodWidgetType);
  // Rebuilding the view is skipped if it is already closed, but the driver check below must still
  // run on every call, since BYOD may have been switched on in the meantime.
  if (m_eByodWidgetType != kClosed) {
    m_eByodWidgetType = kClosed;
    SetType(m_pIconLabel, "normal");
    m_pTextLabel->setText(Tr("talk.BYOD video conference assistance function"));
    m_pTextLabel->show();
    m_pTextNormalLabel->hide();
    m_pWarningWidget->hide();
    m_pFailLabel->hide();
    m_pOpenLabel->show();
    m_pByodBtn->show();
    m_pButtonWidget->hide();
  }
  // With BYOD off nothing is offered, as the user has not asked for it; SlotByodClicked checks the
  // driver when they do. Repeated calls are harmless: SlotShowVirtualDialog shows one dialog at a
  // time, and OfferOrLoadDriver does not load again while a load is running.
  if (needDriver && m_bByodOpen) OfferOrLoadDriver();
}

// Asks before the first installation and loads without a question afterwards. Which of the two
// happens depends on the stored key, so SlotOnDriverInstallState must update the key before this
// can run again.
void ControlByodWidget::OfferOrLoadDriver() {
  if (!DriverInstalledBefore()) {
    SlotShowVirtualDialog();
    return;
  }
  // State events can lead here several times while the driver is loading; without this check each
  // of them would start another installer run.
  if (m_bInstallDriver) return;
  MARLUI_LOG_INFO(kTag, "the BYOD driver was installed before: loading it");
  RunDriverInstaller("talk.Loading the driver");
}

void ControlByodWidget::UpdateByodOpenShow() {
  // Later "on" events find the view already set and leave the widgets alone. Switching to any
  // other view changes m_eByodWidgetType, so the next opening is drawn in full.
  if (m_eByodWidgetType == kOpen) return;
  m_eByodWidgetType = kOpen;
  SetType(m_pIconLabel, "open");
  m_pTextNormalLabel->setText(Tr("talk.Now, you can use the devices"));
  m_pTextLabel->hide();
  m_pTextNormalLabel->show();
  m_pWarningWidget->hide();
  m_pFailLabel->hide();
  m_pOpenLabel->hide();
  m_pByodBtn->hide();
  m_pButtonWidget->show();
  m_pExitDpxHardWidget->show();
  m_pControlDeviceWidget->hide();
}

// The capability carries a status of its own, which replaces m_stStatus here. Both must be stored
// before UpdateButtonState, which draws from these two members and takes no arguments.
void ControlByodWidget::UpdateByodCapability(const marl::byod::ByodCapability& capability) {
  m_stCapability = capability;
  m_stStatus = capability.status;
  MARLUI_LOG_INFO(kTag, "ststatus cameraMute {} micMute {} spkMute {} spkVol {}", m_stStatus.cameraMute,
                  m_stStatus.micMute, m_stStatus.spkMute, m_stStatus.spkVol);
  MARLUI_LOG_INFO(kTag, "stCapability enable {} cameraAvailable {} micAvailable {} spkAvailable {}",
                  m_stCapability.enable, m_stCapability.cameraAvailable, m_stCapability.micAvailable,
                  m_stCapability.spkAvailable);
  UpdateButtonState();
}

// Draws the controls from the stored capability and status and sends nothing to the device. The
// icon shows the present state while the caption names what a click will do: with micMute true the
// icon is "Close" and the caption is "talk.unMute". A device that is not available is disabled,
// and its icon in the device list is hidden.
void ControlByodWidget::UpdateButtonState() {
  if (m_stCapability.micAvailable) {
    SetType(m_pMicrophoneBtnIcon, m_stStatus.micMute ? "Close" : "Open");
    m_pMicrophoneText->setText(Tr(m_stStatus.micMute ? "talk.unMute" : "talk.Mute"));
    m_pMicrophoneBtn->setEnabled(true);
    m_pMicrophoneIcon->show();
  } else {
    SetType(m_pMicrophoneBtnIcon, "Disable");
    m_pMicrophoneText->setText(Tr("talk.Microphone abnormality"));
    m_pMicrophoneIcon->hide();
    m_pMicrophoneBtn->setEnabled(false);
  }
  if (m_stCapability.cameraAvailable) {
    SetType(m_pCameraBtnIcon, m_stStatus.cameraMute ? "Close" : "Open");
    m_pCameraBtnText->setText(Tr(m_stStatus.cameraMute ? "talk.Open Video" : "talk.Close Video"));
    m_pCameraBtn->setEnabled(true);
    m_pCameraIcon->show();
    m_pCameraText->show();
  } else {
    SetType(m_pCameraBtnIcon, "Disable");
    m_pCameraBtnText->setText(Tr("talk.Camera abnormali"));
    m_pCameraBtn->setEnabled(false);
    m_pCameraIcon->hide();
    m_pCameraText->hide();
  }
  if (m_stCapability.spkAvailable) {
    SetType(m_pAudioBtn, m_stStatus.spkMute ? "Close" : "open");
    m_pAudioText->setText(Tr("talk.Volumen"));
    m_pSlider->setEnabled(true);
    m_pAudioBtn->setEnabled(true);
    SetType(m_pSlider, "nor");
    // The value is stored first, so the slider's change sends nothing.
    m_pSlider->setValue(m_stStatus.spkVol);
    m_pAudioIcon->show();
  } else {
    SetType(m_pAudioBtn, "Disable");
    SetType(m_pSlider, "Disable");
    m_pAudioText->setText(Tr("talk.Audio abnormality"));
    m_pSlider->setEnabled(false);
    m_pAudioBtn->setEnabled(false);
    m_pAudioIcon->hide();
  }
}

// Gives an empty string when there is no main window; the requests are then made with an empty
// address.
std::string ControlByodWidget::HostIp() const {
  auto* window = AppFrame::Get();
  return window ? window->GetConnectInfo().address.toStdString() : std::string();
}

void ControlByodWidget::ShowProgress(const QString& text) {
  if (auto* window = AppFrame::Get()) window->ShowProgressWidget(true, text);
}

void ControlByodWidget::HideProgress() {
  if (auto* window = AppFrame::Get()) window->HideProgressWidget();
}

// The driver comes first: if it is missing, no start is sent, and SlotOnDriverInstallState calls
// this method again after an installation.
void ControlByodWidget::SlotByodClicked() {
  if (NeedDriver()) {
    OfferOrLoadDriver();
    return;
  }
  // The progress and m_bStartByod are set only after this call, so the answer must arrive later
  // and not from inside StartByod. An answer handled at once would find m_bStartByod false in
  // OnStartByodAnswer and be ignored.
  marl::byod::StartByod(HostIp(), RelayAnswerToUi(this, [this](int code, const std::string& message) {
                          MARLUI_LOG_INFO(kTag, "StartByod ret{} {}", code, message);
                          OnStartByodAnswer(code);
                        }));
  ShowByodLoading();
  m_bStartByod = true;
}

void ControlByodWidget::OnStartByodAnswer(int code) {
  // A start whose own call failed brings no state answer: without this the
  // progress stayed up for good and the page waited on a start that never came.
  if (code == marl::base::result::kSuccess || !m_bStartByod) return;
  // All traces of the start are removed together: a timer left running would still call
  // SlotShowLoading for a start that has ended.
  m_bStartByod = false;
  m_bShowLoading = false;
  m_loadingTimer.stop();
  HideProgress();
  ShowTipInfo tip;
  tip.strText = Tr("talk.BYOD function startup failed");
  tip.eTopTipType = TOP_TIP_WARNING;
  ShowToastTip(tip);
}

void ControlByodWidget::ShowByodLoading() {
  ShowProgress(Tr("talk.BYOD is currently on"));
  m_loadingTimer.start(kLoadingPauseMs);
  m_bShowLoading = true;
}

// Ends the minimum display time. If "on" came after 200 ms, m_bByodOpen is already true and the
// page is refreshed now, at 500 ms. If BYOD is not on yet, only the flag falls and the progress
// stays; an "on" at 800 ms then finds m_bShowLoading false and SlotByodStateEx refreshes at once.
void ControlByodWidget::SlotShowLoading() {
  m_bShowLoading = false;
  if (!m_bByodOpen) return;
  HideProgress();
  UpdateByodState();
  DriverAudioMgr::Instance()->SetByodRequest(m_bByodOpen);
  UpdateByodCapability(marl::byod::GetByodCapability().value);
}

// Handles the outcome of a start or stop, including changes this page did not request. Each
// handled state clears m_bStartByod, so the answer of the start call cannot report a failure
// afterwards.
void ControlByodWidget::SlotByodStateEx(marl::byod::ByodState status, marl::byod::ByodErrorState cause) {
  if (!m_init) {
    MARLUI_LOG_INFO(kTag, "Ignore SlotByodStateEx, status:{},cause:{} ,m_init:{}", static_cast<int>(status),
                    static_cast<int>(cause), m_init);
    return;
  }
  switch (status) {
    case marl::byod::ByodStateOn:
      m_bStartByod = false;
      // During the pause its end refreshes: it must know BYOD is on, or the
      // progress and the closed view would stay.
      if (m_bShowLoading) m_bByodOpen = true;
      // UpdateByodState reads m_bByodOpen afresh, so DriverAudioMgr must be told after it.
      if (!m_bShowLoading) {
        HideProgress();
        UpdateByodState();
        UpdateByodCapability(marl::byod::GetByodCapability().value);
        DriverAudioMgr::Instance()->SetByodRequest(m_bByodOpen);
      }
      // Sent at once even during the pause, so listeners may hear of the start before this page
      // shows the open view.
      emit SignalByodStart();
      break;
    case marl::byod::ByodStateOff:
      // Tested before UpdateByodState, which overwrites m_bByodOpen with the new state. A timer
      // still running does no harm, as SlotShowLoading returns when BYOD is off.
      if (m_bByodOpen && m_bShowLoading) HideProgress();
      m_bStartByod = false;
      UpdateByodState();
      DriverAudioMgr::Instance()->SetByodRequest(m_bByodOpen);
      emit SignalByodStop();
      break;
    case marl::byod::ByodStateBusy: {
      // Busy matters only as the reply to a start from this page. The flag is cleared next, so a
      // repeated busy event gives no second tip.
      if (!m_bStartByod) break;
      m_bStartByod = false;
      const char* text = nullptr;
      switch (cause) {
        case marl::byod::ByodErrorCalling:
        case marl::byod::ByodErrorWinopsCalling:
          text = "talk.Unable to enter BYOD mode during current call";
          break;
        case marl::byod::ByodErrorBooting:
          text = "talk.During device startup, unable to enter BYOD mode";
          break;
        case marl::byod::ByodErrorZoomUnlogin:
          text = "talk.Currently not logged in to Zoom, unable to enter BYOD mode";
          break;
        case marl::byod::ByodErrorHdmiIn:
        case marl::byod::ByodErrorWindows:
          text = "talk.The current system mode does not support BYOD";
          break;
        default:
          break;
      }
      ShowTipInfo tip;
      tip.strText = text ? Tr(text) : QString();
      tip.eTopTipType = TOP_TIP_WARNING;
      ShowToastTip(tip);
      HideProgress();
      break;
    }
    default:
      break;
  }
}

// Shows either a notice with one button, when the last camera installation calls for something
// other than a new try, or a question with an Install button. A dialog that is already up is left
// alone, so repeated state events do not stack them.
void ControlByodWidget::SlotShowVirtualDialog() {
  auto* registry = ProjectionDialogMgr::Instance();
  const bool shown = registry->IsDialogShown(DialogByodDriverInstall);
  MARLUI_LOG_INFO(kTag, " SlotShowVirtualDialog: IsDialogShow {}", shown);
  if (shown) return;
  QString title;
  QString content;
  bool notice = false;
  if (marl::byod::GetCameraInstallResult().code == marl::base::result::kSuccess) {
    const int result = marl::byod::GetCameraInstallResult().value;
    MARLUI_LOG_INFO(kTag, " marl::byod::GetCameraInstallResult return: {}", result);
    // An upgrade or a missing result becomes a notice without Install. A failed result only
    // changes the wording of the question, so the user can still try again.
    switch (result) {
      case marl::byod::ExtensionNeedUpgrade:
        notice = true;
        title = Tr("talk.UpdateAndReboot");
        content = Tr("talk.BYOD cameraextension install upgrade restart");
        break;
      case marl::byod::ExtensionNoResult:
        notice = true;
        title = Tr("talk.Switch BYOD mode");
        // The newer system is tested first, because a system that passes both tests would
        // otherwise get the text meant for the older one.
        content = Tr(IsMacOS15OrLater()   ? "talk.BYOD cameraextension install timeout two"
                     : IsMacOS13OrLater() ? "talk.BYOD cameraextension install timeout"
                                          : "talk.BYOD cameraextension install timeout three");
        break;
      case marl::byod::ExtensionFailed:
        content = Tr("talk.BYOD cameraextension install position error");
        break;
      default:
        break;
    }
  }
  // Covers both a failed query and a result without a text of its own, so the dialog always has
  // something to say.
  if (content.isEmpty()) content = Tr("talk.BYOD mode requires additional driver installation.");
  auto* dialog = new ProjectionMessageDialog(this, false, DialogByodDriverInstall);
  if (notice) {
    dialog->InitUI(0);
    dialog->SetTitleText(title);
    dialog->SetContentText(content);
    dialog->SetConfirmButtonText(Tr("common.Got it"));
  } else {
    dialog->InitUI(1);
    dialog->SetTitleText(Tr("talk.Switch BYOD mode"));
    dialog->SetContentText(content);
    dialog->SetCancelButtonText(Tr("common.Cancel"));
    dialog->SetConfirmButtonText(Tr("main_pannel.Install"));
    // Only the question is connected: confirming a notice must not start an installation.
    connect(dialog, &ProjectionMessageDialog::Confirm, this, &ControlByodWidget::StartVirtualDisplayDriverInstall);
  }
  SetWidgetTopLevel(dialog);
  dialog->show();
  // Makes the check at the top of this method find the dialog on the next call.
  registry->AddDialog(DialogByodDriverInstall);
}

void ControlByodWidget::StartVirtualDisplayDriverInstall() { RunDriverInstaller("talk.Driver installation in progress"); }

// Shared by the first installation and the silent reload, which differ only in the progress text.
// The flag is set first because the permission slot, the call's answer and the install events use
// it to tell whether an installation is running. Without camera permission the request goes out
// first, and SlotCameraPermissionFinish starts the installer.
void ControlByodWidget::RunDriverInstaller(const char* progressKey) {
  m_bInstallDriver = true;
  ShowProgress(Tr(progressKey));
  if (marl::byod::HasCameraPermissions().value) {
    marl::byod::ByodApi::StartInstallDriver(RelayAnswerToUi(this, [this](int code, const std::string& message) {
      MARLUI_LOG_INFO(kTag, "StartInstallDriver ret{} {}", code, message);
      OnInstallDriverAnswer(code);
    }));
  } else {
    m_pCameraPermission->SetCameraPermission();
  }
}

void ControlByodWidget::SlotCameraPermissionFinish() {
  MARLUI_LOG_INFO(kTag, "SlotCameraPermissionFinish");
  // The permission is read again, since the signal carries no result. A refusal ends the
  // installation with its own text instead of starting an installer.
  if (!marl::byod::HasCameraPermissions().value && m_bInstallDriver) {
    m_bInstallDriver = false;
    HideProgress();
    ShowDriverFailedDialog("talk.BYOD microphone and camera permissions disabled");
    return;
  }
  marl::byod::ByodApi::StartInstallDriver(RelayAnswerToUi(this, [this](int code, const std::string& message) {
    MARLUI_LOG_INFO(kTag, "StartInstallDriver ret{} {}", code, message);
    OnInstallDriverAnswer(code);
  }));
}

void ControlByodWidget::OnInstallDriverAnswer(int code) {
  // A failed call brings no install event: without this the installation's
  // progress stayed up for good. End the installation here.
  if (code == marl::base::result::kSuccess || !m_bInstallDriver) return;
  m_bInstallDriver = false;
  HideProgress();
  ShowDriverFailedDialog("talk.BYOD driver installation failed");
}

// The call's answer, the install event and the permission slot all report through here, so the
// check keeps one failure dialog on screen at a time.
void ControlByodWidget::ShowDriverFailedDialog(const char* content) {
  auto* registry = ProjectionDialogMgr::Instance();
  if (registry->IsDialogShown(DialogByodDriverFailed)) return;
  auto* dialog = new ProjectionMessageDialog(this, false, DialogByodDriverFailed);
  dialog->InitUI(0);
  dialog->SetTitleText(Tr("talk.Driver installation failed"));
  dialog->SetContentText(Tr(content));
  dialog->SetConfirmButtonText(Tr("common.Got it"));
  dialog->show();
  registry->AddDialog(DialogByodDriverFailed);
}

void ControlByodWidget::SlotOnDriverInstallState(marl::byod::DriverInstallState state, bool success) {
  if (!m_init) {
    MARLUI_LOG_INFO(kTag, "Ignore SlotOnDriverInstallState,state:{} success:{}, m_init:{}", static_cast<int>(state),
                    success, m_init);
    return;
  }
  // Install events that arrive when no installation from this page is running are ignored; they
  // must not start BYOD by themselves.
  if (!m_bInstallDriver) return;
  if (success) {
    // Intermediate steps also report success, so only InstallFinished counts as done. A failure
    // ends the installation at whatever step it is reported.
    if (state != marl::byod::InstallFinished) return;
    HideProgress();
    m_bInstallDriver = false;
    // Still not loaded (no answer from the camera): the question comes back
    // with the installation's result, and the next start asks again.
    UserEnv::Instance()->SetProfile(QString::fromLatin1(kDriverInstalledKey), !NeedDriver());
    // Continues the start the user wanted. The key and m_bInstallDriver must be settled before
    // this: if the driver is still missing, OfferOrLoadDriver reads the key, and a leftover true
    // would load the driver again without asking, possibly over and over.
    SlotByodClicked();
    return;
  }
  HideProgress();
  m_bInstallDriver = false;
  // The next start asks again, with the question's explanation.
  UserEnv::Instance()->SetProfile(QString::fromLatin1(kDriverInstalledKey), false);
  ShowDriverFailedDialog("talk.BYOD driver installation failed");
}

// Microphone and camera clicks change the stored status and the button at once, then leave the
// sending to m_judgeUpdate. Exit changes nothing on the page itself; the view follows the "off"
// event.
void ControlByodWidget::SlotButtonClicked(QString strClickAction) {
  MARLUI_LOG_INFO(kTag, "ButtonClicked :{}", strClickAction.toStdString());
  if (strClickAction == QStringLiteral("Exit")) {
    // The stop is requested without an answer handler, since SlotByodStateEx reports the outcome.
    marl::byod::StopByod({});
  } else if (strClickAction == QStringLiteral("Microphone")) {
    m_stStatus.micMute = !m_stStatus.micMute;
    SetType(m_pMicrophoneBtnIcon, m_stStatus.micMute ? "Close" : "Open");
    m_pMicrophoneText->setText(Tr(m_stStatus.micMute ? "talk.unMute" : "talk.Mute"));
    m_judgeUpdate.startJudge();
  } else if (strClickAction == QStringLiteral("Camera")) {
    m_stStatus.cameraMute = !m_stStatus.cameraMute;
    SetType(m_pCameraBtnIcon, m_stStatus.cameraMute ? "Close" : "Open");
    m_pCameraBtnText->setText(Tr(m_stStatus.cameraMute ? "talk.Open Video" : "talk.Close Video"));
    m_judgeUpdate.startJudge();
  }
}

// Muting leaves spkVol and the slider's position as they are, so the volume is still there after
// unmuting.
void ControlByodWidget::SlotAudioMute() {
  m_stStatus.spkMute = !m_stStatus.spkMute;
  SetType(m_pAudioBtn, m_stStatus.spkMute ? "Close" : "open");
  SetType(m_pSlider, m_stStatus.spkMute ? "Close" : "Normal");
  m_judgeUpdate.startJudge();
}

void ControlByodWidget::OnVolumeSliderValueChanged(int value) {
  MARLUI_LOG_INFO(kTag, "spkVol change: {} ststatus spkVol : {}", value, m_stStatus.spkVol);
  // Separates the user's moves from updates by the device. With a stored volume of 40,
  // UpdateButtonState sets the slider to 40 and this returns; a drag to 55 differs, is stored and
  // gets sent.
  if (value == m_stStatus.spkVol) return;
  m_stStatus.spkVol = value;
  m_judgeUpdate.startJudge();
}

// Sends the whole status as it is at this moment, so a mute click and a volume change made before
// the signal travel together in one request. If BYOD went off in the meantime, the change is
// dropped.
void ControlByodWidget::SendButtonState() {
  if (!m_bByodOpen) return;
  MARLUI_LOG_INFO(kTag, "Send ststatus cameraMute {} micMute {} spkMute {} spkVol {}", m_stStatus.cameraMute,
                  m_stStatus.micMute, m_stStatus.spkMute, m_stStatus.spkVol);
  marl::byod::ControlByod(HostIp(), m_stStatus);
}

void ControlByodWidget::SlotByodStatusInfoChanged(marl::byod::ByodStatusInfo status) {
  if (!m_init) {
    MARLUI_LOG_INFO(kTag, "Ignore SlotByodStatusInfoChanged, m_init:{}", m_init);
    return;
  }
  // The device's report replaces the whole local status, so a mute or volume changed on the device
  // shows up here. The capability stays as it was.
  m_stStatus = status;
  MARLUI_LOG_INFO(kTag, "ststatus cameraMute {} micMute {} spkMute {} spkVol {}", m_stStatus.cameraMute,
                  m_stStatus.micMute, m_stStatus.spkMute, m_stStatus.spkVol);
  UpdateButtonState();
}

void ControlByodWidget::SlotByodCapability(marl::byod::ByodCapability capability) {
  if (!m_init) {
    MARLUI_LOG_INFO(kTag, "Ignore SlotByodCapability, m_init:{}", m_init);
    return;
  }
  UpdateByodCapability(capability);
}

// The argument is used only for the log. UpdateByodState asks for the present availability itself,
// so a queued event that is already out of date cannot set a wrong view.
void ControlByodWidget::SlotByodAvailableState(marl::byod::ByodAvailableState state) {
  if (!m_init) {
    MARLUI_LOG_INFO(kTag, "Ignore SlotByodAvailableState,state:{} m_init:{}", static_cast<int>(state), m_init);
    return;
  }
  UpdateByodState();
}

// Cuts the observer off while the widget still exists, so BYOD events during shutdown no longer
// change the page or open dialogs. Clearing the list leaves the destructor nothing to disconnect.
void ControlByodWidget::SlotTryQuitApp() {
  if (!m_init) return;
  for (const auto& connection : m_observerConnections) disconnect(connection);
  m_observerConnections.clear();
}

void ControlByodWidget::SlotLangChange() {
  UpdateWarningLanguage();
  // The tooltip is given as a finished string, so it has to be translated again at each change of
  // language.
  m_pOpenLabel->setToolTip(
      zxTranslateMgr::GetInstance()->GetTranslateResult(QStringLiteral("talk.Introduction to BYOD Functions")));
}

void ControlByodWidget::SlotCloseProgressDialog() { HideProgress(); }
