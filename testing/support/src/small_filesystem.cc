/*
 * Gives a test a tiny tmpfs by running that test a second time in a child process. The constructor
 * in the parent starts this same program, filtered to the current test, in a private mount
 * namespace with the tmpfs mounted on a fresh folder. In the child the constructor finds the
 * folder in its environment and returns at once, so the test body there works on the small
 * filesystem. The parent waits and reports a child that fails, hangs or does not start as a
 * failure of its own test.
 */
#include "beamora/testing/small_filesystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"

namespace beamora::testing {
namespace {

constexpr const char* kFolderVariable = "BEAMORA_SMALL_FILESYSTEM";

std::filesystem::path Filler(const std::filesystem::path& folder) { return folder / ".filler"; }

}  // namespace

SmallFilesystem::SmallFilesystem(size_t kib, std::chrono::seconds limit) {
  // This variable marks the child. Without the early return the child would start a child of its
  // own, and so on. An empty value counts as unset.
  if (const char* inside = std::getenv(kFolderVariable); inside && *inside) {
    m_inside = true;
    m_folder = inside;
    return;
  }
  if (!CanMakeMountNamespace()) {
    m_available = false;
    m_why = "a private mount namespace needs root and unshare";
    return;
  }
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!test || error) {
    m_available = false;
    m_why = "no running test or program path";
    return;
  }
  std::string name = test->name();
  std::replace(name.begin(), name.end(), '/', '_');  // a parameterised test's "Name/0"
  m_folder = std::filesystem::temp_directory_path() / ("beamora_small_fs_" + std::to_string(::getpid()) + "_" + name);
  std::filesystem::remove_all(m_folder, error);
  std::filesystem::create_directories(m_folder);
  m_owned = true;
  // The output lies beside the folder, so it takes no room on the small filesystem and the parent
  // can read it outside the child's namespace.
  const std::string output = m_folder.string() + ".out";
  // The pid waited for is the test's own.
  const std::vector<std::string> argv = InMountNamespace(
      "mount -t tmpfs -o size=" + std::to_string(kib) + "k tmpfs \"$0\"", m_folder.string(),
      {self.string(), std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
  // The child writes no report file of its own over the parent's.
  pid_t pid = SpawnLogged(argv, output, {std::string(kFolderVariable) + "=" + m_folder.string(), "GTEST_OUTPUT="});
  if (pid <= 0) {
    ADD_FAILURE() << "the child in its own mount namespace did not start";
    return;
  }
  ChildStopper stopper(pid);
  int status = 0;
  if (!WaitForExit(pid, limit, &status)) {
    ADD_FAILURE() << "the child ran past " << limit.count() << " s:\n" << ReadFile(output);
    return;
  }
  pid = -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the child failed (wait status " << status << "):\n" << ReadFile(output);
  }
}

SmallFilesystem::~SmallFilesystem() {
  // The child must not clear the folder it was handed; the parent made it and removes it, together
  // with the output.
  if (!m_owned) return;
  std::error_code error;
  std::filesystem::remove_all(m_folder, error);
  std::filesystem::remove(m_folder.string() + ".out", error);
}

bool SmallFilesystem::Fill() const {
  // Appending lets a second call go on from the end of the filler that is already there.
  const int fd = ::open(Filler(m_folder).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::vector<char> block(64 * 1024, 'f');
  for (size_t size = block.size(); size > 0;) {
    const ssize_t n = ::write(fd, block.data(), size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOSPC) {
      // Down to single bytes, so that not even one more fits.
      if (size == 1) break;
      // The size halves at each refusal, 65536, 32768 and so on to 1, and is kept after a write
      // that succeeds, even a partial one.
      size /= 2;
      continue;
    }
    if (n <= 0) {
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

void SmallFilesystem::Free() const {
  std::error_code error;
  std::filesystem::remove(Filler(m_folder), error);
}

}  // namespace beamora::testing
