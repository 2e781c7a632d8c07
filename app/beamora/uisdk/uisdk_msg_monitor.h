#pragma once
// The UI-SDK's notification queue: UI events as short JSON texts, oldest
// first, fetched one at a time by the service's GetNotify.

#include <QMap>
#include <QObject>
#include <QString>
#include <deque>
#include <mutex>
#include <string>

// A source of notifications. Lives on the UI thread.
class CUISDKMsgMonitorHandlerBase : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual void OnNotifyInfo(const QString& info, const QString& extra);
  // Connects the UI signals this handler turns into notifications.
  virtual void ConnectSignals() = 0;

 signals:
  void NewMsg(std::string text);
};

// One per process, created by Instance on the UI thread and deleted by
// DestroyInstance; handlers registered with it are its Qt children.
class CUISDKMsgMonitor : public QObject {
  Q_OBJECT

 public:
  // Texts held at most; an arrival beyond drops the oldest.
  static constexpr size_t kBound = 1025;

  static CUISDKMsgMonitor* Instance();
  // Clears the monitor and deletes it with its handlers; nothing without one.
  static void DestroyInstance();
  static bool Exists();

  // A name registered already keeps its first handler; the second is not
  // connected to the queue.
  void RegisterHandler(const QString& name, CUISDKMsgMonitorHandlerBase* handler);
  // ConnectSignals of every handler, in name order.
  void ConnectHandlers();
  // The oldest text, removed; empty when none is queued. Any thread.
  std::string PopNotify();
  // Empties the queue, then the handler table (the handlers are not deleted).
  void Clear();
  size_t Size() const;

 public slots:
  void OnNewMsg(std::string text);

 signals:
  void SignalNotifyInfoToHandler(const QString& name, const QString& info, const QString& extra);

 private slots:
  void SlotOnNotifyInfoToHandler(const QString& name, const QString& info, const QString& extra);

 private:
  CUISDKMsgMonitor();

  mutable std::mutex m_mutex;
  std::deque<std::string> m_queue;
  QMap<QString, CUISDKMsgMonitorHandlerBase*> m_mapHandlers;
};
