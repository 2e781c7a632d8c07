// Host-name resolution through a cache, a pending list and a DNS thread.
#pragma once

#include <netdb.h>

#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "CmDefines.h"
#include "CmEventQueue.h"
#include "CmMutex.h"
#include "CmReferenceControl.h"
#include "CmThread.h"
#include "CmTimerQueue.h"

// Turns host names into address records that are shared by reference count. CCmDnsManager is one
// process-wide object, created on first use by CCmSingletonT, and it keeps records in a map by
// name and in a pending list. Interested observers are stored with the thread they listen on, so a
// result can be carried to them as an event. The lookup itself is a replaceable function that
// fills a CmHostLookup.
class CCmDnsRecord : public CCmReferenceControlT<CCmMutexThread> {
 public:
  enum { DNS_STATE_NEW = 0, DNS_STATE_RESOLVING = 1, DNS_STATE_RESOLVED = 2, DNS_STATE_FAILED = 3 };
  explicit CCmDnsRecord(const CCmString& aHostName);
  const CCmString& GetHostName() const { return m_strHostName; }
  int GetState() const { return m_State; }
  // Returns a reference into the record, so the caller must keep the record alive while using it.
  const hostent& GetHostEnt() const { return m_HostEnt; }
  // The first IPv4 address in network order, 0 when there is none.
  uint32_t GetFirstIpv4() const;

 private:
  // The record has no setters; the manager changes state, time and host entry directly through
  // this friendship.
  friend class CCmDnsManager;
  CCmString m_strHostName;
  int m_State = DNS_STATE_NEW;
  CCmTimeValue m_tvTime;
  hostent m_HostEnt{};
  // A hostent holds pointers, not the text and addresses themselves. Together the two members take
  // 1024 bytes: on 64-bit Linux, 32 for the hostent and 992 here.
  char m_szBuffer[1024 - sizeof(hostent)];
};

// What a lookup found: the canonical name, aliases and raw addresses.
struct CmHostLookup {
  std::string name;
  std::vector<std::string> aliases;
  int addrType = AF_INET;
  std::vector<std::string> addresses;  // each of the type's length
};
// True on success; on failure aErrno is the system's error number (may be 0).
using CmResolverFn = std::function<bool(const std::string& aName, CmHostLookup& aOut, int& aErrno)>;

template <class Type>
class CCmSingletonT : public CCmCleanUpBase {
 public:
  // The first call builds the object and later calls only load the pointer. Once the holder is
  // destroyed this returns null and builds nothing new, because call_once does not run again.
  static Type* Instance() {
    std::call_once(s_Once, [] {
      CCmThreadManager* manager = CCmThreadManager::Instance();
      if (!manager) return;
      // call_once guards a single Type, while this mutex belongs to the thread manager. It is held
      // while the constructor of Type runs.
      CCmScopedLock lock(manager->GetSingletonMutex());
      auto* holder = new CCmSingletonT;
      holder->m_pInstance = new Type;
      // The release store pairs with the acquire load below, so a thread that sees the pointer
      // also sees a fully constructed object.
      m_psInstance.store(holder->m_pInstance, std::memory_order_release);
    });
    Type* instance = m_psInstance.load(std::memory_order_acquire);
    CM_ASSERTE_AT("sfu/multp/platform/multp/h/CmUtilTemplates", m_psInstance);
    return instance;
  }
  ~CCmSingletonT() override {
    CM_INFO_TRACE_THIS("CCmSingletonT::~CCmSingletonT() instance = " << static_cast<const void*>(m_pInstance));
    // Cleared before the delete, so that Instance calls made during the destructor get null
    // instead of a dying object. Pointers fetched earlier are not covered.
    m_psInstance.store(nullptr, std::memory_order_release);
    delete m_pInstance;
  }

 private:
  CCmSingletonT() = default;
  Type* m_pInstance = nullptr;
  static inline std::once_flag s_Once;
  static inline std::atomic<Type*> m_psInstance{nullptr};
};

class CCmDnsManager : public ICmEvent, public CCmTimerWrapperIDSink {
 public:
  static CCmDnsManager* Instance() { return CCmSingletonT<CCmDnsManager>::Instance(); }

  CmResultCode OnEventFire() override;
  // The inherited version deletes the event. The singleton holder owns the manager, so it must
  // survive being fired from a queue.
  void OnDestorySelf() override {}
  ~CCmDnsManager() override;
  void OnTimer(CCmTimerWrapperID* aId) override;

  CmResultCode AsyncResolve(CCmDnsRecord*& aRecord, const CCmString& aHostName, ICmObserver* aObserver = nullptr,
                            int aBypassCache = 0, ACmThread* aThreadListener = nullptr);
  CmResultCode SyncResolve(CCmDnsRecord*& aRecord, const CCmString& aHostName, int aBypassCache = 0);
  CmResultCode RefreshHost(const CCmString& aHostName);
  CmResultCode GetLocalIps(CCmDnsRecord*& aRecord);
  CmResultCode CancelResolve(ICmObserver* aObserver);
  CmResultCode Shutdown();

  // The lookup function; tests script it. Null restores getaddrinfo.
  static void SetResolverForTesting(CmResolverFn aResolver);
  size_t GetCacheSizeForTesting();

 private:
  friend class CCmSingletonT<CCmDnsManager>;
  CCmDnsManager();

  // Serves both as an entry of m_Observers, held by value, and as an event. It inherits the
  // deleting OnDestorySelf, so only a heap copy may be given to a queue, never an element of the
  // vector.
  class CObserverAndListener : public ICmEvent {
   public:
    CObserverAndListener(CCmDnsManager* aManager, ICmObserver* aObserver, ACmThread* aThread, CmResultCode aResult,
                         const CCmString& aName)
        : m_pManager(aManager), m_pObserver(aObserver), m_pThreadListener(aThread), m_nResult(aResult),
          m_strHostName(aName) {}
    CmResultCode OnEventFire() override;

    CCmDnsManager* m_pManager;
    ICmObserver* m_pObserver;
    ACmThread* m_pThreadListener;
    CmResultCode m_nResult;
    CCmString m_strHostName;
  };

  CmResultCode FindInCache_l(CCmDnsRecord*& aRecord, const CCmString& aHostName);
  CmResultCode BeginResolve_l(CCmDnsRecord* aRecord);
  CmResultCode SpawnDnsThread_l();
  int DoGetHostByName_l(CCmDnsRecord* aRecord);
  CmResultCode Resolved_l(CCmDnsRecord* aRecord, int aError, bool aCallback);
  void DoCallback_l(int aError, const CCmString& aHostName);
  CmResultCode TryAddObserver_l(ICmObserver* aObserver, ACmThread* aThreadListener, const CCmString& aHostName);

  std::map<CCmString, CCmComAutoPtr<CCmDnsRecord>> m_CacheRecords;
  std::list<CCmComAutoPtr<CCmDnsRecord>> m_PendingRecords;
  std::vector<CObserverAndListener> m_Observers;
  // A nested CCmScopedLock by the holder gets a failed result and does not unlock, so the outer
  // guard keeps the lock.
  CCmMutexThreadRecursive m_Mutex;
  ACmThread* m_pDnsThread = nullptr;
  CCmTimerWrapperID m_CacheTimer;
};
