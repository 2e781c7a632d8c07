// The library's small runtime: tracked heap blocks, size-class pools,
// tagged locks and waits, tasklets, the id set, the profile reader, file and
// time helpers and the command console.

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gg_internal.h"

using namespace ruzeridir;

namespace ruzeridir {
void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace ruzeridir

namespace {

constexpr uint32_t kHeadMarker = 0x12345678;
constexpr uint32_t kTailMarker = 0xABCDEF01;
constexpr uint32_t kPoolTag = 0xA9BB124C;
constexpr uint32_t kSpinTag = 0x15926840;
constexpr uint32_t kMutxTag = 0xAB892344;
constexpr uint32_t kWaitTag = 0x89E5A744;

struct Tracked {
  size_t size;
  const char* tag;
  int line;
  uint32_t head;
};

struct Tracker {
  std::mutex mutex;
  std::set<Tracked*> live;
};
Tracker& Heap() {
  static Tracker* t = new Tracker;
  return *t;
}

uint8_t* DataOf(Tracked* t) { return reinterpret_cast<uint8_t*>(t + 1); }
uint32_t TailOf(Tracked* t) {
  uint32_t v;
  std::memcpy(&v, DataOf(t) + t->size, 4);
  return v;
}

}  // namespace

struct vmem_pool {
  std::mutex mutex;
  std::vector<void*> free[16];
  std::set<void*> used;
  size_t nominal = 0;
  size_t taken = 0;
  size_t gets = 0;
};

namespace {
constexpr size_t kClasses[16] = {64, 128, 192, 256, 320, 384, 448, 512, 1024, 1536, 2048, 2560, 3072, 3856, 4096, 8192};
struct PoolHeader {
  uint32_t tag;
  uint32_t uses;
  size_t classSize;
  size_t classIndex;
};
}  // namespace

struct gg_spin {
  uint32_t tag;
  pthread_rwlock_t lock;
};
struct gg_mutx {
  uint32_t tag;
  pthread_mutex_t mutex;
};
struct gg_wait {
  uint32_t tag;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int posts;
};
struct tsklet {
  pthread_t thread;
  long tid;
  gg_wait_t* exit;
  void* argument;
  void* (*function)(void*);
};

extern "C" {

GG_API void* heap_mallocx(size_t size, const char* tag, int line) {
  if (size == 0) return nullptr;
  const size_t rounded = (size + 3) & ~static_cast<size_t>(3);
  auto* t = static_cast<Tracked*>(std::malloc(sizeof(Tracked) + rounded + 4));
  if (!t) return nullptr;
  t->size = rounded;
  t->tag = tag;
  t->line = line;
  t->head = kHeadMarker;
  std::memcpy(DataOf(t) + rounded, &kTailMarker, 4);
  std::lock_guard<std::mutex> lock(Heap().mutex);
  Heap().live.insert(t);
  return DataOf(t);
}

GG_API void* heap_callocx(size_t count, size_t size, const char* tag, int line) {
  if (size && count > SIZE_MAX / size) return nullptr;
  void* p = heap_mallocx(count * size, tag, line);
  if (p) std::memset(p, 0, count * size);
  return p;
}

GG_API char* heap_strdupx(const char* text, const char* tag, int line) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  auto* p = static_cast<char*>(heap_mallocx(n, tag, line));
  if (p) std::memcpy(p, text, n);
  return p;
}

GG_API void heap_freex(void* block, const char* tag, int line) {
  if (!block) return;
  auto* t = reinterpret_cast<Tracked*>(block) - 1;
  Tracker& h = Heap();
  std::unique_lock<std::mutex> lock(h.mutex);
  if (!h.live.count(t)) {
    lock.unlock();
    GLOG(kMem, 3, "detect memory double free!");
    GLOG(kMem, 3, "Bad  INFO(0x%08lx,%8u),AT(%s,%d)", reinterpret_cast<unsigned long>(block), 0u, tag ? tag : "", line);
    return;
  }
  const uint32_t tail = TailOf(t);
  if (t->head == kHeadMarker && tail == kTailMarker) {
    h.live.erase(t);
    lock.unlock();
    t->head = 0;
    std::free(t);
    return;
  }
  const uint32_t head = t->head;
  const unsigned size = static_cast<unsigned>(t->size);
  lock.unlock();
  GLOG(kMem, 3, "detect memory leak/invalid!");
  if (head != kHeadMarker && tail != kTailMarker) {
    GLOG(kMem, 3, "Bad  INFO(0x%08lx,size unknown),AT(%s,%d),M(0x%08x,0x%08x)", reinterpret_cast<unsigned long>(block),
         tag ? tag : "", line, head, tail);
  } else {
    GLOG(kMem, 3, "Bad  INFO(0x%08lx,%8u),AT(%s,%d),M(0x%08x,0x%08x)%s%s", reinterpret_cast<unsigned long>(block), size,
         tag ? tag : "", line, head, tail, head != kHeadMarker ? "low memory overflow " : "",
         tail != kTailMarker ? "Hig memory overflow " : "");
  }
}

GG_API void* heap_reallocx(void* block, size_t size, const char* tag, int line) {
  GLOG(kMem, 3, "Do not use,this call danger");
  void* fresh = heap_mallocx(size, tag, line);
  if (fresh && block) {
    const size_t old = (reinterpret_cast<Tracked*>(block) - 1)->size;
    std::memcpy(fresh, block, std::min(old, size));
  }
  if (fresh) heap_freex(block, tag, line);
  return fresh;
}

GG_API void heap_show(void) {
  unsigned total = 0;
  std::vector<Tracked> copy;
  std::vector<uint32_t> tails;
  std::vector<void*> where;
  {
    std::lock_guard<std::mutex> lock(Heap().mutex);
    for (Tracked* t : Heap().live) {
      copy.push_back(*t);
      tails.push_back(TailOf(t));
      where.push_back(DataOf(t));
    }
  }
  for (size_t i = 0; i < copy.size(); ++i) {
    const Tracked& t = copy[i];
    if (t.head == kHeadMarker && tails[i] == kTailMarker) {
      GLOG(kMem, 3, "Good INFO(0x%08lx,%8u),AT(%s,%d)", reinterpret_cast<unsigned long>(where[i]),
           static_cast<unsigned>(t.size), t.tag ? t.tag : "", t.line);
      total += static_cast<unsigned>(t.size);
    } else {
      GLOG(kMem, 3, "Bad  INFO(0x%08lx,%8u),AT(%s,%d),M(0x%08x,0x%08x)", reinterpret_cast<unsigned long>(where[i]),
           static_cast<unsigned>(t.size), t.tag ? t.tag : "", t.line, t.head, tails[i]);
    }
  }
  GLOG(kMem, 3, "\nTotal memory using(%u=%uKB)", total, total / 1024);
}

GG_API int vmem_init(vmem_pool_t** out, size_t nominal) {
  if (!out || nominal == 0) return GG_EINVAL;
  auto* pool = new (std::nothrow) vmem_pool;
  if (!pool) return GG_ENOMEM;
  pool->nominal = nominal;
  *out = pool;
  return 0;
}

GG_API void vmem_exit(vmem_pool_t* pool) {
  if (!pool) return;
  for (auto& list : pool->free) {
    for (void* p : list) std::free(static_cast<PoolHeader*>(p) - 1);
  }
  for (void* p : pool->used) std::free(static_cast<PoolHeader*>(p) - 1);
  delete pool;
}

GG_API void* vmem_get(vmem_pool_t* pool, size_t size) {
  if (size > kClasses[15]) {
    GLOG(kMem, 3, "vmem size invalid(%u,large)", static_cast<unsigned>(size));
    GLOG(kMem, 3, "err:invalid vmc=%ld,size=%d", reinterpret_cast<long>(pool), static_cast<int>(size));
    return nullptr;
  }
  if (!pool || size == 0) {
    GLOG(kMem, 3, "err:invalid vmc=%ld,size=%d", reinterpret_cast<long>(pool), static_cast<int>(size));
    return nullptr;
  }
  size_t c = 0;
  while (kClasses[c] < size) ++c;
  std::lock_guard<std::mutex> lock(pool->mutex);
  PoolHeader* h = nullptr;
  if (!pool->free[c].empty()) {
    h = static_cast<PoolHeader*>(pool->free[c].back()) - 1;
    pool->free[c].pop_back();
    if (h->tag != kPoolTag) GLOG(kMem, 3, "Bug:invalid vm hdr");
    if (h->classSize < size) GLOG(kMem, 3, "BUG:size invalid(%d,%d)", static_cast<int>(h->classSize), static_cast<int>(size));
  } else {
    h = static_cast<PoolHeader*>(std::malloc(sizeof(PoolHeader) + kClasses[c]));
    if (!h) {
      GLOG(kMem, 3, "err:malloc failed size=%d", static_cast<int>(kClasses[c]));
      return nullptr;
    }
    h->tag = kPoolTag;
    h->uses = 0;
    h->classSize = kClasses[c];
    h->classIndex = c;
    pool->taken += kClasses[c];
  }
  ++h->uses;
  ++pool->gets;
  pool->used.insert(h + 1);
  return h + 1;
}

GG_API void vmem_put(vmem_pool_t* pool, void* block) {
  if (!pool || !block) return;
  std::lock_guard<std::mutex> lock(pool->mutex);
  if (!pool->used.erase(block)) return;
  auto* h = static_cast<PoolHeader*>(block) - 1;
  pool->free[h->classIndex].push_back(block);
}

GG_API int spin_create(gg_spin_t** out) {
  if (!out) return GG_EINVAL;
  auto* s = new (std::nothrow) gg_spin;
  if (!s) return GG_ENOMEM;
  if (pthread_rwlock_init(&s->lock, nullptr) != 0) {
    delete s;
    return GG_EFAULT;
  }
  s->tag = kSpinTag;
  *out = s;
  return 0;
}
GG_API void spin_destroy(gg_spin_t* s) {
  if (!s || s->tag != kSpinTag) {
    GLOG(kMem, 3, "spin destroy invalid 0x%x", s ? s->tag : 0u);
    return;
  }
  s->tag = 0;
  pthread_rwlock_destroy(&s->lock);
  delete s;
}
GG_API int spin_lock(gg_spin_t* s) {
  if (!s || s->tag != kSpinTag) {
    GLOG(kMem, 3, "spin lock invalid 0x%x", s ? s->tag : 0u);
    return 0;
  }
  return pthread_rwlock_wrlock(&s->lock) == 0 ? 0 : GG_EFAULT;
}
GG_API int spin_unlock(gg_spin_t* s) {
  if (!s || s->tag != kSpinTag) {
    GLOG(kMem, 3, "spin unlock invalid 0x%x", s ? s->tag : 0u);
    return 0;
  }
  return pthread_rwlock_unlock(&s->lock) == 0 ? 0 : GG_EFAULT;
}

GG_API int mutx_create(gg_mutx_t** out) {
  if (!out) return GG_EINVAL;
  auto* m = new (std::nothrow) gg_mutx;
  if (!m) return GG_ENOMEM;
  if (pthread_mutex_init(&m->mutex, nullptr) != 0) {
    delete m;
    return GG_EFAULT;
  }
  m->tag = kMutxTag;
  *out = m;
  return 0;
}
GG_API void mutx_destroy(gg_mutx_t* m) {
  if (!m || m->tag != kMutxTag) {
    GLOG(kMem, 3, "mutx destroy invalid 0x%x", m ? m->tag : 0u);
    return;
  }
  m->tag = 0;
  pthread_mutex_destroy(&m->mutex);
  delete m;
}
GG_API int mutx_lock(gg_mutx_t* m) {
  if (!m || m->tag != kMutxTag) {
    GLOG(kMem, 3, "mutx lock invalid 0x%x", m ? m->tag : 0u);
    return 0;
  }
  return pthread_mutex_lock(&m->mutex) == 0 ? 0 : GG_EFAULT;
}
GG_API int mutx_unlock(gg_mutx_t* m) {
  if (!m || m->tag != kMutxTag) {
    GLOG(kMem, 3, "mutx unlock invalid 0x%x", m ? m->tag : 0u);
    return 0;
  }
  return pthread_mutex_unlock(&m->mutex) == 0 ? 0 : GG_EFAULT;
}

GG_API int wait_create(gg_wait_t** out) {
  if (!out) return GG_EINVAL;
  auto* w = new (std::nothrow) gg_wait;
  if (!w) return GG_ENOMEM;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  const bool ok = pthread_mutex_init(&w->mutex, nullptr) == 0 && pthread_cond_init(&w->cond, &attr) == 0;
  pthread_condattr_destroy(&attr);
  if (!ok) {
    delete w;
    return GG_EFAULT;
  }
  w->posts = 0;
  w->tag = kWaitTag;
  *out = w;
  return 0;
}
GG_API int wait_destroy(gg_wait_t* w) {
  if (!w || w->tag != kWaitTag) {
    GLOG(kMem, 3, "wait destroy invalid handle(%p,0x%x)", static_cast<void*>(w), w ? w->tag : 0u);
    return GG_EFAULT;
  }
  w->tag = 0;
  pthread_cond_destroy(&w->cond);
  pthread_mutex_destroy(&w->mutex);
  delete w;
  return 0;
}
GG_API int wait_post(gg_wait_t* w) {
  if (!w || w->tag != kWaitTag) {
    GLOG(kMem, 3, "wait post invalid handle(%p,0x%x)", static_cast<void*>(w), w ? w->tag : 0u);
    return GG_EFAULT;
  }
  pthread_mutex_lock(&w->mutex);
  ++w->posts;
  pthread_cond_signal(&w->cond);
  pthread_mutex_unlock(&w->mutex);
  return 0;
}
GG_API int wait_wait(gg_wait_t* w) {
  if (!w || w->tag != kWaitTag) {
    GLOG(kMem, 3, "wait invalid handle(%p,0x%x)", static_cast<void*>(w), w ? w->tag : 0u);
    return GG_EFAULT;
  }
  pthread_mutex_lock(&w->mutex);
  while (w->posts == 0) {
    if (pthread_cond_wait(&w->cond, &w->mutex) != 0) {
      pthread_mutex_unlock(&w->mutex);
      return GG_EFAULT;
    }
  }
  --w->posts;
  pthread_mutex_unlock(&w->mutex);
  return 0;
}
GG_API int wait_wait_timeout(gg_wait_t* w, int ms) {
  if (!w || w->tag != kWaitTag) {
    GLOG(kMem, 3, "wait timeout invalid handle(%p,0x%x)", static_cast<void*>(w), w ? w->tag : 0u);
    return GG_EFAULT;
  }
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  const long long ns = deadline.tv_nsec + static_cast<long long>(ms < 0 ? 0 : ms) * 1000000LL;
  deadline.tv_sec += static_cast<time_t>(ns / 1000000000LL);
  deadline.tv_nsec = static_cast<long>(ns % 1000000000LL);
  pthread_mutex_lock(&w->mutex);
  int result = 0;
  while (w->posts == 0) {
    const int r = pthread_cond_timedwait(&w->cond, &w->mutex, &deadline);
    if (r == ETIMEDOUT) {
      result = GG_ETIMEDOUT;
      break;
    }
    if (r != 0) {
      result = GG_EFAULT;
      break;
    }
  }
  if (result == 0) --w->posts;
  pthread_mutex_unlock(&w->mutex);
  return result;
}

}  // extern "C"

namespace {
void* TaskletMain(void* arg) {
  auto* t = static_cast<tsklet_t*>(arg);
  pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
  t->tid = static_cast<long>(::syscall(SYS_gettid));
  t->function(t->argument);
  wait_post(t->exit);
  return nullptr;
}
std::once_flag g_priorityNote;
}  // namespace

extern "C" {

GG_API int tsklet_create(tsklet_t** out, void* (*function)(void*), void* argument, int stackSize, int) {
  if (!out || !function) return GG_EINVAL;
  auto* t = static_cast<tsklet_t*>(heap_callocx(1, sizeof(tsklet_t), "tsklet_create", __LINE__));
  if (!t) return GG_ENOMEM;
  if (wait_create(&t->exit) != 0) {
    heap_freex(t, "tsklet_create", __LINE__);
    return GG_ENOMEM;
  }
  t->function = function;
  t->argument = argument;
  // Normal priority: a spinning real-time thread can freeze a core.
  std::call_once(g_priorityNote, [] { GLOG(kUsb, 5, "tasklets run at normal priority on this system"); });
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, static_cast<size_t>(stackSize < 1 ? 32768 : std::max(stackSize, 65536)));
  const int r = pthread_create(&t->thread, &attr, TaskletMain, t);
  pthread_attr_destroy(&attr);
  GLOG(kUsb, 6, "tsklet create pthread id=%ld,retval=%d", static_cast<long>(t->thread), r);
  if (r != 0) {
    wait_destroy(t->exit);
    heap_freex(t, "tsklet_create", __LINE__);
    return GG_EFAULT;
  }
  *out = t;
  return 0;
}

GG_API void tsklet_destroy(tsklet_t* t) {
  if (!t) return;
  if (pthread_equal(t->thread, pthread_self())) {
    pthread_detach(t->thread);
  } else {
    // Bounded: a function that never ends is logged and its record leaked
    // rather than hanging the caller.
    if (wait_wait_timeout(t->exit, 2000) != 0) {
      GLOG(kUsb, 3, "tasklet %ld did not end in 2 s, left running", t->tid);
      pthread_detach(t->thread);
      return;
    }
    SleepMs(1);
    GLOG(kUsb, 6, "pthread_join thread_id=%ld", static_cast<long>(t->thread));
    pthread_join(t->thread, nullptr);
  }
  wait_destroy(t->exit);
  heap_freex(t, "tsklet_destroy", __LINE__);
}

}  // extern "C"

namespace {
std::mutex& g_idMutex = *new std::mutex;
uint32_t g_ids[128];
}  // namespace

extern "C" {

GG_API int did_get(void) {
  std::lock_guard<std::mutex> lock(g_idMutex);
  for (int w = 0; w < 128; ++w) {
    if (g_ids[w] == 0xFFFFFFFFu) continue;
    for (int b = 0; b < 32; ++b) {
      if (!(g_ids[w] & (1u << b))) {
        g_ids[w] |= 1u << b;
        return w * 32 + b;
      }
    }
  }
  return GG_EFAULT;
}

GG_API void did_put(int id) {
  if (id < 0 || id >= 4096) return;
  std::lock_guard<std::mutex> lock(g_idMutex);
  g_ids[id / 32] &= ~(1u << (id % 32));
}

GG_API int profile_read_str(const char* file, const char* section, const char* key, char* out, int size,
                            const char* defaultValue) {
  auto fallback = [&] {
    if (out && size > 0 && defaultValue) std::snprintf(out, static_cast<size_t>(size), "%s", defaultValue);
    return GG_EINVAL;
  };
  if (!file || !*file || !section || !*section || !key || !*key || !out || size < 1) return fallback();
  FILE* f = std::fopen(file, "r");
  if (!f) {
    GLOG(kMem, 3, "%s no exist", file);
    return fallback();
  }
  char line[1024];
  bool inside = false;
  while (std::fgets(line, sizeof line, f)) {
    if (line[0] == '[') {
      inside = std::strstr(line, section) != nullptr;
      continue;
    }
    if (!inside || line[0] == ';' || !std::strstr(line, key)) continue;
    const char* eq = std::strchr(line, '=');
    if (eq) {
      const char* v = eq + 1;
      while (*v == ' ' || *v == '\t') ++v;
      size_t n = std::strcspn(v, "\r\n");
      while (n > 0 && (v[n - 1] == ' ' || v[n - 1] == '\t')) --n;
      if (n > 0) {
        std::fclose(f);
        std::snprintf(out, static_cast<size_t>(size), "%.*s", static_cast<int>(n), v);
        return 0;
      }
    }
    inside = false;  // go on at the next matching section
  }
  std::fclose(f);
  return fallback();
}

GG_API int profile_read_int(const char* file, const char* section, const char* key, int defaultValue) {
  char value[256];
  if (profile_read_str(file, section, key, value, sizeof value, nullptr) != 0) return defaultValue;
  char* end = nullptr;
  const long v = std::strtol(value, &end, 0);
  return end == value ? defaultValue : static_cast<int>(v);
}

GG_API int profile_write_str(const char* file, const char* section, const char* key, const char* value) {
  GLOG(kMem, 3, "WR:%s,[%s]%s=%s", file ? file : "", section ? section : "", key ? key : "", value ? value : "");
  return GG_EFAULT;
}

GG_API int profile_write_int(const char* file, const char* section, const char* key, int value) {
  GLOG(kMem, 3, "WR:%s,[%s]%s=%d", file ? file : "", section ? section : "", key ? key : "", value);
  return GG_EFAULT;
}

GG_API long long file_bytes(const char* path) {
  struct stat st {};
  return path && ::stat(path, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

GG_API int file_exist(const char* path) { return path && ::access(path, F_OK) == 0 ? 1 : 0; }

GG_API int file_block(int fd, int blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return GG_EFAULT;
  const int want = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  return ::fcntl(fd, F_SETFL, want) < 0 ? GG_EFAULT : 0;
}

GG_API double timeval_2ms(const struct timeval* from, const struct timeval* to) {
  return static_cast<double>(timeval_2us(from, to)) / 1000.0;
}

GG_API long long timeval_2us(const struct timeval* from, const struct timeval* to) {
  if (!from || !to) return 0;
  return (static_cast<long long>(to->tv_sec) - from->tv_sec) * 1000000LL + (to->tv_usec - from->tv_usec);
}

GG_API int console_exe(void* context, const console_entry_t* table, int count, int argc, char** argv) {
  if (argc < 1 || !table || count < 1 || count > 128 || !argv || !argv[0] || !*argv[0]) return GG_EINVAL;
  for (int i = 0; i < count; ++i) {
    if (!table[i].name || std::strcmp(table[i].name, argv[0]) != 0) continue;
    if (argc < table[i].minWords) {
      std::printf("%d args are required\n%s\n", table[i].minWords, table[i].help ? table[i].help : table[i].name);
      return -1;
    }
    if (!table[i].callback) {
      std::printf("null command callback of %s!\n", table[i].name);
      return -1;
    }
    return table[i].callback(context, argc, argv);
  }
  // Words typed at the console are never handed to a shell.
  std::printf("%s: not found\n", argv[0]);
  return -1;
}

GG_API int console_run(void* context, const char* prompt, const console_entry_t* table, int count) {
  if (!table || count < 1 || count > 128) return GG_EINVAL;
  char shown[33];
  std::snprintf(shown, sizeof shown, "%s", prompt && *prompt ? prompt : "$:");
  std::vector<std::string> history;
  char line[256];
  for (;;) {
    std::printf("\n%s", shown);
    std::fflush(stdout);
    if (!std::fgets(line, sizeof line, stdin)) return 0;
    line[std::strcspn(line, "\r\n#")] = 0;
    std::vector<char*> words;
    for (char* save = nullptr, *w = strtok_r(line, " \t", &save); w && words.size() < 255; w = strtok_r(nullptr, " \t", &save)) {
      words.push_back(w);
    }
    if (words.empty()) continue;
    std::string joined;
    for (char* w : words) joined += std::string(w) + " ";
    int result = 0;
    if (!std::strcmp(words[0], "?") || !std::strcmp(words[0], "help")) {
      if (words.size() > 1) {
        const console_entry_t* e = nullptr;
        for (int i = 0; i < count; ++i)
          if (table[i].name && !std::strcmp(table[i].name, words[1])) e = &table[i];
        if (e) std::printf("help of %s:\n\n%s\n", e->name, e->help ? e->help : e->name);
        else std::printf("%s:not found!\n", words[1]);
      } else {
        for (int i = 0; i < count; ++i) std::printf("%-16s%s", table[i].name ? table[i].name : "", i % 4 == 3 ? "\n" : "");
      }
    } else if (!std::strcmp(words[0], ">") || !std::strcmp(words[0], "history")) {
      for (size_t i = 0; i < history.size(); ++i) std::printf("%2d %s\n", static_cast<int>(i), history[i].c_str());
    } else {
      result = console_exe(context, table, count, static_cast<int>(words.size()), words.data());
    }
    if (result >= 0) {
      history.push_back(joined);
      if (history.size() > 10) history.erase(history.begin());
    }
  }
}

}  // extern "C"
