#pragma once
// The developer options window: switches and values testers change at run
// time, each written the moment it is used, and the button that ends
// developer mode. Exists only while developer mode is on; one at most. UI
// thread only.

#include <QHash>
#include <QString>
#include <vector>

#include "marlui/common_mask.h"
#include "marlui/message_dialog.h"
#include "marlui/zx_high_dpi.h"

class QBoxLayout;
class zxComboBox;
class zxLineEdit;
class zxWidget;

namespace ZXEventBus {
class Event;
}

// The leak detection's pool size (MB) when "apm.leak.poolsize" is unset: the
// value the start-up uses, shown by the dialog so that a submit keeps it.
inline constexpr int kLeakPoolSizeDefault = 300;

class DebugModeDialog : public SharpShadowSimpleDialog, public CModalPopProxy, public zxHighDpiInterface {
  Q_OBJECT

 public:
  DebugModeDialog();
  ~DebugModeDialog() override;

  static DebugModeDialog* Instance();
  // The subscriber of "general.enable_dev_mode": closes the open dialog once
  // developer mode is off.
  static void OnDevModeChanged(const ZXEventBus::Event& event);

  // Modal pops addressed to this window go on its mask.
  void OnPopWidget(const DATA_MODAL_INFO& info) override;
  void OnClearMask() override;
  bool OnIsMaskShow() override;
  bool OnIsPopExist(const QString& name) override;
  void OnClosePop(const QString& name) override;

 public slots:
  void OutDebugMode();
  void LeakDetectBoxClick(bool checked);
  void TouchCommitTlsBoxClick(bool checked);
  void DpxUcpUsbAuthCheckBoxClick(bool checked);
  void NoAskAgainBoxClicked(bool checked);
  void UninitLogSaveBoxClicked(bool checked);
  void DpxDumpDialogBoxClicked(bool checked);
  void DpxYuv444CheckBoxClick(bool checked);
  void DpxH265CheckBoxClick(bool checked);
  void DpxTrptBoxClicked(bool checked);
  void UltrasoundBoxClicked(bool checked);
  void CaptureHardwareCheckBoxClick(bool checked);
  void EncodeHardwareBoxClicked(bool checked);
  void UltrasoundDumpClicked(bool checked);
  void AudioVtunerBoxClicked(bool checked);
  void AutoAudioDumpBoxClicked(bool checked);
  void DebugPlaybackBoxClicked(bool checked);
  void DebugCapBoxClicked(bool checked);
  void DpxFPSClicked();
  void DpxResolutionClicked();
  void SlotsEditClicked(QString strClicked);
  // The dispatcher-host edit's text to device management.
  void SetFeedBackPath();
  // The content-share mode of the entry at `index`.
  void SlotComboBoxIndexChanged(int index);

 private:
  struct ShareModeEntry {
    QString text;
    int mode;
  };
  // The three modes in number order and the entry to preselect: the
  // configured one, or smart mode when none could be read.
  static std::vector<ShareModeEntry> GetShareModeList(QString* preselected);
  void AddComboBoxItem(QBoxLayout* column, const std::vector<ShareModeEntry>& entries, const QString& preselected);
  void InitUI();
  void AddProfileSwitch(QBoxLayout* column, const char* text, const char* objectName, const char* key,
                        bool defaultValue, void (DebugModeDialog::*slot)(bool), bool ownRow);
  zxLineEdit* AddEditItem(QBoxLayout* layout, const QString& title, const QString& key, int defaultValue);

  zxLineEdit* m_fpsEdit = nullptr;
  zxLineEdit* m_resolutionEdit = nullptr;
  zxLineEdit* m_dispatcherEdit = nullptr;
  zxComboBox* m_shareModeBox = nullptr;
  zxWidget* m_leakLimits = nullptr;
  QHash<QString, zxLineEdit*> m_edits;  // edit rows by their key
  CCommonMaskWindowProxy m_maskProxy;
};

// Creates the dialog when none exists and brings it to the front.
void ShowDebugModeDialog();
// Closes the open dialog, if any, and forgets it.
void CloseDebugModeDialog();
