#pragma once
// Unix-domain stream sockets that only this user reaches: folders of the
// user's runtime folder, listening sockets that never replace what is not a
// stale socket of ours, and the peer check on accepted or made connections.

#include <sys/types.h>

#include <optional>
#include <string>

namespace beamora::sockets {

// True when `path` is (or was just made, mode 0700) a real folder owned by
// this user with no group or other permission bits.
bool PrivateFolder(const std::string& path);

// "$XDG_RUNTIME_DIR" (with "/<sub>" made 0700 inside it when `sub` is not
// empty) when that is an absolute private folder of this user; none
// otherwise.
std::optional<std::string> RuntimeFolder(const std::string& sub = {});

enum class ListenError { kNone, kPathTooLong, kInUse, kNotOurSocket, kSocket, kBind, kListen };

// A listening, close-on-exec socket at `path`, mode 0600, or -1 with `error`
// set. An existing socket of this user that nobody answers on is removed
// first; one that answers is kInUse; anything else (a regular file, a link,
// another user's socket) is left alone and refused with kNotOurSocket.
int ListenLocal(const std::string& path, int backlog, ListenError* error);

// A connected close-on-exec socket to `path`, or -1 (errno set).
int ConnectLocal(const std::string& path);

// True when the peer of the connected socket `fd` runs as this user; the
// peer's uid goes to `peerUid` when given.
bool PeerIsThisUser(int fd, uid_t* peerUid = nullptr);

}  // namespace beamora::sockets
