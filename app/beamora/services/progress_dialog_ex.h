#pragma once
// A small busy window (spinner, a "Text" label, a "Light" cancel button)
// shown while a report is submitted or logs are exported. It
// deletes itself on close; it has no title row, so no maximise or minimise
// buttons. Logs "New Modal Window: {}" and "Delete Modal Window: {}" with
// its address. UI thread only.

#include <QString>

#include "marlui/base_window.h"

class zxLabel;
class zxPushButton;

class ProgressDialogEx : public RoundShadowWindow {
  Q_OBJECT

 public:
  // With a parent, the window is placed in the middle of the parent's
  // geometry as it is now.
  explicit ProgressDialogEx(QWidget* parent = nullptr);
  ~ProgressDialogEx() override;

  void SetText(const QString& text);
  void SetCancelVisible(bool visible);
  // Sets the cancel button's text to "marlui.Cancel".
  void UpdateCancelText();
  void RetranslateCancel() { UpdateCancelText(); }

 signals:
  void Cancel();

 protected slots:
  // Emits Cancel().
  virtual void CancelBtnClicked();

 private:
  zxLabel* m_text = nullptr;
  zxPushButton* m_cancel = nullptr;
};
