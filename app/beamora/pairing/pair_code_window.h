#pragma once
// Share-code input of the pairing page. Before its first focus the field
// holds a translated hint in place of a text; input is upper-cased, stripped
// of spaces and cut at 8 characters, and a button click or the Enter key
// emits SignalPairCodeSend with it. The pairing window validates and decodes
// the code. UI thread.

#include <QString>

#include "marlui/zx_text_widgets.h"

class PairCodeLineEdit;
class zxPushButton;
class zxWidget;

class CPairCodeWindow : public CBackGroundWidget {
  Q_OBJECT

 public:
  explicit CPairCodeWindow(QWidget* parent);
  ~CPairCodeWindow() override;

  // Back to the prompt: the prompt as text, "type" "empty", button disabled.
  void ResetInput();

  PairCodeLineEdit* LineEdit() const { return m_pLineEdit; }

 signals:
  void SignalPairCodeSend(QString strPairCode);

 public slots:
  void SlotFocusIn();
  void SlotFocusOut();
  void SlotPairCodeSend();
  void SlotEnterKeyPressed();
  void SlotLangChange(QString strLang);
  void SlotTextChanged(QString strText);

 private:
  void SetType(const char* type);

  PairCodeLineEdit* m_pLineEdit = nullptr;
  zxPushButton* m_pConnectBtn = nullptr;
  zxWidget* m_pRoundShadow = nullptr;
  bool m_bWritten = false;
};
