/*
 * Builds a zip archive through libarchive's writer: Open creates the handle, AddDirectory and
 * AddFile both go through AddEntry, and Close finishes the archive and frees the handle. The first
 * failed header or data write sets m_failed, after which further entries are refused and Close
 * returns false even if libarchive itself closes well.
 */
#include "services/zip_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <QDateTime>
#include <memory>

ZipWriter::~ZipWriter() { Close(); }

bool ZipWriter::Open(const QString& path) {
  // An archive still open is finished first and its result dropped; only then is the failure flag
  // cleared for the new one.
  Close();
  m_failed = false;
  m_archive = archive_write_new();
  if (!m_archive) return false;
  if (archive_write_set_format_zip(m_archive) != ARCHIVE_OK ||
      archive_write_open_filename(m_archive, path.toLocal8Bit().constData()) != ARCHIVE_OK) {
    archive_write_free(m_archive);
    m_archive = nullptr;
    return false;
  }
  return true;
}

bool ZipWriter::AddDirectory(const QString& name) { return AddEntry(name, true, {}); }

bool ZipWriter::AddFile(const QString& name, const QByteArray& bytes) { return AddEntry(name, false, bytes); }

bool ZipWriter::AddEntry(const QString& name, bool directory, const QByteArray& bytes) {
  if (!m_archive || m_failed) return false;
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
  // Zip marks a folder by its trailing slash: "log" becomes "log/", while "log/" stays as it is.
  const QByteArray path = (directory && !name.endsWith(QLatin1Char('/')) ? name + QLatin1Char('/') : name).toUtf8();
  archive_entry_set_pathname_utf8(entry.get(), path.constData());
  archive_entry_set_filetype(entry.get(), directory ? AE_IFDIR : AE_IFREG);
  archive_entry_set_perm(entry.get(), directory ? 0755 : 0644);
  archive_entry_set_size(entry.get(), directory ? 0 : bytes.size());
  archive_entry_set_mtime(entry.get(), QDateTime::currentSecsSinceEpoch(), 0);
  // A mere libarchive warning counts as a failure too.
  if (archive_write_header(m_archive, entry.get()) != ARCHIVE_OK) {
    m_failed = true;
    return false;
  }
  if (!directory && !bytes.isEmpty() &&
      archive_write_data(m_archive, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size()) {
    m_failed = true;
    return false;
  }
  return true;
}

bool ZipWriter::Close() {
  // A second Close returns false, even after a successful first one.
  if (!m_archive) return false;
  const bool closed = archive_write_close(m_archive) == ARCHIVE_OK;
  archive_write_free(m_archive);
  m_archive = nullptr;
  return closed && !m_failed;
}
