#pragma once
// A zip file written entry by entry (libarchive's zip writer, deflated
// entries). Nothing is written once an operation failed.

#include <QByteArray>
#include <QString>

struct archive;

class ZipWriter {
 public:
  ZipWriter() = default;
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Creates (or replaces) the zip file at `path`.
  bool Open(const QString& path);
  bool IsOpen() const { return m_archive != nullptr; }
  // A folder entry "<name>/".
  bool AddDirectory(const QString& name);
  bool AddFile(const QString& name, const QByteArray& bytes);
  // Writes the central directory; false when anything failed.
  bool Close();

 private:
  bool AddEntry(const QString& name, bool directory, const QByteArray& bytes);

  archive* m_archive = nullptr;
  bool m_failed = false;
};
