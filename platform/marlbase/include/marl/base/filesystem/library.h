#pragma once
// A shared library loaded by name at run time and never unloaded.
//
// Library("x") looks only for "libx.so" in absolute folders: first the
// framework's own library folder, then the folders set with SetSearchFolders,
// in order. A folder writable by group or others, or owned by neither root
// nor this user, is refused with a warning. Never a bare name for the
// dynamic loader, the current folder or LD_LIBRARY_PATH.

#include <string>
#include <vector>

#include "marl/base/marlbase_export.h"

namespace marl::base::filesystem {

class MARLBASE_EXPORT Library {
 public:
  explicit Library(std::string name);
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // True once loaded (RTLD_NOW | RTLD_LOCAL); a later call after a failure
  // looks again.
  bool Load();
  // The entry point's address; null when not loaded or not there.
  void* GetFunction(const std::string& symbol) const;
  bool IsLoaded() const { return m_handle != nullptr; }
  // The file loaded; empty until then.
  const std::string& LoadedPath() const { return m_path; }

  // Folders searched after the framework's own (empty in the product).
  static void SetSearchFolders(std::vector<std::string> folders);

 private:
  std::string m_name;
  std::string m_path;
  void* m_handle = nullptr;
};

}  // namespace marl::base::filesystem
