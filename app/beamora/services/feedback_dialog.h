#pragma once
// The feedback window: a report form (category, description, contact,
// screenshots, logs, internal feedback) and a log-export form, switched by
// two tabs in the title bar. One window at a time. UI thread only.

#include <QImage>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "marlui/base_window.h"
#include "marlui/common_mask.h"
#include "marlui/zx_high_dpi.h"

class CJugderUpdate;
class FeedbackTextEdit;
class FileChooseListDataModel;
#include "services/progress_dialog_ex.h"
class QFrame;
class QLabel;
class zxCheckBox;
class zxComboBox;
class zxLineEdit;
class zxListWidget;
class zxPushButton;
class zxWidget;

// The description box: the text edit and its "n/max" counter under it.
class CountTextEditBox : public QWidget {
  Q_OBJECT

 public:
  CountTextEditBox(FeedbackTextEdit* edit, QWidget* parent = nullptr);
  void SetMaxLength(int length);
  FeedbackTextEdit* Edit() const { return m_edit; }

 private:
  void OnTextChanged();

  FeedbackTextEdit* m_edit;
  QLabel* m_count;
  int m_max = 300;
};

class FeedbackDialog : public RoundShadowWindow, public CCommonMaskWindowProxy, public zxHighDpiInterface {
  Q_OBJECT

 public:
  // Creates the window (no parent) unless one exists; brings it to the front.
  static void ShowFeedbackDialog();
  static void CloseFeedbackDialog();
  // The open window, null when none.
  static FeedbackDialog* Instance();

  ~FeedbackDialog() override;

  QWidget* GetContentWidget() const;
  void SetEnableDrag(bool enable, bool withTitle);
  void SetSeperateLineVisible(bool visible);
  void CallDoClose() { DoClose(); }

  int CommitId() const { return m_commitId; }
  bool IsFeedbackMode() const { return m_feedbackMode; }
  FileChooseListDataModel* ChooserModel() const { return m_model; }
  ProgressDialogEx* Progress() const { return m_progress; }

 signals:
  void SignalClose();
  void ScreenShotSuccessed2ModelSignal(QImage img);

 private slots:
  void DelaySubmit();
  void SelectShowWidget();
  void SetLogExportPath();
  void OpenLogExportPath();
  void Submit();
  void ShowLogDialog();
  void ErrorLogDialog();
  void VisitHelpCenter() {}
  void CancelInnerFeedback();
  void ResetMouseClickedCount() { m_clickCount = 0; }
  void CancelUploadLog();
  void ScreenShotClickedSlot();
  void ScreenShotShowToList(QImage img);
  void SetIMIsActivedBeforeScreenShot(bool b_is_actived) { m_mainWindowShown = b_is_actived; }
  bool GetIMIsActivedBeforeScreenShot() { return m_mainWindowShown; }
  bool IsMinIMBeforeScreenShot();
  void BeginScreenshot();
  void ResumeMainWin();
  void EditPasteSlot(QImage img);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  virtual void DoClose();

 private:
  FeedbackDialog();
  void InitTitle();
  void InitForms();
  void InitChooser(QWidget* section);
  void ShowProgress();
  bool ChooserFull() const;
  void ShowMaxCountTip();
  void RestoreAfterShot();

  int m_commitId = -1;
  bool m_feedbackMode = false;
  bool m_mainWindowShown = true;
  bool m_feedbackEnabled = true;
  int m_clickCount = 0;
  QTimer m_clickTimer;
  CJugderUpdate* m_judger = nullptr;
  QPointer<ProgressDialogEx> m_progress;
  FileChooseListDataModel* m_model = nullptr;

  QWidget* m_content = nullptr;
  zxWidget* m_box = nullptr;
  zxWidget* m_line = nullptr;
  QWidget* m_titleBar = nullptr;
  zxPushButton* m_feedbackTab = nullptr;
  zxPushButton* m_logTab = nullptr;
  QFrame* m_feedbackForm = nullptr;
  QFrame* m_logForm = nullptr;
  zxComboBox* m_type = nullptr;
  FeedbackTextEdit* m_desc = nullptr;
  zxLineEdit* m_contact = nullptr;
  zxCheckBox* m_uploadLog = nullptr;
  QFrame* m_clickArea = nullptr;
  zxCheckBox* m_inner = nullptr;
  zxLineEdit* m_exportPath = nullptr;
  zxPushButton* m_action = nullptr;
  zxListWidget* m_list = nullptr;
};

// The title bar's and the menu's entry points.
inline void ShowFeedbackDialog() { FeedbackDialog::ShowFeedbackDialog(); }
inline void CloseFeedbackDialog() { FeedbackDialog::CloseFeedbackDialog(); }
