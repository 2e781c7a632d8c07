#pragma once
// Dialogs over the shadow windows: a title row and a content box ("Box").
// UI thread only.

#include <QString>

#include "marlui/base_window.h"
#include "marlui/marlui_export.h"

class BaseTitleBar;
class zxLabel;
class zxPushButton;

// Square frame: title row ("TitleRow" with "CloseBtn") and the box.
class MARLUI_EXPORT SharpShadowSimpleDialog : public SharpShadowWindow {
  Q_OBJECT

 public:
  // `minBtn`: a minimise button in the title row.
  SharpShadowSimpleDialog(QWidget* parent, bool minBtn, const QString& name);
  zxWidget* Box() const { return m_box; }
  BaseTitleBar* TitleBar() const { return m_titleBar; }
  void setWindowTitle(const QString& title);

 private:
  BaseTitleBar* m_titleBar;
  zxWidget* m_box;
};

// Rounded frame with the title row, an optional separator line
// ("SeperateLine") under it, and the box.
class MARLUI_EXPORT RoundShadowSimpleDialog : public CommonWindow {
  Q_OBJECT

 public:
  // The flags: a minimise button, a title row, a close button, a maximise
  // request (accepted, frameless windows do not maximise by button), Escape
  // closes, the title row drags the window.
  RoundShadowSimpleDialog(QWidget* parent, bool minBtn, const QString& name, bool titleRow, bool closeBtn,
                          bool maxBtn, bool closeByEsc, bool draggable);
  zxWidget* Box() const { return m_box; }
  BaseTitleBar* TitleBar() const { return m_titleBar; }
  void showSeperateLine(bool show);
  void setWindowTitle(const QString& title);

 private:
  BaseTitleBar* m_titleBar = nullptr;
  zxWidget* m_line;
  zxWidget* m_box;
};

// A rounded dialog styled by "message_dialog" with a title.
class MARLUI_EXPORT MessageDialog : public RoundShadowSimpleDialog {
  Q_OBJECT

 public:
  explicit MessageDialog(QWidget* parent = nullptr, const QString& name = QStringLiteral("MessageDialog"));
  void SetTitle(const QString& title);
};

// A message with confirm ("ConfirmBtn") and cancel ("CancelBtn") buttons
// under its text ("TextLabel", plain text). Either button closes it.
class MARLUI_EXPORT TextDialog : public MessageDialog {
  Q_OBJECT

 public:
  explicit TextDialog(QWidget* parent = nullptr, const QString& name = QStringLiteral("TextDialog"));
  void SetText(const QString& text);
  void SetConfirmBtnText(const QString& text);
  void SetCancelBtnText(const QString& text);
  void SetCancelBtnVisible(bool visible);

 signals:
  void Confirm();
  void Cancel();

 private:
  zxLabel* m_text;
  zxPushButton* m_confirm;
  zxPushButton* m_cancel;
};

// A titleless tip: text ("TipText") and one confirm button ("ConfirmBtn").
class MARLUI_EXPORT TipDialogWithNoTitle : public RoundShadowWindow {
  Q_OBJECT

 public:
  // `closeOnConfirm`: the confirm button also closes the dialog.
  TipDialogWithNoTitle(const QString& name, QWidget* parent, bool closeOnConfirm);
  void SetText(const QString& text);
  void SetConfirmBtnText(const QString& text);

 signals:
  void SignalConfirm();

 private:
  zxLabel* m_text;
  zxPushButton* m_confirm;
};
