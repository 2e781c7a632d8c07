// The process-wide trace object behind CmTraceApi: external callback,
// console, and rotating log files.
#pragma once

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "CmTrace.h"

class ACmThread;

// Reached through GetInstance, since the constructor is private. The file state, the callback and
// the settings are plain fields without atomics, so access from several threads has to hold
// Mutex().
class CmTraceImpl {
 public:
  static CmTraceImpl* GetInstance();
  static void DestroyInstance();
  // The one trace lock: recursive, so a callback that logs re-enters.
  static std::recursive_mutex& Mutex();
  static bool HasDeleted();

  void Write(CMTRACE_OUTPUT_WHERE_TYPE aWhere, CMTRACE_LEVEL_TYPE aLevel, const char* aText, unsigned aLength);
  void SetExternalCallback(CmExternalLogCallback aCallback);
  void WriteToExternal(const char* aText, unsigned aLength, CMTRACE_LEVEL_TYPE aLevel);
  void WriteImpl(const char* aText, unsigned aLength, CMTRACE_LEVEL_TYPE aLevel);
  void WriteToFile(const char* aText, unsigned aLength);
  void SetLogFileParam(const LogFileParam& aParam);

  void GetFileName(bool aCurrent, std::string& aName) const;
  void GetTimeFormatString(std::string& aName) const;
  // Static, so it needs no instance: the prefix goes into the caller's buffer of aSize bytes.
  static int GetTracePrefix(int aLevel, const char* aModule, char* aBuffer, unsigned aSize);

  ACmThread* GetWorkerForTesting() const { return m_pWorker; }
  const std::string& GetCurrentPathForTesting() const { return m_strCurrentPath; }

  ~CmTraceImpl();

 private:
  CmTraceImpl();
  void OpenFile();
  void CloseFile();
  void CheckFilesize();
  void SplitFile();
  void CheckHistoryFile();
  void CompressFile(const std::string& aPath);
  int GetOldFileSize();
  // Wall-clock seconds, unlike the monotonic clock behind CCmTimeValue. The value can jump when
  // the system time is set, and differences against m_tLastSplit can jump with it.
  static time_t GetNowTimeSec() { return time(nullptr); }
  void ComputeCurrentPath();

  // Null while no log file is open.
  FILE* m_pFile = nullptr;
  uint32_t m_nLineCount = 0;
  uint32_t m_nFlushInterval = 1;
  uint32_t m_nRotationIndex = 0;
  uint32_t m_nMaxFileCount = 2;
  uint32_t m_nCurrentSize = 0;
  // The default is 50 * 1024 * 1024. With the default of two files, the logs take about twice
  // that.
  uint32_t m_nMaxFileSize = 52428800;
  int32_t m_nHistoryValue = 0;
  int32_t m_nPid = 0;
  bool m_bFileEnabled = true;
  bool m_bCompress = false;
  bool m_bHistoryCheck = false;
  std::string m_strName = "mediaserver";
  std::string m_strCurrentPath;
  // Starts true because m_strCurrentPath is still empty and has to be computed before its first
  // use.
  bool m_bPathStale = true;
  std::string m_strFolder;
  time_t m_tLastSplit = 0;
  CmExternalLogCallback m_pCallback = nullptr;
  ACmThread* m_pWorker = nullptr;

  // Lets the static entry points work on the private members, so those need no public accessors.
  friend class CmTraceApi;
};
