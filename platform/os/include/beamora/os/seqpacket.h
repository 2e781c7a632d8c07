#pragma once
// AF_UNIX SOCK_SEQPACKET datagrams, optionally carrying one descriptor.

#include <cstddef>
#include <string>

#include "beamora/os/os_export.h"

namespace beamora::os {

// A connected pair (close-on-exec), false on failure.
BEAMORA_OS_EXPORT bool SeqpacketPair(int fds[2]);
// A connection to the listening socket at `path`, -1 on failure.
BEAMORA_OS_EXPORT int SeqpacketConnect(const std::string& path);
// A listening socket bound to `path` (an old socket file there is replaced), -1 on failure.
BEAMORA_OS_EXPORT int SeqpacketListen(const std::string& path);

// One datagram, with `passFd` attached when it is not -1. False on failure.
BEAMORA_OS_EXPORT bool SeqpacketSend(int fd, const void* data, size_t size, int passFd = -1);
// One datagram within `timeoutMs` (-1: no limit): its length (cut to `size`),
// 0 after the time-out, -1 when the peer closed or on failure. A descriptor
// that came with it goes to `*receivedFd` (else -1), or is closed when
// `receivedFd` is null.
BEAMORA_OS_EXPORT int SeqpacketRecv(int fd, void* data, size_t size, int timeoutMs, int* receivedFd = nullptr);

}  // namespace beamora::os
