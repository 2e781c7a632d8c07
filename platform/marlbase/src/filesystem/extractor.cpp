#include "marl/base/filesystem/extractor.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "marl/base/log/log_manager.h"

namespace marl::base::filesystem {

uint64_t Extractor::GetUnCompressSize(const std::string& path) {
  auto logger = log::LogManager::GetCommonLogger("marl.base.extractor");
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
  if (!reader) return 0;
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_all(reader.get());
  if (archive_read_open_filename(reader.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    logger->Warn("open archive {} failed: {}", path, archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "");
    return 0;
  }
  uint64_t total = 0;
  archive_entry* entry = nullptr;
  int result = ARCHIVE_OK;
  while ((result = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || result == ARCHIVE_WARN) {
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      total += static_cast<uint64_t>(archive_entry_size(entry));
    }
    archive_read_data_skip(reader.get());
  }
  if (result != ARCHIVE_EOF) {
    const char* error = archive_error_string(reader.get());
    logger->Warn("read archive {} failed: {}", path, error ? error : "");
    return 0;
  }
  return total;
}

}  // namespace marl::base::filesystem
