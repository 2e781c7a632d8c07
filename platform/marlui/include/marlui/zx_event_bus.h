#pragma once
// A process-wide publish/subscribe bus of topics with a QVariant parameter.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "marlui/marlui_export.h"

namespace ZXEventBus {

class MARLUI_EXPORT Event {
 public:
  explicit Event(QString topic = {}) : m_topic(std::move(topic)) {}
  const QString& topic() const { return m_topic; }
  void setParameter(const QVariant& parameter) { m_parameter = parameter; }
  const QVariant& getParameter() const { return m_parameter; }
  // Delivers to every subscriber of the topic (EventBus::getInstance()).
  void dispatch() const;

 private:
  QString m_topic;
  QVariant m_parameter;
};

// Any thread may subscribe and dispatch. A handler runs on its context's
// thread: at once when dispatch runs there, else queued to it. Handlers of
// one topic run in subscription order; events from one thread reach one
// context in dispatch order. A subscription ends with its context; one whose
// context is gone by delivery time is not called. A handler's exception is
// caught and logged. A `queued` subscription is always called through the
// context's event queue, also when dispatch runs on the context's thread.
class MARLUI_EXPORT EventBus : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void(const Event&)>;

  static EventBus* getInstance();
  void init();
  void subscribeEvt(const QString& topic, QObject* context, Handler handler, bool queued = false);
  void dispatch(const Event& event);
  int subscriberCount(const QString& topic) const;

 private:
  EventBus() = default;
  void Forget(QObject* context);

  struct Subscription {
    QObject* key;
    QPointer<QObject> context;
    std::shared_ptr<Handler> handler;
    bool queued;
  };
  using List = std::vector<Subscription>;
  // Per topic, replaced (never changed) on each subscription change, so a
  // dispatch holds its snapshot without copying it.
  mutable std::mutex m_mutex;
  QHash<QString, std::shared_ptr<const List>> m_topics;
  QSet<QObject*> m_watched;
};

}  // namespace ZXEventBus
