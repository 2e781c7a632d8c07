/*
 * Shows hints one after another at registered locations, each with its own processor, hint list
 * and single-shot timer. A new hint enters the list of its location and is shown at once or left
 * until the timer fires; each hint shown restarts that timer, which then fetches the next one
 * until the list is empty. A location must be registered before hints are sent to it, because
 * registration creates the list. The free functions at the end forward to the one shared manager.
 */
#include "uibusiness/global_hint/global_hint.h"

#include <fmt/format.h>

#include <cstdint>

#include "marlui/log.h"

namespace {

constexpr const char* kTag = "CGlobalHintManager";

// "0x%p" form of a pointer.
std::string Pointer(const void* p) { return fmt::format("0x{:x}", reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

void GLOBAL_HINT_DATA::reset() {
  nTag = 0;
  eEmergency = GLOBAL_HINT_EMERGENCY_NOW;
  location = GLOBAL_HINT_LOCATION_DEFAULT;
  eIcon = GLOBAL_HINT_ICON_DEFAULT;
  eAlign = GLOBAL_HINT_ALIGN_DEFAULT;
  strHint.clear();
}

// nExtra takes no part: two hints that differ only there compare equal, although assignment copies
// it.
bool GLOBAL_HINT_DATA::operator==(const GLOBAL_HINT_DATA& other) const {
  if (this == &other) return true;
  return nTag == other.nTag && eEmergency == other.eEmergency && location == other.location &&
         eIcon == other.eIcon && eAlign == other.eAlign && strHint == other.strHint;
}

GLOBAL_HINT_DATA& GLOBAL_HINT_DATA::operator=(const GLOBAL_HINT_DATA& other) {
  if (this == &other) return *this;
  nTag = other.nTag;
  eEmergency = other.eEmergency;
  location = other.location;
  eIcon = other.eIcon;
  eAlign = other.eAlign;
  strHint = other.strHint;
  nExtra = other.nExtra;
  return *this;
}

CGlobalHintManager* CGlobalHintManager::getInstance() {
  static CGlobalHintManager instance;
  return &instance;
}

// Gives the live registration of a location, or null. A processor that is also a QObject is
// tracked through pWatched, so its destruction is noticed here, on the next lookup; any other
// processor must be unregistered before it goes away. The pointer leads into the map, so don't
// keep it across a registration or removal.
GLOBAL_HINT_PROCESSOR* CGlobalHintManager::Entry(GLOBAL_HINT_LOCATION location) {
  auto it = m_mapProcessor.find(location);
  if (it == m_mapProcessor.end()) return nullptr;
  if (it->bWatched && !it->pWatched) {
    // The display was destroyed: the location counts as unregistered.
    m_mapProcessor.erase(it);
    return nullptr;
  }
  return &it.value();
}

void CGlobalHintManager::registerGlobalHintProcessor(GLOBAL_HINT_LOCATION location, CGlobalHintProcessor* processor) {
  MARLUI_LOG_INFO(kTag, "CGlobalHintManager::registerGlobalHintProcessor location {}, pProcessor {}", int(location),
                  Pointer(processor));
  // Null when the processor is not a QObject; bWatched is then false, so Entry doesn't take the
  // null pWatched for a destroyed display.
  QObject* watched = dynamic_cast<QObject*>(processor);
  // A second registration swaps the processor but keeps the timer and the waiting hints. The
  // interval goes back to 3000 ms, so a custom one has to be set again.
  if (GLOBAL_HINT_PROCESSOR* entry = Entry(location)) {
    MARLUI_LOG_INFO(kTag, "CGlobalHintManager::registerGlobalHintProcessor find location {}", int(location));
    entry->pProcessor = processor;
    entry->nInterval = 3000;
    entry->pWatched = watched;
    entry->bWatched = watched != nullptr;
    return;
  }
  MARLUI_LOG_INFO(kTag, "CGlobalHintManager::registerGlobalHintProcessor not find location {}", int(location));
  GLOBAL_HINT_PROCESSOR entry;
  entry.pProcessor = processor;
  entry.pTimer = new zxTimer(this);
  entry.pTimer->setSingleShot(true);
  connect(entry.pTimer, &QTimer::timeout, this, &CGlobalHintManager::OnGlobalHintTimerOut);
  entry.nInterval = 3000;
  entry.pWatched = watched;
  entry.bWatched = watched != nullptr;
  m_mapProcessor.insert(location, entry);
  // showGlobalHint accepts hints only if this list exists; clearing it drops those left from an
  // earlier registration.
  m_mapDataList[location].clear();
}

void CGlobalHintManager::unregisterGlobalHintProcessor(GLOBAL_HINT_LOCATION location) {
  m_mapProcessor.remove(location);
}

void CGlobalHintManager::setGlobalHintInterval(GLOBAL_HINT_LOCATION location, int milliseconds) {
  MARLUI_LOG_INFO(kTag, "CGlobalHintManager::setGlobalHintInterval location {}, time {}", int(location), milliseconds);
  GLOBAL_HINT_PROCESSOR* entry = Entry(location);
  if (!entry) {
    MARLUI_LOG_INFO(kTag, "CGlobalHintManager::setGlobalHintInterval not find location {}", int(location));
    return;
  }
  MARLUI_LOG_INFO(kTag, "CGlobalHintManager::setGlobalHintInterval find location {}", int(location));
  // A timer already running keeps its old period; the new one counts from the next hint shown.
  entry->nInterval = milliseconds;
}

void CGlobalHintManager::showGlobalHint(const GLOBAL_HINT_DATA& data) {
  const int location = data.location;
  MARLUI_LOG_INFO(kTag, "CGlobalHintManager::showGlobalHint, location {}, eEmergency {}, eAlign {}, eIcon {}, strHint {}",
                  location, int(data.eEmergency), int(data.eAlign), int(data.eIcon), data.strHint);
  auto queue = m_mapDataList.find(data.location);
  if (queue == m_mapDataList.end()) {
    MARLUI_LOG_INFO(kTag, "CGlobalHintManager::showGlobalHint not find datalist, location {}", location);
    return;
  }
  // Queued hints go to the back, all others to the front. With A and B waiting, an immediate C
  // gives C, A, B: C is shown at once, even if the current hint's time isn't up, and A follows
  // after a full interval.
  if (data.eEmergency == GLOBAL_HINT_EMERGENCY_QUEUED) {
    queue->append(data);
  } else {
    queue->prepend(data);
  }
  // By now the hint is stored, so without a live processor it stays in the list until a new
  // registration clears it.
  GLOBAL_HINT_PROCESSOR* entry = Entry(data.location);
  if (!entry) {
    MARLUI_LOG_INFO(kTag, "CGlobalHintManager::showGlobalHint not find location {}", location);
    return;
  }
  MARLUI_LOG_INFO(kTag, "CGlobalHintManager::showGlobalHint find location {}", location);
  if (data.eEmergency == GLOBAL_HINT_EMERGENCY_NOW) {
    GetAndShowNextHint(data.location, entry->pProcessor);
    return;
  }
  if (!entry->pTimer) return;
  // An active timer means a hint is still having its time; OnGlobalHintTimerOut goes on with the
  // list afterwards.
  if (entry->pTimer->isActive()) {
    MARLUI_LOG_INFO(kTag, "CGlobalHintManager::showGlobalHint timer active {}", 0);
    return;
  }
  MARLUI_LOG_INFO(kTag, "CGlobalHintManager::showGlobalHint timer not active {}", 0);
  GetAndShowNextHint(data.location, entry->pProcessor);
}

void CGlobalHintManager::GetAndShowNextHint(GLOBAL_HINT_LOCATION location, CGlobalHintProcessor* processor) {
  MARLUI_LOG_INFO(kTag, "CGlobalHintManager::GetAndShowNextHint, location {}, pProcessor {}", int(location),
                  Pointer(processor));
  if (!processor) return;
  auto queue = m_mapDataList.find(location);
  if (queue == m_mapDataList.end()) {
    MARLUI_LOG_INFO(kTag, "CGlobalHintManager::GetAndShowNextHint not find datalist, location {}", int(location));
    return;
  }
  MARLUI_LOG_INFO(kTag, "CGlobalHintManager::GetAndShowNextHint, location {}, nSize {}", int(location), queue->size());
  // Leaving the timer idle here is what lets showGlobalHint display the next hint without delay.
  if (queue->isEmpty()) return;
  // Taken out before the call, so a ShowHint that sends another hint can't get this one again.
  const GLOBAL_HINT_DATA hint = queue->takeFirst();
  processor->ShowHint(hint);
  // Looked up afresh because ShowHint may have changed the registrations.
  if (GLOBAL_HINT_PROCESSOR* entry = Entry(location)) {
    MARLUI_LOG_INFO(kTag, "CGlobalHintManager::GetAndShowNextHint find location {}", int(location));
    if (entry->pTimer) entry->pTimer->start(entry->nInterval);
  } else {
    MARLUI_LOG_INFO(kTag, "CGlobalHintManager::GetAndShowNextHint not find location {}", int(location));
  }
}

void CGlobalHintManager::OnGlobalHintTimerOut() {
  MARLUI_LOG_INFO(kTag, "CGlobalHintManager::OnGlobalHintTimerOut {}", 0);
  QObject* timer = sender();
  if (!timer) return;
  for (auto it = m_mapProcessor.begin(); it != m_mapProcessor.end(); ++it) {
    if (it->pTimer != timer) continue;
    const GLOBAL_HINT_LOCATION location = it.key();
    GLOBAL_HINT_PROCESSOR* entry = Entry(location);
    // Entry has just erased the element the iterator points to, so the loop must not go on.
    if (!entry) break;
    MARLUI_LOG_INFO(kTag, "CGlobalHintManager::OnGlobalHintTimerOut, find location {}", int(location));
    GetAndShowNextHint(location, entry->pProcessor);
    return;
  }
  MARLUI_LOG_INFO(kTag, "CGlobalHintManager::OnGlobalHintTimerOut not find {}", 0);
}

void modGlobalHintShowGlobalHint(const QString& hint) {
  GLOBAL_HINT_DATA data;
  data.strHint = hint;
  CGlobalHintManager::getInstance()->showGlobalHint(data);
}

void modGlobalHintShowGlobalHint(const GLOBAL_HINT_DATA& data) { CGlobalHintManager::getInstance()->showGlobalHint(data); }

void setGlobalHintInterval(GLOBAL_HINT_LOCATION location, int milliseconds) {
  CGlobalHintManager::getInstance()->setGlobalHintInterval(location, milliseconds);
}

void registerGlobalHintProcessor(GLOBAL_HINT_LOCATION location, CGlobalHintProcessor* processor) {
  CGlobalHintManager::getInstance()->registerGlobalHintProcessor(location, processor);
}

void unregisterGlobalHintProcessor(GLOBAL_HINT_LOCATION location) {
  CGlobalHintManager::getInstance()->unregisterGlobalHintProcessor(location);
}
