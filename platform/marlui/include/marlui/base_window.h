#pragma once
// Frameless top-level windows with a painted shadow around a content frame.
// UI thread only.

#include <QPointer>
#include <QString>
#include <QWidget>

#include "marlui/marlui_export.h"

class zxVBoxLayout;
class zxWidget;

// The frame: a frameless, translucent window whose margin holds the shadow;
// the content frame ("ContentFrame") fills the rest. Logs "New Window: {}"
// and "Delete Window: {}" with its name (the object name).
class MARLUI_EXPORT BaseWindow : public QWidget {
  Q_OBJECT

 public:
  BaseWindow(QWidget* parent, const QString& name, int shadowWidth, int cornerRadius);
  ~BaseWindow() override;

  // Hides and closes the window (WindowClose runs first).
  bool close();
  void setWindowTitle(const QString& title);
  // Height of the content frame (the shadow comes on top).
  void SetFixedHeight(int height);
  zxWidget* ContentFrame() const { return m_content; }
  zxVBoxLayout* ContentLayout() const { return m_contentLayout; }
  int ShadowWidth() const { return m_shadowWidth; }

 signals:
  void WindowStateChanged(Qt::WindowStates state);

 protected:
  // Called by close() before the window closes.
  virtual void WindowClose() {}
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int m_shadowWidth;
  int m_cornerRadius;
  zxWidget* m_content;
  zxVBoxLayout* m_contentLayout;
};

// A BaseWindow that Escape closes (not while maximised unless enabled).
class MARLUI_EXPORT CommonWindow : public BaseWindow {
  Q_OBJECT

 public:
  CommonWindow(QWidget* parent, const QString& name, int shadowWidth, int cornerRadius, bool closeByEsc);
  void EnableAcceptEscWhenWindowMaxmize(bool enable) { m_escWhenMaximised = enable; }
  void EnableCloseByShortcut(bool enable) { m_closeByEsc = enable; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool m_closeByEsc;
  bool m_escWhenMaximised = false;
};

// Square corners, an 8 px shadow.
class MARLUI_EXPORT SharpShadowWindow : public CommonWindow {
  Q_OBJECT

 public:
  explicit SharpShadowWindow(QWidget* parent = nullptr, const QString& name = QStringLiteral("SharpShadowWindow"),
                             bool closeByEsc = true);
};

// Rounded corners (8 px), a 12 px shadow, one content widget.
class MARLUI_EXPORT RoundShadowWindow : public CommonWindow {
  Q_OBJECT

 public:
  // The four flags: a title row, a close button in it, Escape closes, the
  // title row drags the window.
  RoundShadowWindow(QWidget* parent, const QString& name, bool titleRow, bool closeBtn, bool closeByEsc,
                    bool draggable);
  // Replaces the content widget (the previous one is deleted).
  void SetContentWidget(QWidget* widget);

 private:
  QPointer<QWidget> m_contentWidget;
};
