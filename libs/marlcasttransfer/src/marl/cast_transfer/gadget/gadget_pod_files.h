#pragma once

// The pod files and commands the wrapper reads and runs. They are this
// system's choice: a pod that keeps them elsewhere answers the queries as
// failed (empty, -1, false).
namespace marl::cast_transfer::gadget::pod_files {

// The log export: the pod packs its log folder, then the archive is pulled.
inline constexpr const char* kLogPackCommand = "tar -cf /tmp/log/syslog.tar -C /tmp/log --exclude=syslog.tar .";
inline constexpr const char* kLogArchive = "/tmp/log/syslog.tar";
// What the pack command prints is not used; it only needs somewhere to go.
inline constexpr int kLogPackOutputSize = 512;

// The upgrade id: the line "SWID=<decimal>" of the version file.
inline constexpr const char* kVersionFile = "/etc/version";
inline constexpr const char* kUpgradeIdKey = "SWID";
// Bytes of a pulled file that are read: the version file is a few lines, and
// a pod sending more does not grow the text without bound.
inline constexpr int kConfigFileKeep = 4096;

// TLS for the host connection: both keys must hold a number of at least 1.
struct TlsKey {
  const char* file;
  const char* key;
};
inline constexpr TlsKey kTlsKeys[] = {
    {"/config/host.conf", "tmp.dpx.dev.tls"},
    {"/config/net.cfg", "dpx.host.tls"},
};

}  // namespace marl::cast_transfer::gadget::pod_files
