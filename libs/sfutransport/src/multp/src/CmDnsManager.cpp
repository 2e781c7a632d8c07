/*
 * Turns host names into host entries, on a DNS thread started at first need or, for SyncResolve,
 * on the calling thread. A record waits in m_PendingRecords until DoGetHostByName_l has run its
 * lookup; Resolved_l then files it in m_CacheRecords, success or failure, and can pass the outcome
 * to the observers. m_Mutex guards these lists, and methods ending in _l expect it to be held.
 * DoGetHostByName_l and DoCallback_l open it while they block or call out, so no iterator may be
 * kept across them. OnTimer ages the cache; Shutdown empties the lists and joins the DNS thread.
 */
#include "CmDnsManager.h"

#include <arpa/inet.h>
#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "CmTrace.h"

namespace {
constexpr const char kSource[] = "sfu/multp/platform/multp/src/CmDnsManager";

std::mutex g_resolverMutex;
CmResolverFn g_resolver;

// Asks for IPv4 only and keeps each address as its 4 raw bytes in network order, the form that
// CopyHostEnt and GetFirstIpv4 pass on unchanged.
bool SystemResolve(const std::string& aName, CmHostLookup& aOut, int& aErrno) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* result = nullptr;
  const int rv = getaddrinfo(aName.c_str(), nullptr, &hints, &result);
  if (rv != 0 || !result) {
    if (result) freeaddrinfo(result);
    // errno has a meaning only with EAI_SYSTEM; the other getaddrinfo codes are not errno values
    // and are reported as 0.
    aErrno = rv == EAI_SYSTEM ? errno : 0;
    return false;
  }
  // getaddrinfo puts the canonical name in the first entry only.
  aOut.name = result->ai_canonname ? result->ai_canonname : aName;
  aOut.addrType = AF_INET;
  for (addrinfo* ai = result; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET) continue;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    std::string bytes(reinterpret_cast<const char*>(&sin->sin_addr), 4);
    // Duplicates are dropped but the order is kept, so the first address is still the one the
    // resolver put first.
    bool seen = false;
    for (const auto& a : aOut.addresses) seen = seen || a == bytes;
    if (!seen) aOut.addresses.push_back(bytes);
  }
  freeaddrinfo(result);
  return true;
}

// 0 on success, else the error number, or 20007 when the system gave none.
int RunResolver(const std::string& aName, CmHostLookup& aOut, int& aErrno) {
  CmResolverFn fn;
  {
    // The function is copied so that this lock is not held during a lookup, which may block, and
    // so that setting another one meanwhile cannot destroy the one being run.
    std::lock_guard<std::mutex> lock(g_resolverMutex);
    fn = g_resolver;
  }
  aErrno = 0;
  // The return value tells only whether it worked, 0 or -1; the error number travels in aErrno.
  const bool ok = fn ? fn(aName, aOut, aErrno) : SystemResolve(aName, aOut, aErrno);
  return ok ? 0 : -1;
}

// Lays a lookup out as a host entry inside aBuffer; what does not fit is
// dropped (aliases and addresses from the end).
void CopyHostEnt(const CmHostLookup& aIn, hostent& aEnt, char* aBuffer, size_t aSize) {
  // The pointers set in aEnt lead into aBuffer, so the entry lives only as long as the buffer.
  // With 8-byte pointers, the name example.com takes bytes 0 to 11, an empty alias list one null
  // pointer at 16, the array for two IPv4 addresses bytes 24 to 47, and the addresses follow at 48
  // and 52.
  memset(&aEnt, 0, sizeof(aEnt));
  memset(aBuffer, 0, aSize);
  size_t used = 0;
  // Hands out n bytes at the next multiple of align: with 12 used and align 8, (12 + 7) / 8 * 8 =
  // 16. Offsets count from aBuffer, so the buffer itself must be aligned for char*. A request that
  // does not fit returns null and uses nothing up, so a smaller one may still succeed.
  auto take = [&](size_t n, size_t align) -> char* {
    const size_t start = (used + align - 1) / align * align;
    if (start + n > aSize) return nullptr;
    used = start + n;
    return aBuffer + start;
  };
  if (char* name = take(aIn.name.size() + 1, 1)) {
    memcpy(name, aIn.name.c_str(), aIn.name.size() + 1);
    aEnt.h_name = name;
  }
  aEnt.h_addrtype = aIn.addrType;
  aEnt.h_length = aIn.addrType == AF_INET6 ? 16 : 4;
  auto list = [&](const std::vector<std::string>& aItems, bool aText) -> char** {
    size_t count = aItems.size();
    // Shrink the list until the pointer array and the items fit.
    while (true) {
      const size_t saved = used;
      // One pointer more than the items, for the null that ends the list. Only a pointer array
      // that does not fit makes count shrink; an item that does not fit ends the loop below
      // instead.
      char** array = reinterpret_cast<char**>(take((count + 1) * sizeof(char*), alignof(char*)));
      if (!array) {
        used = saved;
        if (count == 0) return nullptr;
        --count;
        continue;
      }
      size_t placed = 0;
      for (; placed < count; ++placed) {
        const std::string& item = aItems[placed];
        const size_t n = aText ? item.size() + 1 : static_cast<size_t>(aEnt.h_length);
        char* dst = take(n, aText ? 1 : 4);
        if (!dst) break;
        memset(dst, 0, n);
        // A short address keeps zeros at its end and a long one is cut to h_length. Text has one
        // byte more than its size, so the memset leaves its terminator.
        memcpy(dst, item.data(), item.size() < n ? item.size() : n);
        array[placed] = dst;
      }
      array[placed] = nullptr;
      return array;
    }
  };
  aEnt.h_aliases = list(aIn.aliases, true);
  aEnt.h_addr_list = list(aIn.addresses, false);
}
}  // namespace

// ---- CCmDnsRecord ----

CCmDnsRecord::CCmDnsRecord(const CCmString& aHostName)
    : m_strHostName(aHostName), m_tvTime(CCmTimeValue::GetTimeOfDay()) {
  memset(m_szBuffer, 0, sizeof(m_szBuffer));
}

// The result is in network byte order, and 0 stands for no IPv4 address.
uint32_t CCmDnsRecord::GetFirstIpv4() const {
  if (m_HostEnt.h_addrtype != AF_INET || !m_HostEnt.h_addr_list || !m_HostEnt.h_addr_list[0]) return 0;
  uint32_t addr = 0;
  memcpy(&addr, m_HostEnt.h_addr_list[0], 4);
  return addr;
}

// ---- CCmDnsManager ----

void CCmDnsManager::SetResolverForTesting(CmResolverFn aResolver) {
  std::lock_guard<std::mutex> lock(g_resolverMutex);
  g_resolver = std::move(aResolver);
}

// The same three seconds are the age limit in OnTimer, so an entry just under the limit at one run
// stays until a later one.
CCmDnsManager::CCmDnsManager() { m_CacheTimer.Schedule(this, CCmTimeValue(3, 0), 0); }

// Shutdown joins the DNS thread, so the manager must not be destroyed on that thread, and
// destruction can wait for a lookup still running.
CCmDnsManager::~CCmDnsManager() {
  CM_INFO_TRACE_THIS("CCmDnsManager::~CCmDnsManager()");
  Shutdown();
}

size_t CCmDnsManager::GetCacheSizeForTesting() {
  CCmScopedLock lock(m_Mutex);
  return m_CacheRecords.size();
}

CmResultCode CCmDnsManager::AsyncResolve(CCmDnsRecord*& aRecord, const CCmString& aHostName, ICmObserver* aObserver,
                                         int aBypassCache, ACmThread* aThreadListener) {
  CM_INFO_TRACE_THIS("CCmDnsManager::AsyncResolve, aHostName=" << aHostName << " aObserver="
                     << static_cast<const void*>(aObserver) << " aBypassCache=" << static_cast<long>(aBypassCache)
                     << " aThreadListener=" << static_cast<const void*>(aThreadListener));
  CCmScopedLock lock(m_Mutex);
  // A cached failure is no hit: FindInCache_l returns an error for it, and the name is looked up
  // again.
  if (!aBypassCache && FindInCache_l(aRecord, aHostName) == CM_OK) return CM_OK;
  CCmDnsRecord* record = new CCmDnsRecord(aHostName);
  // Lets go of the new record if BeginResolve_l finds the name already pending and does not queue
  // it.
  CCmComAutoPtr<CCmDnsRecord> hold(record);
  if (BeginResolve_l(record) != 0) {
    // Takes the record out of m_PendingRecords, where BeginResolve_l puts it before it can fail,
    // and caches the failure.
    Resolved_l(record, -1, false);
    return CM_ERROR_FAILURE;
  }
  // The DNS thread needs m_Mutex to complete the record, so it cannot finish before the observer
  // is listed.
  if (aObserver) TryAddObserver_l(aObserver, aThreadListener, aHostName);
  return CM_ERROR_WOULD_BLOCK;
}

CmResultCode CCmDnsManager::FindInCache_l(CCmDnsRecord*& aRecord, const CCmString& aHostName) {
  auto it = m_CacheRecords.find(aHostName);
  if (it == m_CacheRecords.end()) return CM_ERROR_NOT_FOUND;
  CCmDnsRecord* record = it->second.Get();
  if (record->m_State == CCmDnsRecord::DNS_STATE_RESOLVED) {
    aRecord = record;
    // This reference belongs to the caller, who must release it; OnTimer can then drop the cache
    // entry while the record is in use.
    record->AddReference();
    return CM_OK;
  }
  if (record->m_State == CCmDnsRecord::DNS_STATE_FAILED) {
    aRecord = nullptr;
    return CM_ERROR_NETWORK_DNS_FAILURE;
  }
  CM_WARNING_TRACE_THIS("CCmDnsManager::FindInCache_l, error state in m_CacheRecords aHostName="
                        << aHostName << " aRecord=" << static_cast<const void*>(record)
                        << " state=" << static_cast<long>(record->m_State));
  return CM_ERROR_UNEXPECTED;
}

// Queues the record and wakes the DNS thread by posting the manager itself as the event. A name
// already pending counts as success without queuing a second record. On failure the record may
// already be in m_PendingRecords, and the caller must clear it with Resolved_l.
CmResultCode CCmDnsManager::BeginResolve_l(CCmDnsRecord* aRecord) {
  CM_ASSERTE_RETURN_AT(kSource, aRecord, -999);
  for (auto& pending : m_PendingRecords) {
    if (pending->m_strHostName == aRecord->m_strHostName) {
      CM_WARNING_TRACE_THIS("CCmDnsManager::BeginResolve_l, pending for hostname=" << aRecord->m_strHostName);
      return CM_OK;
    }
  }
  m_PendingRecords.emplace_back(aRecord);
  if (!m_pDnsThread && CM_FAILED(SpawnDnsThread_l())) return -1;
  ICmEventQueue* queue = m_pDnsThread->GetEventQueue();
  return queue && CM_SUCCEEDED(queue->PostEvent(this, ICmEventQueue::EPRIORITY_NORMAL)) ? 0 : -1;
}

// m_pDnsThread is set only on success, so a failed start is tried again at the next lookup. The
// thread has to be joinable because Shutdown joins it.
CmResultCode CCmDnsManager::SpawnDnsThread_l() {
  CCmThreadManager* manager = CCmThreadManager::Instance();
  ACmThread* thread = nullptr;
  const CmResultCode rv = manager ? manager->CreateUserTaskThread(thread, CCmThreadManager::TF_JOINABLE, 0,
                                                                  CCmThreadManager::TT_DNS)
                                  : CM_ERROR_FAILURE;
  if (CM_FAILED(rv)) {
    CM_WARNING_TRACE_THIS("CCmDnsManager::SpawnDnsThread_l, create DNS thread failed!");
    return -1;
  }
  CM_INFO_TRACE_THIS("CCmDnsManager::SpawnDnsThread_l, create DNS thread.");
  m_pDnsThread = thread;
  return CM_OK;
}

// One event works through the whole pending list, so a later event may find nothing left to do.
// Shutdown clears m_pDnsThread, which makes events that run after it stop here.
CmResultCode CCmDnsManager::OnEventFire() {
  CCmScopedLock lock(m_Mutex);
  if (!m_pDnsThread || m_pDnsThread->HasExited()) {
    CM_INFO_TRACE_THIS("CCmDnsManager::OnEventFire() DNS thread already stopped!");
    return CM_ERROR_FAILURE;
  }
  for (;;) {
    // A record already resolving is a SyncResolve's on another thread (its
    // lock is open during the lookup): that caller finishes it. Taken here as
    // well, it would be looked up twice and completed twice, its observers
    // told twice and the second completion finding it already removed.
    CCmComAutoPtr<CCmDnsRecord> record;
    // Searched from the start each time, since the list may have changed while the lock was open
    // for the previous lookup.
    for (const auto& pending : m_PendingRecords) {
      if (pending->m_State != CCmDnsRecord::DNS_STATE_RESOLVING) {
        record = pending.Get();
        break;
      }
    }
    if (!record) break;
    const int rv = DoGetHostByName_l(record.Get());
    Resolved_l(record.Get(), rv, true);
  }
  return CM_OK;
}

// m_Mutex is held on entry and on return, but not during the lookup. The caller must hold its own
// reference, as the record may leave the lists meanwhile.
int CCmDnsManager::DoGetHostByName_l(CCmDnsRecord* aRecord) {
  CM_ASSERTE_RETURN_AT(kSource, aRecord, -1);
  // Set before the lock opens, so that OnEventFire passes over this record.
  aRecord->m_State = CCmDnsRecord::DNS_STATE_RESOLVING;
  const std::string name = aRecord->m_strHostName;
  m_Mutex.UnLock();
  // The answer is gathered in a local and reaches the record only when the lock is held again.
  CmHostLookup found;
  int err = 0;
  int rv = RunResolver(name, found, err);
  // A failure gets one more try, into a cleared result. If that fails too, the first error is
  // returned: 5 then 0 gives 5, and a first error of 0 gives CM_ERROR_NETWORK_DNS_FAILURE.
  if (rv != 0) {
    const int first = err;
    found = CmHostLookup();
    rv = RunResolver(name, found, err);
    if (rv == 0) {
      CM_INFO_TRACE_THIS("CCmDnsManager::DoGetHostByName_l, try gethostbyname() successful");
    } else {
      CM_WARNING_TRACE_THIS("CCmDnsManager::DoGetHostByName_l, try gethostbyname failture, errno = "
                            << static_cast<long>(err));
      // A failure is never reported as success, even with no error number.
      rv = first != 0 ? first : static_cast<int>(CM_ERROR_NETWORK_DNS_FAILURE);
    }
  }
  m_Mutex.Lock();
  if (rv == 0) CopyHostEnt(found, aRecord->m_HostEnt, aRecord->m_szBuffer, sizeof(aRecord->m_szBuffer));
  errno = 0;
  return rv;
}

CmResultCode CCmDnsManager::Resolved_l(CCmDnsRecord* aRecord, int aError, bool aCallback) {
  CM_ASSERTE_RETURN_AT(kSource, aRecord, CM_ERROR_FAILURE);
  CM_INFO_TRACE_THIS("CCmDnsManager::Resolved_l, pRecord=" << static_cast<const void*>(aRecord)
                     << " hostname=" << aRecord->m_strHostName << " aError=" << static_cast<long>(aError));
  CCmComAutoPtr<CCmDnsRecord> hold(aRecord);
  aRecord->m_State = aError ? CCmDnsRecord::DNS_STATE_FAILED : CCmDnsRecord::DNS_STATE_RESOLVED;
  // The age counts from the end of the lookup, not from when the record was made.
  aRecord->m_tvTime = CCmTimeValue::GetTimeOfDay();
  const CCmString name = aRecord->m_strHostName;
  // Replaces an older record of the same name; a caller still using that one has its own
  // reference.
  m_CacheRecords[name] = aRecord;
  bool found = false;
  for (auto it = m_PendingRecords.begin(); it != m_PendingRecords.end(); ++it) {
    if (it->Get() == aRecord) {
      m_PendingRecords.erase(it);
      found = true;
      break;
    }
  }
  if (!found)
    CM_WARNING_TRACE_THIS(
        "CCmDnsManager::Resolved_l, can't find pending. maybe it's removed due to Sync and Aysnc resolve the same "
        "hostname. hsotname"
        << name);
  if (aCallback) DoCallback_l(aError, name);
  return CM_OK;
}

void CCmDnsManager::DoCallback_l(int aError, const CCmString& aHostName) {
  if (m_Observers.empty()) return;
  // The lock opens below and observers may register or cancel in their callbacks, so the walk uses
  // a copy. Its entries can be out of date, which is why CancelResolve is asked before an observer
  // is called.
  std::vector<CObserverAndListener> copy = m_Observers;
  m_Mutex.UnLock();
  CCmThreadManager* manager = CCmThreadManager::Instance();
  ACmThread* current = manager ? manager->GetThread(CCmThreadManager::TT_CURRENT) : nullptr;
  for (const CObserverAndListener& entry : copy) {
    if (entry.m_strHostName != aHostName) continue;
    if (entry.m_pThreadListener == current) {
      // Removing the entry is the claim to call the observer: if it was cancelled or already told,
      // nothing is found and the call is skipped.
      if (CancelResolve(entry.m_pObserver) == CM_OK) {
        int error = aError;
        entry.m_pObserver->OnObserve("DnsManager", &error);
      }
    } else if (ICmEventQueue* queue = entry.m_pThreadListener ? entry.m_pThreadListener->GetEventQueue() : nullptr) {
      // An observer of another thread stays registered until the event runs there, so it can still
      // cancel in between.
      queue->PostEvent(new CObserverAndListener(this, entry.m_pObserver, entry.m_pThreadListener, aError, aHostName),
                       ICmEventQueue::EPRIORITY_NORMAL);
    }
  }
  m_Mutex.Lock();
}

CmResultCode CCmDnsManager::CObserverAndListener::OnEventFire() {
  // The same claim as in DoCallback_l, made only now because the observer may have cancelled while
  // the event was queued.
  if (m_pManager->CancelResolve(m_pObserver) == CM_OK) {
    CmResultCode result = m_nResult;
    m_pObserver->OnObserve("DnsManager", &result);
  }
  return CM_OK;
}

CmResultCode CCmDnsManager::TryAddObserver_l(ICmObserver* aObserver, ACmThread* aThreadListener,
                                             const CCmString& aHostName) {
  if (!aObserver) return CM_ERROR_INVALID_ARG;
  if (!aThreadListener) {
    CCmThreadManager* manager = CCmThreadManager::Instance();
    aThreadListener = manager ? manager->GetThread(CCmThreadManager::TT_CURRENT) : nullptr;
  }
  for (const auto& entry : m_Observers) {
    // The observer pointer alone is the key, as it is in CancelResolve, so one observer waits for
    // one host at a time.
    if (entry.m_pObserver == aObserver) {
      CM_WARNING_TRACE_THIS("CCmDnsManager::TryAddObserver_l, observer already exist. aObserver="
                            << static_cast<const void*>(aObserver)
                            << " aThreadListener=" << static_cast<const void*>(aThreadListener));
      return CM_ERROR_FOUND;
    }
  }
  m_Observers.emplace_back(this, aObserver, aThreadListener, 0, aHostName);
  return CM_OK;
}

// Removes the observer only; the lookup goes on and its result is still cached.
CmResultCode CCmDnsManager::CancelResolve(ICmObserver* aObserver) {
  CM_INFO_TRACE_THIS("CCmDnsManager::CancelResolve, aObserver=" << static_cast<const void*>(aObserver));
  CCmScopedLock lock(m_Mutex);
  for (auto it = m_Observers.begin(); it != m_Observers.end(); ++it) {
    if (it->m_pObserver == aObserver) {
      m_Observers.erase(it);
      return CM_OK;
    }
  }
  return CM_ERROR_NOT_FOUND;
}

CmResultCode CCmDnsManager::SyncResolve(CCmDnsRecord*& aRecord, const CCmString& aHostName, int aBypassCache) {
  CM_INFO_TRACE_THIS("CCmDnsManager::SyncResolve, aHostName=" << aHostName
                     << " aBypassCache=" << static_cast<long>(aBypassCache));
  CCmScopedLock lock(m_Mutex);
  if (!aBypassCache && FindInCache_l(aRecord, aHostName) == CM_OK) return CM_OK;
  CCmComAutoPtr<CCmDnsRecord> record;
  for (auto it = m_PendingRecords.begin(); it != m_PendingRecords.end(); ++it) {
    if ((*it)->m_strHostName == aHostName) {
      CM_WARNING_TRACE_THIS("CCmDnsManager::SyncResolve, remove pending for hostname=" << aHostName);
      // Taking over the pending record avoids a second one for the same name; this reference keeps
      // it alive through the erase.
      record = it->Get();
      m_PendingRecords.erase(it);
      break;
    }
  }
  if (!record) record = new CCmDnsRecord(aHostName);
  // The record must be in the list during the lookup: other callers then see the name as pending,
  // and Resolved_l finds it to remove.
  m_PendingRecords.push_front(record);
  const int rv = DoGetHostByName_l(record.Get());
  Resolved_l(record.Get(), rv, false);
  if (rv != 0) return CM_ERROR_NETWORK_DNS_FAILURE;
  aRecord = record.Get();
  aRecord->AddReference();
  return CM_OK;
}

// Drops the cached result and queues a new lookup without an observer, so the new result is to be
// had from the cache.
CmResultCode CCmDnsManager::RefreshHost(const CCmString& aHostName) {
  CM_INFO_TRACE_THIS("CCmDnsManager::RefreshHost, aHostName=" << aHostName);
  CCmScopedLock lock(m_Mutex);
  CCmComAutoPtr<CCmDnsRecord> record;
  auto it = m_CacheRecords.find(aHostName);
  if (it != m_CacheRecords.end()) {
    // Taken before the erase, which drops the cache's own reference.
    record = it->second;
    m_CacheRecords.erase(it);
    record->m_State = CCmDnsRecord::DNS_STATE_NEW;
  } else {
    record = new CCmDnsRecord(aHostName);
  }
  if (BeginResolve_l(record.Get()) != 0) {
    Resolved_l(record.Get(), -1, false);
    return CM_ERROR_FAILURE;
  }
  return CM_ERROR_WOULD_BLOCK;
}

// Looks up the machine's own host name, so it gives the addresses the resolver knows for that
// name, not a list of interfaces, and it can block.
CmResultCode CCmDnsManager::GetLocalIps(CCmDnsRecord*& aRecord) {
  char name[512];
  if (gethostname(name, sizeof(name)) != 0) {
    CM_WARNING_TRACE_THIS("CCmDnsManager::GetLocalIps, gethostname() failed! err=" << static_cast<long>(errno));
    return CM_ERROR_FAILURE;
  }
  // POSIX leaves open whether a name cut to fit the buffer is terminated.
  name[sizeof(name) - 1] = 0;
  return SyncResolve(aRecord, name, 0);
}

void CCmDnsManager::OnTimer(CCmTimerWrapperID*) {
  CCmScopedLock lock(m_Mutex);
  if (m_CacheRecords.empty()) return;
  // The comparison is strict: a record completed at 10.0 s stays at 13.0 s, where the limit is
  // 10.0, and goes at 13.1 s.
  const CCmTimeValue limit = CCmTimeValue::GetTimeOfDay() - CCmTimeValue(3, 0);
  for (auto it = m_CacheRecords.begin(); it != m_CacheRecords.end();) {
    const int state = it->second->m_State;
    if ((state == CCmDnsRecord::DNS_STATE_RESOLVED || state == CCmDnsRecord::DNS_STATE_FAILED) &&
        it->second->m_tvTime < limit) {
      it = m_CacheRecords.erase(it);
    } else {
      ++it;
    }
  }
}

CmResultCode CCmDnsManager::Shutdown() {
  ACmThread* thread = nullptr;
  {
    CCmScopedLock lock(m_Mutex);
    // Taking the pointer and clearing it under the lock lets only one caller join the thread; a
    // second call finds null. A later lookup would start a new thread.
    thread = m_pDnsThread;
    m_pDnsThread = nullptr;
    m_Observers.clear();
    m_PendingRecords.clear();
    m_CacheRecords.clear();
  }
  // The DNS thread takes the lock in its events: stopped and joined without it.
  if (thread) {
    thread->Stop(nullptr);
    thread->Join();
    thread->Destory(0);
  }
  return CM_OK;
}
