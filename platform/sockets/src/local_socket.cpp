/*
 * Sets up Unix stream sockets that only the current user should reach. RuntimeFolder or
 * PrivateFolder first yields a directory closed to others, ListenLocal and ConnectLocal then work
 * on a path, and PeerIsThisUser checks the other end of a connection by its kernel-reported user
 * id. Returned descriptors belong to the caller.
 */
#include "beamora/sockets/local_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace beamora::sockets {

namespace {

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  // A path must leave room for the terminating zero that the memset put there: with the 108 bytes
  // of sun_path on Linux, 107 characters fit and 108 do not.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

bool PrivateFolder(const std::string& path) {
  if (path.empty()) return false;
  // An existing entry is accepted here and judged below by type, owner and mode. Only the last
  // path component is created.
  if (::mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat looks at a symbolic link itself instead of following it, so a link is not taken for a
  // directory. Mode 0700 passes; 0750 fails because its group bits remain.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

std::optional<std::string> RuntimeFolder(const std::string& sub) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return std::nullopt;
  std::string folder = runtime;
  struct stat st {};
  // The runtime directory itself is only checked, not created; PrivateFolder creates just `sub`
  // beneath it.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return std::nullopt;
  }
  if (sub.empty()) return folder;
  folder += "/" + sub;
  if (!PrivateFolder(folder)) return std::nullopt;
  return folder;
}

int ConnectLocal(const std::string& path) {
  sockaddr_un address{};
  if (!FillAddress(path, address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // close may change errno, and the caller needs the one from connect.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int ListenLocal(const std::string& path, int backlog, ListenError* error) {
  ListenError ignored;
  ListenError& result = error ? *error : ignored;
  result = ListenError::kNone;
  sockaddr_un address{};
  if (!FillAddress(path, address)) {
    result = ListenError::kPathTooLong;
    return -1;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    // Anything that is not a socket of this user is left untouched.
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
      result = ListenError::kNotOurSocket;
      return -1;
    }
    // A socket file outlives its listener and would make bind fail. If somebody answers, the path
    // is in use; otherwise the file is taken as a leftover and removed.
    const int probe = ConnectLocal(path);
    if (probe >= 0) {
      ::close(probe);
      result = ListenError::kInUse;
      return -1;
    }
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    result = ListenError::kSocket;
    return -1;
  }
  // The socket is made in the user's private folder, so the moment between
  // bind and chmod is not visible to other users.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
    ::close(fd);
    result = ListenError::kBind;
    return -1;
  }
  // Listening starts only after chmod, so no client can connect before the mode is 0600.
  if (::listen(fd, backlog) != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    result = ListenError::kListen;
    return -1;
  }
  return fd;
}

bool PeerIsThisUser(int fd, uid_t* peerUid) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  // Filled in for a foreign user too, so that the caller can report who it was.
  if (peerUid) *peerUid = credentials.uid;
  return credentials.uid == ::geteuid();
}

}  // namespace beamora::sockets
