/*
 * Provides the locks the library waits on: a counting semaphore, a mutex and a recursive critical
 * section. The semaphore is a count guarded by a pthread mutex, with a condition variable for
 * sleepers; Take does the waiting and PostUpTo the waking. The mutex reuses that count with a
 * ceiling of one, or, once Create has asked for the cross-process form, ignores the count and
 * holds a flock on a file. A file descriptor of 0 means no lock file is open.
 */
#include "usblink/os_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "usblink/tracer.h"

namespace {

// Turns a time-out into an absolute time. From 10 s 700000000 ns, 1500 ms gives 11 s 1200000000
// ns, carried to 12 s 200000000 ns. One carry is enough, as both parts are below a second.
timespec Deadline(int timeoutMs) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_sec += timeoutMs / 1000;
  now.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (now.tv_nsec >= 1000000000L) {
    now.tv_nsec -= 1000000000L;
    now.tv_sec += 1;
  }
  return now;
}

}  // namespace

OSSemaphore::OSSemaphore(uint32_t) {
  pthread_mutex_init(&m_mutex, nullptr);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  // Must be the clock Deadline reads: against the default wall clock a monotonic deadline lies far
  // in the past, and timed waits would end at once.
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&m_cond, &attributes);
  pthread_condattr_destroy(&attributes);
}

OSSemaphore::~OSSemaphore() {
  pthread_cond_destroy(&m_cond);
  pthread_mutex_destroy(&m_mutex);
}

bool OSSemaphore::Reset() {
  pthread_mutex_lock(&m_mutex);
  m_count = 0;
  pthread_mutex_unlock(&m_mutex);
  return true;
}

bool OSSemaphore::Take(int timeoutMs) {
  // Fixed once before the loop, so spurious wake-ups do not stretch the wait.
  const timespec deadline = Deadline(timeoutMs < 0 ? 0 : timeoutMs);
  pthread_mutex_lock(&m_mutex);
  // A zero-time wait only takes a count already there: a timed wait on a
  // deadline already reached still sleeps for the kernel's timer slack.
  while (m_count == 0 && timeoutMs != 0) {
    const int rc = timeoutMs < 0 ? pthread_cond_wait(&m_cond, &m_mutex)
                                 : pthread_cond_timedwait(&m_cond, &m_mutex, &deadline);
    if (rc == ETIMEDOUT) break;
  }
  // The count decides, not the wait's result: a post that lands just as the time runs out is still
  // taken.
  const bool taken = m_count > 0;
  if (taken) --m_count;
  pthread_mutex_unlock(&m_mutex);
  return taken;
}

// Answers true after a time-out as well, so a caller has to check its own condition again, as
// OSMessageQ does.
bool OSSemaphore::Wait(int timeoutMs) {
  Take(timeoutMs);
  return true;
}

bool OSSemaphore::Post() {
  PostUpTo(UINT32_MAX);
  return true;
}

void OSSemaphore::PostUpTo(uint32_t limit) {
  pthread_mutex_lock(&m_mutex);
  // With a limit of 1, two posts in a row leave one count, so a second Unlock cannot let two
  // owners in. With UINT32_MAX the test keeps the count from wrapping to 0.
  if (m_count < limit) ++m_count;
  pthread_mutex_unlock(&m_mutex);
  // After the unlock: the woken waiter does not block again on the mutex.
  pthread_cond_signal(&m_cond);
}

OSMutex::OSMutex(const char* name) {
  // Starts released.
  PostUpTo(1);
  if (name) {
    NS_USBLINK::Tracer::Instance().Print(NS_USBLINK::LOG_INFO, "[%s()]:create mutex, name : %s", "Create", name);
    NS_USBLINK::Tracer::Instance().Print(NS_USBLINK::LOG_INFO, "[%s()]:mutex create success!!\n", "Create");
  }
}

OSMutex::~OSMutex() { Destroy(); }

bool OSMutex::Lock(int timeoutMs) { return Wait(timeoutMs); }

bool OSMutex::Unlock() { return Post(); }

bool OSMutex::Wait(int timeoutMs) {
  if (!m_crossProcess) return Take(timeoutMs);
  // The cross-process form does not wait: LOCK_NB fails at once if another open of the file holds
  // the lock, whatever the time-out.
  return m_fd > 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
}

bool OSMutex::Post() {
  if (!m_crossProcess) {
    PostUpTo(1);
    return true;
  }
  return m_fd > 0 && ::flock(m_fd, LOCK_UN) == 0;
}

bool OSMutex::Reset() {
  if (m_crossProcess && m_fd > 0) ::flock(m_fd, LOCK_UN);
  return OSSemaphore::Reset();
}

// Builds the lock file's path, or an empty string, which makes Create fail. The name "usb/../a b"
// becomes "usb____a_b".
std::string OSMutex::LockFilePath(const char* name) {
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  if (!folder || !*folder) folder = std::getenv("HOME");
  if (!folder || !*folder || !name) return {};
  // The name comes from device paths: it must stay one file inside the folder.
  std::string file;
  for (const char* c = name; *c; ++c) {
    const bool plain = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') ||
                       *c == '.' || *c == '_' || *c == '-';
    file += plain ? *c : '_';
  }
  for (size_t at; (at = file.find("..")) != std::string::npos;) file.replace(at, 2, "__");
  if (file.empty() || file == ".") return {};
  const std::string path = std::string(folder) + "/" + file;
  return path.size() > 1023 ? std::string() : path;
}

bool OSMutex::Create(const char* name, bool crossProcess) {
  NS_USBLINK::Tracer::Instance().Print(NS_USBLINK::LOG_INFO, "[%s()]:create mutex, name : %s", "Create",
                                       name ? name : "");
  m_crossProcess = crossProcess;
  if (crossProcess) {
    // Closes the file of an earlier Create first; otherwise its descriptor would leak and its lock
    // stay held.
    Destroy();
    const std::string path = LockFilePath(name);
    // O_NOFOLLOW refuses a symbolic link in the file's place, and O_CLOEXEC keeps the descriptor,
    // and with it the lock, out of programs started by exec.
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      NS_USBLINK::Tracer::Instance().Print(NS_USBLINK::LOG_WARNING, "[%s()]:open fail!!\n", "Create");
      return false;
    }
    m_fd = fd;
  }
  NS_USBLINK::Tracer::Instance().Print(NS_USBLINK::LOG_INFO, "[%s()]:mutex create success!!\n", "Create");
  return true;
}

bool OSMutex::Open() { return true; }

// Closing the descriptor also gives up a held flock. The file stays on disk for the next Create.
bool OSMutex::Destroy() {
  if (m_fd > 0) ::close(m_fd);
  m_fd = 0;
  return true;
}

OSCritical::OSCritical() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // Recursive, so the owning thread may lock again without deadlock, but has to unlock as often as
  // it locked.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m_mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

OSCritical::~OSCritical() { pthread_mutex_destroy(&m_mutex); }

bool OSCritical::Lock(int) {
  pthread_mutex_lock(&m_mutex);
  return true;
}

bool OSCritical::Unlock() {
  pthread_mutex_unlock(&m_mutex);  // a thread that does not own it changes nothing
  return true;
}
