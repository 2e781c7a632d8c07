// The framework headers name parameters "signals": before any Qt header.
#include "marl/audio/audio_sync_api.h"
#include "marl/devman/devman_sync_api.h"
#include "marl/video_profile/video_profile_sync_api.h"
// clang-format off
#include "main_window/debug_mode_dialog.h"
// clang-format on

#include <QCheckBox>
#include <QFrame>

#include "main_window/dialog_high_dpi.h"
#include "marl/byod/byod_sync_api.h"
#include "marlui/log.h"
#include "marlui/mac_app_state.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_event_bus.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_text_widgets.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"
#include "uibusiness/env/env_functions.h"
#include "uibusiness/env/public_env.h"

namespace {

// Tags the log lines of this dialog, among them the pair written by the constructor and
// destructor, which carry the same pointer so that one window's creation and deletion can be
// matched.
constexpr char kLogTag[] = "DebugModeDialog";
// Shared by the constructor's subscription and OutDebugMode's write, so that the value the close
// button stores and the event the dialog listens for stay under one key.
constexpr char kDevModeKey[] = "general.enable_dev_mode";
// Read by InitUI and written by LeakDetectBoxClick; both also use the value to show or hide the
// limit rows.
constexpr char kLeakOpenKey[] = "general.leakdetect.open";

// The one open dialog, or null. ShowDebugModeDialog sets it; CloseDebugModeDialog or the
// destructor clears it, depending on which way the window goes. It does not own the dialog, which
// Qt deletes on close.
DebugModeDialog* s_instance = nullptr;

using marlui::Tr;

// The stored switches, in their order; the first two sit in rows of their own.
struct ProfileSwitch {
  // Translation key of the caption. Null is allowed and makes AddProfileSwitch use the "Don't ask
  // again" text.
  const char* text;
  const char* objectName;
  // Used only to read the state when the dialog is built. The slot writes to a key literal of its
  // own, so a key changed here must be changed in the slot as well, or the box would show one
  // setting and store another.
  const char* key;
  // Shown while nothing is stored under the key; building the box does not write it back.
  bool defaultValue;
  void (DebugModeDialog::*slot)(bool);
};
// The switches are split into three tables because other rows stand between them in the form: the
// audio and BYOD boxes follow this table, the frame rate and resolution rows follow the next.
// Position matters here, as InitUI gives the first two entries a row of their own.
constexpr ProfileSwitch kSwitchesBeforeByod[] = {
    {"setting.TLS for reverse touch (on reconnect)", "TouchCommitTlsCheckBox", "cast.touch.tcp.server.tls", true,
     &DebugModeDialog::TouchCommitTlsBoxClick},
    {"setting.UCP USB authentication (on reconnect)", "DpxUcpUsbAuthCheckBox", "dpx.ucp_usb_authentication.enable", false,
     &DebugModeDialog::DpxUcpUsbAuthCheckBoxClick},
    {nullptr, "TouchCommitTlsCheckBox", "general.ui_minimize_on_close_dismiss_alert", false,
     &DebugModeDialog::NoAskAgainBoxClicked},
    {"setting.Save the log at exit", "TouchCommitTlsCheckBox", "general.ui_uninit_log_save", false,
     &DebugModeDialog::UninitLogSaveBoxClicked},
};
constexpr ProfileSwitch kSwitchesAfterByod[] = {
    {"setting.Prompt on crash dump", "TouchCommitTlsCheckBox", "general.crash_dump_alert.enable", false,
     &DebugModeDialog::DpxDumpDialogBoxClicked},
    {"setting.YUV 4:4:4 sending", "TouchCommitTlsCheckBox", "video.enable_yuv444_send", false, &DebugModeDialog::DpxYuv444CheckBoxClick},
    {"setting.H.265 encoding", "TouchCommitTlsCheckBox", "video.h265_encode_enable", false, &DebugModeDialog::DpxH265CheckBoxClick},
    {"setting.TRPT transport", "TouchCommitTlsCheckBox", "media.trpt_enable", false, &DebugModeDialog::DpxTrptBoxClicked},
};
constexpr ProfileSwitch kSwitchesAfterValues[] = {
    {"setting.Ultrasonic device discovery", "TouchCommitTlsCheckBox", "audio.ultrasonic.enable", false, &DebugModeDialog::UltrasoundBoxClicked},
    {"setting.Hardware capture", "TouchCommitTlsCheckBox", "video.capture_hardware_buffer.enable", false,
     &DebugModeDialog::CaptureHardwareCheckBoxClick},
    {"setting.Hardware encoding", "TouchCommitTlsCheckBox", "video.encode_hardware_buffer.enable", false,
     &DebugModeDialog::EncodeHardwareBoxClicked},
    {"setting.Dump ultrasound audio", "TouchCommitTlsCheckBox", "talk.ultrasound.detect_dump", false,
     &DebugModeDialog::UltrasoundDumpClicked},
};

// One numeric row of the leak section. The table serves twice: InitUI builds a row from each
// entry, and SlotsEditClicked accepts a submitted key by finding it here, so a new entry needs no
// further code.
struct LeakLimit {
  const char* title;
  const char* key;
  int defaultValue;
};
constexpr LeakLimit kLeakLimits[] = {
    {"setting.Detection threshold (bytes):", "apm.leak.limit", 32},
    {"setting.Maximum threshold (bytes):", "apm.leak.limitmax", 0},
    {"setting.Cache pool size (MB):", "apm.leak.poolsize", kLeakPoolSizeDefault},
    {"setting.Stack trace depth:", "apm.leak.stackdepth", 12},
    {"setting.Print interval (minutes):", "apm.leak.cycle", 20},
    {"setting.Initialise memory pool (0,1):", "apm.leak.initmemory", 1},
};
// Kept outside the leak table because its row is built separately and only under a condition;
// SlotsEditClicked therefore tests for it on its own.
constexpr char kDiscoveryTimeKey[] = "cast.device_discovery.time";

// A plain Qt widget's text: translated once, when the dialog is built.
QString ShownText(const char* key) { return zxTranslateMgr::GetInstance()->GetTranslateResult(Tr(key)); }

// The object name is set per call because labels of the same class play different parts here, as
// titles, captions or, with an empty text, "BorderTitle" lines.
zxLabel* Label(QWidget* parent, const char* name, const QString& text) {
  auto* label = new zxLabel(parent, text, -1, QStringLiteral("zxLabel"));
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

// The button does nothing until the caller connects it: either `clicked` to a slot of its own, or,
// after setClickAction, signalClickAction to the slot the edit rows share.
zxPushButton* SubmitButton(QWidget* parent, const char* key) {
  auto* button = new zxPushButton(parent, Tr(key), -1, QStringLiteral("zxPushButton"));
  button->setObjectName(QStringLiteral("PashBtn"));
  return button;
}

// With `digits` the field takes at most four digits, so 0 to 9999. The mask is set before the text
// so that the initial value passes through it too.
zxLineEdit* Edit(QWidget* parent, const QString& text, bool digits) {
  auto* edit = new zxLineEdit(parent, {}, -1, QStringLiteral("zxTextEdit"));
  edit->setObjectName(QStringLiteral("ContactEdit"));
  if (digits) edit->setInputMask(QStringLiteral("9999"));
  edit->setText(text);
  return edit;
}

}  // namespace

// Builds the whole form before the window is shown. As a proxy for pop type 3 the dialog hosts
// pops over itself, and it hands them to m_maskProxy.
DebugModeDialog::DebugModeDialog()
    : SharpShadowSimpleDialog(nullptr, false, QStringLiteral("DebugModeDialog")), CModalPopProxy(3), m_maskProxy(this) {
  JoinDialogHighDpi(this, this, zxHighDpiInterface::getListenTypeWithId(QStringLiteral("DebugModeDialog"), {}),
                    {QStringLiteral("MessageDialog")});
  EnableAcceptEscWhenWindowMaxmize(true);
  // Closing the window also deletes it, so no pointer to the dialog may be used after close(). The
  // destructor relies on this to learn that the user has closed it.
  setAttribute(Qt::WA_DeleteOnClose);
  MARLUI_LOG_INFO(kLogTag, "New Window: {}", static_cast<const void*>(this));
  setObjectName(QStringLiteral("DebugModeDialog"));
  InitUI();
  // Polishing reaches child widgets too, so it comes after InitUI has created them and after the
  // object names are set, which style sheet selectors may depend on.
  ensurePolished();
  // Lets the dialog follow the developer-mode setting, so that it closes when the mode is turned
  // off here or elsewhere and an event for the key arrives.
  ZXEventBus::EventBus::getInstance()->subscribeEvt(QString::fromLatin1(kDevModeKey), this,
                                                   &DebugModeDialog::OnDevModeChanged);
  setWindowTitle(Tr("common.Developer Mode"));
}

DebugModeDialog::~DebugModeDialog() {
  MARLUI_LOG_INFO(kLogTag, "Delete Window: {}", static_cast<const void*>(this));
  // The comparison matters because Qt deletes a closed window later, from the event loop. If
  // CloseDebugModeDialog has cleared the pointer and a new dialog has been opened meanwhile, the
  // old one's destructor must leave the new pointer alone.
  if (s_instance == this) s_instance = nullptr;
}

DebugModeDialog* DebugModeDialog::Instance() { return s_instance; }

// The stored switches' slots: each stores the new state in its key.
void DebugModeDialog::TouchCommitTlsBoxClick(bool checked) {
  PublicEnv::Instance()->SetProfile(QStringLiteral("cast.touch.tcp.server.tls"), checked);
}
void DebugModeDialog::DpxUcpUsbAuthCheckBoxClick(bool checked) {
  PublicEnv::Instance()->SetProfile(QStringLiteral("dpx.ucp_usb_authentication.enable"), checked);
}
void DebugModeDialog::NoAskAgainBoxClicked(bool checked) {
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.ui_minimize_on_close_dismiss_alert"), checked);
}
void DebugModeDialog::UninitLogSaveBoxClicked(bool checked) {
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.ui_uninit_log_save"), checked);
}
void DebugModeDialog::DpxDumpDialogBoxClicked(bool checked) {
  PublicEnv::Instance()->SetProfile(QStringLiteral("general.crash_dump_alert.enable"), checked);
}
void DebugModeDialog::DpxYuv444CheckBoxClick(bool checked) {
  PublicEnv::Instance()->SetProfile(QStringLiteral("video.enable_yuv444_send"), checked);
}
void DebugModeDialog::DpxH265CheckBoxClick(bool checked) {
  PublicEnv::Instance()->SetProfile(QStringLiteral("video.h265_encode_enable"), checked);
}
void DebugModeDialog::DpxTrptBoxClicked(bool checked) {
  PublicEnv::Instance()->SetProfile(QStringLiteral("media.trpt_enable"), checked);
}
void DebugModeDialog::UltrasoundBoxClicked(bool checked) {
  PublicEnv::Instance()->SetProfile(QStringLiteral("audio.ultrasonic.enable"), checked);
}
void DebugModeDialog::CaptureHardwareCheckBoxClick(bool checked) {
  PublicEnv::Instance()->SetProfile(QStringLiteral("video.capture_hardware_buffer.enable"), checked);
}
void DebugModeDialog::EncodeHardwareBoxClicked(bool checked) {
  PublicEnv::Instance()->SetProfile(QStringLiteral("video.encode_hardware_buffer.enable"), checked);
}
void DebugModeDialog::UltrasoundDumpClicked(bool checked) {
  PublicEnv::Instance()->SetProfile(QStringLiteral("talk.ultrasound.detect_dump"), checked);
}

// Adds one check box whose state comes from the stored profile. `column` must already be installed
// on a widget, since the box takes that widget as its parent.
void DebugModeDialog::AddProfileSwitch(QBoxLayout* column, const char* text, const char* objectName,
                                       const char* key, bool defaultValue, void (DebugModeDialog::*slot)(bool),
                                       bool ownRow) {
  const QString shown = Tr(text ? text : "main_pannel.Don't ask again");
  auto* box = new zxCheckBox(column->parentWidget(), shown, -1, QStringLiteral("zxCheckBox"));
  box->setObjectName(QString::fromLatin1(objectName));
  const QString profileKey = QString::fromLatin1(key);
  box->setChecked(PublicEnv::Instance()->GetProfile(profileKey, defaultValue));
  // `clicked` is emitted for user action but not by setChecked, so loading the stored state never
  // writes it back. With `toggled`, a true value would be stored again each time the dialog opens.
  connect(box, &QAbstractButton::clicked, this, slot);
  // The trailing stretch keeps a box in its own row at the left, at its natural width; the other
  // boxes go straight into the column.
  if (ownRow) {
    auto* row = new zxHBoxLayout;
    row->addWidget(box);
    row->addStretch();
    column->addLayout(row, 0);
  } else {
    column->addWidget(box, -1, Qt::AlignBottom);
  }
}

// Fills the form from top to bottom, so the order of the calls is the order on screen. Values are
// read once, here: a dialog that is already open is not refreshed when ShowDebugModeDialog is
// called again. Without a Box() no field is created, which is why the slots test their edits
// before use.
void DebugModeDialog::InitUI() {
  if (!Box()) return;
  auto* env = PublicEnv::Instance();
  QFrame* form = AddScrolledForm(Box());
  auto* column = new zxVBoxLayout(form);
  column->setContentsMargins(20, 8, 20, 16);

  column->addWidget(Label(form, "BorderTitle", {}));
  auto* closeRow = new zxHBoxLayout;
  closeRow->addWidget(Label(form, "ConTextTitle", Tr("setting.Turn off developer mode")), -1, Qt::AlignLeft);
  AddHSpecing(closeRow, QStringLiteral("pH10Space"));
  auto* closeBtn = SubmitButton(form, "common.Close");
  closeRow->addWidget(closeBtn, -1, Qt::AlignRight);
  column->addLayout(closeRow);
  connect(closeBtn, &QAbstractButton::clicked, this, &DebugModeDialog::OutDebugMode);

  column->addWidget(Label(form, "ConTextTitle", Tr("setting.Feedback Path Change")));
  auto* hostRow = new QFrame(form);
  hostRow->setObjectName(QStringLiteral("Form"));
  auto* hostLayout = new zxHBoxLayout(hostRow);
  AddHSpecing(hostLayout, QStringLiteral("pH10Space"));
  // The module's current host is preferred. Only when that is empty does the stored address fill
  // the field, and with neither the field starts empty.
  QString host = QString::fromStdString(marl::devman::GetDispatcherHost().value);
  if (host.isEmpty()) host = env->GetProfile(QStringLiteral("general.devman_address"), QString());
  m_dispatcherEdit = Edit(hostRow, host, false);
  hostLayout->addWidget(m_dispatcherEdit);
  AddHSpecing(hostLayout, QStringLiteral("pH10Space"));
  auto* hostBtn = SubmitButton(hostRow, "common.Submit");
  hostLayout->addWidget(hostBtn);
  AddHSpecing(hostLayout, QStringLiteral("pH20Space"));
  connect(hostBtn, &QAbstractButton::clicked, this, &DebugModeDialog::SetFeedBackPath);
  column->addWidget(hostRow);

  int index = 0;
  for (const auto& item : kSwitchesBeforeByod) {
    // The index is compared before it is raised, so entries 0 and 1 get rows of their own and
    // entries 2 and 3 do not.
    AddProfileSwitch(column, item.text, item.objectName, item.key, item.defaultValue, item.slot, index++ < 2);
  }
  // The audio and BYOD switches call their modules; only the audio ones read
  // a state at opening.
  const marl::Response<bool> vtuner = marl::audio::IsVtunerEnabled();
  const marl::Response<bool> autoDump = marl::audio::GetEnableAutoDump();
  if (autoDump.code != marl::base::result::kSuccess) MARLUI_LOG_WARN(kLogTag, "get AutoAudioDump fail");
  struct ModuleSwitch {
    const char* text;
    bool checked;
    void (DebugModeDialog::*slot)(bool);
  };
  // These boxes do not go through AddProfileSwitch because their state belongs to the audio and
  // BYOD modules, not to the profile. They use `clicked` for the same reason: setting the initial
  // state must not call the module.
  for (const ModuleSwitch& item :
       {ModuleSwitch{"setting.Audio Vtuner", vtuner.code == marl::base::result::kSuccess && vtuner.value,
                     &DebugModeDialog::AudioVtunerBoxClicked},
        ModuleSwitch{"setting.Save audio dumps automatically", autoDump.value, &DebugModeDialog::AutoAudioDumpBoxClicked},
        ModuleSwitch{"setting.Audio playback debugging", false, &DebugModeDialog::DebugPlaybackBoxClicked},
        ModuleSwitch{"setting.Audio capture debugging", false, &DebugModeDialog::DebugCapBoxClicked}}) {
    auto* box = new zxCheckBox(form, Tr(item.text), -1, QStringLiteral("zxCheckBox"));
    box->setObjectName(QStringLiteral("TouchCommitTlsCheckBox"));
    box->setChecked(item.checked);
    connect(box, &QAbstractButton::clicked, this, item.slot);
    column->addWidget(box, -1, Qt::AlignBottom);
  }
  for (const auto& item : kSwitchesAfterByod) {
    AddProfileSwitch(column, item.text, item.objectName, item.key, item.defaultValue, item.slot, false);
  }

  auto* fpsRow = new zxWidget(form, QStringLiteral("zxWidget"));
  fpsRow->setObjectName(QStringLiteral("FPSWidget"));
  auto* fpsLayout = new zxHBoxLayout(fpsRow);
  fpsLayout->addWidget(Label(fpsRow, "ConTextTitle", Tr("setting.Capture frame rate")));
  // Shows 30 while no frame rate is stored.
  m_fpsEdit = Edit(fpsRow, QStringLiteral("%1").arg(env->GetProfile(QStringLiteral("video.capture_fps"), 30)), true);
  fpsLayout->addWidget(m_fpsEdit);
  auto* fpsBtn = SubmitButton(fpsRow, "common.Submit");
  fpsLayout->addWidget(fpsBtn);
  fpsLayout->addStretch();
  connect(fpsBtn, &QAbstractButton::clicked, this, &DebugModeDialog::DpxFPSClicked);
  column->addWidget(fpsRow, -1, Qt::AlignBottom);

  auto* resolutionRow = new zxWidget(form, QStringLiteral("zxWidget"));
  resolutionRow->setObjectName(QStringLiteral("FPSWidget"));
  auto* resolutionLayout = new zxHBoxLayout(resolutionRow);
  resolutionLayout->addWidget(Label(resolutionRow, "ConTextTitle", Tr("setting.Capture resolution")));
  // Free text, without the digit mask, because the value has the form "1920x1080".
  m_resolutionEdit =
      Edit(resolutionRow, env->GetProfile(QStringLiteral("video.max_encode_resolution"), "1920x1080"), false);
  resolutionLayout->addWidget(m_resolutionEdit);
  auto* resolutionBtn = SubmitButton(resolutionRow, "common.Submit");
  resolutionLayout->addWidget(resolutionBtn);
  connect(resolutionBtn, &QAbstractButton::clicked, this, &DebugModeDialog::DpxResolutionClicked);
  column->addWidget(resolutionRow, -1, Qt::AlignBottom);

  for (const auto& item : kSwitchesAfterValues) {
    AddProfileSwitch(column, item.text, item.objectName, item.key, item.defaultValue, item.slot, false);
  }
  // The time-out row exists only if discovery was enabled when the dialog was built; it starts at
  // 3 when nothing is stored.
  if (env->GetProfile(QStringLiteral("cast.device_discovery.enable"), true)) {
    AddEditItem(column, Tr("setting.Device discovery time-out:"), QString::fromLatin1(kDiscoveryTimeKey), 3);
  }
  // GetShareModeList returns the entries and, through this argument, the text of the one to
  // select; AddComboBoxItem then finds that entry again by its text.
  QString preselected;
  const auto modes = GetShareModeList(&preselected);
  AddComboBoxItem(column, modes, preselected);

  auto* leak = new zxWidget(form, QStringLiteral("zxWidget"));
  leak->setObjectName(QStringLiteral("LeakDetectWidget"));
  auto* leakLayout = new zxVBoxLayout(leak);
  leakLayout->setContentsMargins(0, 0, 0, 0);
  leakLayout->addWidget(Label(leak, "BorderTitle", {}));
  auto* leakBox = new zxCheckBox(leak, Tr("setting.Leak detection (on restart)"), -1, QStringLiteral("zxCheckBox"));
  leakBox->setObjectName(QStringLiteral("LeakDetectCheckBox"));
  const bool leakOpen = env->GetProfile(QString::fromLatin1(kLeakOpenKey), false);
  leakBox->setChecked(leakOpen);
  connect(leakBox, &QAbstractButton::clicked, this, &DebugModeDialog::LeakDetectBoxClick);
  leakLayout->addWidget(leakBox);
  // The limits sit in a widget of their own so that LeakDetectBoxClick can show or hide them all
  // with one call.
  m_leakLimits = new zxWidget(leak, QStringLiteral("zxWidget"));
  m_leakLimits->setObjectName(QStringLiteral("LeakDetectWidget"));
  auto* limitsLayout = new zxVBoxLayout(m_leakLimits);
  limitsLayout->setContentsMargins(0, 0, 0, 0);
  for (const auto& limit : kLeakLimits) {
    AddEditItem(limitsLayout, Tr(limit.title), QString::fromLatin1(limit.key), limit.defaultValue);
  }
  // Matches the box's initial state by hand, since setChecked does not emit `clicked` and so does
  // not run LeakDetectBoxClick.
  m_leakLimits->setVisible(leakOpen);
  leakLayout->addWidget(m_leakLimits);
  column->addWidget(leak);
  column->addStretch();
}

// Hands the text to the module as UTF-8 and does not write the profile key that InitUI uses as a
// fallback. A refusal is only logged, and the field keeps what was typed.
void DebugModeDialog::SetFeedBackPath() {
  if (!m_dispatcherEdit) return;
  const auto answer = marl::devman::SetDispatcherHost(m_dispatcherEdit->text().toUtf8().toStdString());
  if (answer.code != marl::base::result::kSuccess) MARLUI_LOG_WARN(kLogTag, "something wrong with dispatcher host");
}

// Returns the three modes with their translated names and writes the name to preselect into
// `preselected`, which must not be null. The number in each entry is the value of the module's
// ShareMode, so it must stay in step with that enum.
std::vector<DebugModeDialog::ShareModeEntry> DebugModeDialog::GetShareModeList(QString* preselected) {
  const auto configured = marl::video_profile::GetShareModeConfig();
  const int value = static_cast<int>(configured.value);
  std::vector<ShareModeEntry> entries{{ShownText("setting.0: Document mode"), 0},
                                      {ShownText("setting.1: Smooth mode"), 1},
                                      {ShownText("setting.2: Smart mode"), 2}};
  *preselected = configured.code != marl::base::result::kSuccess || value == -1 ? entries[2].text : QString();
  // Runs after the fallback, so a value that matches an entry decides. For example, 1 selects the
  // smooth mode, a successful answer of -1 keeps the smart mode, and a successful 7 leaves the
  // text empty, for which the combo box selects its first entry.
  for (const auto& entry : entries) {
    if (entry.mode == value) *preselected = entry.text;
  }
  return entries;
}

// Builds the mode row. An empty or unknown `preselected` leaves index 0 selected.
void DebugModeDialog::AddComboBoxItem(QBoxLayout* column, const std::vector<ShareModeEntry>& entries,
                                      const QString& preselected) {
  auto* row = new zxWidget(column->parentWidget(), QStringLiteral("zxWidget"));
  row->setObjectName(QStringLiteral("ComboBoxWidgetItem"));
  auto* rowLayout = new zxHBoxLayout(row);
  rowLayout->addWidget(Label(row, "ConTextTitle", Tr("setting.Content stream mode:")));
  m_shareModeBox = new zxComboBox(row);
  m_shareModeBox->setObjectName(QStringLiteral("ComboBoxShareMode"));
  int current = 0;
  for (const auto& entry : entries) {
    // The count before the entry is added is the index it is about to get: for the third entry it
    // is 2.
    if (entry.text == preselected) current = m_shareModeBox->count();
    // The mode travels as the item's user data, so the slot need not derive it from the index or
    // the translated text.
    m_shareModeBox->addItem(entry.text, entry.mode);
  }
  m_shareModeBox->setCurrentIndex(current);
  rowLayout->addWidget(m_shareModeBox);
  column->addWidget(row);
  // Connected last on purpose: adding the first item and setting the index both change the current
  // index, and an earlier connection would write the mode back to the module while the dialog is
  // still being built.
  connect(m_shareModeBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &DebugModeDialog::SlotComboBoxIndexChanged);
}

// Must be reached through the signal, because the box is taken from sender(), which is null in a
// direct call.
void DebugModeDialog::SlotComboBoxIndexChanged(int index) {
  auto* box = qobject_cast<QComboBox*>(sender());
  if (!box || box->objectName() != QStringLiteral("ComboBoxShareMode") || !m_shareModeBox) return;
  bool ok = false;
  // An index without data, such as -1 for no selection, yields an invalid variant; `ok` is then
  // false and the module is not called.
  const int mode = box->itemData(index, Qt::UserRole).toInt(&ok);
  if (ok) marl::video_profile::SetShareModeConfig(static_cast<marl::video_profile::ShareMode>(mode));
}

// Adds a caption, a digit field and a submit button for one numeric key. `layout` must already be
// installed on a widget. The value is stored only when the button is pressed, and only if
// SlotsEditClicked knows the key.
zxLineEdit* DebugModeDialog::AddEditItem(QBoxLayout* layout, const QString& title, const QString& key,
                                         int defaultValue) {
  auto* row = new zxWidget(layout->parentWidget(), QStringLiteral("zxWidget"));
  row->setObjectName(QStringLiteral("LeakDetectWidgetItem"));
  auto* rowLayout = new zxHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->addWidget(Label(row, "ConTextTitle", title));
  auto* edit = Edit(row, QStringLiteral("%1").arg(PublicEnv::Instance()->GetProfile(key, defaultValue)), true);
  rowLayout->addWidget(edit);
  auto* submit = SubmitButton(row, "common.Submit");
  // The button carries the profile key as its action, and signalClickAction delivers it to the
  // slot. That is how one slot serves all of these rows.
  submit->setClickAction(key);
  rowLayout->addWidget(submit);
  rowLayout->addStretch();
  connect(submit, &zxPushButton::signalClickAction, this, &DebugModeDialog::SlotsEditClicked);
  layout->addWidget(row);
  // Lets SlotsEditClicked get from the key back to the field. Keys must be unique, as a second row
  // with the same key would replace the first.
  m_edits.insert(key, edit);
  return edit;
}

// Stores the field that belongs to the submitted key. Keys outside the leak table and the
// discovery time-out are ignored, so a new kind of row made with AddEditItem needs a branch here.
void DebugModeDialog::SlotsEditClicked(QString strClicked) {
  for (const auto& limit : kLeakLimits) {
    if (strClicked == QLatin1String(limit.key)) {
      // An empty field converts to 0, and that 0 is stored.
      if (auto* edit = m_edits.value(strClicked)) PublicEnv::Instance()->SetProfile(strClicked, edit->text().toInt());
      return;
    }
  }
  if (strClicked == QLatin1String(kDiscoveryTimeKey)) {
    if (auto* edit = m_edits.value(strClicked)) PublicEnv::Instance()->SetProfile(strClicked, edit->text().toInt());
  }
}

// Like the other numeric fields, an empty one is stored as 0. The mask limits the value to four
// digits.
void DebugModeDialog::DpxFPSClicked() {
  if (m_fpsEdit) PublicEnv::Instance()->SetProfile(QStringLiteral("video.capture_fps"), m_fpsEdit->text().toInt());
}

// The text is stored exactly as typed; its form is not checked here.
void DebugModeDialog::DpxResolutionClicked() {
  if (m_resolutionEdit) {
    PublicEnv::Instance()->SetProfile(QStringLiteral("video.max_encode_resolution"), m_resolutionEdit->text());
  }
}

// Stores the switch and shows or hides the limit rows at once, although the caption says that
// detection itself changes on restart.
void DebugModeDialog::LeakDetectBoxClick(bool checked) {
  PublicEnv::Instance()->SetProfile(QString::fromLatin1(kLeakOpenKey), checked);
  if (m_leakLimits) m_leakLimits->setVisible(checked);
}

void DebugModeDialog::AudioVtunerBoxClicked(bool checked) { marl::audio::EnableVtuner(checked, {}); }

void DebugModeDialog::AutoAudioDumpBoxClicked(bool checked) { (void)marl::audio::SetEnableAutoDump(checked); }

void DebugModeDialog::DebugPlaybackBoxClicked(bool checked) { marl::byod::SetDebugPlaybackData(checked, {}); }

void DebugModeDialog::DebugCapBoxClicked(bool checked) { marl::byod::SetDebugCapData(checked, {}); }

// Only stores the setting and does not close the window itself. That is left to OnDevModeChanged,
// so turning the mode off takes the same path wherever it is done.
void DebugModeDialog::OutDebugMode() { PublicEnv::Instance()->SetProfile(QString::fromLatin1(kDevModeKey), false); }

// The event serves only as a trigger; the current state is asked for anew. An event that leaves
// the mode on therefore does not close the dialog.
void DebugModeDialog::OnDevModeChanged(const ZXEventBus::Event& event) {
  Q_UNUSED(event);
  if (!mod_DebugModeEnabled()) CloseDebugModeDialog();
}

// Pops meant for this dialog are placed on its own mask through m_maskProxy. The other proxy
// methods work on that mask and, while there is none, do nothing or answer false.
void DebugModeDialog::OnPopWidget(const DATA_MODAL_INFO& info) { m_maskProxy.ShowWidgetToWindowMask(info); }

void DebugModeDialog::OnClearMask() {
  if (auto* mask = m_maskProxy.Mask()) mask->ClearWidgetsOnMask();
}

bool DebugModeDialog::OnIsMaskShow() { return m_maskProxy.Mask() && m_maskProxy.Mask()->CheckIsMaskShow(); }

bool DebugModeDialog::OnIsPopExist(const QString& name) {
  return m_maskProxy.Mask() && m_maskProxy.Mask()->GetIfPopExistID(name);
}

void DebugModeDialog::OnClosePop(const QString& name) {
  if (auto* mask = m_maskProxy.Mask()) mask->closeWidgetById(name);
}

// Opens the dialog or, if one exists, only brings it forward, so there is never a second one and
// unsubmitted text in the fields is kept.
void ShowDebugModeDialog() {
  if (!s_instance) {
    s_instance = new DebugModeDialog;
    // Called for its side effect: it makes Qt create the native window, which a widget not yet
    // shown lacks, before the Mac window set-up runs.
    s_instance->winId();
    InitQWidgetWindowForMac(s_instance, true, true, false, false);
  }
  SetForegroundWidget(s_instance);
}

// Does nothing when no dialog is open, so it may be called repeatedly.
void CloseDebugModeDialog() {
  if (!s_instance) return;
  DebugModeDialog* dialog = s_instance;
  // Cleared before close(), so that Instance() no longer returns a window on its way out and a
  // following ShowDebugModeDialog creates a new one instead of raising the one awaiting deletion.
  s_instance = nullptr;
  dialog->close();
}
