#pragma once
// Drives the memory-leak detector from the UI: starts it with the settings
// of the machine-wide profile ("apm.leak.*"), prints its report on a cycle
// (with a marker file of the process's memory size beside the report and a
// statistics report of the live widgets) and obeys the application link
// "turnonoff_zxleakwatch". UI thread only; it never starts on its own.

#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>

#include "marlui/zx_timer.h"
#include "uibusiness/uibusiness_export.h"

class QWidget;

class UIBUSINESS_EXPORT CMemLeakDetectController : public QObject {
  Q_OBJECT

 public:
  static CMemLeakDetectController* getInstance();

  // 0 when "apm.leak.enable" is off, else the detector's start answer.
  int Start();
  bool Stop();
  // 0 when the detector did not stop, else Start's answer.
  int Restart();
  void PrintMemLeakDetctReport(bool silent);
  void StatisticsAllWidgetsByClassName();
  // Prefixes `key` with the class (and object) names of the widget's ancestors.
  void getQWidgetsParentObjInfo(QWidget* widget, QString& key);
  static void QObjectMonitorFunc(const QObject* object, bool created);
  // True when `url` is this controller's link (then obeyed).
  bool ResponseSchemeURL(const QUrl& url);

  // The start configuration word of the detector.
  static int ConfigWord(int limit, int monitorLevel);
  zxTimer* CycleTimer() { return m_cycleTimer; }

 public slots:
  void PrintMemleakCycle();

 private:
  CMemLeakDetectController();

  zxTimer* m_cycleTimer;
  QMutex m_monitorMutex;
};
