#pragma once
// Global hints: per location a queue of hints, a display and a single-shot
// timer; a hint holds its location for the location's interval (3000 ms at
// each registration), urgent ones jump the queue. UI thread only. Queues are
// unbounded.
//
// A display must be unregistered before it is destroyed, unless it is a
// QObject: such a display is also watched and, once destroyed, counts as
// unregistered (its hints stay queued).

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include "marlui/zx_timer.h"
#include "uibusiness/uibusiness_export.h"

enum GLOBAL_HINT_LOCATION : int { GLOBAL_HINT_LOCATION_DEFAULT = 0 };
enum GLOBAL_HINT_EMERGENCY : int {
  GLOBAL_HINT_EMERGENCY_NOW = 0,      // front of the queue, shown at once
  GLOBAL_HINT_EMERGENCY_NEXT = 1,     // front, shown when the location is idle
  GLOBAL_HINT_EMERGENCY_QUEUED = 2,   // back of the queue
};
enum GLOBAL_HINT_ICON : int { GLOBAL_HINT_ICON_DEFAULT = 0 };
enum GLOBAL_HINT_ALIGN : int { GLOBAL_HINT_ALIGN_DEFAULT = 0 };

struct UIBUSINESS_EXPORT GLOBAL_HINT_DATA {
  GLOBAL_HINT_DATA() = default;
  GLOBAL_HINT_DATA(const GLOBAL_HINT_DATA&) = default;
  // Every field but nExtra.
  void reset();
  // Fields nTag to strHint (nExtra is not compared).
  bool operator==(const GLOBAL_HINT_DATA& other) const;
  GLOBAL_HINT_DATA& operator=(const GLOBAL_HINT_DATA& other);

  int nTag = 0;
  GLOBAL_HINT_EMERGENCY eEmergency = GLOBAL_HINT_EMERGENCY_NOW;
  GLOBAL_HINT_LOCATION location = GLOBAL_HINT_LOCATION_DEFAULT;
  GLOBAL_HINT_ICON eIcon = GLOBAL_HINT_ICON_DEFAULT;
  GLOBAL_HINT_ALIGN eAlign = GLOBAL_HINT_ALIGN_DEFAULT;
  QString strHint;
  int nExtra = 0;
};

// The display of a location, implemented by its owner.
class UIBUSINESS_EXPORT CGlobalHintProcessor {
 public:
  virtual ~CGlobalHintProcessor() {}
  virtual void ShowHint(const GLOBAL_HINT_DATA& data) = 0;
};

struct UIBUSINESS_EXPORT GLOBAL_HINT_PROCESSOR {
  GLOBAL_HINT_PROCESSOR() = default;
  void reset() { *this = GLOBAL_HINT_PROCESSOR(); }

  CGlobalHintProcessor* pProcessor = nullptr;  // not owned
  zxTimer* pTimer = nullptr;                   // a child of the manager
  int nInterval = 3000;
  // Set when the display is a QObject: null once it is destroyed.
  QPointer<QObject> pWatched;
  bool bWatched = false;
};

class UIBUSINESS_EXPORT CGlobalHintManager : public QObject {
  Q_OBJECT

 public:
  static CGlobalHintManager* getInstance();

  void setGlobalHintInterval(GLOBAL_HINT_LOCATION location, int milliseconds);
  void registerGlobalHintProcessor(GLOBAL_HINT_LOCATION location, CGlobalHintProcessor* processor);
  void unregisterGlobalHintProcessor(GLOBAL_HINT_LOCATION location);
  void showGlobalHint(const GLOBAL_HINT_DATA& data);
  void GetAndShowNextHint(GLOBAL_HINT_LOCATION location, CGlobalHintProcessor* processor);

 public slots:
  void OnGlobalHintTimerOut();

 private:
  CGlobalHintManager() = default;
  // The location's entry, none when unregistered or its display is gone.
  GLOBAL_HINT_PROCESSOR* Entry(GLOBAL_HINT_LOCATION location);

  QMap<GLOBAL_HINT_LOCATION, GLOBAL_HINT_PROCESSOR> m_mapProcessor;
  QMap<GLOBAL_HINT_LOCATION, QVector<GLOBAL_HINT_DATA>> m_mapDataList;
};

UIBUSINESS_EXPORT void modGlobalHintShowGlobalHint(const QString& hint);
UIBUSINESS_EXPORT void modGlobalHintShowGlobalHint(const GLOBAL_HINT_DATA& data);
UIBUSINESS_EXPORT void setGlobalHintInterval(GLOBAL_HINT_LOCATION location, int milliseconds);
UIBUSINESS_EXPORT void registerGlobalHintProcessor(GLOBAL_HINT_LOCATION location, CGlobalHintProcessor* processor);
UIBUSINESS_EXPORT void unregisterGlobalHintProcessor(GLOBAL_HINT_LOCATION location);
