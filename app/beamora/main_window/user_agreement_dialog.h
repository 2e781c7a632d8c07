#pragma once
// The consent window: a short notice linking the user agreement and the
// privacy policy, an agree button that stores copies of the four current
// documents and a refuse button that quits. One open at most. UI thread
// only.

#include <QUrl>

#include "marlui/base_window.h"
#include "marlui/zx_high_dpi.h"
#include "marlui/zx_widgets.h"

class QKeyEvent;
class TextBrowser;
class zxLabel;
class zxPushButton;

class UserAgreementWidget : public zxWidget {
  Q_OBJECT

 public:
  UserAgreementWidget(QWidget* parent, int value, const QString& name);

  // The notice of the current language ("zh_CN": Chinese, else English).
  void UpdateContentText();

 public slots:
  void SlotOnCancel();
  void SlotOnConfirm();
  void SlotOnShowDialog(QUrl url);

 private:
  void InitUI();

  zxLabel* m_icon = nullptr;
  zxLabel* m_title = nullptr;
  TextBrowser* m_notice = nullptr;
  zxPushButton* m_refuse = nullptr;
  zxPushButton* m_agree = nullptr;
};

class UserAgreementDialog : public RoundShadowWindow, public zxHighDpiInterface {
  Q_OBJECT

 public:
  explicit UserAgreementDialog(QWidget* parent);

 protected:
  // Escape is ignored; the window closes only through its buttons.
  void keyPressEvent(QKeyEvent* event) override;
};

// Opens the window over `parent` unless one is open.
void ShowUserAgreementDialog(QWidget* parent);
// Hides the open window, if any, and deletes it later.
void CloseUserAgreementDialog();
// The open window, null when none.
UserAgreementDialog* OpenUserAgreementDialog();
