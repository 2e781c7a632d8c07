#pragma once
// The preferences window: interface language, sharing options, the main
// window's close behaviour and, in pod pairing mode, the pod's factory
// reset. Every change takes effect at once. One instance at most. UI thread
// only.

#include <QPointer>

#include "marlui/common_mask.h"
#include "marlui/message_dialog.h"
#include "marlui/zx_high_dpi.h"

class ProgressDialogEx;
class ToolTipButtonWrapper;
class zxCheckBox;
class zxComboBox;
class zxLabel;
class zxPushButton;
class zxWidget;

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
  void SlotHardwareAccelerateChecked(bool checked);

 private:
  void InitUI();
  void InitData();
  void UpdateCloseBoxes();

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
  QPointer<ProgressDialogEx> m_resetProgress;
  CCommonMaskWindowProxy m_maskProxy;

  bool m_bMinimizeOnClose = false;
  bool m_bShareAppWindows = false;
  int m_nLangIndex = 0;
};

// Creates the dialog (no parent) when none exists and brings it to the
// front; with a hard-code pod attached the Type-C note is applied.
void ShowSettingDialog();
