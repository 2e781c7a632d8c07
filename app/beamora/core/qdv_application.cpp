/*
 * Sits in front of Qt's event delivery and Qt's message output. An event is first offered to the
 * pop-up and tool tip code, which may consume it; otherwise it goes on to QApplication::notify,
 * and the time that call takes is measured. Qt's messages are forwarded to the application log
 * with a matching level.
 */
#include "core/qdv_application.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <chrono>

#include "marl/base/threading/clock.h"
#include "marlui/log.h"
#include "marlui/pop_menu.h"
#include "marlui/zx_style.h"
#include "marlui/zx_text_widgets.h"

namespace {

constexpr const char* kTag = "App";
constexpr long long kSlowEventMs = 300;

QString ObjectNameOf(const QObject* receiver) { return receiver ? receiver->objectName() : QString(); }

QString ClassNameOf(const QObject* receiver) {
  return receiver && receiver->metaObject() ? QString::fromLatin1(receiver->metaObject()->className()) : QString();
}

}  // namespace

QDVApplication::QDVApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // Qt 5's public interface has no MIME length limit to set; dropped.
}

bool QDVApplication::notify(QObject* receiver, QEvent* event) {
  // A null event is carried as type -1, so the slow-event line below can still print a number.
  const int type = event ? static_cast<int>(event->type()) : -1;
  if (event) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Wheel: {
        MARLUI_LOG_INFO(kTag, "Mouse or Key Action, ObjectName {}, Classname {}, event type {}",
                        ObjectNameOf(receiver), ClassNameOf(receiver), type);
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
            event->type() == QEvent::MouseButtonDblClick) {
          // The managers get global coordinates and run before the receiver does. The event is not
          // consumed here: it leaves the switch and is delivered normally.
          const QPoint global = static_cast<QMouseEvent*>(event)->screenPos().toPoint();
          zxPopMenuManager::getInstance()->processGlobalMouseEvent(global);
          // The flag is true for a plain press only; a release and a double-click both pass false.
          zxPopWidgetsMgr::getInstance()->processMousePressEvent(global,
                                                                 event->type() == QEvent::MouseButtonPress);
        } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
          if (modPopWidget_CheckIfExistShowPopWidget()) modPopWidget_CloseStackTopWidget();
          // Returning here bypasses QApplication::notify, so no widget or event filter gets the
          // Escape press, even when no pop-up was open. The Escape release is still delivered.
          event->ignore();
          return true;
        }
        break;
      }
      case QEvent::ToolTip: {
        auto* widget = qobject_cast<QWidget*>(receiver);
        if (!widget || !IsStyleSheetCacheEnable()) break;
        // Climbs from the receiver to the nearest widget with a tip, so a label without one shows
        // its group box's. The climb ends at the first window, whose own tip still counts; if
        // nothing is found, Qt handles the event as usual.
        QWidget* at = widget;
        while (at && at->toolTip().isEmpty() && !(at->windowFlags() & Qt::Window)) at = at->parentWidget();
        if (at && !at->toolTip().isEmpty()) {
          zxToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), at->toolTip(), at);
          return true;
        }
        break;
      }
      case QEvent::ApplicationDeactivate:
        zxPopMenuManager::getInstance()->processDeactiveEvent();
        zxPopWidgetsMgr::getInstance()->processDeactiveEvent();
        break;
      default:
        break;
    }
  }
  // Read for every event: the coarse clock is a few nanoseconds, far finer
  // than the slow-event limit.
  using marl::base::threading::Clock;
  const auto begin = Clock::CoarseNow();
  const bool result = QApplication::notify(receiver, event);
  // The division drops the fraction, so 300.9 ms becomes 300 and is not logged; 301 ms is the
  // first span that is.
  const long long spanMs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::CoarseNow() - begin).count() / 1'000'000;
  if (spanMs > kSlowEventMs) {
    MARLUI_LOG_INFO(kTag, "Single Event Call over 300ms, ObjectName {}, Classname {}, event type {}, timeSpan {} ",
                    ObjectNameOf(receiver), ClassNameOf(receiver), type, spanMs);
  }
  return result;
}

void AppMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Qt's own weight of the message: its debug prints are no errors.
  int level = ::marlui::log::kError;
  switch (type) {
    case QtDebugMsg:
      level = ::marlui::log::kDebug;
      break;
    case QtInfoMsg:
      level = ::marlui::log::kInfo;
      break;
    case QtWarningMsg:
      level = ::marlui::log::kWarning;
      break;
    case QtCriticalMsg:
    case QtFatalMsg:
      break;
  }
  // Qt leaves file and function null when a message has no source context, so empty texts stand in
  // for them.
  MARLUI_LOG_AT(level, "Qt", "{} ({}:{}, {})", message, context.file ? context.file : "", context.line,
                context.function ? context.function : "");
}
