// Reads commands on stdin, answers "ok\n" on stdout when done:
//   f N  open N more files      t N  start N more threads (they wait for EOF)
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

int main() {
  std::mutex mutex;
  std::condition_variable done;
  bool stop = false;
  std::vector<std::thread> threads;
  std::vector<int> files;
  char command = 0;
  int count = 0;
  while (std::scanf(" %c %d", &command, &count) == 2) {
    for (int i = 0; i < count; ++i) {
      if (command == 'f') files.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
      if (command == 't') {
        threads.emplace_back([&] {
          std::unique_lock lock(mutex);
          done.wait(lock, [&] { return stop; });
        });
      }
    }
    std::printf("ok\n");
    std::fflush(stdout);
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  done.notify_all();
  for (std::thread& t : threads) t.join();
  for (int fd : files) close(fd);
  return 0;
}
