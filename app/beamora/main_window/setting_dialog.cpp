// The framework headers name parameters "signals": before any Qt header.
#include "marl/bluetooth/bluetooth_api.h"
#include "marl/ultrasound/ultrasound_sync_api.h"
// clang-format off
#include "main_window/setting_dialog.h"
// clang-format on

#include <QFrame>

#include "core/theme_language_init.h"
#include "main_window/app_frame.h"
#include "main_window/dialog_high_dpi.h"
#include "marl/base/result_code.h"
#include "marl/dpx_device/dpx_device_api.h"
#include "marlui/desktop_permissions.h"
#include "marlui/log.h"
#include "marlui/mac_app_state.h"
#include "marlui/pop_menu.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_buttons.h"
#include "marlui/zx_event_bus.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_text_widgets.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"
#include "projection/permission_action.h"
#include "projection/projection_dialog_mgr.h"
#include "projection/projection_message_dialog.h"
#include "services/progress_dialog_ex.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/env/user_env.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

constexpr char kLogTag[] = "SettingDialog";
constexpr char kMinimizeOnCloseKey[] = "general.ui_minimize_on_close";
constexpr char kShareAppWindowsKey[] = "cast.share_app_windows.enable";
constexpr char kHardwareAccelerateKey[] = "video.hardware_accelerate";
// The discovery switch is kept in PublicEnv and the automatic search in UserEnv, so each key has
// to be read from the store it is written to. Both count as on when nothing is stored.
constexpr char kDiscoveryKey[] = "cast.device_discovery.enable";
constexpr char kAutoDiscoveryKey[] = "projection.device_discovery";

// Set by ShowSettingDialog and cleared by the destructor, so the next call after the dialog is
// deleted builds a new one.
SettingDialog* s_instance = nullptr;

// The order is shared with the codes in GetCurrentLangIndex and the types in LangChanged: index 3
// is this last text, "fr_CA" and "LangTypeFrCA". A new language goes at the same place in all
// three, and the bounds of 4 have to grow with them.
constexpr const char* kLangItems[] = {"setting.Chinese Simplified", "setting.English", "setting.French",
                                      "setting.French Canadien"};

using marlui::Tr;

zxLabel* Title(QWidget* parent) {
  auto* label = new zxLabel(parent, {}, -1, QStringLiteral("zxLabel"));
  label->setObjectName(QStringLiteral("ConTextTitle"));
  return label;
}

// A left-aligned row holding `widget`.
void AddLeftRow(QBoxLayout* layout, QWidget* widget) {
  auto* row = new zxHBoxLayout;
  row->addWidget(widget);
  row->addStretch();
  layout->addLayout(row);
}

// A "BoxWidget" row: check box, clickable title.
zxWidget* CheckRow(QWidget* parent, zxCheckBox** box, zxLabel** title) {
  auto* row = new zxWidget(parent, QStringLiteral("zxWidget"));
  row->setObjectName(QStringLiteral("BoxWidget"));
  auto* layout = new zxHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  *box = new zxCheckBox(row, {}, -1, QStringLiteral("zxCheckBox"));
  (*box)->setObjectName(QStringLiteral("ModuleCheckBox"));
  *title = new zxLabel(row, {}, -1, QStringLiteral("zxLabel"));
  (*title)->setObjectName(QStringLiteral("ModuleCheckTitle"));
  // The row gets no stretch here, because a caller may still append a tip button; the caller adds
  // the stretch last to keep everything on the left.
  layout->addWidget(*box);
  layout->addWidget(*title);
  return row;
}

// A tip button of style type "TipBtn" inside `row`, wrapped for its tool tip.
ToolTipButtonWrapper* TipButton(zxWidget* row, zxPushButton** button) {
  *button = new zxPushButton(row, {}, -1, QStringLiteral("TipBtn"));
  (*button)->setProperty("type", QStringLiteral("TipBtn"));
  // The cast is unchecked, so the row must already have a box layout. The button lands at the
  // layout's current end, which is why callers add their stretch afterwards.
  static_cast<QBoxLayout*>(row->layout())->addWidget(*button);
  auto* tip = new ToolTipButtonWrapper(*button, row);
  tip->SetShowDirection(TOOPTIP_DIRECTION_BOTTOM);
  return tip;
}

// Reception switched off: a search that is listening stops listening now,
// not when its search ends. The search knows whether it listens; an idle
// detector is not stopped (it would answer a state error).
void SetUltrasoundReception(bool on) {
  // The setting is written before the event goes out, so a subscriber that reads it back finds
  // reception off.
  marl::ultrasound::SetUltrasoundRecvEnable(on);
  if (!on) ZXEventBus::Event(QString::fromLatin1(kUltrasoundReceptionOffTopic)).dispatch();
}

}  // namespace

// A check box, its title and an optional tip button acting as one switch. The state is held in
// m_bChecked; the box only displays it. The tip button stays hidden until SetTipText gets a text
// that is not empty.
CustomCheckBoxWidget::CustomCheckBoxWidget(QWidget* parent, const QString& name, const QString& text)
    : zxWidget(parent, QStringLiteral("zxWidget")) {
  setObjectName(name);
  auto* layout = new zxHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_checkBox = new zxCheckBox(this, {}, -1, QStringLiteral("zxCheckBox"));
  m_checkBox->setObjectName(QStringLiteral("ModuleCheckBox"));
  auto* title = new zxLabel(this, text, -1, QStringLiteral("zxLabel"));
  title->setObjectName(QStringLiteral("ModuleCheckTitle"));
  layout->addWidget(m_checkBox);
  layout->addWidget(title);
  zxPushButton* tipBtn = nullptr;
  m_tip = TipButton(this, &tipBtn);
  m_tipBtn = tipBtn;
  m_tipBtn->hide();
  layout->addStretch();
  // Box and title share one slot. It listens to clicked, which Qt does not emit for setChecked, so
  // setting the box from code does not come back here.
  connect(m_checkBox, &QAbstractButton::clicked, this, &CustomCheckBoxWidget::SlotClicked);
  connect(title, &zxLabel::clicked, this, &CustomCheckBoxWidget::SlotClicked);
}

void CustomCheckBoxWidget::SetTipText(const QString& text) {
  m_tip->SetTipText(text);
  m_tipBtn->setVisible(!text.isEmpty());
}

// Changes the state without emitting SigClicked, so the dialog can correct a row from inside that
// row's own handler without calling it again.
void CustomCheckBoxWidget::SetChecked(bool checked) {
  m_bChecked = checked;
  m_checkBox->setChecked(checked);
}

void CustomCheckBoxWidget::SlotClicked() {
  // The title has no checked state to ask, so the slot flips the field itself. From off, a click
  // on the title gives true, ticks the box and emits true; after a click on the box Qt has already
  // ticked it and setChecked changes nothing.
  m_bChecked = !m_bChecked;
  m_checkBox->setChecked(m_bChecked);
  emit SigClicked(m_bChecked);
}

SettingDialog::SettingDialog(QWidget* parent)
    : RoundShadowSimpleDialog(parent, false, QStringLiteral("SettingDialog"), true, true, false, true, true),
      m_maskProxy(this) {
  // The order below matters: InitUI creates the widgets and connects them, ensurePolished applies
  // the style once the object names are set, and InitData then fills the widgets in. InitData
  // relies on the connections too, since ticking the acceleration box reaches its slot.
  JoinDialogHighDpi(this, this, QStringLiteral("SettingDialog"), {QStringLiteral("MessageDialog")});
  MARLUI_LOG_INFO(kLogTag, "New Window: {}", static_cast<const void*>(this));
  SetTitle();
  setObjectName(QStringLiteral("SettingDialog"));
  InitUI();
  ensurePolished();
  InitData();
}

SettingDialog::~SettingDialog() {
  MARLUI_LOG_INFO(kLogTag, "Delete Window: {}", static_cast<const void*>(this));
  // Only the registered dialog clears the pointer; deleting another instance must not make
  // Instance() forget the open one.
  if (s_instance == this) s_instance = nullptr;
}

SettingDialog* SettingDialog::Instance() { return s_instance; }

// Creates the rows from top to bottom and connects them. Most texts and all stored states are left
// to InitData. Which sections appear depends on the pairing profile and on Bluetooth support at
// this moment, and neither is looked at again to add or remove rows.
void SettingDialog::InitUI() {
  if (!Box()) return;
  showSeperateLine(true);
  QFrame* form = AddScrolledForm(Box());
  auto* layout = new zxVBoxLayout(form);
  layout->setContentsMargins(24, 0, 24, 0);

  AddVSpecing(layout, QStringLiteral("pV28Space"));
  m_langTitle = Title(form);
  AddLeftRow(layout, m_langTitle);
  AddVSpecing(layout, QStringLiteral("pV4Space"));
  m_langCombo = new zxComboBox(form, -1, QStringLiteral("zxComboBox"));
  m_langCombo->setObjectName(QStringLiteral("LangComboBox"));
  layout->addWidget(m_langCombo);

  AddVSpecing(layout, QStringLiteral("pV28Space"));
  m_shareTitle = Title(form);
  AddLeftRow(layout, m_shareTitle);
  AddVSpecing(layout, QStringLiteral("pV8Space"));
  m_shareRow = CheckRow(form, &m_shareBox, &m_shareBoxTitle);
  // The expanding spacer takes the spare width, which keeps box and title at the left edge.
  m_shareRow->layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding));
  layout->addWidget(m_shareRow);
  AddVSpecing(layout, QStringLiteral("pV8Space"));
  zxWidget* accelRow = CheckRow(form, &m_accelBox, &m_accelTitle);
  zxPushButton* accelTipBtn = nullptr;
  m_accelTip = TipButton(accelRow, &accelTipBtn);
  static_cast<QBoxLayout*>(accelRow->layout())->addStretch();
  layout->addWidget(accelRow);

  // With device pairing on, none of the discovery rows is created, so code that touches them has
  // to test the pointers first, as InitData and SyncDiscoverySwitch do.
  if (!IsDevicePairingEnabled()) {
    // Set before the constructor's ensurePolished, so a style rule that selects on this property
    // already applies at the first polish.
    setProperty("type", QStringLiteral("SupportNearDiscovery"));
    const bool bluetooth = IsSupportSubBleDiscoverConfig();
    AddVSpecing(layout, QStringLiteral("pV28Space"));
    m_discoveryRow = new CustomCheckBoxWidget(form, QStringLiteral("Setting_NearbyDiscovery"),
                                              Tr("setting.Nearby Device Discovery"));
    m_discoveryRow->SetTipText(Tr(bluetooth ? "setting.Discovering devices Wrapper with bluetooth"
                                            : "setting.Discovering devices Wrapper"));
    layout->addWidget(m_discoveryRow);
    // The single switches sit in a container of their own, so that the master switch can show or
    // hide them together.
    m_subDiscovery = new zxWidget(form, QStringLiteral("zxWidget"));
    m_subDiscovery->setObjectName(QStringLiteral("Setting_SubDiscoveryWidget"));
    auto* sub = new zxVBoxLayout(m_subDiscovery);
    sub->setContentsMargins(0, 0, 0, 0);
    AddVSpecing(sub, QStringLiteral("pV8Space"));
    m_autoRow = new CustomCheckBoxWidget(m_subDiscovery, QStringLiteral("Setting_AutoDiscovery"),
                                         Tr("setting.Automatically search for nearby devices"));
    sub->addWidget(m_autoRow);
    AddVSpecing(sub, QStringLiteral("pV8Space"));
    m_ultrasoundRow =
        new CustomCheckBoxWidget(m_subDiscovery, QStringLiteral("Setting_Ultrasound"), Tr("setting.Ultrasound"));
    sub->addWidget(m_ultrasoundRow);
    // Where Bluetooth discovery is not supported there is no third row, and m_bluetoothRow is
    // tested before each use.
    if (bluetooth) {
      AddVSpecing(sub, QStringLiteral("pV8Space"));
      m_bluetoothRow =
          new CustomCheckBoxWidget(m_subDiscovery, QStringLiteral("Setting.Bluetooth"), Tr("setting.Bluetooth"));
      sub->addWidget(m_bluetoothRow);
      connect(m_bluetoothRow, &CustomCheckBoxWidget::SigClicked, this, &SettingDialog::SlotBluetoothBoxWidgetClicked);
    }
    layout->addWidget(m_subDiscovery);
    connect(m_discoveryRow, &CustomCheckBoxWidget::SigClicked, this, &SettingDialog::SlotDiscoveryBoxWidgetClicked);
    connect(m_autoRow, &CustomCheckBoxWidget::SigClicked, this, &SettingDialog::SlotAutoDiscoveryBoxWidgetClicked);
    connect(m_ultrasoundRow, &CustomCheckBoxWidget::SigClicked, this, &SettingDialog::SlotUltrasoundBoxWidgetClicked);
  }

  AddVSpecing(layout, QStringLiteral("pV28Space"));
  m_closeTitle = Title(form);
  AddLeftRow(layout, m_closeTitle);
  AddVSpecing(layout, QStringLiteral("pV8Space"));
  m_minimizeBox = new zxCheckBox(form, {}, -1, QStringLiteral("zxCheckBox"));
  m_minimizeBox->setObjectName(QStringLiteral("MinAndCloseCheckBox"));
  layout->addWidget(m_minimizeBox);
  AddVSpecing(layout, QStringLiteral("pV8Space"));
  m_exitBox = new zxCheckBox(form, {}, -1, QStringLiteral("zxCheckBox"));
  m_exitBox->setObjectName(QStringLiteral("MinAndCloseCheckBox"));
  layout->addWidget(m_exitBox);
  layout->addStretch();

  m_resetBtn = new zxPushButton(form, {}, -1, QStringLiteral("zxPushButton"));
  m_resetBtn->setObjectName(QStringLiteral("ResetBtn"));
  // The reset button is the counterpart of the discovery section: pairing on shows the button,
  // pairing off shows the section. The button is created either way because InitData sets its text
  // and the connection below needs it.
  if (IsDevicePairingEnabled()) {
    layout->addWidget(m_resetBtn, -1, Qt::AlignHCenter);
    AddVSpecing(layout, QStringLiteral("pV20Space"));
  } else {
    m_resetBtn->hide();
  }

  // activated fires only when the user picks an entry, so the setCurrentIndex calls in InitData
  // and LangChanged do not start a language change.
  connect(m_langCombo, QOverload<int>::of(&QComboBox::activated), this, &SettingDialog::LangChanged);
  connect(m_shareBox, &QAbstractButton::clicked, this, &SettingDialog::SlotsShareAppWindows);
  connect(m_shareBoxTitle, &zxLabel::clicked, this, &SettingDialog::SlotsShareAppWindows);
  // This box uses toggled, not clicked, so that the title's call of toggle() and the setChecked in
  // InitData reach the slot as well. The share box uses clicked because its slot flips a field of
  // its own.
  connect(m_accelBox, &QAbstractButton::toggled, this, &SettingDialog::SlotHardwareAccelerateChecked);
  connect(m_accelTitle, SIGNAL(clicked()), m_accelBox, SLOT(toggle()));
  connect(m_minimizeBox, &QAbstractButton::clicked, this, &SettingDialog::CloseBoxClicked);
  connect(m_exitBox, &QAbstractButton::clicked, this, &SettingDialog::CloseBoxClicked);
  connect(m_resetBtn, &QAbstractButton::clicked, this, &SettingDialog::SlotsResetDialog);
  // The combo box is a plain Qt widget: its items get the finished texts.
  connect(zxTranslateMgr::GetInstance(), &zxTranslateMgr::SignalLangChange, this, [this] {
    SetTitle();
    // The texts are replaced in place, which keeps the entries and the current selection.
    for (int i = 0; i < m_langCombo->count() && i < 4; ++i) {
      m_langCombo->setItemText(i, zxTranslateMgr::GetInstance()->GetTranslateResult(Tr(kLangItems[i])));
    }
  });
}

// The window's own title goes to the window manager as it stands: the
// finished text, not the translation source the title bar's label takes.
void SettingDialog::SetTitle() {
  setWindowTitle(zxTranslateMgr::GetInstance()->GetTranslateResult(Tr("common.Settings")));
}

// Fills in the texts and then the stored states. It also writes: ultrasound and Bluetooth are
// switched off in the store when the system does not allow them, and the discovery switch is
// recomputed from the rows.
void SettingDialog::InitData() {
  auto* env = PublicEnv::Instance();
  SetTitle();
  m_langTitle->setText(Tr("common.Language"));
  m_shareTitle->setText(Tr("setting.Sharing Settings"));
  m_closeTitle->setText(Tr("setting.When clicking to close the main panel"));
  m_shareBoxTitle->setText(Tr("setting.Show application windows to others"));
  m_accelTitle->setText(Tr("setting.Hardware Accelerate"));
  m_accelTip->SetTipText(Tr("setting.Hardware Accelerate Tips"));
  m_minimizeBox->setText(Tr("setting.Minimize to the system tray without exiting the program"));
  m_exitBox->setText(Tr("setting.Exit program"));
  m_resetBtn->setText(Tr("common.Reset"));
  // Emptied first, so that filling the list again does not double its entries.
  m_langCombo->clear();
  for (const char* item : kLangItems) m_langCombo->addItem(zxTranslateMgr::GetInstance()->GetTranslateResult(Tr(item)));
  // Without a configured language the first entry stays selected.
  if (!zxTranslateMgr::GetInstance()->GetCurLangCfg().isEmpty()) m_langCombo->setCurrentIndex(GetCurrentLangIndex());

  m_bMinimizeOnClose = env->GetProfile(QString::fromLatin1(kMinimizeOnCloseKey), true);
  UpdateCloseBoxes();

  m_bDiscovery = env->GetProfile(QString::fromLatin1(kDiscoveryKey), true);
  if (m_discoveryRow) m_discoveryRow->SetChecked(m_bDiscovery);
  // Read where the switch writes it and the pairing window reads it.
  m_bAutoDiscovery = UserEnv::Instance()->GetProfile(QString::fromLatin1(kAutoDiscoveryKey), true);
  if (m_autoRow) m_autoRow->SetChecked(m_bAutoDiscovery);
  m_bUltrasound = marl::ultrasound::GetUltrasoundRecvEnable().value;
  if (m_ultrasoundRow) {
    // A refusal turns reception off. With no microphone to open (no sound
    // server, no input) the stored choice stands and is shown: listening
    // begins with the device.
    if (m_bUltrasound && !hasMicrophonePermission() && !IsMicrophoneMissing()) {
      m_bUltrasound = false;
      marl::ultrasound::SetUltrasoundRecvEnable(false);
    }
    m_ultrasoundRow->SetChecked(m_bUltrasound);
  }
  m_bBluetooth = marl::bluetooth::GetBluetoothDetectEnable().value;
  if (m_bluetoothRow) {
    const auto status = marl::bluetooth::GetBluetoothSupportStatus();
    // Bluetooth stays on only if the query succeeds and reports ready; a failed query counts as
    // not ready here. No tip is shown, since the user has not clicked anything yet.
    if (m_bBluetooth && !(status.code == marl::base::result::kSuccess && status.value == marl::bluetooth::kBleReady)) {
      m_bBluetooth = false;
      marl::bluetooth::SetBluetoothDetectEnable(false);
    }
    m_bluetoothRow->SetChecked(m_bBluetooth);
  }
  // This has to follow the three rows, because it reads their ticks. If the stored discovery
  // switch is on but automatic search, ultrasound and Bluetooth all came out off, the switch is
  // shown off and stored as off.
  SyncDiscoverySwitch();

  m_bShareAppWindows = env->GetProfile(QString::fromLatin1(kShareAppWindowsKey), true);
  m_shareBox->setChecked(m_bShareAppWindows);
  // Checking emits toggled, which writes the value back.
  if (env->GetProfile(QString::fromLatin1(kHardwareAccelerateKey), false)) m_accelBox->setChecked(true);
}

// Looks up the configured code and remembers its position: "fr" gives 2. A code outside the list
// gives -1 from indexOf, and the last remembered index is returned instead.
int SettingDialog::GetCurrentLangIndex() {
  const QString lang = zxTranslateMgr::GetInstance()->GetCurLangCfg();
  const QStringList codes{QStringLiteral("zh_CN"), QStringLiteral("en"), QStringLiteral("fr"), QStringLiteral("fr_CA")};
  const int index = codes.indexOf(lang);
  if (index >= 0) m_nLangIndex = index;
  return m_nLangIndex;
}

void SettingDialog::LangChanged(int index) {
  // Picking the language already in use ends here, so nothing is loaded or stored again.
  if (index == GetCurrentLangIndex()) return;
  MARLUI_LOG_INFO(kLogTag, "{}", zxTranslateMgr::GetInstance()->GetCurLangCfg().toStdString());
  static const char* const kTypes[] = {"LangTypeZh", "LangTypeEn", "LangTypeFr", "LangTypeFrCA"};
  if (index >= 0 && index < 4) LANGUAGE_INIT_HELPER::ChangeLanguageByType(QString::fromLatin1(kTypes[index]));
  m_nLangIndex = index;
  m_langCombo->setCurrentIndex(index);
  MARLUI_LOG_INFO(kLogTag, " PROFILE_LANGUAGE {}",
                  PublicEnv::Instance()->GetProfile(QStringLiteral("setting.app_language"), "").toStdString());
}

// Two separate check boxes act as one exclusive choice drawn from a single flag: true ticks and
// locks the minimise box and frees the exit box, false does the reverse. setChecked does not emit
// clicked, so CloseBoxClicked is not called again from here.
void SettingDialog::UpdateCloseBoxes() {
  // The choice in force is checked and cannot be clicked again.
  m_minimizeBox->setChecked(m_bMinimizeOnClose);
  m_minimizeBox->setDisabled(m_bMinimizeOnClose);
  m_exitBox->setChecked(!m_bMinimizeOnClose);
  m_exitBox->setDisabled(!m_bMinimizeOnClose);
}

// Both boxes use this slot. The one in force is disabled, so a click can only come from the other,
// and flipping the flag is enough to know what was chosen.
void SettingDialog::CloseBoxClicked() {
  m_bMinimizeOnClose = !m_bMinimizeOnClose;
  PublicEnv::Instance()->SetProfile(QString::fromLatin1(kMinimizeOnCloseKey), m_bMinimizeOnClose);
  UpdateCloseBoxes();
}

// Reached from the box and from its title. The title cannot report a state, so the flag is flipped
// and the box is then set to match it.
void SettingDialog::SlotsShareAppWindows() {
  m_bShareAppWindows = !m_bShareAppWindows;
  if (!m_shareBox) return;
  m_shareBox->setChecked(m_bShareAppWindows);
  // The share panel and this dialog read the shared store.
  PublicEnv::Instance()->SetProfile(QString::fromLatin1(kShareAppWindowsKey), m_bShareAppWindows);
}

void SettingDialog::SlotHardwareAccelerateChecked(bool checked) {
  MARLUI_LOG_INFO(kLogTag, "Set video hardware accelerate {}", checked);
  PublicEnv::Instance()->SetProfile(QString::fromLatin1(kHardwareAccelerateKey), checked);
}

void SettingDialog::SlotOnGoToSetMicPermission() { openMicrophonePrivacy(); }

// The master switch carries all the switches below it along. Turned on with the microphone refused
// and Bluetooth ready, it leaves automatic search on, ultrasound off and Bluetooth on; turned off,
// it switches all of them off and hides them. The rows are set without signals, so their own
// handlers do not run and each store is written here.
void SettingDialog::SlotDiscoveryBoxWidgetClicked(bool bChecked) {
  m_bDiscovery = bChecked;
  PublicEnv::Instance()->SetProfile(QString::fromLatin1(kDiscoveryKey), bChecked);
  m_subDiscovery->setVisible(bChecked);
  if (m_autoRow) {
    m_autoRow->SetChecked(bChecked);
    m_bAutoDiscovery = bChecked;
    UserEnv::Instance()->SetProfile(QString::fromLatin1(kAutoDiscoveryKey), bChecked);
  }
  if (m_ultrasoundRow) {
    // True means that ultrasound has to stay off. For a switch-off the check answers false at
    // once, so turning discovery off does not ask for the microphone.
    if (CheckMicPermission(bChecked)) {
      m_bUltrasound = false;
      m_ultrasoundRow->SetChecked(false);
      SetUltrasoundReception(false);
    } else {
      m_ultrasoundRow->SetChecked(bChecked);
      m_bUltrasound = bChecked;
      SetUltrasoundReception(bChecked);
    }
  }
  if (m_bluetoothRow) {
    // The old state is kept because readiness is checked only on the way from off to on; a switch
    // that was already on is not questioned again.
    const bool was = m_bBluetooth;
    m_bBluetooth = bChecked;
    if (!was && bChecked) {
      const auto status = marl::bluetooth::GetBluetoothSupportStatus();
      // Only a successful answer other than ready keeps Bluetooth off and shows the tip. If the
      // query itself fails, the user's choice stands.
      if (status.code == marl::base::result::kSuccess && status.value != marl::bluetooth::kBleReady) {
        ShowBluetoothOffTip();
        m_bBluetooth = false;
      }
    }
    m_bluetoothRow->SetChecked(m_bBluetooth);
    marl::bluetooth::SetBluetoothDetectEnable(m_bBluetooth);
  }
  SetDiscoveryVisibleOnMainWindow(bChecked);
}

void SettingDialog::SlotAutoDiscoveryBoxWidgetClicked(bool bChecked) {
  m_bAutoDiscovery = bChecked;
  UserEnv::Instance()->SetProfile(QString::fromLatin1(kAutoDiscoveryKey), bChecked);
  // Only switching off can change the master switch, when this was the last one on. The row is
  // visible only while the master is on, so switching it on leaves the master as it is.
  if (!bChecked) SyncDiscoverySwitch();
}

void SettingDialog::SlotUltrasoundBoxWidgetClicked(bool bChecked) {
  // The row has already ticked itself by the time its signal arrives, so a refusal has to take the
  // tick back as well as the setting.
  if (CheckMicPermission(bChecked)) {
    m_bUltrasound = false;
    SetUltrasoundReception(false);
    m_ultrasoundRow->SetChecked(false);
    return;
  }
  m_bUltrasound = bChecked;
  SetUltrasoundReception(bChecked);
  if (!bChecked) SyncDiscoverySwitch();
}

void SettingDialog::SlotBluetoothBoxWidgetClicked(bool bChecked) {
  if (!m_bBluetooth && bChecked) {
    const auto status = marl::bluetooth::GetBluetoothSupportStatus();
    if (status.code == marl::base::result::kSuccess && status.value != marl::bluetooth::kBleReady) {
      ShowBluetoothOffTip();
      // Bluetooth was off before the click, so nothing has to be stored; only the tick the row
      // gave itself is taken back.
      m_bluetoothRow->SetChecked(false);
      return;
    }
  }
  m_bBluetooth = bChecked;
  marl::bluetooth::SetBluetoothDetectEnable(bChecked);
  if (!bChecked) SyncDiscoverySwitch();
}

// Sets the master switch to whether at least one switch below it is on, then stores it and passes
// it to the main window. With only Bluetooth on, the master stays on; once that goes off too, the
// master goes off and the section is hidden. It reads the ticks on the rows, so callers have to
// update a row before calling.
void SettingDialog::SyncDiscoverySwitch() {
  if (!m_discoveryRow || !m_autoRow || !m_ultrasoundRow || !m_subDiscovery) return;
  bool master = m_autoRow->IsChecked() || m_ultrasoundRow->IsChecked();
  if (IsSupportSubBleDiscoverConfig()) {
    // Support is asked anew here. If Bluetooth became available after InitUI there is no row to
    // read, and the master switch is left as it is.
    if (!m_bluetoothRow) return;
    master = master || m_bluetoothRow->IsChecked();
  }
  m_bDiscovery = master;
  m_discoveryRow->SetChecked(master);
  m_subDiscovery->setVisible(master);
  PublicEnv::Instance()->SetProfile(QString::fromLatin1(kDiscoveryKey), master);
  SetDiscoveryVisibleOnMainWindow(master);
}

// Answers whether ultrasound has to stay off for lack of permission. Switching off, a granted
// permission and a missing microphone all answer false; a refusal answers true and offers the way
// to the system settings.
bool SettingDialog::CheckMicPermission(bool on) {
  if (hasMicrophonePermission() || !on) return false;
  auto* mgr = ProjectionDialogMgr::Instance();
  if (IsMicrophoneMissing()) {
    // Allowed, but no input to open (no sound server, no microphone): the
    // switch stays on and listening begins with a device; nothing to set.
    ProjectionMessageDialog::ShowNoticeOnce(this, DialogMicPermission, "talk.No microphone found",
                                            "talk.Ultrasound listens for rooms once a microphone is connected",
                                            "common.Got it", true);
    return false;
  }
  // The question is already on screen: the answer is still a refusal, but no second dialog is
  // opened.
  if (mgr->IsDialogShown(DialogMicPermission)) return true;
  auto* dialog = new ProjectionMessageDialog(this, false, DialogMicPermission);
  dialog->InitUI(1);
  dialog->SetTitleText(Tr("talk.Mic Allowed"));
  dialog->SetContentText(Tr("talk.Setting Mic Permissions In Mac"));
  dialog->SetConfirmButtonText(Tr("marlui.Go to set"));
  dialog->SetCancelButtonText(Tr("common.Cancel"));
  connect(dialog, &ProjectionMessageDialog::Confirm, this, &SettingDialog::SlotOnGoToSetMicPermission);
  dialog->show();
  SetWidgetTopLevel(dialog);
  // Recorded under its name, which is what the IsDialogShown test above looks for on the next
  // attempt.
  mgr->AddDialog(DialogMicPermission);
  return true;
}

// Tells the user to turn Bluetooth on. It changes no switch, so the callers reset the row
// themselves.
void SettingDialog::ShowBluetoothOffTip() {
  auto* mgr = ProjectionDialogMgr::Instance();
  if (mgr->IsDialogShown(DialogBluetoothOff)) return;
  auto* dialog = new ProjectionMessageDialog(this, false, DialogBluetoothOff);
  dialog->InitUI(0);
  dialog->SetTitleText(Tr("common.Tip"));
  dialog->SetContentText(Tr("setting.Bluetooth is not open now,need switch on"));
  dialog->SetConfirmButtonText(Tr("common.Got it"));
  dialog->show();
  mgr->AddDialog(DialogBluetoothOff);
}

// Unset counts as off, so by default the discovery section is shown and the reset button is
// hidden.
bool SettingDialog::IsDevicePairingEnabled() {
  return PublicEnv::Instance()->GetProfile(QStringLiteral("cast.device_pairing.enable"), false);
}

// Asks whether a Bluetooth row makes sense at all, not whether Bluetooth can be used now. An
// adapter that is merely switched off still counts as supported and gets its row; the click
// handlers check for ready. A failed query counts as not supported.
bool SettingDialog::IsSupportSubBleDiscoverConfig() {
  const auto status = marl::bluetooth::GetBluetoothSupportStatus();
  if (status.code == marl::base::result::kSuccess && status.value != marl::bluetooth::kBleNotSupported &&
      status.value != marl::bluetooth::kBleNoRoomDiscovery) {
    return true;
  }
  MARLUI_LOG_INFO(kLogTag, "IsSupportSubBleDiscoverConfig NotSupport, bizcode:{} data:{}", status.code,
                  static_cast<int>(status.value));
  return false;
}

void SettingDialog::SetDiscoveryVisibleOnMainWindow(bool visible) {
  // The main window may not exist, and then there is nothing to show or hide.
  if (AppFrame* window = AppFrame::Get()) window->SetDiscoveryVisible(visible);
}

// Only asks for confirmation, one dialog at a time; the reset itself runs in SlotsReset when the
// user confirms.
void SettingDialog::SlotsResetDialog() {
  auto* mgr = ProjectionDialogMgr::Instance();
  if (mgr->IsDialogShown(DialogResetDevice)) return;
  auto* dialog = new ProjectionMessageDialog(this, false, DialogResetDevice);
  dialog->InitUI(1);
  dialog->SetTitleText(Tr("setting.Reset device"));
  dialog->SetContentText(Tr("setting.Reset the device configuration information"));
  dialog->SetConfirmButtonText(Tr("common.Reset"));
  dialog->SetCancelButtonText(Tr("common.Cancel"));
  connect(dialog, &ProjectionMessageDialog::Confirm, this, &SettingDialog::SlotsReset);
  dialog->show();
  mgr->AddDialog(DialogResetDevice);
}

void SettingDialog::SlotsReset() {
  const auto answer = marl::dpx_device::SetDpxFactory();
  // Both parts are needed: the call has to succeed and its value has to be true. A call that
  // succeeds with false is reported as a failed reset.
  const bool reset = answer.code == marl::base::result::kSuccess && answer.value;
  MARLUI_LOG_INFO(kLogTag, "SetDpxFactory bReset {}", reset);
  if (!reset) {
    _ShowTipInfo tip;
    tip.eTopTipType = TOP_TIP_WARNING;
    tip.strText = Tr("setting.Device reset failed");
    ShowToastTip(tip);
    return;
  }
  m_resetProgress = new ProgressDialogEx(this);
  m_resetProgress->SetText(Tr("setting.Resetting"));
  // The device has accepted the reset by now, so the progress dialog offers no way to cancel.
  m_resetProgress->SetCancelVisible(false);
  m_resetProgress->UpdateCancelText();
  m_resetProgress->show();
  DATA_MODAL_INFO info;
  info.popType = 3;
  info.name = QStringLiteral("SettingDialogCapacityChange");
  info.widget = m_resetProgress.data();
  info.offset = 0;
  info.alignment = 132;
  info.clickCloses = false;
  info.shown = true;
  info.dimmed = true;
  info.focus = true;
  // Shown through this dialog's own mask proxy, so the mask belongs to the settings window; with
  // clickCloses false, a click on it does not dismiss the progress.
  m_maskProxy.ShowWidgetToWindowMask(info);
  zxPopMenuManager::getInstance()->processDeactiveEvent();
  zxPopWidgetsMgr::getInstance()->processDeactiveEvent();
}

// Locks the share switch and explains why in a tool tip. The stored choice is not touched. The tip
// hangs on the row, which stays enabled, and not on the disabled box. It is created once, so
// repeated calls only set its text and direction again.
void SettingDialog::SetTypeCProjectionTip() {
  if (!m_shareBox || !m_shareBoxTitle || !m_shareRow) return;
  m_shareBox->setDisabled(true);
  m_shareBoxTitle->setDisabled(true);
  if (!m_typeCTip) m_typeCTip = new ToolTipButtonWrapper(m_shareRow, m_shareRow);
  m_typeCTip->SetTipText(Tr("setting.This setting does not take effect in Type-C projection scenarios."));
  m_typeCTip->SetShowDirection(TOOPTIP_DIRECTION_BOTTOM);
}

void ShowSettingDialog() {
  if (!s_instance) {
    s_instance = new SettingDialog(nullptr);
    // winId() makes Qt create the native window now; the macOS set-up on the next line works on
    // that window and so has to come after it.
    s_instance->winId();
    InitQWidgetWindowForMac(s_instance, true, true, false, false);
  }
  SetForegroundWidget(s_instance);
  // Checked on each call and not just at creation, so a dialog that is already open gets the tip
  // too when it is brought to the front.
  if (auto* window = AppFrame::Get(); window && window->IsDpxHardCodeType()) {
    s_instance->SetTypeCProjectionTip();
  }
}
