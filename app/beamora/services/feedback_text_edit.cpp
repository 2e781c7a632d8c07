/*
 * A plain-text edit that hands pasted pictures to its owner through SignalPasteImage instead of
 * inserting them. A right click opens a one-item Paste menu through a zero-delay timer, and
 * choosing it calls paste(), which leads to insertFromMimeData, where the clipboard content is
 * sorted.
 */
#include "services/feedback_text_edit.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextDocument>
#include <QUrl>

#include "marlui/pop_menu.h"
#include "marlui/zx_timer.h"
#include "marlui/zx_translate_mgr.h"

namespace {
constexpr char kUserDefinedMime[] = "uc-mime-type-user-def";
}

FeedbackTextEdit::FeedbackTextEdit(QWidget* parent) : zxTextEdit(parent), m_menuTimer(new zxTimer(this)) {
  setObjectName(QStringLiteral("FeedbackTextEdit"));
  // Keeps the edit's built-in context menu from appearing beside the custom one.
  setContextMenuPolicy(Qt::NoContextMenu);
  setAcceptRichText(false);
  m_menuTimer->setSingleShot(true);
  // With an interval of zero the menu opens from the event loop, after the mouse handler has
  // returned.
  m_menuTimer->setInterval(0);
  connect(m_menuTimer, &QTimer::timeout, this, [this] {
    const QPoint global = mapToGlobal(mapFromGlobal(m_menuPos));
    if (document() && document()->documentLayout()) ShowMenu(global);
  });
}

void FeedbackTextEdit::ShowMenu(const QPoint& globalPos) {
  POP_MENU_ITEM_DATA item;
  item.strText = zxTranslateMgr::GetInstance()->GetTranslateResult(QStringLiteral("common.Paste"));
  item.strActionName = QStringLiteral("Paste");
  const QMimeData* clipboard = QApplication::clipboard()->mimeData();
  item.bEnabled = clipboard != nullptr && !clipboard->formats().isEmpty();
  POP_MENU_SHOW_DATA show;
  show.strMenuName = QStringLiteral("FeedbackTextEditMenu");
  show.pParent = this;
  show.ptPos = globalPos;
  show.callback = [this](const POP_MENU_ITEM_DATA& chosen) {
    if (chosen.strActionName == QLatin1String("Paste")) paste();
  };
  modPopMenu_ShowMenu(show, {item});
}

void FeedbackTextEdit::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::RightButton) return;
  // Stored because the event no longer exists when the timer fires.
  m_menuPos = event->globalPos();
  m_menuTimer->start();
}

// The first matching kind wins, in the order image, URLs, text, HTML, so a picture that also
// carries text is treated as a picture only.
void FeedbackTextEdit::insertFromMimeData(const QMimeData* source) {
  if (!source) return;
  if (source->hasImage()) {
    const QImage image = qvariant_cast<QImage>(source->imageData());
    if (!image.isNull()) emit SignalPasteImage(image);
    return;
  }
  if (source->hasUrls()) {
    QString paths;
    for (const QUrl& url : source->urls()) paths += url.toLocalFile();
    // Copied files are tried as a picture first; a path that does not load as one is inserted as
    // text.
    const QImage image(paths);
    if (image.isNull()) {
      insertPlainText(paths);
    } else {
      emit SignalPasteImage(image);
    }
    return;
  }
  if (source->hasText()) {
    const QByteArray plain = source->data(QStringLiteral("text/plain"));
    if (source->formats().contains(QLatin1String(kUserDefinedMime)) && !plain.isEmpty()) {
      // Stops at the first zero byte, so terminators in the raw data stay out of the text: "ab"
      // followed by two zero bytes has size 4 but inserts 2 characters.
      insertPlainText(QString::fromUtf8(plain.constData(), static_cast<int>(qstrnlen(plain.constData(), plain.size()))));
    } else {
      insertPlainText(source->text());
    }
    return;
  }
  if (source->hasHtml()) insertPlainText(source->html());
}

bool FeedbackTextEdit::eventFilter(QObject* watched, QEvent* event) { return zxTextEdit::eventFilter(watched, event); }
