#pragma once
// The argument and result of a share source's preview function. Pictures
// are QImage: a preview is made on a task-pool thread, where QPixmap must
// not be used; the tile turns it into a pixmap on the UI thread.

#include <QImage>

#include "platform/linux/share_source_info.h"

// A copy of the tile's entry.
struct SharePreviewTaskParam : ShareSourceInfo {
  SharePreviewTaskParam() = default;
  explicit SharePreviewTaskParam(const ShareSourceInfo& info) : ShareSourceInfo(info) {}
};

// The preview function leaves `first` null and puts the picture in `second`.
struct SharePreviewTaskResult {
  QImage first;
  QImage second;
};
