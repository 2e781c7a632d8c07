#pragma once
// Frameless top-level windows with a painted shadow around a content frame.
// UI thread only.

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "marlui/marlui_export.h"

class QBrush;
class QPainter;
class QRectF;
class zxVBoxLayout;
class zxWidget;

// The frame: a frameless, translucent window whose margin holds the shadow
// (the window's background where TranslucentWindowsShown is false); the
// content frame ("ContentFrame") fills the rest. Logs "New Window: {}"
// and "Delete Window: {}" with its name (the object name).
class MARLUI_EXPORT BaseWindow : public QWidget {
  Q_OBJECT

 public:
  BaseWindow(QWidget* parent, const QString& name, int shadowWidth, int cornerRadius);
  ~BaseWindow() override;

  // Hides and closes the window (WindowClose runs first).
  bool close();
  // A translation source is shown as its text in the current language, and
  // again in each new one; any other title as it stands.
  void setWindowTitle(const QString& title);
  // Height of the content frame (the shadow comes on top).
  void SetFixedHeight(int height);
  // Sizes the content frame (the shadow comes on top).
  void SetDefaultSizing(const QSize& content);
  // Where StartAdjustLocateTimer, and the first show of a window nobody
  // moved, place the window: 0 nowhere (where it is), 1 centred on its
  // parent's window or else the screen holding the main window (default),
  // 2 centred on the primary screen, 3 centred in SetPlaceRect's rectangle.
  void SetPlaceMode(int mode) { m_placeMode = mode; }
  void SetPlaceRect(const QRect& rect) { m_placeRect = rect; }
  // Places the window once the event loop runs (after pending layouts).
  void StartAdjustLocateTimer();
  void AdjustLocate();
  // The macOS window delegate: nothing on Linux (logged once).
  void InitMacDelegate(bool enable = true);
  // Time-zone changes are not reported on Linux: stored only.
  void EnableListenTimeZone(bool enable) { m_listenTimeZone = enable; }
  zxWidget* ContentFrame() const { return m_content; }
  zxVBoxLayout* ContentLayout() const { return m_contentLayout; }
  int ShadowWidth() const { return m_shadowWidth; }

 signals:
  void WindowStateChanged(Qt::WindowStates state);

 protected:
  // Called by close() before the window closes.
  virtual void WindowClose() {}
  // MACAppState's notices (APP_DELEGATE_DID_TYPE).
  virtual void OnAppDidAction(int type) { Q_UNUSED(type); }

 protected slots:
  // macOS title and window delegate: nothing on Linux (logged once).
  virtual void SlotOnInitMacTitle();

  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void customEvent(QEvent* event) override;

 private:
  QString m_titleSource;  // the translation source of the title, if it is one
  int m_shadowWidth;
  int m_cornerRadius;
  bool m_translucent = false;  // a compositing manager shows the shadow
  zxWidget* m_content;
  zxVBoxLayout* m_contentLayout;
  QTimer m_locateTimer;
  int m_placeMode = 1;
  QRect m_placeRect;
  bool m_listenTimeZone = false;
};

// False on an X server without a compositing manager: there a translucent
// window's transparent pixels show black, so such windows are opaque and
// paint their margin with their background. True on other platforms.
MARLUI_EXPORT bool TranslucentWindowsShown();

// Paints the shadow rings around `frame` (fading outwards over
// `shadowWidth`) and fills the frame with `fill`.
MARLUI_EXPORT void PaintShadowFrame(QPainter& painter, const QRectF& frame, int shadowWidth, int cornerRadius,
                                    const QBrush& fill);

// A child widget drawn as a rounded card with a shadow; its content goes in
// the middle (AddContent).
class MARLUI_EXPORT RoundShadowWidget : public QWidget {
  Q_OBJECT

 public:
  explicit RoundShadowWidget(QWidget* parent = nullptr, int shadowWidth = 12, int cornerRadius = 8);
  // Replaces the content (the previous one is deleted).
  void AddContent(QWidget* content);
  QWidget* Content() const { return m_content; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int m_shadowWidth;
  int m_cornerRadius;
  QPointer<QWidget> m_content;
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
