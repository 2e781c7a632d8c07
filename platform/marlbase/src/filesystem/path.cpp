#include "marl/base/filesystem/path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <cerrno>
#include <chrono>
#include <utility>

namespace marl::base::filesystem {

namespace fs = std::filesystem;

namespace {
// "/a/b/" names the folder b: drop trailing separators before taking parts.
fs::path WithoutTrailingSeparator(const fs::path& p) {
  return p.has_relative_path() && !p.has_filename() ? p.parent_path() : p;
}
}  // namespace

Path::Path(const std::string& utf8) : m_path(utf8) {}
Path::Path(const char* utf8) : m_path(utf8 != nullptr ? utf8 : "") {}
Path::Path(fs::path path) : m_path(std::move(path)) {}

Path Path::GetProgramPath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Path();
  return Path(std::move(exe));
}

Path& Path::Append(const std::string& component) {
  const auto start = component.find_first_not_of('/');
  if (start == std::string::npos) return *this;
  m_path /= component.substr(start);
  return *this;
}

Path Path::GetParentPath() const { return Path(WithoutTrailingSeparator(m_path).parent_path()); }

std::string Path::GetFileName() const { return WithoutTrailingSeparator(m_path).filename().string(); }

std::string Path::GetStem() const { return WithoutTrailingSeparator(m_path).stem().string(); }

bool Path::Exists() const noexcept {
  std::error_code ec;
  return !m_path.empty() && fs::exists(m_path, ec);
}

bool Path::MakeDirectory() const noexcept {
  if (m_path.empty()) return false;
  std::error_code ec;
  fs::create_directories(m_path, ec);
  return fs::is_directory(m_path, ec);
}

bool Path::MakeDirectory(unsigned mode) const noexcept {
  if (m_path.empty()) return false;
  std::error_code ec;
  if (fs::is_directory(m_path, ec)) return true;
  try {
    fs::path partial;
    for (const auto& part : m_path) {
      partial /= part;
      if (partial == partial.root_path() || fs::is_directory(partial, ec)) continue;
      if (::mkdir(partial.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
    }
  } catch (...) {
    return false;
  }
  return fs::is_directory(m_path, ec);
}

bool Path::RemoveDir() const noexcept {
  if (m_path.empty()) return false;
  std::error_code ec;
  const auto status = fs::symlink_status(m_path, ec);
  if (status.type() == fs::file_type::not_found) return true;
  if (status.type() != fs::file_type::directory) return false;
  fs::remove_all(m_path, ec);
  return !ec;
}

std::int64_t Path::GetFileSize() const noexcept {
  std::error_code ec;
  if (m_path.empty() || !fs::is_regular_file(m_path, ec)) return 0;
  const auto size = fs::file_size(m_path, ec);
  return ec ? 0 : static_cast<std::int64_t>(size);
}

bool Path::IsDirectory() const noexcept {
  std::error_code ec;
  return !m_path.empty() && fs::is_directory(m_path, ec);
}

std::int64_t Path::GetLastWriteTime() const noexcept {
  std::error_code ec;
  if (m_path.empty()) return 0;
  const auto time = fs::last_write_time(m_path, ec);
  if (ec) return 0;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

std::vector<Path> Path::GetChildren() const noexcept {
  std::vector<Path> children;
  if (m_path.empty()) return children;
  try {
    std::error_code ec;
    for (fs::directory_iterator it(m_path, ec), end; !ec && it != end; it.increment(ec)) {
      children.emplace_back(it->path());
    }
  } catch (...) {
    children.clear();
  }
  return children;
}

bool Path::RemoveFile() const noexcept {
  if (m_path.empty()) return false;
  std::error_code ec;
  const auto status = fs::symlink_status(m_path, ec);
  if (status.type() == fs::file_type::not_found) return true;
  if (status.type() == fs::file_type::directory) return false;
  fs::remove(m_path, ec);
  return !ec;
}

bool Path::Rename(const Path& to) const noexcept {
  if (m_path.empty() || to.m_path.empty()) return false;
  std::error_code ec;
  fs::rename(m_path, to.m_path, ec);
  return !ec;
}

bool Path::CopyFileByPath(const Path& from, const Path& to) noexcept {
  if (from.m_path.empty() || to.m_path.empty()) return false;
  std::error_code ec;
  if (fs::is_directory(from.m_path, ec)) {
    fs::create_directories(to.m_path, ec);
    if (ec) return false;
  } else if (!to.GetParentPath().IsEmpty()) {
    fs::create_directories(to.GetParentPath().m_path, ec);
  }
  fs::copy(from.m_path, to.m_path, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  return !ec;
}

bool pathCreateDirectory(const std::string& utf8) noexcept {
  try {
    return Path(utf8).MakeDirectory();
  } catch (...) {
    return false;
  }
}

bool pathRemoveFile(const std::string& utf8) noexcept {
  if (utf8.empty()) return false;
  try {
    const fs::path p(utf8);
    std::error_code ec;
    const auto status = fs::symlink_status(p, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status)) return false;
    return fs::remove(p, ec) && !ec;
  } catch (...) {
    return false;
  }
}

std::int64_t pathFileSizeI64(const std::string& utf8) noexcept {
  try {
    return Path(utf8).GetFileSize();
  } catch (...) {
    return 0;
  }
}

std::string pathGetFileName(const std::string& utf8) { return Path(utf8).GetFileName(); }

int OpenRegularFile(const std::string& utf8, int flags, unsigned mode) noexcept {
  if (utf8.empty()) {
    errno = ENOENT;
    return -1;
  }
  // O_NONBLOCK: opening a FIFO for writing never waits for a reader.
  int fd = ::open(utf8.c_str(), (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      errno = EINVAL;
      return -1;
    }
    if ((flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if ((flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    return fd;
  }
  if (errno != ENOENT || (flags & O_CREAT) == 0) return -1;
  return ::open(utf8.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

bool CopyToNewFile(const std::string& from, const std::string& to) noexcept {
  // O_NONBLOCK: a FIFO under the name never holds the caller.
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
  if (::unlink(to.c_str()) != 0 && errno != ENOENT) {
    ::close(in);
    return false;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  if (ok && ::fsync(out) != 0) ok = false;  // durable before a caller renames it into place
  if (::close(out) != 0) ok = false;
  if (!ok) ::unlink(to.c_str());
  return ok;
}

bool ResizeFile(const std::string& utf8, std::int64_t size) noexcept {
  if (size < 0) return false;
  // A link under the name is refused: what it points at is not ours to cut.
  const int fd = OpenRegularFile(utf8, O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  return ok;
}

std::string SafeFileName(const std::string& name) {
  // 255 bytes: the longest name a Linux file system takes.
  if (name.empty() || name.size() > 255 || name.front() == '.') return {};
  if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return {};
  return name;
}

bool PathInside(const std::string& folder, const std::string& path) noexcept {
  try {
    const fs::path base = fs::weakly_canonical(fs::path(folder)).lexically_normal();
    const fs::path full = fs::weakly_canonical(fs::path(path)).lexically_normal();
    auto b = base.begin();
    auto f = full.begin();
    for (; b != base.end(); ++b, ++f) {
      if (b->empty() && std::next(b) == base.end()) break;  // trailing separator
      if (f == full.end() || *b != *f) return false;
    }
    return f != full.end() && !f->empty();
  } catch (...) {
    return false;
  }
}

}  // namespace marl::base::filesystem
