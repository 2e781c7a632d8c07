#pragma once
// The preferences window: interface language, sharing options, the main
// window's close behaviour and either the nearby-discovery switches or, in
// pod pairing mode, the pod's factory reset. Every change takes effect at
// once. One instance at most. UI thread only.

#include <QPointer>

#include "marlui/common_mask.h"
#include "marlui/message_dialog.h"
#include "marlui/zx_high_dpi.h"
#include "marlui/zx_widgets.h"

class ProgressDialogEx;
class ToolTipButtonWrapper;
class zxCheckBox;
class zxComboBox;
class zxLabel;
class zxPushButton;
class zxWidget;

// A switch row of the discovery section: check box "ModuleCheckBox", title
// "ModuleCheckTitle" (both flip the row and emit SigClicked) and a tip button
// shown once a tip text is set. SetChecked emits nothing.
class CustomCheckBoxWidget : public zxWidget {
  Q_OBJECT

 public:
  CustomCheckBoxWidget(QWidget* parent, const QString& name, const QString& text);
  void SetTipText(const QString& text);
  void SetChecked(bool checked);
  bool IsChecked() const { return m_bChecked; }

 signals:
  void SigClicked(bool bChecked);

 public slots:
  void SlotClicked();

 private:
  zxCheckBox* m_checkBox = nullptr;
  zxPushButton* m_tipBtn = nullptr;
  ToolTipButtonWrapper* m_tip = nullptr;
  bool m_bChecked = false;
};

class SettingDialog : public RoundShadowSimpleDialog, public zxHighDpiInterface {
  Q_OBJECT

 public:
  explicit SettingDialog(QWidget* parent = nullptr);
  ~SettingDialog() override;

  // The open dialog, null when none exists.
  static SettingDialog* Instance();
  // The pod is of the hard-code type: the share-windows option is disabled
  // and carries a note.
  void SetTypeCProjectionTip();
  // 0 to 3 for "zh_CN", "en", "fr", "fr_CA" (stored); another language keeps
  // the stored index.
  int GetCurrentLangIndex();

 public slots:
  void LangChanged(int index);
  void CloseBoxClicked();
  void SlotsResetDialog();
  void SlotsReset();
  void SlotsShareAppWindows();
  void SlotOnGoToSetMicPermission();
  void SlotHardwareAccelerateChecked(bool checked);
  void SlotDiscoveryBoxWidgetClicked(bool bChecked);
  void SlotAutoDiscoveryBoxWidgetClicked(bool bChecked);
  void SlotUltrasoundBoxWidgetClicked(bool bChecked);
  void SlotBluetoothBoxWidgetClicked(bool bChecked);

 private:
  void InitUI();
  // The translation of "common.Settings", again at each language change.
  void SetTitle();
  void InitData();
  void UpdateCloseBoxes();
  // Turns the master switch off once every sub-switch is off; never turns a
  // sub-switch on.
  void SyncDiscoverySwitch();
  // Whether a switch set to `on` must stay off for want of microphone
  // access (the prompt is then open).
  bool CheckMicPermission(bool on);
  void ShowBluetoothOffTip();
  // The Bluetooth library answers and its adapter can discover rooms.
  static bool IsSupportSubBleDiscoverConfig();
  // "cast.device_pairing.enable" (default false): the dialog of the pairing mode.
  static bool IsDevicePairingEnabled();
  void SetDiscoveryVisibleOnMainWindow(bool visible);

  zxComboBox* m_langCombo = nullptr;
  zxLabel* m_langTitle = nullptr;
  zxLabel* m_shareTitle = nullptr;
  zxWidget* m_shareRow = nullptr;
  zxCheckBox* m_shareBox = nullptr;
  zxLabel* m_shareBoxTitle = nullptr;
  zxCheckBox* m_accelBox = nullptr;
  zxLabel* m_accelTitle = nullptr;
  ToolTipButtonWrapper* m_accelTip = nullptr;
  ToolTipButtonWrapper* m_typeCTip = nullptr;
  zxLabel* m_closeTitle = nullptr;
  zxCheckBox* m_minimizeBox = nullptr;
  zxCheckBox* m_exitBox = nullptr;
  zxPushButton* m_resetBtn = nullptr;
  CustomCheckBoxWidget* m_discoveryRow = nullptr;
  zxWidget* m_subDiscovery = nullptr;
  CustomCheckBoxWidget* m_autoRow = nullptr;
  CustomCheckBoxWidget* m_ultrasoundRow = nullptr;
  CustomCheckBoxWidget* m_bluetoothRow = nullptr;
  QPointer<ProgressDialogEx> m_resetProgress;
  CCommonMaskWindowProxy m_maskProxy;

  bool m_bDiscovery = false;
  bool m_bUltrasound = false;
  bool m_bBluetooth = false;
  bool m_bAutoDiscovery = false;
  bool m_bMinimizeOnClose = false;
  bool m_bShareAppWindows = false;
  int m_nLangIndex = 0;
};

// Creates the dialog (no parent) when none exists and brings it to the
// front; with a hard-code pod attached the Type-C note is applied.
void ShowSettingDialog();
