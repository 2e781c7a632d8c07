#include "zxcapture/video/cursor/cursor_delivery.h"

#include <cstring>

namespace zrtc::zxcapture {

CursorDeliveryInfoDesktopFrameImpl::CursorDeliveryInfoDesktopFrameImpl(const webrtc::DesktopFrame* image,
                                                                       int32_t referenceWidth,
                                                                       int32_t referenceHeight, int32_t hotSpotX,
                                                                       int32_t hotSpotY, bool shapeChanged,
                                                                       bool visible)
    : image_(image), referenceWidth_(referenceWidth), referenceHeight_(referenceHeight), hotSpotX_(hotSpotX),
      hotSpotY_(hotSpotY), shapeChanged_(shapeChanged), visible_(visible) {}

bool CursorDelivery::OnCursorCaptureResult(std::unique_ptr<CursorCapturerResult>& result) {
  if (!result || result->code != 0) {
    return false;
  }
  webrtc::MutexLock guard(&lock_);
  if (mailboxFull_ && mailbox_ && mailbox_->shapeChanged) {
    result->shapeChanged = true;
  }
  std::swap(mailbox_, result);
  mailboxFull_ = true;
  if (taskQueued_) {
    return false;
  }
  taskQueued_ = true;
  return true;
}

void CursorDelivery::ResetForStart() {
  webrtc::MutexLock guard(&lock_);
  mailboxFull_ = false;
  taskQueued_ = false;
}

void CursorDelivery::RunTask(const Conditions& c, VideoDeliveryWrapper& delivery) {
  {
    webrtc::MutexLock guard(&lock_);
    taskQueued_ = false;
    if (!mailboxFull_) {
      return;
    }
    mailboxFull_ = false;
    std::swap(latest_, mailbox_);
  }
  if (!latest_ || !latest_->image || !latest_->request) {
    return;
  }
  const uint32_t startId = static_cast<uint32_t>(latest_->request->startId);
  latest_->request.reset();
  if (latest_->code != 0 || !c.started || startId != c.currentStartId || !c.cursorSplit || !c.rectKnown) {
    return;
  }
  const webrtc::DesktopFrame& image = *latest_->image;
  if (!latest_->visible || c.frameHasCursor) {
    webrtc::BasicDesktopFrame transparent(image.size());
    transparent.CopyFrameInfoFrom(image);
    CursorDeliveryInfoDesktopFrameImpl info(&transparent, latest_->referenceWidth, latest_->referenceHeight,
                                            latest_->hotSpotX, latest_->hotSpotY, imageDelivered_, imageDelivered_);
    delivery.DeliverCursor(info);
    imageDelivered_ = false;
    return;
  }
  if (!imageCache_ || !imageCache_->size().equals(image.size())) {
    imageCache_ = std::make_unique<webrtc::BasicDesktopFrame>(image.size());
  }
  imageCache_->CopyPixelsFrom(image, webrtc::DesktopVector(), webrtc::DesktopRect::MakeSize(image.size()));
  imageCache_->set_top_left(image.top_left());
  CursorDeliveryInfoDesktopFrameImpl info(imageCache_.get(), latest_->referenceWidth, latest_->referenceHeight,
                                          latest_->hotSpotX, latest_->hotSpotY,
                                          imageDelivered_ ? latest_->shapeChanged : true, latest_->visible);
  delivery.DeliverCursor(info);
  imageDelivered_ = true;
}

}  // namespace zrtc::zxcapture
