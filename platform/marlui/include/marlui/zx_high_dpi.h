#pragma once
// Styling top-level widgets for the DPI of their screen, again when it
// changes. UI thread only.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

#include "marlui/marlui_export.h"
#include "marlui/theme_helper.h"

class CJugderUpdate;
class QScreen;
class QWidget;

// Mix-in of a top-level widget (derive from the widget class first). It
// keeps the widget's sheet requests and listen type; the widget connects the
// manager's two signals to the two handlers and, usually, a judge whose
// action runs OnHighDpiChangeAction.
class MARLUI_EXPORT zxHighDpiInterface {
 public:
  zxHighDpiInterface() = default;
  virtual ~zxHighDpiInterface() = default;
  zxHighDpiInterface(const zxHighDpiInterface&) = delete;
  zxHighDpiInterface& operator=(const zxHighDpiInterface&) = delete;

  // The sheet names applied (in order) by the base action.
  QStringList getListApplySheetType() const { return m_qssRequests; }
  void SetQssRequests(const QStringList& sheets) { m_qssRequests = sheets; }
  // The sheets are applied at the next registration (first set pending).
  void ResetFirstSetHighDpi() { m_firstSetHighDpi = true; }
  bool IsFirstSetHighDpi() const { return m_firstSetHighDpi; }
  // "<type>" without an id, else "<type>_<id>".
  static QString getListenTypeWithId(const QString& type, const QString& id);
  void setListenType(const QString& type) { m_listenType = type; }
  QString getListenType() const { return m_listenType; }
  // True: the major handler acts (ratio changes only); false: the minor
  // handler acts (every DPI change).
  void SetListenMajorChange(bool major) { m_listenMajor = major; }
  bool IsListenMajorChange() const { return m_listenMajor; }

  // Applies the requested sheets at the widget's ratio, re-polishes its
  // children and ends the pending first set.
  void ResetHighDpiChangeBaseAction(QWidget* widget, bool firstSet);
  // A change concerning `widget`: when it is this interface's widget, starts
  // the judge (or, without one, runs OnHighDpiChangeAction at once).
  void RealHighDpiChangeAction(QWidget* widget);
  // The two standard handlers for the manager's signals.
  void HighDpiChangeForMajorHandler(QWidget* widget);
  void HighDpiChangeForMinorHandler(QWidget* widget);
  // The reset handler; by default the base action on this widget.
  virtual void OnHighDpiChangeAction();

  // The widget this interface belongs to (the registered one, else this
  // object cast to a widget).
  QWidget* HighDpiWidget() const;
  void SetHighDpiWidget(QWidget* widget) { m_widget = widget; }

  CJugderUpdate* m_pHighDpiJudger = nullptr;

 private:
  QStringList m_qssRequests;
  QString m_listenType;
  QPointer<QWidget> m_widget;
  bool m_firstSetHighDpi = false;
  bool m_listenMajor = false;
};

class MARLUI_EXPORT zxHighDpiManager : public QObject {
  Q_OBJECT

 public:
  static zxHighDpiManager* getInstance();

  // Follows screens coming and going and their DPI changes.
  void InitHighDpiManager();
  // Registers (or re-registers) `widget` under `listenType`; a pending first
  // set is applied at once. The entry ends with the widget.
  void RegisterHighDpiTopWidget(const QString& listenType, QWidget* widget, zxHighDpiInterface* iface);
  bool IsRegistered(const QString& listenType) const { return GetWidget(listenType) != nullptr; }
  QWidget* GetWidget(const QString& listenType) const { return m_widgets.value(listenType).widget.data(); }
  // Compares each registered widget's DPI with the last one seen: a change
  // emits Minor, a change of its ratio also Major.
  void CheckHighDpiChange();

  // The logical DPI used for a widget; tests replace the screen's.
  static double WidgetLogicalDpi(const QWidget* widget);
  static void SetLogicalDpiForTest(std::function<double(const QWidget*)> dpi);

 signals:
  void SignalHighDpiChangeForMajor(QWidget* widget);
  void SignalHighDpiChangeForMinor(QWidget* widget);

 private:
  zxHighDpiManager() = default;
  void WatchScreen(QScreen* screen);

  struct Entry {
    QPointer<QWidget> widget;
    zxHighDpiInterface* iface = nullptr;
    double dpi = 0;
  };
  QHash<QString, Entry> m_widgets;
  bool m_initialised = false;
};

// The main window's DPI, for code placing things relative to it.
class MARLUI_EXPORT zxHighDpiObjectForMainWnd {
 public:
  static zxHighDpiObjectForMainWnd* getInstance();
  void setListenType(const QString& type) { m_listenType = type; }
  QString getListenType() const { return m_listenType; }
  // The scale of the main window's screen against 96 DPI (1.0 without one).
  float getObjDpiValue() const;

 private:
  QString m_listenType;
};
