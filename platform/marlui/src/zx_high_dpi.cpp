/*
 * Restyles registered top widgets when the logical DPI of their screen changes. The manager
 * remembers the last DPI of each widget, compares it again on screen signals, and emits a major
 * signal when the size ratio changed and a minor one for every DPI change. The interface's
 * handlers pick the signal they listen to, ignore other widgets, and end in setting a style sheet
 * for the current ratio. InitHighDpiManager must run for screens to be watched.
 */
#include "marlui/zx_high_dpi.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "marlui/cjugder_update.h"
#include "marlui/log.h"
#include "marlui/theme_helper.h"

namespace {
// When set, this function replaces the screen query for every widget; setting an empty one
// restores the real value.
std::function<double(const QWidget*)>& DpiOverride() {
  static std::function<double(const QWidget*)> dpi;
  return dpi;
}
}  // namespace

// Type "Dialog" with id "3" gives "Dialog_3"; an empty id adds no underscore.
QString zxHighDpiInterface::getListenTypeWithId(const QString& type, const QString& id) {
  return id.isEmpty() ? type : type + QLatin1Char('_') + id;
}

QWidget* zxHighDpiInterface::HighDpiWidget() const {
  if (m_widget) return m_widget;
  // With no widget set, the interface may itself be a base of a QWidget; the cross cast finds that
  // widget, or gives null if there is none.
  return dynamic_cast<QWidget*>(const_cast<zxHighDpiInterface*>(this));
}

void zxHighDpiInterface::ResetHighDpiChangeBaseAction(QWidget* widget, bool firstSet) {
  if (!widget) return;
  const double dpi = zxHighDpiManager::WidgetLogicalDpi(widget);
  const QSS_SIZE_RATIO ratio = RatioForLogicalDpi(dpi);
  // Setting the sheet restyles the widget and every descendant already
  // polished; the others take it when first polished. A further pass would
  // parse the sheet and polish the whole tree a second time.
  widget->setStyleSheet(ThemeHelper::GetStyleSheetByRatio(ratio, m_qssRequests));
  // Once cleared, registering the interface again does not style it a second time.
  m_firstSetHighDpi = false;
  MARLUI_LOG_DEBUG("zxHighDpi", "{} styled at ratio {} (first set {})", m_listenType, static_cast<int>(ratio), firstSet);
}

void zxHighDpiInterface::RealHighDpiChangeAction(QWidget* widget) {
  // The call may concern another widget, so only one for this interface's own widget goes on.
  if (!widget || widget != HighDpiWidget()) return;
  // With a judger present, the restyle is not called from here; the judger is started instead.
  if (m_pHighDpiJudger) {
    m_pHighDpiJudger->startJudge();
  } else {
    OnHighDpiChangeAction();
  }
}

// The two handlers exclude each other through m_listenMajor, so a widget reported in both signals
// is handled once per check.
void zxHighDpiInterface::HighDpiChangeForMajorHandler(QWidget* widget) {
  if (m_listenMajor) RealHighDpiChangeAction(widget);
}

void zxHighDpiInterface::HighDpiChangeForMinorHandler(QWidget* widget) {
  if (!m_listenMajor) RealHighDpiChangeAction(widget);
}

void zxHighDpiInterface::OnHighDpiChangeAction() { ResetHighDpiChangeBaseAction(HighDpiWidget(), m_firstSetHighDpi); }

zxHighDpiManager* zxHighDpiManager::getInstance() {
  static zxHighDpiManager* instance = new zxHighDpiManager;
  return instance;
}

double zxHighDpiManager::WidgetLogicalDpi(const QWidget* widget) {
  if (DpiOverride()) return DpiOverride()(widget);
  const QScreen* screen = widget ? widget->screen() : QGuiApplication::primaryScreen();
  // 96 is the DPI for scale 1, used when no screen is available.
  return screen ? screen->logicalDotsPerInch() : 96.0;
}

void zxHighDpiManager::SetLogicalDpiForTest(std::function<double(const QWidget*)> dpi) { DpiOverride() = std::move(dpi); }

void zxHighDpiManager::WatchScreen(QScreen* screen) {
  connect(screen, &QScreen::logicalDotsPerInchChanged, this, &zxHighDpiManager::CheckHighDpiChange);
}

void zxHighDpiManager::InitHighDpiManager() {
  // A second call would connect every screen signal again and run each check twice.
  if (m_initialised) return;
  m_initialised = true;
  for (QScreen* screen : QGuiApplication::screens()) WatchScreen(screen);
  connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
    WatchScreen(screen);
    CheckHighDpiChange();
  });
  // Queued, so the check runs from the event loop and not in the middle of the screen's removal.
  connect(qApp, &QGuiApplication::screenRemoved, this, &zxHighDpiManager::CheckHighDpiChange, Qt::QueuedConnection);
  MARLUI_LOG_DEBUG("zxHighDpi", "InitHighDpiManager: {} screens", QGuiApplication::screens().size());
}

void zxHighDpiManager::RegisterHighDpiTopWidget(const QString& listenType, QWidget* widget, zxHighDpiInterface* iface) {
  if (!widget || !iface) return;
  Entry& entry = m_widgets[listenType];
  // Registering the same widget again refreshes its entry without adding connections.
  const bool fresh = entry.widget != widget;
  entry.widget = widget;
  entry.iface = iface;
  entry.dpi = WidgetLogicalDpi(widget);
  iface->SetHighDpiWidget(widget);
  if (fresh) {
    connect(widget, &QObject::destroyed, this, [this, listenType] {
      // The entry may have passed to a newer widget of the same listen type by now; only one whose
      // widget is gone is erased.
      auto it = m_widgets.find(listenType);
      if (it != m_widgets.end() && it->widget.isNull()) m_widgets.erase(it);
    });
    if (QWindow* window = widget->windowHandle()) {
      // A widget registered under two listen types has one window, which UniqueConnection connects
      // only once.
      connect(window, &QWindow::screenChanged, this, &zxHighDpiManager::CheckHighDpiChange, Qt::UniqueConnection);
    }
  }
  if (iface->IsFirstSetHighDpi()) iface->ResetHighDpiChangeBaseAction(widget, true);
}

void zxHighDpiManager::CheckHighDpiChange() {
  // Widgets are collected first and signalled after the loop, because a handler may register or
  // destroy widgets and so change m_widgets. The QPointers skip those that died meanwhile.
  QList<QPointer<QWidget>> major, minor;
  for (Entry& entry : m_widgets) {
    if (!entry.widget) continue;
    const double dpi = WidgetLogicalDpi(entry.widget);
    if (dpi == entry.dpi) continue;
    if (RatioForLogicalDpi(dpi) != RatioForLogicalDpi(entry.dpi)) major << entry.widget;
    minor << entry.widget;
    // Stored before any signal goes out, so a nested check finds no difference and does not report
    // the same change again.
    entry.dpi = dpi;
  }
  for (const QPointer<QWidget>& w : major) {
    if (w) emit SignalHighDpiChangeForMajor(w);
  }
  for (const QPointer<QWidget>& w : minor) {
    if (w) emit SignalHighDpiChangeForMinor(w);
  }
}

zxHighDpiObjectForMainWnd* zxHighDpiObjectForMainWnd::getInstance() {
  static zxHighDpiObjectForMainWnd instance;
  return &instance;
}

// The scale relative to 96 DPI: 144 gives 1.5. It is 1.0 while no widget is registered under the
// listen type.
float zxHighDpiObjectForMainWnd::getObjDpiValue() const {
  QWidget* widget = zxHighDpiManager::getInstance()->GetWidget(m_listenType);
  if (!widget) return 1.0f;
  return static_cast<float>(zxHighDpiManager::WidgetLogicalDpi(widget) / 96.0);
}
