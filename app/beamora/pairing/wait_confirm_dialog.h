#pragma once
// The window-modal box shown while a room waits for the user to allow the
// connection on its own screen. Deletes itself when closed (also by the
// window manager); closing is the owner's business. UI thread only.

#include "marlui/base_window.h"

class zxLabel;
class zxPushButton;

class WaitConfirmDialog : public RoundShadowWindow {
  Q_OBJECT

 public:
  // Placed centred on `parent`'s geometry at construction when there is one.
  explicit WaitConfirmDialog(QWidget* parent);
  ~WaitConfirmDialog() override;

 signals:
  // Once per click of the cancel button; the dialog stays open.
  void Cancel();

 public slots:
  virtual void CancelBtnClicked();

 private:
  zxLabel* m_pTitleText = nullptr;
  zxLabel* m_pMainText = nullptr;
  zxPushButton* m_pCancelBtn = nullptr;
};
