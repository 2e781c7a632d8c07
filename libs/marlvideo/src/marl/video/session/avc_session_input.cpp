#include "marl/video/session/avc_session.h"

// The session's video input comes with the capture road; until then an AVC
// session has none and these steps do nothing.

namespace marl::business::talk::media::video {

void AvcSession::InitVideoInput() {}
void AvcSession::StartVideoInput(const SessionStartParam&, const std::shared_ptr<zrtc::IVideoEngine>&) {}
void AvcSession::RebindVideoInput(const std::shared_ptr<zrtc::IVideoEngine>&) {}
void AvcSession::StopVideoInput() {}
void AvcSession::ReleaseVideoInput() {}
void AvcSession::UpdateInputFrameRate(int) {}

}  // namespace marl::business::talk::media::video
