/*
 * Builds log text and sends it to a size-limited file, an external callback or stdout. The static
 * CmTraceApi calls go to one CmTraceImpl, created on first use; after Destroy they find none and
 * the text is dropped. One recursive mutex guards the settings, the file and the callback. A file
 * write opens the file if needed, appends, counts the bytes and rotates once the limit is passed;
 * with compression set, a worker thread receives events about rotated files and history.
 */
#include "CmTrace.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstring>

#include "CmDefines.h"
#include "CmEventQueue.h"
#include "CmThread.h"
#include "CmTraceImpl.h"

namespace {

std::atomic<CmTraceImpl*> s_LogInstance{nullptr};
// Set once and not cleared again: a null s_LogInstance alone could mean either not yet created or
// already destroyed.
std::atomic<int> s_HasDeleted{0};

// Carries copies of the settings as they were when posted, so it needs neither the logger nor its
// lock on the worker thread.
class CheckHistoryEvent : public ICmEvent {
 public:
  CheckHistoryEvent(std::string aName, std::string aFolder, uint32_t aMaxCount, int32_t aHistory)
      : m_strName(std::move(aName)), m_strFolder(std::move(aFolder)), m_nMaxCount(aMaxCount), m_nHistory(aHistory) {}
  CmResultCode OnEventFire() override { return CM_OK; }

 private:
  std::string m_strName;
  std::string m_strFolder;
  uint32_t m_nMaxCount;
  int32_t m_nHistory;
};

class CompressEvent : public ICmEvent {
 public:
  explicit CompressEvent(std::string aPath) : m_strPath(std::move(aPath)) {}
  CmResultCode OnEventFire() override { return CM_OK; }

 private:
  std::string m_strPath;
};

// Indexed by level number, 0 for debug to 3 for error; GetTracePrefix clamps to this range first.
const char* const kLevelNames[] = {"debug", "info", "warn", "error"};

}  // namespace

// Reports to the external callback only and then returns, so execution goes on after a failed
// assertion.
void CmAssertFailed(const char* aPath, long aLine, const char* aExpr) {
  CmTextFormat text;
  text << aPath << ":" << aLine << " Assert failed: " << aExpr;
  CmTraceApi::Write(CMTRACE_OUTPUT_EXTERNAL, CMTRACE_LEVEL_ERROR, "trptcommon", text.GetText(), text.GetLength());
}

// ---- CmTextFormat ----

template <typename T>
CmTextFormat& CmTextFormat::Append(const char* aFormat, T aValue) {
  if (m_nLength >= kCapacity) return *this;
  const unsigned room = kCapacity - m_nLength;
  const int n = snprintf(m_szText + m_nLength, room, aFormat, aValue);
  if (n < 0 || static_cast<unsigned>(n) >= room) {
    // The text did not fit, or formatting failed: the length jumps to kCapacity, and later appends
    // return at once. With a capacity of 100 and a length of 95, "abcdef" leaves "abcd" and the
    // terminator, and the length becomes 100.
    m_nLength += room;
  } else {
    m_nLength += static_cast<unsigned>(n);
  }
  return *this;
}

CmTextFormat& CmTextFormat::operator<<(unsigned long aValue) { return Append("%lu", aValue); }
CmTextFormat& CmTextFormat::operator<<(unsigned long long aValue) { return Append("%llu", aValue); }
CmTextFormat& CmTextFormat::operator<<(long aValue) { return Append("%ld", aValue); }
CmTextFormat& CmTextFormat::operator<<(long long aValue) { return Append("%lld", aValue); }
CmTextFormat& CmTextFormat::operator<<(double aValue) { return Append("%f", aValue); }
CmTextFormat& CmTextFormat::operator<<(const void* aValue) { return Append("%p", aValue); }
CmTextFormat& CmTextFormat::operator<<(const char* aValue) {
  // Passing null to %s is undefined, so the pointer value is printed instead.
  if (!aValue) return Append("%p", static_cast<const void*>(aValue));
  return Append("%s", aValue);
}
CmTextFormat& CmTextFormat::operator<<(char aValue) {
  if (aValue >= 32 && aValue <= 126) return Append("%c", static_cast<int>(aValue));
  // Characters that are not printable ASCII appear as signed numbers: a newline as 10, byte 0xE9
  // as -23.
  return Append("%ld", static_cast<long>(static_cast<signed char>(aValue)));
}
CmTextFormat& CmTextFormat::operator<<(const std::string& aValue) {
  if (aValue.empty()) return *this;
  return Append("%s", aValue.c_str());
}

// ---- CmTraceApi ----

void CmTraceApi::Write(CMTRACE_OUTPUT_WHERE_TYPE aWhere, CMTRACE_LEVEL_TYPE aLevel, const char* aText,
                       unsigned aLength) {
  CmTraceImpl* impl = CmTraceImpl::GetInstance();
  if (impl) impl->Write(aWhere, aLevel, aText, aLength);
}

void CmTraceApi::Write(CMTRACE_OUTPUT_WHERE_TYPE aWhere, CMTRACE_LEVEL_TYPE aLevel, const char*, const char* aText,
                       unsigned aLength) {
  Write(aWhere, aLevel, aText, aLength);
}

void CmTraceApi::SetExternalLogCallback(CmExternalLogCallback aCallback) {
  CmTraceImpl* impl = CmTraceImpl::GetInstance();
  if (impl) impl->SetExternalCallback(aCallback);
}

void CmTraceApi::SetLogFileParam(const LogFileParam& aParam) {
  CmTraceImpl* impl = CmTraceImpl::GetInstance();
  if (impl) impl->SetLogFileParam(aParam);
}

void CmTraceApi::Destroy() { CmTraceImpl::DestroyInstance(); }

// ---- CmTraceImpl ----

std::recursive_mutex& CmTraceImpl::Mutex() {
  // Never destroyed: threads may still log while the process exits.
  static std::recursive_mutex* s_Mutex = new std::recursive_mutex;
  return *s_Mutex;
}

bool CmTraceImpl::HasDeleted() { return s_HasDeleted.load(std::memory_order_acquire) != 0; }

CmTraceImpl* CmTraceImpl::GetInstance() {
  // The acquire load pairs with the release store below, so a thread that sees the pointer also
  // sees a fully built object. Only the first calls, and those after destruction, take the lock,
  // where both variables are tested again.
  CmTraceImpl* impl = s_LogInstance.load(std::memory_order_acquire);
  if (impl) return impl;
  std::lock_guard<std::recursive_mutex> lock(Mutex());
  if (s_HasDeleted.load(std::memory_order_relaxed)) return nullptr;
  impl = s_LogInstance.load(std::memory_order_relaxed);
  if (!impl) {
    impl = new CmTraceImpl;
    s_LogInstance.store(impl, std::memory_order_release);
  }
  return impl;
}

void CmTraceImpl::DestroyInstance() {
  // The worker leaves under the lock; it is stopped and joined without it,
  // because its own exit lines need the lock.
  CmTraceImpl* impl = nullptr;
  ACmThread* worker = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(Mutex());
    // Set before the pointer is taken out and under the same lock, so GetInstance cannot build a
    // new logger in between.
    s_HasDeleted.store(1, std::memory_order_release);
    impl = s_LogInstance.exchange(nullptr, std::memory_order_acq_rel);
    if (impl) {
      worker = impl->m_pWorker;
      impl->m_pWorker = nullptr;
    }
  }
  if (worker) {
    worker->Stop(nullptr);
    worker->Join();
    worker->Destory(0);
  }
  if (impl) {
    std::lock_guard<std::recursive_mutex> lock(Mutex());
    delete impl;
  }
}

CmTraceImpl::CmTraceImpl() : m_nPid(static_cast<int32_t>(getpid())) {}

CmTraceImpl::~CmTraceImpl() {
  CloseFile();
  if (m_pWorker) {
    ACmThread* worker = m_pWorker;
    m_pWorker = nullptr;
    worker->Stop(nullptr);
    worker->Join();
    worker->Destory(0);
  }
}

void CmTraceImpl::Write(CMTRACE_OUTPUT_WHERE_TYPE aWhere, CMTRACE_LEVEL_TYPE aLevel, const char* aText,
                        unsigned aLength) {
  switch (aWhere) {
    case CMTRACE_OUTPUT_FILE:
    case CMTRACE_OUTPUT_FILE2:
      WriteToFile(aText, aLength);
      break;
    case CMTRACE_OUTPUT_EXTERNAL:
      WriteToExternal(aText, aLength, aLevel);
      break;
    case CMTRACE_OUTPUT_STDOUT: {
      std::lock_guard<std::recursive_mutex> lock(Mutex());
      // The text goes through %s so that percent signs in it are not read as formats. Here and in
      // the file path aLength is not a limit: aText must end with a null character.
      printf("%s", aText);
      break;
    }
    default:
      break;
  }
}

void CmTraceImpl::SetExternalCallback(CmExternalLogCallback aCallback) {
  std::lock_guard<std::recursive_mutex> lock(Mutex());
  m_pCallback = aCallback;
}

void CmTraceImpl::WriteToExternal(const char* aText, unsigned aLength, CMTRACE_LEVEL_TYPE aLevel) {
  std::lock_guard<std::recursive_mutex> lock(Mutex());
  // Called with the lock held. The callback may log again on this thread, as the mutex is
  // recursive, but other threads' output waits until it returns.
  if (m_pCallback) m_pCallback(aLevel, aText, static_cast<int>(aLength));
}

void CmTraceImpl::WriteImpl(const char* aText, unsigned aLength, CMTRACE_LEVEL_TYPE) { WriteToFile(aText, aLength); }

// With folder "logs" and name "x", the current file is "logs/x_linux_w.log"; a rotated one is
// "logs/x_linux_42_3.log" for process 42 and rotation index 3.
void CmTraceImpl::GetFileName(bool aCurrent, std::string& aName) const {
  aName.clear();
  if (!m_strFolder.empty()) aName = m_strFolder + "/";
  aName += m_strName + "_" + "linux";
  if (aCurrent) {
    aName += "_w.log";
  } else {
    aName += "_" + std::to_string(m_nPid) + "_" + std::to_string(m_nRotationIndex) + ".log";
  }
}

void CmTraceImpl::GetTimeFormatString(std::string& aName) const {
  aName.clear();
  if (!m_strFolder.empty()) aName = m_strFolder + "/";
  aName += m_strName + ".log.";
  time_t now = GetNowTimeSec();
  struct tm local {};
  localtime_r(&now, &local);
  char buffer[64];
  snprintf(buffer, sizeof(buffer), "%02d-%02d-%02d-%02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  aName += buffer;
}

void CmTraceImpl::ComputeCurrentPath() { GetFileName(true, m_strCurrentPath); }

int CmTraceImpl::GetOldFileSize() {
  struct stat st {};
  const int rv = stat(m_strCurrentPath.c_str(), &st);
  // The file is opened for appending, so text already in it must count towards the limit. If stat
  // fails, the size keeps its former value.
  if (rv == 0) m_nCurrentSize = static_cast<uint32_t>(st.st_size);
  return rv;
}

void CmTraceImpl::OpenFile() {
  // Catches a file that was already too big when its size was read from disk: it is rotated before
  // the next line goes in.
  if (m_nCurrentSize > m_nMaxFileSize) {
    SplitFile();
    CheckHistoryFile();
  }
  if (m_bPathStale) {
    ComputeCurrentPath();
    m_bPathStale = false;
    m_tLastSplit = GetNowTimeSec();
    GetOldFileSize();
  }
  if (!m_pFile) m_pFile = fopen(m_strCurrentPath.c_str(), "a+e");
}

void CmTraceImpl::CloseFile() {
  if (m_pFile) {
    fclose(m_pFile);
    m_pFile = nullptr;
  }
}

void CmTraceImpl::CheckFilesize() {
  if (m_nCurrentSize > m_nMaxFileSize) {
    SplitFile();
    CheckHistoryFile();
  }
}

void CmTraceImpl::WriteToFile(const char* aText, unsigned aLength) {
  std::lock_guard<std::recursive_mutex> lock(Mutex());
  if (!m_bFileEnabled) return;
  OpenFile();
  if (!m_pFile) return;
  fputs(aText, m_pFile);
  ++m_nLineCount;
  if (m_nFlushInterval == 0 || m_nLineCount % m_nFlushInterval == 0) fflush(m_pFile);
  m_nCurrentSize += aLength;
  // Checked after the write, so a file can exceed the limit by its last line.
  CheckFilesize();
}

void CmTraceImpl::SplitFile() {
  if (m_pFile) {
    fputs("=============================== end of this file ====================\n", m_pFile);
    CloseFile();
  }
  std::string rotated;
  if (m_bCompress) {
    GetTimeFormatString(rotated);
    const time_t now = GetNowTimeSec();
    // The time in the name has a resolution of one second. The first split in a second gets no
    // suffix; further ones in that second get ".0", then ".1", so they do not overwrite each other
    // until the index wraps at m_nMaxFileCount. A clock set back takes the suffix branch too.
    if (now > m_tLastSplit) {
      m_nRotationIndex = 0;
    } else {
      rotated += "." + std::to_string(m_nRotationIndex);
      m_nRotationIndex = m_nMaxFileCount ? (m_nRotationIndex + 1) % m_nMaxFileCount : 0;
    }
    m_tLastSplit = now;
    rotated += ".log";
  } else {
    GetFileName(false, rotated);
    // The index runs in a circle: a maximum of 3 gives 0, 1, 2, 0, and the rename then replaces
    // the oldest file. A maximum of 0 keeps the index at 0.
    m_nRotationIndex = m_nMaxFileCount ? (m_nRotationIndex + 1) % m_nMaxFileCount : 0;
  }
  if (rename(m_strCurrentPath.c_str(), rotated.c_str()) != 0) printf("media server trace module, rename failed");
  if (m_bCompress && m_pWorker) CompressFile(rotated);
  // Reset even when the rename failed; otherwise each further line would try to rotate again.
  m_nCurrentSize = 0;
  m_nLineCount = 0;
}

void CmTraceImpl::CheckHistoryFile() {
  // The worker is created only when compression is requested, so without it no history check is
  // posted.
  if (!m_bHistoryCheck || !m_pWorker) return;
  if (ICmEventQueue* queue = m_pWorker->GetEventQueue())
    queue->PostEvent(new CheckHistoryEvent(m_strName, m_strFolder, m_nMaxFileCount, m_nHistoryValue),
                     ICmEventQueue::EPRIORITY_NORMAL);
}

void CmTraceImpl::CompressFile(const std::string& aPath) {
  if (!m_bCompress || !m_pWorker) return;
  if (ICmEventQueue* queue = m_pWorker->GetEventQueue())
    queue->PostEvent(new CompressEvent(aPath), ICmEventQueue::EPRIORITY_NORMAL);
}

void CmTraceImpl::SetLogFileParam(const LogFileParam& aParam) {
  std::unique_lock<std::recursive_mutex> lock(Mutex());
  m_bFileEnabled = aParam.enable;
  // Turning the file off leaves the other settings as they were.
  if (!aParam.enable) return;
  if (aParam.maxFileCount > 0) m_nMaxFileCount = static_cast<uint32_t>(aParam.maxFileCount);
  if (aParam.maxFileSize > 0) m_nMaxFileSize = static_cast<uint32_t>(aParam.maxFileSize);
  if (!aParam.folder.empty()) {
    m_strFolder = aParam.folder;
    // Text already written moves along to the new folder. The file is closed first, so the next
    // write opens it under the new path.
    if (m_nCurrentSize > 0 && !m_strCurrentPath.empty()) {
      std::string moved;
      GetFileName(true, moved);
      CloseFile();
      rename(m_strCurrentPath.c_str(), moved.c_str());
    }
    m_bPathStale = true;
  }
  if (aParam.compress) {
    m_bCompress = true;
    if (!m_pWorker) {
      m_bFileEnabled = false;
      // Starting a thread can produce log lines that need this lock, so it is released meanwhile;
      // file output is off for that time and those lines do not reach the file. The unlock gives
      // up one level only, so the caller must not hold Mutex() itself.
      lock.unlock();
      ACmThread* worker = nullptr;
      CCmThreadManager* manager = CCmThreadManager::Instance();
      const CmResultCode rv =
          manager ? manager->CreateUserTaskThread(worker, CCmThreadManager::TF_JOINABLE, 1, CCmThreadManager::TT_UNKNOWN)
                  : CM_ERROR_FAILURE;
      lock.lock();
      // Without a worker, rotated files still get the time-based names, but no compress event is
      // posted for them.
      if (CM_SUCCEEDED(rv)) m_pWorker = worker;
      m_bFileEnabled = true;
    }
  }
  if (aParam.historyCheck) {
    m_bHistoryCheck = true;
    m_nHistoryValue = aParam.historyValue;
    // Has to come after the worker is set up, as nothing is posted without one.
    CheckHistoryFile();
  }
  if (m_strCurrentPath.empty() || m_bPathStale) {
    ComputeCurrentPath();
    m_bPathStale = false;
    m_tLastSplit = GetNowTimeSec();
    GetOldFileSize();
  }
}

int CmTraceImpl::GetTracePrefix(int aLevel, const char* aModule, char* aBuffer, unsigned aSize) {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  time_t now = tv.tv_sec;
  struct tm local {};
  struct tm utc {};
  localtime_r(&now, &local);
  gmtime_r(&now, &utc);
  // The zone offset comes from the times of day alone, so a date change between them must be
  // undone. Local 02:00 against 18:00 gives -16 hours, and adding 24 makes +8; local 22:00 against
  // 03:00 gives 19, and subtracting 24 makes -5.
  long diff = (local.tm_hour * 3600L + local.tm_min * 60L + local.tm_sec) -
              (utc.tm_hour * 3600L + utc.tm_min * 60L + utc.tm_sec);
  long hours = diff / 3600;
  if (diff <= -43200) hours += 24;
  if (diff > 46799) hours -= 24;
  char zone[16];
  if (hours > 0) {
    snprintf(zone, sizeof(zone), "+%02ld00", hours);
  } else if (hours < 0) {
    // The sign is written separately, because %02ld would print -5 as "-5" and not "-05".
    snprintf(zone, sizeof(zone), "-%02ld00", -hours);
  } else {
    snprintf(zone, sizeof(zone), "+0000");
  }
  const int level = aLevel < 0 ? 0 : (aLevel > 3 ? 3 : aLevel);
  const unsigned pid = static_cast<unsigned>(getpid());
  const unsigned tid = static_cast<unsigned>(syscall(SYS_gettid));
  const char* name = "mediaserver";
  int n;
  if (aModule) {
    n = snprintf(aBuffer, aSize, "[%02d-%02d-%02dT%02d:%02d:%02d.%03d%s]-[%s.%s]-[%s]-%6u:%6u ", local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                 static_cast<int>(tv.tv_usec / 1000), zone, name, aModule, kLevelNames[level], pid, tid);
  } else {
    n = snprintf(aBuffer, aSize, "[%02d-%02d-%02dT%02d:%02d:%02d.%03d%s]-[%s]-[%s]-%6u:%6u ", local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                 static_cast<int>(tv.tv_usec / 1000), zone, name, kLevelNames[level], pid, tid);
  }
  // A result equal to aSize means the prefix was cut or failed; otherwise it is the length without
  // the terminator, where the message can be appended.
  if (n < 0 || static_cast<unsigned>(n) >= aSize) return static_cast<int>(aSize);
  return n;
}
