#pragma once
// The share-code entry of the pairing page: the field shows a translated
// prompt as its text until it first gets the focus, normalises what is typed
// (upper case, no spaces, at most 8 characters) and hands the code on with
// SignalPairCodeSend when the button is clicked or Enter is pressed.
// Checking and decoding the code is the pairing window's work. UI thread.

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
