/*
 * Gives the listed VideoImpl methods a body that does one thing: hand the method's own name to
 * NotAvailable, which ends the call with an exception. No session, stream or signal is touched on
 * the way, and the parameters stay unnamed because nothing reads them. Callers therefore have to
 * expect a throw from the void notifications here just as from the getters. When a method gets a
 * real body elsewhere, its line here has to go, since a second definition of the same signature
 * breaks the build.
 */
#include "marl/video/module/video_impl.h"

#include "marl/video/module/not_available.h"

// Operations whose parts come with later work: each answers MarlException
// 900400 "<operation> is not available".

namespace marl::business::talk::media::video {

using namespace marl::video;

void VideoImpl::Subscribe(int, VideoType, const std::vector<SubscribeItem>&, const std::vector<int>&) { NotAvailable("Subscribe"); }
// There is no return statement although a value is promised, which holds only as long as
// NotAvailable never returns. If it did, running off the end of this non-void function would be
// undefined behaviour, and the same goes for the other value-returning methods below.
std::vector<SubscribeItem> VideoImpl::GetSubscribeList(int, VideoType) { NotAvailable("GetSubscribeList"); }
void VideoImpl::SetSubscribeEnable(int, bool) { NotAvailable("SetSubscribeEnable"); }
bool VideoImpl::IsSubscribeEnable(int) { NotAvailable("IsSubscribeEnable"); }
void VideoImpl::SubscribeLocal(int, VideoType, const SubscribeItem&) { NotAvailable("SubscribeLocal"); }
void VideoImpl::CreateSvcSession(int, VideoType, const VideoSessionInfo&) { NotAvailable("CreateSvcSession"); }
int VideoImpl::GetResolutionLevelScore(int, ResolutionLevel) { NotAvailable("GetResolutionLevelScore"); }
int VideoImpl::GetRealSubscribeScore(int) { NotAvailable("GetRealSubscribeScore"); }
DownBandwidthInfo VideoImpl::GetDownBandwidthInfo(int) { NotAvailable("GetDownBandwidthInfo"); }
void VideoImpl::SwitchSubscribe(int, VideoType, const std::vector<SwitchSubscribeItem>&, const std::vector<int>&) { NotAvailable("SwitchSubscribe"); }
void VideoImpl::SwitchVideoFrameArrive(int, int, VideoType, const MediaDataFrame&) { NotAvailable("SwitchVideoFrameArrive"); }
void VideoImpl::SwitchCmdSubscribe(int, VideoType, const std::vector<int>&, const std::vector<int>&) { NotAvailable("SwitchCmdSubscribe"); }
// Takes a DataBuffer1, the type that InitVideoSession builds from a DataBuffer before it raises
// onSwitchCmdData.
void VideoImpl::SwitchVideoCmdArrive(int, int, VideoType, const DataBuffer1&) { NotAvailable("SwitchVideoCmdArrive"); }
void VideoImpl::UpdateSfuReconnectStatus(int, VideoType, SfuChannelReconnectedStatus) { NotAvailable("UpdateSfuReconnectStatus"); }
void VideoImpl::NotifyChannelJoin(int, VideoType, SfuErrorCode, const DataBuffer&) { NotAvailable("NotifyChannelJoin"); }
void VideoImpl::NotifyChannelStatus(int, VideoType, SfuChannelReconnectedStatus, SfuErrorCode) { NotAvailable("NotifyChannelStatus"); }
void VideoImpl::NotifyChannelLeft(int, VideoType, int) { NotAvailable("NotifyChannelLeft"); }
void VideoImpl::NotifySubscribeResponse(int, VideoType, SfuErrorCode, int, const DataBuffer&) { NotAvailable("NotifySubscribeResponse"); }
void VideoImpl::NotifySelfSubscribe(int, VideoType, const std::vector<SfuSelfSubscribedInfoUnit>&) { NotAvailable("NotifySelfSubscribe"); }
void VideoImpl::NotifyBitrateSuggest(int, VideoType, const SfuNetworkSuggestInfo&) { NotAvailable("NotifyBitrateSuggest"); }
void VideoImpl::NotifyRecvNetStatistics(int, VideoType, const SfuNetStatistics&) { NotAvailable("NotifyRecvNetStatistics"); }
void VideoImpl::NotifySendNetStatistics(int, VideoType, const SfuNetStatistics&) { NotAvailable("NotifySendNetStatistics"); }
void VideoImpl::NotifySendReport(int, VideoType, const SfuNetSendStatistics&) { NotAvailable("NotifySendReport"); }
void VideoImpl::NotifyMediaCache(int, VideoType, int) { NotAvailable("NotifyMediaCache"); }
// This is the MediaData overload. The overload taking a byte vector and a NetStreamType is a
// separate method that hands its bytes to the AVC session, so the argument types decide whether a
// call throws here.
void VideoImpl::PushVideoNetData(int, VideoType, const MediaData&, int, long long) { NotAvailable("PushVideoNetData"); }
void VideoImpl::PushVideoNetSignal(int, VideoType, const DataBuffer&) { NotAvailable("PushVideoNetSignal"); }
void VideoImpl::NotifyMssAddrReport(int, VideoType, const std::string&, SfuAttendServerType) { NotAvailable("NotifyMssAddrReport"); }
void VideoImpl::NotifyMediaSync(int, VideoType, const std::vector<SfuTimestampInfo>&) { NotAvailable("NotifyMediaSync"); }
SfuTimestampInfoResult VideoImpl::GetMediaSync(int, VideoType, const std::vector<SfuTimestampInfo>&, int, const std::vector<int>&, int) { NotAvailable("GetMediaSync"); }

}  // namespace marl::business::talk::media::video
