/* Scripted allocations and descriptors under the leak detector. Usage:
 *   leaker ROW REPORT_DIR
 * Prints "folder PATH" for each report set and a few facts a test compares
 * with the reports. Exit 0 when the script ran; 3 when a start was refused. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

typedef int (*StartV2)(unsigned, unsigned, unsigned, int, unsigned);
typedef int (*Start)(unsigned, int);
typedef int (*Print)(char*);
typedef int (*Stop)(void);
typedef int (*SetDir)(const char*);
typedef void (*SetStatistics)(const char*, unsigned);
typedef void (*ProductInfo)(const char*, const char*);

static void* g_library = RTLD_DEFAULT;
static StartV2 startv2;
static Start start;
static Print print;
static Stop stop;
static SetDir setdir;
static SetStatistics setstatistics;
static ProductInfo productinfo;

static void* Find(const char* name) {
  void* symbol = dlsym(g_library, name);
  if (!symbol) {
    fprintf(stderr, "leaker: %s not found\n", name);
    exit(2);
  }
  return symbol;
}

static void Report(void) {
  char folder[260];
  print(folder);
  printf("folder %s\n", folder);
  fflush(stdout);
}

static void* volatile g_sink;

static void MemoryScript(void) {
  void* kept[7];
  for (int i = 0; i < 7; ++i) kept[i] = malloc(12345);
  for (int i = 0; i < 100; ++i) free(malloc(12345));
  char* block = malloc(100);
  block = realloc(block, 5000); /* grow */
  block = realloc(block, 3000); /* shrink */
  char* gone = malloc(200);
  g_sink = realloc(gone, 0); /* frees */
  char* failing = malloc(4321);
  g_sink = realloc(failing, SIZE_MAX / 2); /* fails: the block stays */
  g_sink = kept;
  g_sink = block;
  g_sink = failing;
}

static void ShowFd(const char* role, int fd) {
  char path[64], link[4096];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(path, link, sizeof link - 1);
  link[n > 0 ? n : 0] = '\0';
  printf("%s %d %s\n", role, fd, link);
}

static void DescriptorScript(const char* dir) {
  char a[4096], b[4096], c[4096], d[4096];
  snprintf(a, sizeof a, "%s/a.txt", dir);
  snprintf(b, sizeof b, "%s/b.txt", dir);
  snprintf(c, sizeof c, "%s/c.txt", dir);
  snprintf(d, sizeof d, "%s/d.txt", dir);
  int kept = open(a, O_RDWR | O_CREAT, 0644);
  int closed = open64(b, O_RDWR | O_CREAT, 0644);
  int at = openat(AT_FDCWD, c, O_RDWR | O_CREAT, 0640);
  FILE* stream = fopen(a, "r");
  FILE* shut = fopen(b, "r");
  int temporary = open(dir, O_TMPFILE | O_RDWR, 0600);
  close(closed);
  fclose(shut);
  /* A recorded descriptor replaced behind the hooks' back. */
  int other = open(d, O_RDWR | O_CREAT, 0644);
  int target = open(b, O_RDONLY);
  dup2(other, target);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  struct stat info;
  fstat(temporary, &info);
  printf("tmpfile mode %o\n", (unsigned)(info.st_mode & 0777));
  ShowFd("kept", kept);
  ShowFd("kept", at);
  ShowFd("kept", fileno(stream));
  ShowFd("kept", temporary);
  ShowFd("dup2", target);
  ShowFd("socket", sock);
  Report();
}

static void MappingScript(void) {
  void* regions[3];
  for (int i = 0; i < 3; ++i) {
    regions[i] = mmap(NULL, 40960, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  munmap(regions[1], 40960);
  g_sink = malloc(23456); /* the hook switch is off: not recorded */
  int fd = open("/dev/null", O_RDONLY);
  printf("opened %d\n", fd);
}

static int CountFolders(const char* dir) {
  int count = 0;
  DIR* folder = opendir(dir);
  if (!folder) return 0;
  for (struct dirent* entry; (entry = readdir(folder));) count += entry->d_name[0] == '2' ? 1 : 0;
  closedir(folder);
  return count;
}

static volatile int g_running;

static void* Churn(void* unused) {
  (void)unused;
  while (g_running) {
    void* blocks[16];
    for (int i = 0; i < 16; ++i) blocks[i] = malloc(64 + i * 40);
    for (int i = 0; i < 16; ++i) free(blocks[i]);
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: leaker ROW REPORT_DIR\n");
    return 2;
  }
  const char* row = argv[1];
  const char* dir = argv[2];
  if (strcmp(row, "dlopen") == 0) {
    g_library = dlopen(getenv("ZXLEAKWATCH_LIBRARY"), RTLD_NOW);
    if (!g_library) {
      fprintf(stderr, "leaker: %s\n", dlerror());
      return 2;
    }
  }
  startv2 = (StartV2)Find("zxleakwatch_startv2");
  start = (Start)Find("zxleakwatch_start");
  print = (Print)Find("zxleakwatch_print");
  stop = (Stop)Find("zxleakwatch_stop");
  setdir = (SetDir)Find("zxleakwatch_setreportdir");
  setstatistics = (SetStatistics)Find("zxleakwatc_setmemorystatisticparam");
  productinfo = (ProductInfo)Find("zxleakwatch_productinfo");
  if (strcmp(row, "nofolder") == 0) {
    /* A regular file as report directory: no report folder can be made in it. */
    char plain[1024];
    snprintf(plain, sizeof plain, "%s/plain", dir);
    FILE* file = fopen(plain, "w");
    if (!file) return 2;
    fclose(file);
    setdir(plain);
  } else {
    setdir(dir);
  }
  productinfo("leaker", "1.0");

  int started;
  if (strcmp(row, "limit") == 0) {
    started = startv2(20000, 0, 30, 0, 0);
  } else if (strcmp(row, "mapping") == 0) {
    /* Mapping switch and depth 30 only. */
    started = start((1u << 23) | (30u << 16), 0);
  } else if (strcmp(row, "mode1") == 0 || strcmp(row, "nofolder") == 0) {
    setstatistics("libleak_follow.so", 1048576);
    started = startv2(0, 1, 30, 0, 0);
  } else {
    started = startv2(0, 0, 30, 0, 0);
  }
  if (!started) return 3;

  if (strcmp(row, "mode0") == 0 || strcmp(row, "limit") == 0 || strcmp(row, "dlopen") == 0 ||
      strcmp(row, "preload") == 0) {
    MemoryScript();
    Report();
  } else if (strcmp(row, "fds") == 0) {
    DescriptorScript(dir);
  } else if (strcmp(row, "mapping") == 0) {
    MappingScript();
    Report();
  } else if (strcmp(row, "nofolder") == 0) {
    char folder[260];
    printf("printed %d\n", print(folder));
    printf("printed %d\n", print(folder));
    fflush(stdout);
  } else if (strcmp(row, "mode1") == 0) {
    void* (*allocate)(size_t) = (void* (*)(size_t))dlsym(RTLD_DEFAULT, "leak_follow_allocate");
    if (!allocate) return 2;
    for (int i = 0; i < 5; ++i) g_sink = allocate(5555);
    for (int i = 0; i < 4; ++i) g_sink = malloc(6666);
    Report();
  } else if (strcmp(row, "timer") == 0) {
    int (*timer)(int, int) = (int (*)(int, int))Find("zxleakwatch_print_timer_frida");
    timer(0, 3); /* no interval */
    timer(1, 0); /* no rounds */
    usleep(200000);
    printf("folders before %d\n", CountFolders(dir));
    timer(1, 2);
    timer(1, 5); /* one timer at a time */
    for (int waited = 0; waited < 300 && CountFolders(dir) < 2; ++waited) usleep(100000);
    sleep(2); /* a third round would have come by now */
    printf("folders after %d\n", CountFolders(dir));
  } else if (strcmp(row, "stress") == 0) {
    for (int repeat = 0; repeat < 50; ++repeat) {
      if (repeat > 0 && !startv2(0, 0, 8, 0, 0)) return 3;
      g_running = 1;
      pthread_t threads[8];
      for (int i = 0; i < 8; ++i) pthread_create(&threads[i], NULL, Churn, NULL);
      for (int i = 0; i < 20; ++i) {
        char folder[260];
        print(folder);
      }
      stop();
      g_running = 0;
      for (int i = 0; i < 8; ++i) pthread_join(threads[i], NULL);
    }
    printf("stress done\n");
    return 0;
  }
  stop();
  return 0;
}
