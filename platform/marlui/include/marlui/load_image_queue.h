#pragma once
// Pictures loaded from files off the UI thread and kept by key: a request
// is answered by NotifyLoadImageDataDone(key) on the UI thread once the
// file was read (also when it could not be read); GetImage then gives the
// picture. Entries are grouped by business type and dropped by it.
// Requests and reads on the UI thread.

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

#include "marlui/marlui_export.h"

class MARLUI_EXPORT LoadImageQueueTask : public QObject {
  Q_OBJECT

 public:
  static LoadImageQueueTask* GetInstance();

  // `key` is the file's path. A key already loaded is answered at once
  // (queued); one being loaded is not read twice.
  void RequestImageData(const QString& key, int businessType);
  // False when the key is not loaded or its file could not be read.
  bool GetImage(const QString& key, QImage& image) const;
  void CleanByBusinessType(int businessType);

 signals:
  void NotifyLoadImageDataDone(QString key);

 private:
  LoadImageQueueTask() = default;
  void OnLoaded(const QString& key, int businessType, const QImage& image);

  struct Entry {
    int businessType = 0;
    bool loading = true;
    QImage image;
  };
  QHash<QString, Entry> m_entries;
};
