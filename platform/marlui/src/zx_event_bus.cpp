#include "marlui/zx_event_bus.h"

#include <QThread>
#include <algorithm>

#include "marlui/log.h"

namespace ZXEventBus {
namespace {

void Call(const std::shared_ptr<EventBus::Handler>& handler, const Event& event) {
  try {
    (*handler)(event);
  } catch (const std::exception& e) {
    MARLUI_LOG_ERROR("ZXEventBus", "handler of '{}' threw: {}", event.topic(), e.what());
  } catch (...) {
    MARLUI_LOG_ERROR("ZXEventBus", "handler of '{}' threw", event.topic());
  }
}

}  // namespace

void Event::dispatch() const { EventBus::getInstance()->dispatch(*this); }

EventBus* EventBus::getInstance() {
  static EventBus* instance = new EventBus;
  return instance;
}

void EventBus::init() {}

void EventBus::subscribeEvt(const QString& topic, QObject* context, Handler handler) {
  if (!context || !handler) return;
  {
    std::lock_guard lock(m_mutex);
    const bool known = std::any_of(m_subscriptions.begin(), m_subscriptions.end(),
                                   [context](const Subscription& s) { return s.key == context; });
    m_subscriptions.push_back({topic, context, context, std::make_shared<Handler>(std::move(handler))});
    if (known) return;
  }
  connect(context, &QObject::destroyed, this, [this, context] { Forget(context); }, Qt::DirectConnection);
}

void EventBus::Forget(QObject* context) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_subscriptions, [context](const Subscription& s) { return s.key == context; });
}

int EventBus::subscriberCount(const QString& topic) const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(std::count_if(m_subscriptions.begin(), m_subscriptions.end(),
                                        [&](const Subscription& s) { return s.topic == topic; }));
}

void EventBus::dispatch(const Event& event) {
  std::vector<Subscription> targets;
  {
    std::lock_guard lock(m_mutex);
    for (const Subscription& s : m_subscriptions) {
      if (s.topic == event.topic()) targets.push_back(s);
    }
  }
  for (const Subscription& s : targets) {
    QObject* context = s.context.data();
    if (!context) continue;
    if (context->thread() == QThread::currentThread()) {
      Call(s.handler, event);
      continue;
    }
    QPointer<QObject> guard = s.context;
    QMetaObject::invokeMethod(
        context,
        [guard, handler = s.handler, event] {
          if (guard) Call(handler, event);
        },
        Qt::QueuedConnection);
  }
}

}  // namespace ZXEventBus
