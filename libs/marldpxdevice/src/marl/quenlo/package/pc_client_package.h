#pragma once
// The PC-client package the pod serves: its description (the boot
// information's "versionFile"), the comparison with the installed client,
// and unpacking (xz, then zip) through a staging folder checked file by file
// against the description before it replaces the install folder.
//
// Every failure is a MarlException with code 900599.

#include <cstdint>
#include <string>
#include <vector>

namespace marl::quenlo {

struct PcClientFileInfo {
  std::string name;
  int32_t size = 0;
  std::string md5;
  uint32_t crc32 = 0;
};

struct PcClientPackageInfo {
  std::string version;
  std::vector<PcClientFileInfo> files;
};

// Strict JSON; "platform"/<platform> lists the files. A top-level value
// other than an object or null, or malformed text, throws.
PcClientPackageInfo ReadPcClientVersionFile(const std::string& json, const std::string& platform);

// A listed or archived name as a relative path inside the install folder:
// backslashes become "/"; false for an absolute name, an empty one, one
// with a ".." component, or one holding a control byte (NUL included).
bool NormalizeEntryName(std::string& name);

// Four dot-joined runs of digits, at most 31 characters.
bool IsPcClientVersion(const std::string& text);

// True when an upgrade is needed: the first listed file that is missing,
// has another MD5 text (case counts) or another size. A name breaking the
// rules of NormalizeEntryName counts as differing.
bool ComparePcClientFiles(const std::vector<PcClientFileInfo>& files, const std::string& folder);

// A downloaded package is outside input: without these a small one could
// take the memory (a huge dictionary), the disk (a bomb) or its inodes
// (entries by the million).
struct UnpackLimits {
  uint64_t memoryLimit = 256ull << 20;  // the xz decoder's
  std::size_t maxEntries = 65536;
  uint64_t maxTotal = 0;  // bytes written by the extraction; 0: 4 GiB
  uint64_t maxDecompressed = 0;  // bytes written by the xz stage; 0: 4 GiB
  std::size_t bufferSize = 64 * 1024;
};

// Verifies the stream's integrity check when it has one; refuses
// dictionaries above the memory limit and output beyond maxDecompressed.
void DecompressXzFile(const std::string& input, const std::string& output, const UnpackLimits& limits = {});

// Extracts into `target` (made when missing) through descriptors that never
// follow a link; refuses hostile names, link and encrypted entries, more than
// maxEntries entries and more than maxTotal bytes; checks each entry's CRC.
void ExtractZipFile(const std::string& archive, const std::string& target, const UnpackLimits& limits = {});

// xz into a temporary file of `downloadFolder` (no larger than a zip of the
// listed files can be), zip into a staging folder beside `install`, every file checked against `files` (listed, same size and
// MD5, nothing unlisted), modes opened, then renamed into place. Answers
// 900200, or 900599 with nothing of the staging left.
int UnpackPcClientPackage(const std::string& package, const std::string& install,
                          const std::vector<PcClientFileInfo>& files, const std::string& downloadFolder,
                          UnpackLimits limits = {});

// Mode 0755 on every folder and file below (links skipped).
void OpenPcClientPermissions(const std::string& folder);

// Beside `install` (a version folder directly inside `versionsDir`), every
// other folder named as a version goes. Throws for an install folder that is
// not such a folder.
void RemoveOldPcClientVersions(const std::string& install, const std::string& versionsDir);

}  // namespace marl::quenlo
