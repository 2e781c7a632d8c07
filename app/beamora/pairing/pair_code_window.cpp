/*
 * Lets the user type a pairing code and sends it by button or Enter. The field doubles as its own
 * prompt, and m_bWritten tells the two apart: while it is false the text is the prompt, and
 * neither text changes nor send requests have an effect. Gaining focus switches to input, and
 * losing it with an empty field goes back through ResetInput.
 */
#include "pairing/pair_code_window.h"

#include "marlui/zx_layouts.h"
#include "marlui/zx_style.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"
#include "pairing/pair_code_line_edit.h"

namespace {

constexpr int kMaxCodeLength = 8;

QString Prompt() {
  auto* mgr = zxTranslateMgr::GetInstance();
  return mgr->GetTranslateResult(mgr->GetTranslateSource(QStringLiteral("talk.Please enter the pairing code")));
}

}  // namespace

CPairCodeWindow::CPairCodeWindow(QWidget* parent) : CBackGroundWidget(parent, -1, QStringLiteral("CBackGroundWidget")) {
  setObjectName(funMacIsSatisfyVersion() ? QStringLiteral("CPairCodeWindowMacLowVersion")
                                         : QStringLiteral("CPairCodeWindowMacHighVersion"));
  auto* layout = new zxHBoxLayout(this);
  m_pRoundShadow = new zxWidget(this);
  m_pRoundShadow->setObjectName(QStringLiteral("PairRoundShadow"));
  layout->addWidget(m_pRoundShadow, 0, Qt::AlignCenter);
  auto* inner = new zxHBoxLayout(m_pRoundShadow);
  m_pLineEdit = new PairCodeLineEdit(m_pRoundShadow);
  m_pLineEdit->setObjectName(QStringLiteral("PairCodeEdit"));
  inner->addWidget(m_pLineEdit);
  inner->addStretch();
  m_pConnectBtn = new zxPushButton(m_pRoundShadow, QString(), -1, QStringLiteral("zxPushButton"));
  m_pConnectBtn->setObjectName(QStringLiteral("ConnectBtn"));
  m_pConnectBtn->setText(zxTranslateMgr::GetInstance()->GetTranslateSource(QStringLiteral("talk.connection")));
  m_pConnectBtn->setEnabled(false);
  inner->addWidget(m_pConnectBtn, 0, Qt::AlignCenter);

  m_pLineEdit->setText(Prompt());
  SetType("empty");

  connect(zxTranslateMgr::GetInstance(), &zxTranslateMgr::SignalLangChange, this, &CPairCodeWindow::SlotLangChange);
  connect(m_pLineEdit, &zxLineEdit::focusIn, this, &CPairCodeWindow::SlotFocusIn);
  connect(m_pLineEdit, &zxLineEdit::focusOut, this, &CPairCodeWindow::SlotFocusOut);
  connect(m_pLineEdit, &QLineEdit::textChanged, this, &CPairCodeWindow::SlotTextChanged);
  connect(m_pLineEdit, &zxLineEdit::EnterKeyPressed, this, &CPairCodeWindow::SlotEnterKeyPressed);
  connect(m_pConnectBtn, &QAbstractButton::clicked, this, &CPairCodeWindow::SlotPairCodeSend);
}

CPairCodeWindow::~CPairCodeWindow() {
  // The base destructor hides the field, whose focus-out must not reach
  // this half-destroyed window.
  disconnect(m_pLineEdit, nullptr, this, nullptr);
}

void CPairCodeWindow::SetType(const char* type) {
  UICommon_SetObjectProperty(m_pLineEdit, "type", QString::fromLatin1(type), true);
  UICommon_SetObjectProperty(this, "type", QString::fromLatin1(type), true);
}

void CPairCodeWindow::ResetInput() {
  // Cleared before setText, whose textChanged signal runs SlotTextChanged. With the flag still
  // set, the prompt would be treated as a code, cut to 8 characters, and the button enabled.
  m_bWritten = false;
  SetType("empty");
  m_pLineEdit->setText(Prompt());
  m_pConnectBtn->setText(zxTranslateMgr::GetInstance()->GetTranslateSource(QStringLiteral("talk.connection")));
  m_pConnectBtn->setEnabled(false);
}

void CPairCodeWindow::SlotFocusIn() {
  // Coming back to a field that already holds a code must not erase it.
  if (m_bWritten) return;
  m_bWritten = true;
  m_pLineEdit->clear();
  SetType("written");
}

void CPairCodeWindow::SlotFocusOut() {
  if (m_bWritten && m_pLineEdit->text().isEmpty()) ResetInput();
}

void CPairCodeWindow::SlotTextChanged(QString strText) {
  if (!m_bWritten) return;
  // Spaces go before the cut so that they take up no places: "ab 12cd 345" becomes "AB12CD345" and
  // then "AB12CD34".
  QString normalised = strText.toUpper().remove(QLatin1Char(' '), Qt::CaseSensitive);
  if (normalised.size() > kMaxCodeLength) normalised.truncate(kMaxCodeLength);
  // setText calls this slot again through textChanged. The nested call finds the text already
  // normalised and sets nothing, which ends the recursion.
  if (normalised != strText) m_pLineEdit->setText(normalised);
  m_pConnectBtn->setEnabled(!normalised.isEmpty());
}

void CPairCodeWindow::SlotEnterKeyPressed() {
  // Enter does not depend on the button's enabled state, so empty input is stopped here. The
  // prompt is not empty and is held back by the m_bWritten test in SlotPairCodeSend.
  if (!m_pLineEdit->text().isEmpty()) SlotPairCodeSend();
}

void CPairCodeWindow::SlotPairCodeSend() {
  if (m_bWritten) emit SignalPairCodeSend(m_pLineEdit->text());
}

void CPairCodeWindow::SlotLangChange(QString) {
  // Only the prompt is translated anew; a code being typed stays as it is.
  if (!m_bWritten) m_pLineEdit->setText(Prompt());
}
