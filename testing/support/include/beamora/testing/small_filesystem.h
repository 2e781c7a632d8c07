#pragma once
// A test that must meet a full file system runs its body again in a child: a
// private mount namespace (unshare -m, root) with a small tmpfs on a folder,
// so that nothing outside the child sees the mount or its filling.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "beamora/testing/fixture.h"

namespace beamora::testing {

class SmallFilesystem {
 public:
  // In the test's process: starts this program again for the running test
  // alone inside the namespace, waits at most `limit` for it (stopped by pid
  // past it) and adds its failures, with its output, to the test. In that
  // child: the tmpfs of `kib` KiB is mounted on Folder().
  explicit SmallFilesystem(size_t kib, std::chrono::seconds limit = std::chrono::seconds(60));
  ~SmallFilesystem();
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;

  // False without root or unshare: the test cannot run (see Why()).
  bool Available() const { return m_available; }
  const std::string& Why() const { return m_why; }
  // True in the child, which runs the test's body.
  bool Inside() const { return m_inside; }
  const std::filesystem::path& Folder() const { return m_folder; }

  // Writes a filler file until the file system refuses more (ENOSPC); true
  // when it did. Free() removes the filler.
  bool Fill() const;
  void Free() const;

 private:
  bool m_available = true;
  bool m_inside = false;
  std::string m_why;
  std::filesystem::path m_folder;
  bool m_owned = false;  // the parent made the folder and removes it
};

}  // namespace beamora::testing

// Runs the rest of the test only in the child; the parent ends the test once
// the child has ended (or skips it when no namespace can be made).
#define BEAMORA_IN_SMALL_FILESYSTEM(fs)                              \
  do {                                                               \
    if (!(fs).Available()) BEAMORA_FIXTURE_UNAVAILABLE((fs).Why());  \
    if (!(fs).Inside()) return;                                      \
  } while (0)
