#pragma once
// Dialogs over the shadow windows: a title row and a content box ("Box").
// UI thread only.

#include <QString>
#include <QStringList>
#include <QVariant>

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
  // `title` shown as given (a marked source translates).
  void SetTitle(const QString& title);
  // The translation of `key` with "%1"… filled from `args`.
  void SetTitle(const QString& key, const QStringList& args);
};

// A message with confirm ("ConfirmBtn") and cancel ("CancelBtn") buttons
// under its text ("TextLabel", plain text). Either button closes it.
class MARLUI_EXPORT TextDialog : public MessageDialog {
  Q_OBJECT

 public:
  explicit TextDialog(QWidget* parent = nullptr, const QString& name = QStringLiteral("TextDialog"));
  // The full form: `modal` makes it window-modal over its parent, else
  // application-modal; `closeBtn` keeps the title row's close button;
  // `cancelBtn` shows the cancel button; `data` is kept (Data()); with
  // `closeOnButton` a button closes the dialog; `minBtn` is accepted and
  // ignored (dialogs do not minimise); `closeByEsc` lets Escape close it.
  // An empty name is "TextDialog".
  TextDialog(QWidget* parent, bool modal, const QString& name, bool closeBtn, bool cancelBtn, const QVariant& data,
             bool closeOnButton, bool minBtn, bool closeByEsc);
  QVariant Data() const { return m_data; }
  void SetText(const QString& text);
  void SetConfirmBtnText(const QString& text);
  void SetCancelBtnText(const QString& text);
  void SetCancelBtnVisible(bool visible);

 signals:
  void Confirm();
  void Cancel();

 private:
  void Build();

  zxLabel* m_text = nullptr;
  zxPushButton* m_confirm = nullptr;
  zxPushButton* m_cancel = nullptr;
  QVariant m_data;
  bool m_closeOnButton = true;
};

class TextBrowser;

// A titled viewer of a long text ("TextBrowser", plain unless given HTML)
// with a confirm button ("ConfirmBtn") that closes it.
class MARLUI_EXPORT TextBrowserDialog : public MessageDialog {
  Q_OBJECT

 public:
  // `modal`: application-modal. An empty name is "TextBrowserDialog".
  TextBrowserDialog(QWidget* parent, bool modal, const QString& name);
  void SetText(const QString& text);
  void SetHtml(const QString& html);
  TextBrowser* Browser() const { return m_browser; }

 private:
  TextBrowser* m_browser;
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
