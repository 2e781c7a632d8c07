#pragma once
// Text-bearing widgets beyond labels and buttons. Outside text is shown as
// plain text unless a caller explicitly asks for rich text. UI thread only.

#include <QComboBox>
#include <QPoint>
#include <QString>
#include <QTextBrowser>
#include <QTextEdit>
#include <QWidget>

#include "marlui/marlui_export.h"

class MARLUI_EXPORT zxTextEdit : public QTextEdit {
  Q_OBJECT

 public:
  explicit zxTextEdit(QWidget* parent = nullptr, const QString& text = {}, int id = -1, const QString& type = {});
};

class MARLUI_EXPORT zxComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit zxComboBox(QWidget* parent = nullptr, int id = -1, const QString& type = {});
};

// A widget whose style sheet paints its background; `className` becomes its
// "type" property.
class MARLUI_EXPORT CBackGroundWidget : public QWidget {
  Q_OBJECT

 public:
  CBackGroundWidget(QWidget* parent, int id, const QString& className);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Plain text by default (setText); rich text only through setHtml.
class MARLUI_EXPORT TextBrowser : public QTextBrowser {
  Q_OBJECT

 public:
  explicit TextBrowser(QWidget* parent = nullptr);
  void setText(const QString& text) { setPlainText(text); }
};

class MARLUI_EXPORT zxToolTip {
 public:
  // Shows `text` literally (markup escaped) at `pos`.
  static void showText(const QPoint& pos, const QString& text, QWidget* widget = nullptr);
  // The rich-text form Qt's tool tips render as `text` verbatim.
  static QString Escaped(const QString& text);
};
