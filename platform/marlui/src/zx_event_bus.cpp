/*
 * Delivers events to the handlers subscribed to their topic, either directly in the calling thread
 * or through the event loop of the context object's thread. Each topic maps to a shared list that
 * is replaced, not edited, on every change, so a dispatch can walk its snapshot without the lock.
 * Subscriptions end when their context object is destroyed.
 */
#include "marlui/zx_event_bus.h"

#include <QThread>

#include "marlui/log.h"

namespace ZXEventBus {
namespace {

// Exceptions stop here, so one failing handler neither keeps the later ones from running nor
// unwinds into the Qt event loop.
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

void EventBus::subscribeEvt(const QString& topic, QObject* context, Handler handler, bool queued) {
  if (!context || !handler) return;
  bool watch;
  {
    std::lock_guard lock(m_mutex);
    // Copies the list and adds to the copy, because a dispatch in progress may still be reading
    // the old one.
    auto list = std::make_shared<List>();
    if (auto it = m_topics.constFind(topic); it != m_topics.constEnd()) *list = **it;
    list->push_back({context, context, std::make_shared<Handler>(std::move(handler)), queued});
    m_topics.insert(topic, std::move(list));
    // One destroyed connection per context is enough, since Forget clears that context from all
    // topics.
    watch = !m_watched.contains(context);
    m_watched.insert(context);
  }
  if (watch) connect(context, &QObject::destroyed, this, [this, context] { Forget(context); }, Qt::DirectConnection);
}

void EventBus::Forget(QObject* context) {
  std::lock_guard lock(m_mutex);
  m_watched.remove(context);
  for (auto it = m_topics.begin(); it != m_topics.end();) {
    auto list = std::make_shared<List>(**it);
    // Compares the raw key because a QPointer to the object is already null when destroyed is
    // emitted.
    std::erase_if(*list, [context](const Subscription& s) { return s.key == context; });
    if (list->empty()) {
      it = m_topics.erase(it);
    } else {
      it.value() = std::move(list);
      ++it;
    }
  }
}

int EventBus::subscriberCount(const QString& topic) const {
  std::lock_guard lock(m_mutex);
  auto it = m_topics.constFind(topic);
  return it != m_topics.constEnd() ? static_cast<int>((*it)->size()) : 0;
}

void EventBus::dispatch(const Event& event) {
  std::shared_ptr<const List> targets;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_topics.constFind(event.topic());
    if (it == m_topics.constEnd()) return;
    targets = *it;
  }
  // The mutex is released by now, so a handler may subscribe or dispatch again without deadlock; a
  // handler added meanwhile first gets the next event.
  for (const Subscription& s : *targets) {
    QObject* context = s.context.data();
    if (!context) continue;
    if (!s.queued && context->thread() == QThread::currentThread()) {
      Call(s.handler, event);
      continue;
    }
    // The context can die before the queued call runs, so the call checks the guard again and
    // holds its own copy of the event.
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
