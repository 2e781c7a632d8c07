#pragma once
// Thin Qt widget subclasses. Each takes (parent, text, id, type): `id` is the
// caller's number for the widget (−1: none), `type` its "type" property for
// the style sheets. A text marked by zxTranslateMgr::GetTranslateSource is
// translated when set and on every language change; any other text (room
// names, titles) is shown verbatim. UI thread only.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "marlui/marlui_export.h"

class MARLUI_EXPORT zxWidget : public QWidget {
  Q_OBJECT

 public:
  explicit zxWidget(QWidget* parent = nullptr, const QString& type = {});
  // The (parent, id, type) form of the other zx widgets; `id` is not kept.
  zxWidget(QWidget* parent, int id, const QString& type) : zxWidget(parent, type) { Q_UNUSED(id); }

 protected:
  void paintEvent(QPaintEvent* event) override;  // lets style sheets paint the background
};

class MARLUI_EXPORT zxLabel : public QLabel {
  Q_OBJECT

 public:
  explicit zxLabel(QWidget* parent = nullptr, const QString& text = {}, int id = -1, const QString& type = {});
  void setText(const QString& text);
  // Fills "%1" of the (translated) text with `arg`; without "%1", `arg` is ignored.
  void setText(const QString& text, const QString& arg);
  // The text as given (a marked source stays marked).
  QString GetTextTran() const { return m_raw; }
  int id() const { return m_id; }

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Apply();

  QString m_raw;
  QString m_arg;
  bool m_hasArg = false;
  int m_id;
};

class MARLUI_EXPORT zxPushButton : public QPushButton {
  Q_OBJECT

 public:
  explicit zxPushButton(QWidget* parent = nullptr, const QString& text = {}, int id = -1, const QString& type = {});
  void setText(const QString& text);
  // The text as given (a marked source stays marked).
  QString GetTextTran() const { return m_raw; }
  // The action name emitted with signalClickAction on each click.
  void setClickAction(const QString& action) { m_action = action; }
  int id() const { return m_id; }

 signals:
  void signalClickAction(QString action);

 private:
  QString m_raw;
  QString m_action;
  int m_id;
};

class MARLUI_EXPORT zxCheckBox : public QCheckBox {
  Q_OBJECT

 public:
  explicit zxCheckBox(QWidget* parent = nullptr, const QString& text = {}, int id = -1, const QString& type = {});
  void setText(const QString& text);
  // The text as given (a marked source stays marked).
  QString GetTextTran() const { return m_raw; }

 private:
  QString m_raw;
};

class MARLUI_EXPORT zxLineEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit zxLineEdit(QWidget* parent = nullptr, const QString& text = {}, int id = -1, const QString& type = {});
  // A marked placeholder follows the language like a label's text.
  void setPlaceholderText(const QString& text);

 signals:
  void focusIn();
  void focusOut();
  void EnterKeyPressed();

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString m_rawPlaceholder;
};
