/*
 * Installs a downloaded PC client and keeps its folders in order. The version file gives the
 * expected names, sizes and checksums; a package is decompressed from xz to a temporary zip,
 * extracted into a staging folder, compared with that list and only then renamed into place. Names
 * and sizes from outside are checked before they reach the file system, and limits on bytes,
 * entries and memory apply throughout. Helpers report failure by throwing through Fail;
 * UnpackPcClientPackage turns that into a result code, while the version reader and the
 * old-version cleanup let it reach their caller.
 */
#include "marl/quenlo/package/pc_client_package.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/security/package_verifier.h"
#include "marl/quenlo/package/zip_reader.h"
#include "marl/quenlo/platform/bundle_paths.h"

namespace marl::quenlo {
namespace {

namespace fs = std::filesystem;
using base::exception::MarlException;

constexpr int kFailed = 900599;
// A downloaded package is outside input: a few kilobytes of xz or zip can
// expand until the disk is full.
constexpr uint64_t kMaxExtract = 4ull << 30;

std::shared_ptr<base::log::Logger> Logger() { return base::log::LogManager::GetCommonLogger("marl.dpxdevice"); }

[[noreturn]] void Fail(const std::string& text) { throw MarlException(text, kFailed); }

// Sole owner of a descriptor, closed on every way out, including a throw from Fail. A negative
// number means it holds none.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  // Swapping hands the old descriptor to the other object, which closes it when destroyed. In
  // OpenFolderBelow that closes the previous folder at the end of each step.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(m_fd, other.m_fd);
    return *this;
  }
  int get() const { return m_fd; }

 private:
  int m_fd;
};

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // write may take only part of the data, so the loop goes on with the rest; a result of zero
    // counts as failure, or the loop could spin forever.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Drops empty and "." parts, so "a//./b/" gives "a" and "b". A ".." is kept so that
// NormalizeEntryName can see it and refuse the name.
std::vector<std::string> Components(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t slash = name.find('/', start);
    const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// The folder `parts` names below `root`, made 0755 where missing, each step
// opened without following a link.
Fd OpenFolderBelow(int root, const std::vector<std::string>& parts, std::size_t count) {
  // Works on a duplicate, so closing the result leaves the caller's root open.
  Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (std::size_t i = 0; i < count; ++i) {
    // EEXIST only says that something has that name; the open below then fails if it is a link or
    // not a folder.
    if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) return Fd();
    Fd next(::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return Fd();
    current = std::move(next);
  }
  return current;
}

uint64_t FreeSpace(const std::string& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return 0;
  // f_bavail counts blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096 give
  // 4096000 bytes.
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

// Beyond the listed bytes, what a zip of the listed files may hold: per file
// and per folder above it, a local and a central header with the name and
// room for extra fields; then the end records.
uint64_t ArchiveOverhead(const std::vector<PcClientFileInfo>& files) {
  constexpr uint64_t kPerEntry = 1024;
  constexpr uint64_t kFixed = 64 * 1024;
  // A set, so a folder shared by many files is counted once.
  std::set<std::string> folders;
  uint64_t total = kFixed;
  for (const PcClientFileInfo& file : files) {
    total += kPerEntry + 2 * file.name.size();
    // The names come straight from the list and may still contain backslashes, so both separators
    // end a folder.
    for (std::size_t slash = file.name.find_first_of("/\\"); slash != std::string::npos;
         slash = file.name.find_first_of("/\\", slash + 1)) {
      folders.insert(file.name.substr(0, slash));
    }
  }
  // The extra 1 is the slash that ends a folder's name in a zip. One file "a/b.txt" gives 65536 +
  // 1038 for the file + 1028 for folder "a" = 67602.
  for (const std::string& folder : folders) total += kPerEntry + 2 * (folder.size() + 1);
  return total;
}

}  // namespace

PcClientPackageInfo ReadPcClientVersionFile(const std::string& json, const std::string& platform) {
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(json, nullptr, true, false);
  } catch (const std::exception& e) {
    Fail(std::string("versionFile parse error: ") + e.what());
  }
  // A JSON null counts as an empty version file, while an array, number or string at the top is an
  // error.
  if (!root.is_object() && !root.is_null()) Fail("versionFile is not an object");
  PcClientPackageInfo info;
  if (root.is_null()) return info;
  base::json::GetJsonValue(root, "version", info.version);
  nlohmann::json platforms;
  // Without an entry for the platform the version is still returned, with an empty file list.
  if (!base::json::GetJsonObject(root, "platform", platforms) || !platforms.is_object()) return info;
  nlohmann::json list;
  if (!base::json::GetJsonObject(platforms, platform, list)) return info;
  if (!list.is_array()) {
    base::json::detail::LogGetValueFailure("type must be array", platform);
    return info;
  }
  // An item that is not an object still adds an entry with default fields, so a malformed list is
  // not quietly shortened.
  for (const auto& item : list) {
    PcClientFileInfo file;
    if (item.is_object()) {
      base::json::GetJsonValue(item, "name", file.name);
      base::json::GetJsonValue(item, "size", file.size);
      base::json::GetJsonValue(item, "md5", file.md5);
      base::json::GetJsonValue(item, "crc32", file.crc32);
    }
    info.files.push_back(std::move(file));
  }
  return info;
}

bool NormalizeEntryName(std::string& name) {
  // A NUL would end the name the system sees: "..\0" reaches it as "..".
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
    return false;
  // Done before the checks below, so a leading backslash or a ".." between backslashes is refused
  // like its slash form. The caller's string is changed even when the name is then refused.
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty() || name.front() == '/') return false;
  const auto parts = Components(name);
  // A name such as "." or "./" has no parts left and would mean the folder itself.
  if (parts.empty()) return false;
  // Only a whole part equal to ".." is refused; "a..b" passes.
  return std::none_of(parts.begin(), parts.end(), [](const std::string& p) { return p == ".."; });
}

bool IsPcClientVersion(const std::string& text) {
  static const std::regex pattern(R"(\d+\.\d+\.\d+\.\d+)");
  return text.size() <= 31 && std::regex_match(text, pattern);
}

// Returns true at the first difference and false when every listed file matches. Files in the
// folder that are not listed are not looked at, and an empty list gives false.
bool ComparePcClientFiles(const std::vector<PcClientFileInfo>& files, const std::string& folder) {
  for (const PcClientFileInfo& file : files) {
    std::string name = file.name;
    if (!NormalizeEntryName(name)) {
      Logger()->Warn("dst name refused:{}", file.name);
      return true;
    }
    const fs::path local = fs::path(folder) / name;
    std::error_code ec;
    // Looks at the name itself without following it, so a link in place of a file counts as
    // missing.
    if (!fs::is_regular_file(fs::symlink_status(local, ec))) {
      Logger()->Info("dst no exist:{}", local.string());
      return true;
    }
    const std::string md5 = base::security::PackageVerifier::GetFileMd5(local.string());
    if (md5 != file.md5) {
      Logger()->Info("dst:{} md5 diff,local:{}, host:{}", file.name, md5, file.md5);
      return true;
    }
    const auto size = static_cast<int64_t>(fs::file_size(local, ec));
    if (ec || size != static_cast<int64_t>(file.size)) {
      Logger()->Info("dst:{} size diff, local:{}, host:{}", file.name, size, file.size);
      return true;
    }
  }
  return false;
}

void DecompressXzFile(const std::string& input, const std::string& output, const UnpackLimits& limits) {
  Fd in(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) Fail("Failed to open input file: " + input);
  // Empties an existing file but fails on a link, so the output cannot land somewhere a link
  // points to.
  Fd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) Fail("Failed to open output file: " + output);
  lzma_stream stream = LZMA_STREAM_INIT;
  // A dictionary as large as the package asks for is outside input taking memory: the decoder is limited.
  if (lzma_stream_decoder(&stream, limits.memoryLimit, 0) != LZMA_OK) {
    Fail("Failed to initialize lzma decoder");
  }
  // Declared after the decoder is set up, so its memory is released on return and on each Fail
  // below.
  struct End {
    lzma_stream* s;
    ~End() { lzma_end(s); }
  } end{&stream};
  // Zero means no limit of the caller's own; a larger value is cut to kMaxExtract, so a caller can
  // only lower the ceiling.
  const uint64_t maxOutput = limits.maxDecompressed ? std::min(limits.maxDecompressed, kMaxExtract) : kMaxExtract;
  uint64_t written = 0;
  // The buffer size must be above zero, or neither the read nor the decoder could make progress.
  std::vector<uint8_t> inBuffer(limits.bufferSize), outBuffer(limits.bufferSize);
  stream.next_out = outBuffer.data();
  stream.avail_out = outBuffer.size();
  lzma_action action = LZMA_RUN;
  for (;;) {
    // Reads only once the decoder has used up its input. A read of zero bytes is the end of the
    // file and switches to LZMA_FINISH, after which nothing more is read.
    if (stream.avail_in == 0 && action == LZMA_RUN) {
      const ssize_t got = ::read(in.get(), inBuffer.data(), inBuffer.size());
      if (got < 0) Fail("Decompression error");
      stream.next_in = inBuffer.data();
      stream.avail_in = static_cast<std::size_t>(got);
      if (got == 0) action = LZMA_FINISH;
    }
    const lzma_ret ret = lzma_code(&stream, action);
    if (stream.avail_out == 0 || ret == LZMA_STREAM_END) {
      // The buffer is full except at the end of the stream: with 65536 bytes and 60000 still free,
      // 5536 are written.
      const std::size_t have = outBuffer.size() - stream.avail_out;
      written += have;
      // Checked before the write, so the file on disk never grows past the limit.
      if (written > maxOutput) Fail("Decompression error: package larger than allowed: " + input);
      if (!WriteAll(out.get(), reinterpret_cast<const char*>(outBuffer.data()), have)) {
        Fail("Failed to write to output file");
      }
      stream.next_out = outBuffer.data();
      stream.avail_out = outBuffer.size();
    }
    // The only successful way out. A package cut short never reaches it and ends in one of the
    // errors below.
    if (ret == LZMA_STREAM_END) return;
    if (ret == LZMA_OK) continue;
    if (ret == LZMA_MEMLIMIT_ERROR) Fail("Decompression error: memory limit");
    if (action == LZMA_FINISH) Fail("Decompression error during finishing: " + std::to_string(static_cast<int>(ret)));
    Fail("Decompression error");
  }
}

void ExtractZipFile(const std::string& archive, const std::string& target, const UnpackLimits& limits) {
  ZipReader reader;
  int result = reader.OpenFile(archive);
  if (result != ZipReader::kOk) Fail("opening archive: " + archive + ", error: " + std::to_string(result));
  // Refuses early on the count the archive reports; the loop counts again as it walks, so the
  // limit does not depend on that number alone.
  if (reader.EntryCount() > limits.maxEntries) Fail("too many entries in archive: " + archive);
  std::error_code ec;
  fs::create_directories(target, ec);
  // Folders and files are opened relative to this descriptor, so they stay below the folder opened
  // here even if its path is renamed meanwhile.
  Fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) Fail("target folder not usable: " + target);
  const fs::path canonicalRoot = fs::canonical(target, ec);
  const uint64_t maxTotal = limits.maxTotal ? std::min(limits.maxTotal, kMaxExtract) : kMaxExtract;
  uint64_t total = 0;
  std::size_t entries = 0;

  result = reader.GotoFirstEntry();
  // An empty archive is no error here: the loop is skipped and the reader is closed.
  if (result != ZipReader::kOk && result != ZipReader::kEndOfList) {
    Fail("Error going to first entry in archive: " + archive + ", error: " + std::to_string(result));
  }
  while (result == ZipReader::kOk) {
    if (++entries > limits.maxEntries) Fail("too many entries in archive: " + archive);
    ZipEntryInfo info;
    result = reader.EntryInfo(info);
    if (result != ZipReader::kOk) Fail("Error iterating entries in archive: " + archive + ", error: " + std::to_string(result));
    std::string name = info.name;
    // The cleaned copy builds the path, while messages quote the name as the archive has it.
    if (!NormalizeEntryName(name)) Fail("entry name refused: " + info.name);
    if (info.symlink) Fail("link entry refused: " + info.name);
    if (info.encrypted) Fail("encrypted entry refused: " + info.name);
    const auto parts = Components(name);
    const fs::path joined = canonicalRoot / name;
    if (fs::weakly_canonical(joined, ec).string().rfind(canonicalRoot.string(), 0) != 0) {
      Fail("entry outside the target: " + info.name);
    }
    if (info.directory) {
      if (OpenFolderBelow(root.get(), parts, parts.size()).get() < 0) {
        Fail("Failed to save entry: " + info.name + ", error: " + std::to_string(errno));
      }
    } else {
      // Stops one part short: for "a/b/c.txt" it opens "a" and then "b", and the file is created
      // inside. Folders without an entry of their own are made this way too.
      Fd parent = OpenFolderBelow(root.get(), parts, parts.size() - 1);
      if (parent.get() < 0) Fail("Failed to save entry: " + info.name + ", error: " + std::to_string(errno));
      // An entry repeating an earlier name replaces that file's content, though both count toward
      // the total.
      Fd file(::openat(parent.get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
      if (file.get() < 0) Fail("Failed to save entry: " + info.name + ", error: " + std::to_string(errno));
      bool overCap = false;
      result = reader.ReadEntry(
          [&](const char* data, std::size_t size) {
            // Adds up the bytes really delivered, over all entries, instead of relying on declared
            // sizes.
            total += size;
            if (total > maxTotal) {
              overCap = true;
              return false;
            }
            return WriteAll(file.get(), data, size);
          },
          limits.bufferSize);
      // Both the limit and a failed write return false from the callback, so the flag is looked at
      // first to give the right message.
      if (overCap) Fail("archive larger than allowed: " + archive);
      if (result != ZipReader::kOk) Fail("Failed to save entry: " + info.name + ", error: " + std::to_string(result));
    }
    result = reader.GotoNextEntry();
  }
  // Reaching the end of the list is the only normal end of the walk; any other result means
  // entries may have been left out.
  if (result != ZipReader::kEndOfList) {
    Fail("Error iterating entries in archive: " + archive + ", error: " + std::to_string(result));
  }
  result = reader.Close();
  if (result != ZipReader::kOk) Fail("closing archive for reading error: " + std::to_string(result));
}

int UnpackPcClientPackage(const std::string& package, const std::string& install,
                          const std::vector<PcClientFileInfo>& files, const std::string& downloadFolder,
                          UnpackLimits limits) {
  const fs::path target(install);
  const fs::path staging = target.parent_path() / ("." + target.filename().string() + ".staging");
  // Holds a path only while the temporary file exists, which tells the handlers below whether
  // there is one to delete.
  std::string temp;
  std::error_code ec;
  try {
    std::map<std::string, const PcClientFileInfo*> listed;
    uint64_t listedTotal = 0;
    for (const PcClientFileInfo& file : files) {
      std::string name = file.name;
      if (!NormalizeEntryName(name) || file.size < 0) Fail("listed name refused: " + file.name);
      // Keys use the same normalized form as the lookup after extraction. The pointers refer into
      // the caller's list, and a repeated name keeps its last entry.
      listed[fs::path(name).lexically_normal().string()] = &file;
      listedTotal += static_cast<uint64_t>(file.size);
    }
    fs::create_directories(target.parent_path(), ec);
    // Clears what an interrupted run left behind; create_directory returns false for a folder that
    // already exists.
    fs::remove_all(staging, ec);
    if (!fs::create_directory(staging, ec)) Fail("staging folder not made: " + staging.string());
    // Room for what the list names and a tenth more, within the free space.
    const uint64_t cap = std::min<uint64_t>(listedTotal + listedTotal / 10, FreeSpace(staging.string()));
    // A caller's own limit can be lowered here but not raised. Files listed at 1000 bytes in all
    // give 1100 when the disk has room.
    limits.maxTotal = limits.maxTotal ? std::min(limits.maxTotal, cap) : cap;
    // The archive holds those bytes at most stored, with each entry's two
    // headers (its name twice, fields and extras) and its folders' entries.
    const uint64_t archiveCap = listedTotal + listedTotal / 10 + ArchiveOverhead(files);
    // For one listed file "a.txt" of 1000 bytes the zip may reach 1100 + 66570 = 67670 bytes.
    limits.maxDecompressed = limits.maxDecompressed ? std::min(limits.maxDecompressed, archiveCap) : archiveCap;

    fs::create_directories(downloadFolder, ec);
    std::string pattern = (fs::path(downloadFolder) / "pcclient-XXXXXX").string();
    // mkstemp creates the file and writes its final name into the pattern, so the path is copied
    // to temp only afterwards.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) Fail("temporary file not made in: " + downloadFolder);
    ::close(fd);
    temp = pattern;
    DecompressXzFile(package, temp, limits);
    ExtractZipFile(temp, staging.string(), limits);
    ::unlink(temp.c_str());
    // The zip is already deleted, so a later failure must not unlink that name again.
    temp.clear();

    // Every file is listed, and matches.
    std::size_t found = 0;
    for (auto it = fs::recursive_directory_iterator(staging, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const auto status = it->symlink_status(ec);
      // Folders are not in the list and are passed over, even empty ones.
      if (fs::is_directory(status)) continue;
      const std::string relative = fs::relative(it->path(), staging, ec).lexically_normal().string();
      const auto entry = listed.find(relative);
      // A link has its own type here and is refused even under a listed name.
      if (!fs::is_regular_file(status) || entry == listed.end()) Fail("file not listed: " + relative);
      const auto size = static_cast<int64_t>(fs::file_size(it->path(), ec));
      if (size != entry->second->size) Fail("size mismatch: " + relative);
      if (base::security::PackageVerifier::GetFileMd5(it->path().string()) != entry->second->md5) {
        Fail("md5 mismatch: " + relative);
      }
      ++found;
    }
    // Each file found matched a different key, so equal counts mean that no listed file is
    // missing.
    if (found != listed.size()) Fail("listed file missing from the package");
    // Done in staging, after the checks and before the rename, so the install path never shows a
    // tree whose permissions are still being set.
    OpenPcClientPermissions(staging.string());

    // Into place: the old folder aside first, so a running client keeps its files.
    const fs::path old = target.parent_path() / ("." + target.filename().string() + ".old");
    fs::remove_all(old, ec);
    // False on a first install, where there is nothing to move aside.
    if (fs::exists(fs::symlink_status(target, ec))) {
      fs::rename(target, old, ec);
      if (ec) Fail("install folder not replaced: " + install);
    }
    fs::rename(staging, target, ec);
    if (ec) {
      // Puts the previous client back. The error code is not examined, since the call fails either
      // way.
      fs::rename(old, target, ec);
      Fail("install folder not replaced: " + install);
    }
    // The new client is already in place, so failing to delete the old one does not change the
    // result.
    fs::remove_all(old, ec);
    return 900200;
  } catch (const MarlException& e) {
    Logger()->Warn("Extractor error:{}", e.what());
    if (!temp.empty()) ::unlink(temp.c_str());
    fs::remove_all(staging, ec);
    // Usually kFailed from Fail, but an exception of this type from a helper keeps its own code.
    return e.Code();
  } catch (...) {
    // Catches the rest, such as file system or memory errors, so they also clean up and become a
    // code.
    if (!temp.empty()) ::unlink(temp.c_str());
    fs::remove_all(staging, ec);
    return kFailed;
  }
}

void OpenPcClientPermissions(const std::string& folder) { MakeTreeExecutable(folder); }

void RemoveOldPcClientVersions(const std::string& install, const std::string& versionsDir) {
  const fs::path target(install);
  std::error_code ec;
  if (!IsPcClientVersion(target.filename().string()) ||
      fs::weakly_canonical(target.parent_path(), ec) != fs::weakly_canonical(versionsDir, ec)) {
    Fail("install folder refused: " + install);
  }
  for (const auto& entry : fs::directory_iterator(versionsDir, ec)) {
    const auto status = entry.symlink_status(ec);
    // A link to a folder is not a folder by this status, so it is left alone.
    if (!fs::is_directory(status)) continue;
    const std::string name = entry.path().filename().string();
    if (name == target.filename().string() || !IsPcClientVersion(name)) continue;
    Logger()->Info("remove old pc_client :{}", entry.path().string());
    fs::remove_all(entry.path(), ec);
  }
}

}  // namespace marl::quenlo
