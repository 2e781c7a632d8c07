/*
 * Copies the newest entries of the local journal into a text file, oldest first. The read position
 * is moved back from the end, then forwards again while each entry is formatted and written. The
 * target file is replaced only when all writes succeeded; otherwise its former content stays.
 */
#include "platform/linux/system_journal.h"

#include <systemd/sd-id128.h>
#include <systemd/sd-journal.h>

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <string>

namespace {

// The journal returns "NAME=value" in memory it may reuse on the next call, hence the copy. Only
// the first '=' separates, so a value may contain more of them. A missing field gives an empty
// array.
QByteArray Field(sd_journal* j, const char* name) {
  const void* data = nullptr;
  size_t length = 0;
  if (sd_journal_get_data(j, name, &data, &length) < 0) return {};
  QByteArray field(static_cast<const char*>(data), static_cast<int>(length));
  const int eq = field.indexOf('=');
  return eq < 0 ? QByteArray() : field.mid(eq + 1);
}

}  // namespace

bool WriteSystemJournal(const QString& path, int maxEntries) {
  sd_journal* j = nullptr;
  int flags = SD_JOURNAL_LOCAL_ONLY;
#ifdef SD_JOURNAL_CURRENT_USER
  flags |= SD_JOURNAL_CURRENT_USER;
#endif
  if (sd_journal_open(&j, flags) < 0 || !j) return false;
  sd_id128_t boot;
  if (sd_id128_get_boot(&boot) == 0) {
    char id[SD_ID128_STRING_MAX];
    const std::string match = std::string("_BOOT_ID=") + sd_id128_to_string(boot, id);
    sd_journal_add_match(j, match.data(), match.size());
  }
  // Back from the tail, then forwards: the newest entries in time order.
  int back = 0;
  if (sd_journal_seek_tail(j) >= 0) {
    while (back < maxEntries && sd_journal_previous(j) > 0) ++back;
  }
  if (back == 0) {
    sd_journal_close(j);
    return false;
  }
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) {
    sd_journal_close(j);
    return false;
  }
  bool ok = true;
  for (int i = 0; i < back && ok; ++i) {
    // The position already stands on the oldest chosen entry, so the first round must not advance.
    // With back = 3 there are two steps forward.
    if (i > 0 && sd_journal_next(j) <= 0) break;
    uint64_t usec = 0;
    sd_journal_get_realtime_usec(j, &usec);
    QByteArray line = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(usec / 1000))
                          .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))
                          .toUtf8();
    QByteArray ident = Field(j, "SYSLOG_IDENTIFIER");
    if (ident.isEmpty()) ident = Field(j, "_COMM");
    line += ' ' + ident + ": " + Field(j, "MESSAGE") + '\n';
    ok = out.write(line) == line.size();
  }
  sd_journal_close(j);
  return ok && out.commit();
}
