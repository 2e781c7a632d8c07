#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "marl/base/marlbase_export.h"

namespace marl::base::filesystem {

// A file system path held as UTF-8 text (Linux paths are bytes; no conversion).
// A value type: not synchronised, copy it to share it between threads. Queries
// never throw: a failing file system call answers false, 0 or an empty path.
class MARLBASE_EXPORT Path {
 public:
  Path() = default;
  // Implicit: callers write paths as texts.
  Path(const std::string& utf8);
  Path(const char* utf8);
  explicit Path(std::filesystem::path path);

  // The running program's executable file (/proc/self/exe resolved); empty if
  // it cannot be read.
  static Path GetProgramPath();

  // Appends one or more components ("a" or "a/b") with one separator between
  // them; leading '/' of `component` are dropped, so the result always stays
  // below this path's text ("/w" + "/x" -> "/w/x"; ".." is kept as written).
  // Returns *this.
  Path& Append(const std::string& component);

  // The path without its last component: "/a/b/c" -> "/a/b"; a trailing '/' is
  // not a component, so "/a/b/" -> "/a". "/" stays "/", "name" gives "".
  Path GetParentPath() const;

  // The last component: "/a/b.txt" -> "b.txt", "/a/b/" -> "b", "/" -> "".
  std::string GetFileName() const;

  std::string GetUtf8String() const { return m_path.string(); }
  const std::filesystem::path& Native() const noexcept { return m_path; }
  bool IsEmpty() const noexcept { return m_path.empty(); }

  bool Exists() const noexcept;
  // The last component without its extension: "/a/Corvane Pod.app" ->
  // "Corvane Pod", "/a/b.tar.gz" -> "b.tar", "/a/.hidden" -> ".hidden".
  std::string GetStem() const;

  // Creates the folder with every missing parent; true when it exists as a
  // folder afterwards (also when it was there before).
  bool MakeDirectory() const noexcept;

  // As MakeDirectory; each folder it creates gets `mode` (umask applied).
  bool MakeDirectory(unsigned mode) const noexcept;

  // Removes the folder with everything in it; true when nothing is left
  // under this path afterwards (also when there was nothing). A file is not
  // a folder: false, and it stays.
  bool RemoveDir() const noexcept;

  // Size in bytes of the regular file; 0 when it is missing or not a file.
  std::int64_t GetFileSize() const noexcept;

  // True for a folder (a symbolic link to one included).
  bool IsDirectory() const noexcept;

  // Last write time in nanoseconds of the file clock; 0 when unreadable.
  std::int64_t GetLastWriteTime() const noexcept;

  // The folder's entries (files and folders, not recursive), in the order
  // the file system yields them; empty when it is no readable folder.
  std::vector<Path> GetChildren() const noexcept;

  // Removes one file or symbolic link, never a folder; true when it is gone
  // afterwards (also when there was nothing).
  bool RemoveFile() const noexcept;

  // Renames over an existing file at `to`; false on failure.
  bool Rename(const Path& to) const noexcept;

  // Copies the file, or the folder with everything below it, to `to`
  // (created as needed; existing files are overwritten). False on failure.
  static bool CopyFileByPath(const Path& from, const Path& to) noexcept;

  friend bool operator==(const Path& a, const Path& b) { return a.m_path == b.m_path; }

 private:
  std::filesystem::path m_path;
};

// Text forms of the same operations, for callers that hold paths as UTF-8 texts.
// pathCreateDirectory: as Path::MakeDirectory. pathRemoveFile: removes one file
// (or symbolic link), never a folder; true when something was removed.
// pathFileSizeI64: as Path::GetFileSize. pathGetFileName: as Path::GetFileName.
MARLBASE_EXPORT bool pathCreateDirectory(const std::string& utf8) noexcept;
MARLBASE_EXPORT bool pathRemoveFile(const std::string& utf8) noexcept;
MARLBASE_EXPORT std::int64_t pathFileSizeI64(const std::string& utf8) noexcept;
MARLBASE_EXPORT std::string pathGetFileName(const std::string& utf8);
// Cuts or extends the regular file to `size` bytes; false when it is missing,
// is a symbolic link or cannot be resized.
MARLBASE_EXPORT bool ResizeFile(const std::string& utf8, std::int64_t size) noexcept;

// Opens `utf8` to write a transferred file into: an existing regular file is
// opened as it is (never through a symbolic link, never a device or FIFO); a
// missing one is created anew (O_EXCL) when `flags` holds O_CREAT. The
// descriptor is close-on-exec; -1 with errno set otherwise (ELOOP for a
// link, EEXIST when another file appeared meanwhile).
MARLBASE_EXPORT int OpenRegularFile(const std::string& utf8, int flags, unsigned mode = 0644) noexcept;
// Copies the regular file `from` to `to`, replacing what `to` names (a link
// or file there is removed, never written through); the copy is created
// O_EXCL and is on disk when this returns. False (and no partial copy) when
// anything fails.
MARLBASE_EXPORT bool CopyToNewFile(const std::string& from, const std::string& to) noexcept;

// `name` (already decoded) when it is usable as one file name inside a
// folder; empty when it is empty, ".", "..", starts with '.', holds '/', '\\'
// or NUL, or is longer than 255 bytes.
MARLBASE_EXPORT std::string SafeFileName(const std::string& name);
// Whether `path`, resolved as far as it exists, lies strictly under `folder`.
MARLBASE_EXPORT bool PathInside(const std::string& folder, const std::string& path) noexcept;

}  // namespace marl::base::filesystem
