/*
 * Loads pictures on the global thread pool and keeps them by key. RequestImageData adds a loading
 * entry and starts a read, OnLoaded stores the result back on the object's thread, and
 * NotifyLoadImageDataDone tells listeners to call GetImage. The map has no lock, so its methods
 * belong on that thread.
 */
#include "marlui/load_image_queue.h"

#include <QImageReader>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

LoadImageQueueTask* LoadImageQueueTask::GetInstance() {
  static LoadImageQueueTask* instance = new LoadImageQueueTask;
  return instance;
}

void LoadImageQueueTask::RequestImageData(const QString& key, int businessType) {
  auto it = m_entries.find(key);
  if (it != m_entries.end()) {
    // Queued, so the signal comes after this call returns, as with a fresh load. While the entry
    // is loading, the running read answers this request too.
    if (!it->loading) QMetaObject::invokeMethod(this, [this, key] { emit NotifyLoadImageDataDone(key); }, Qt::QueuedConnection);
    return;
  }
  m_entries.insert(key, Entry{businessType, true, {}});
  QPointer<LoadImageQueueTask> self(this);
  QThreadPool::globalInstance()->start([self, key, businessType] {
    QImageReader reader(key);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(), [self, key, businessType, image] { if (self) self->OnLoaded(key, businessType, image); },
        Qt::QueuedConnection);
  });
}

void LoadImageQueueTask::OnLoaded(const QString& key, int businessType, const QImage& image) {
  auto it = m_entries.find(key);
  // Dropped while it loaded: forget the picture, still answer the request.
  if (it != m_entries.end() && it->businessType == businessType) {
    it->loading = false;
    it->image = image;
  }
  emit NotifyLoadImageDataDone(key);
}

bool LoadImageQueueTask::GetImage(const QString& key, QImage& image) const {
  auto it = m_entries.find(key);
  // A failed read leaves a null image: the signal still comes, but this returns false, and new
  // requests do not read again until the entry is cleaned.
  if (it == m_entries.end() || it->loading || it->image.isNull()) return false;
  image = it->image;
  return true;
}

void LoadImageQueueTask::CleanByBusinessType(int businessType) {
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    if (it->businessType == businessType) it = m_entries.erase(it);
    else ++it;
  }
}
