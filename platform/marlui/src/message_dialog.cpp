/*
 * Builds the message dialogs from a shared frame: a title bar, a content box and, in the rounded
 * variant, a separator line. MessageDialog fixes the options of the rounded frame, and TextDialog
 * and TextBrowserDialog fill its box with text above a button row. TipDialogWithNoTitle builds its
 * own body instead. Buttons emit their signal first and then close the dialog if it was set up
 * that way.
 */
#include "marlui/message_dialog.h"

#include "marlui/base_title_bar.h"
#include "marlui/zx_text_widgets.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_style.h"
#include "marlui/zx_widgets.h"

namespace {

zxWidget* AddBox(QWidget* parent, QVBoxLayout* layout) {
  auto* box = new zxWidget(parent);
  box->setObjectName(QStringLiteral("Box"));
  // Stretch 1 gives the box the height left over by the title bar, which is added without stretch.
  layout->addWidget(box, 1);
  return box;
}

zxPushButton* AddButton(QWidget* parent, QBoxLayout* row, const char* name, const QString& text, bool primary) {
  auto* button = new zxPushButton(parent, text);
  button->setObjectName(QString::fromLatin1(name));
  if (primary) button->setProperty("BtnType", QStringLiteral("primary"));
  row->addWidget(button);
  return button;
}

}  // namespace

SharpShadowSimpleDialog::SharpShadowSimpleDialog(QWidget* parent, bool minBtn, const QString& name)
    : SharpShadowWindow(parent, name) {
  // The last argument is the close button, which this dialog always asks for; only the minimize
  // button is the caller's choice.
  m_titleBar = new BaseTitleBar(ContentFrame(), minBtn, true);
  ContentLayout()->addWidget(m_titleBar);
  m_box = AddBox(ContentFrame(), ContentLayout());
  zxSetStyleSheet(this, QStringLiteral("MessageDialog"));
}

void SharpShadowSimpleDialog::setWindowTitle(const QString& title) {
  SharpShadowWindow::setWindowTitle(title);
  m_titleBar->SetTitle(title);
}

RoundShadowSimpleDialog::RoundShadowSimpleDialog(QWidget* parent, bool minBtn, const QString& name, bool titleRow,
                                                 bool closeBtn, bool /*maxBtn*/, bool closeByEsc, bool draggable)
    : CommonWindow(parent, name, 12, 8, closeByEsc) {
  // Without a title row there is no title bar, which is why setWindowTitle tests m_titleBar before
  // using it.
  if (titleRow) {
    m_titleBar = new BaseTitleBar(ContentFrame(), minBtn, closeBtn);
    m_titleBar->setEnabelWindowsDrag(draggable);
    ContentLayout()->addWidget(m_titleBar);
  }
  m_line = new zxWidget(ContentFrame());
  m_line->setObjectName(QStringLiteral("SeperateLine"));
  // A hidden widget takes no room in a Qt layout, so the line costs no height until
  // showSeperateLine(true).
  m_line->hide();
  ContentLayout()->addWidget(m_line);
  m_box = AddBox(ContentFrame(), ContentLayout());
  zxSetStyleSheet(this, QStringLiteral("MessageDialog"));
}

void RoundShadowSimpleDialog::showSeperateLine(bool show) { m_line->setVisible(show); }

void RoundShadowSimpleDialog::setWindowTitle(const QString& title) {
  CommonWindow::setWindowTitle(title);
  if (m_titleBar) m_titleBar->SetTitle(title);
}

// In order, the arguments mean no minimize button, a title row, a close button, no maximize
// button, closing by Esc and a draggable title.
MessageDialog::MessageDialog(QWidget* parent, const QString& name)
    : RoundShadowSimpleDialog(parent, false, name, true, true, false, true, true) {}

void MessageDialog::SetTitle(const QString& title) { setWindowTitle(title); }

void MessageDialog::SetTitle(const QString& key, const QStringList& args) {
  setWindowTitle(GetTranslatedStringWithArg(key, args));
}

TextDialog::TextDialog(QWidget* parent, const QString& name) : MessageDialog(parent, name) { Build(); }

TextDialog::TextDialog(QWidget* parent, bool modal, const QString& name, bool closeBtn, bool cancelBtn,
                       const QVariant& data, bool closeOnButton, bool /*minBtn*/, bool closeByEsc)
    : MessageDialog(parent, name.isEmpty() ? QStringLiteral("TextDialog") : name),
      m_data(data),
      m_closeOnButton(closeOnButton) {
  // Build creates the label and both buttons, so it must run before m_cancel is used below and
  // before any of the text setters.
  Build();
  // With a parent only that parent's window chain is blocked; without one the whole application
  // is.
  if (modal) setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  if (!closeBtn) {
    // The button is looked up by object name, and a title bar without one is accepted. Hiding it
    // does not touch the keyboard, which closeByEsc controls separately.
    if (QWidget* close = TitleBar() ? TitleBar()->findChild<QWidget*>(QStringLiteral("CloseBtn")) : nullptr) close->hide();
  }
  m_cancel->setVisible(cancelBtn);
  EnableCloseByShortcut(closeByEsc);
}

void TextDialog::Build() {
  auto* layout = new zxVBoxLayout(Box());
  layout->setContentsMargins(24, 8, 24, 24);
  m_text = new zxLabel(Box());
  m_text->setObjectName(QStringLiteral("TextLabel"));
  m_text->setWordWrap(true);
  layout->addWidget(m_text, 1);
  AddVSpecing(layout, QStringLiteral("pV16Space"));
  auto* row = new zxHBoxLayout;
  // The leading stretch pushes both buttons to the right edge.
  row->addStretch(1);
  m_cancel = AddButton(Box(), row, "CancelBtn", QStringLiteral("Cancel"), false);
  AddHSpecing(row, QStringLiteral("pH8Space"));
  m_confirm = AddButton(Box(), row, "ConfirmBtn", QStringLiteral("OK"), true);
  layout->addLayout(row);
  connect(m_confirm, &QPushButton::clicked, this, [this] {
    // Receivers run while the dialog is still open and can read its state. A directly connected
    // slot must not delete the dialog on the spot, because m_closeOnButton is read afterwards;
    // deleteLater() is fine. With m_closeOnButton false, closing is left to the receiver.
    emit Confirm();
    if (m_closeOnButton) close();
  });
  connect(m_cancel, &QPushButton::clicked, this, [this] {
    emit Cancel();
    if (m_closeOnButton) close();
  });
}

void TextDialog::SetText(const QString& text) { m_text->setText(text); }
void TextDialog::SetConfirmBtnText(const QString& text) { m_confirm->setText(text); }
void TextDialog::SetCancelBtnText(const QString& text) { m_cancel->setText(text); }
void TextDialog::SetCancelBtnVisible(bool visible) { m_cancel->setVisible(visible); }

TipDialogWithNoTitle::TipDialogWithNoTitle(const QString& name, QWidget* parent, bool closeOnConfirm)
    : RoundShadowWindow(parent, name, false, false, true, false) {
  auto* body = new zxWidget(this);
  body->setObjectName(QStringLiteral("Box"));
  auto* layout = new zxVBoxLayout(body);
  layout->setContentsMargins(24, 24, 24, 24);
  m_text = new zxLabel(body);
  m_text->setObjectName(QStringLiteral("TipText"));
  m_text->setWordWrap(true);
  m_text->setAlignment(Qt::AlignCenter);
  layout->addWidget(m_text, 1);
  AddVSpecing(layout, QStringLiteral("pV16Space"));
  auto* row = new zxHBoxLayout;
  // Equal stretches on both sides of the button keep it centred.
  row->addStretch(1);
  m_confirm = AddButton(body, row, "ConfirmBtn", QStringLiteral("OK"), true);
  row->addStretch(1);
  layout->addLayout(row);
  SetContentWidget(body);
  // closeOnConfirm is captured by value, since the constructor argument is gone by the time of a
  // click.
  connect(m_confirm, &QPushButton::clicked, this, [this, closeOnConfirm] {
    emit SignalConfirm();
    if (closeOnConfirm) close();
  });
  zxSetStyleSheet(this, QStringLiteral("MessageDialog"));
}

void TipDialogWithNoTitle::SetText(const QString& text) { m_text->setText(text); }
void TipDialogWithNoTitle::SetConfirmBtnText(const QString& text) { m_confirm->setText(text); }

TextBrowserDialog::TextBrowserDialog(QWidget* parent, bool modal, const QString& name)
    : MessageDialog(parent, name.isEmpty() ? QStringLiteral("TextBrowserDialog") : name) {
  auto* layout = new zxVBoxLayout(Box());
  layout->setContentsMargins(24, 8, 24, 24);
  m_browser = new TextBrowser(Box());
  m_browser->setObjectName(QStringLiteral("TextBrowser"));
  layout->addWidget(m_browser, 1);
  AddVSpecing(layout, QStringLiteral("pV16Space"));
  auto* row = new zxHBoxLayout;
  row->addStretch(1);
  zxPushButton* confirm = AddButton(Box(), row, "ConfirmBtn", QStringLiteral("OK"), true);
  layout->addLayout(row);
  connect(confirm, &QPushButton::clicked, this, [this] { close(); });
  // Blocks the whole application even when there is a parent, unlike TextDialog, which then blocks
  // only the parent's windows.
  if (modal) setWindowModality(Qt::ApplicationModal);
  SetDefaultSizing(QSize(560, 480));
}

void TextBrowserDialog::SetText(const QString& text) { m_browser->setText(text); }
void TextBrowserDialog::SetHtml(const QString& html) { m_browser->setHtml(html); }
