/*
 * Pins down the shape of the video interface and the run-time rules of its signals. Compile-time
 * assertions fix the type of each signal member and the size of the blocks that hold them, so a
 * changed parameter stops the build. Slot then reads the virtual table position of the methods of
 * Video and IVideoFrameBase, which matters because callers reach a virtual method by position and
 * a method inserted in the middle shifts those after it. The last tests emit real signals to show
 * how results are collected and what happens when handlers connect or disconnect during an
 * emission.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "marl/any.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "marl/video/video.h"
#include "marl/video/video_signals.h"
#include "videoefx/video_frame_base.h"

namespace {

using marl::client_api::test::Slot;
using namespace marl::video;

// Member kinds and argument types of the three signal blocks, in member order.
static_assert(std::is_same_v<decltype(VideoSignals::onLocalVideoFrame), SyncSignal<void(int, VideoType, const VideoFrame&)>>);  // 1
// The comparison is exact: a different const, reference, parameter order or integer type fails the
// build. decltype on Class::member reads the declared type without needing an object. Compared
// with onLocalVideoFrame there is a second int ahead of the VideoType, so a handler written for
// one does not fit the other.
static_assert(std::is_same_v<decltype(VideoSignals::onLocalVideoFrame2), SyncSignal<void(int, int, VideoType, const VideoFrame&)>>);  // 2
// Carries neither an int nor a VideoType, so a handler learns nothing beyond the frame itself.
static_assert(std::is_same_v<decltype(VideoSignals::onLocalPreviewFrame), SyncSignal<void(const VideoFrame&)>>);  // 3
// onVideoFrameLayout has this very type too, so a handler connected to the wrong one of the two
// would still compile.
static_assert(std::is_same_v<decltype(VideoSignals::onLocalPreviewFrame2), SyncSignal<void(int, const VideoFrame&)>>);  // 4
// Takes the same parameters in the same order as Video::PostVideoFrame in slot 10, so the
// arguments of one can be passed on to the other unchanged.
static_assert(std::is_same_v<decltype(VideoSignals::onVideoFrame), SyncSignal<void(int, int, const VideoFrameProperties&, const VideoFrame&)>>);  // 5
// EmissionRunsOverASnapshot emits this member with ids 1 and 2, so its run-time behaviour is fixed
// as well as its type.
static_assert(std::is_same_v<decltype(VideoSignals::onReleaseVideoFrame), SyncSignal<void(long long)>>);  // 6
// Identical in type to onVideoCursorChanged, member 21; only the name keeps the two apart.
static_assert(std::is_same_v<decltype(VideoSignals::onVideoCursorFrame), SyncSignal<void(int, VideoType, const CursorFrame&, int)>>);  // 7
static_assert(std::is_same_v<decltype(VideoSignals::onVideoFrameLayout), SyncSignal<void(int, const VideoFrame&)>>);  // 8
// AsyncSignal takes a bare list of argument types where SyncSignal takes a function signature.
// That leaves no place for a result, so a member that has to answer its emitter must be a
// SyncSignal.
static_assert(std::is_same_v<decltype(VideoSignals::onVideoEvent), AsyncSignal<int, VideoType, MediaDirection, VideoEvent>>);  // 9
// onSessionStopped, onSessionJoined, onSessionRecovering and onSessionBroken share this argument
// list, so the compiler does not notice a handler connected to the wrong one of them.
static_assert(std::is_same_v<decltype(VideoSignals::onSessionStarted), AsyncSignal<int, VideoType, MediaDirection>>);  // 10
static_assert(std::is_same_v<decltype(VideoSignals::onSessionStopped), AsyncSignal<int, VideoType, MediaDirection>>);  // 11
static_assert(std::is_same_v<decltype(VideoSignals::onSessionJoined), AsyncSignal<int, VideoType, MediaDirection>>);  // 12
// Unlike the session signals around it, this one has no MediaDirection; a handler with three
// parameters does not fit.
static_assert(std::is_same_v<decltype(VideoSignals::onSessionLeaved), AsyncSignal<int, VideoType>>);  // 13
static_assert(std::is_same_v<decltype(VideoSignals::onSessionRecovering), AsyncSignal<int, VideoType, MediaDirection>>);  // 14
static_assert(std::is_same_v<decltype(VideoSignals::onSessionBroken), AsyncSignal<int, VideoType, MediaDirection>>);  // 15
// The same pair of parameters as Video::SetSubscribeEnable in slot 19.
static_assert(std::is_same_v<decltype(VideoSignals::onSubscribeEnable), AsyncSignal<int, bool>>);  // 16
// The argument lists of the AsyncSignal members hold plain value types and no references. Keep it
// that way when adding one: a reference would tie a handler that runs later to an object of the
// emitter.
static_assert(std::is_same_v<decltype(VideoSignals::onVideoScreenInfo), AsyncSignal<int, VideoScreenInfo>>);  // 17
// Carries an SfuCpuStatus, exactly like onSfuCpuStatus after it, although the name suggests
// something else. Go by the type when writing a handler.
static_assert(std::is_same_v<decltype(VideoSignals::onVideoEnhanceCacheInitFinish), AsyncSignal<int, SfuCpuStatus>>);  // 18
static_assert(std::is_same_v<decltype(VideoSignals::onSfuCpuStatus), AsyncSignal<int, SfuCpuStatus>>);  // 19
static_assert(std::is_same_v<decltype(VideoSignals::onShareSmoothConfigChanged), AsyncSignal<bool>>);  // 20
static_assert(std::is_same_v<decltype(VideoSignals::onVideoCursorChanged), SyncSignal<void(int, VideoType, const CursorFrame&, int)>>);  // 21
// Shares its list with onShareCursorHideState. Video::GetVideoCursorHideState in slot 85 also
// takes two ints and returns the bool that is the third argument here.
static_assert(std::is_same_v<decltype(VideoSignals::onVideoCursorHideState), AsyncSignal<int, int, bool>>);  // 22
static_assert(std::is_same_v<decltype(VideoSignals::onShareCursorHideState), AsyncSignal<int, int, bool>>);  // 23
// The two ints stand on either side of the VideoType. Exchanging them at an emission compiles
// without complaint, so their order has to be kept by hand.
static_assert(std::is_same_v<decltype(VideoSignals::onUpdateCaptureFrameRate), AsyncSignal<int, VideoType, int>>);  // 24
// ShareMode is not interchangeable with int in this comparison. onIntelligentShareModeChanged
// carries the same value with an int in front.
static_assert(std::is_same_v<decltype(VideoSignals::onShareModeConfigChanged), AsyncSignal<ShareMode>>);  // 25
// Both vectors have the same type, so mixing them up compiles. static_assert is a keyword and not
// a macro, which is why the commas between template arguments need no extra parentheses here,
// while EXPECT_EQ further down does need them.
static_assert(std::is_same_v<decltype(VideoSignals::onSubscribeRequest), AsyncSignal<int, VideoType, std::vector<int>, std::vector<int>>>);  // 26
static_assert(std::is_same_v<decltype(VideoSignals::onLocalStreamFrame), SyncSignal<void(int, VideoType, const VideoFrame&)>>);  // 27
// The RecVideoType comes last, after the data it goes with; onRemoteStreamCursor, the next member,
// has no such argument.
static_assert(std::is_same_v<decltype(VideoSignals::onRemoteStream), SyncSignal<void(int, const RecVideoData&, RecVideoType)>>);  // 28
static_assert(std::is_same_v<decltype(VideoSignals::onRemoteStreamCursor), SyncSignal<void(int, const RecCursorData&)>>);  // 29
// Matches the parameters of Video::DeliverySessionUserData in slot 102, down to the unsigned char
// elements.
static_assert(std::is_same_v<decltype(VideoSignals::onSessionUserData), SyncSignal<void(int, int, DataType, const std::vector<unsigned char>&)>>);  // 30
static_assert(std::is_same_v<decltype(VideoSignals::onIntelligentShareModeChanged), AsyncSignal<int, ShareMode>>);  // 31
// The bool makes this a collecting signal: an emission yields a std::vector<bool> with one answer
// per connected handler, and an empty one when nobody is connected. Its parameters are those of
// Video::GetVideoFrame in slot 110, which returns a single bool.
static_assert(std::is_same_v<decltype(VideoSignals::onGetVideoFrameData), SyncSignal<bool(int, VideoType, int, PixelFormat, long long, int, int)>>);  // 32
// Same parameters as Video::SwitchVideoFrameArrive in slot 119.
static_assert(std::is_same_v<decltype(VideoSignals::onSwitchVideoFrame), SyncSignal<void(int, int, VideoType, const MediaDataFrame&)>>);  // 33
// Names DataBuffer1, as Video::SwitchVideoCmdArrive in slot 121 does, whereas
// DataSignals::onSendVideoNetSignal names DataBuffer. Take care not to mix up the two when copying
// a line.
static_assert(std::is_same_v<decltype(VideoSignals::onSwitchCmdData), SyncSignal<void(int, int, VideoType, const DataBuffer1&)>>);  // 34
// Same parameters as Video::SwitchSubscribe in slot 118; the two vectors differ in element type,
// so exchanging them does not compile.
static_assert(std::is_same_v<decltype(VideoSignals::onSwitchSubscribe), SyncSignal<void(int, VideoType, const std::vector<SwitchSubscribeItem>&, const std::vector<int>&)>>);  // 35
// The 17 belongs to the name only; by position this is member 36.
static_assert(std::is_same_v<decltype(VideoSignals::onVideoEvent17), AsyncSignal<int, VideoType>>);  // 36
static_assert(std::is_same_v<decltype(VideoSignals::onChannelConfig), SyncSignal<void(int, VideoType, const ChannelConfig&)>>);  // 37
// Carries the same int and VideoType as onSessionLeaved, but that one is an AsyncSignal. The
// signal kind is part of the type, so the assertion fixes the way of delivery along with the
// arguments.
static_assert(std::is_same_v<decltype(VideoSignals::onChannelLeave), SyncSignal<void(int, VideoType)>>);  // 38
// Passes the subscription as one SubscribeCollection, where onSwitchSubscribe spreads it over two
// vectors.
static_assert(std::is_same_v<decltype(VideoSignals::onSubscribe), SyncSignal<void(int, VideoType, const SubscribeCollection&)>>);  // 39
static_assert(std::is_same_v<decltype(VideoSignals::onShareRectChanged), SyncSignal<void(int, int, const ScreenRect&)>>);  // 40
// The text is a std::string by value, as in onImageCaptureFailed; a const reference here would be
// a different type and fail.
static_assert(std::is_same_v<decltype(VideoSignals::onCameraCaptureFailed), AsyncSignal<std::string>>);  // 41
// An empty list is a full signal type of its own. A share capture failure therefore arrives
// without the text that a camera failure brings.
static_assert(std::is_same_v<decltype(VideoSignals::onShareCaptureFailed), AsyncSignal<>>);  // 42
static_assert(std::is_same_v<decltype(VideoSignals::onShareCapturePause), AsyncSignal<>>);  // 43
static_assert(std::is_same_v<decltype(VideoSignals::onShareCaptureResume), AsyncSignal<>>);  // 44
static_assert(std::is_same_v<decltype(VideoSignals::onImageCaptureFailed), AsyncSignal<std::string>>);  // 45
// The payload of onVideoScreenInfo without the int in front, so one handler cannot serve both
// members.
static_assert(std::is_same_v<decltype(VideoSignals::onVideoScreenInfo2), AsyncSignal<VideoScreenInfo>>);  // 46
// Members 47 to 51 start with a string where most earlier ones start with an int. These parameters
// equal those of Video::PostVideoFrame2 in slot 159 and Video::PostImageFrame in slot 184.
static_assert(std::is_same_v<decltype(VideoSignals::onFrameIncoming), SyncSignal<void(const std::string&, const VideoFrame&)>>);  // 47
// Again a collecting signal with bool answers; its parameters are those of Video::GetVideoFrame2
// in slot 186, and one string replaces the int, VideoType and int of member 32.
static_assert(std::is_same_v<decltype(VideoSignals::onGetVideoFrameData2), SyncSignal<bool(const std::string&, PixelFormat, long long, int, int)>>);  // 48
// onVideoCursorChanged2 has the same type, so here too only the name separates two cursor signals.
static_assert(std::is_same_v<decltype(VideoSignals::onCursorInfoIncoming), SyncSignal<void(const std::string&, const CursorFrame&)>>);  // 49
static_assert(std::is_same_v<decltype(VideoSignals::onVideoCursorChanged2), SyncSignal<void(const std::string&, const CursorFrame&)>>);  // 50
// The string is held by value here, while the SyncSignal members before it take it by const
// reference.
static_assert(std::is_same_v<decltype(VideoSignals::onCursorHideStateChanged), AsyncSignal<std::string, bool>>);  // 51
static_assert(std::is_same_v<decltype(VideoSignals::onVideoHandleInfo), AsyncSignal<int, long long, bool>>);  // 52
// Equal in type to the VideoSignals member of the same name, so one handler fits both. They are
// members of different structs, though, so a handler needs a connection to each one it wants to
// hear from.
static_assert(std::is_same_v<decltype(RenderSignals::onGetVideoFrameData), SyncSignal<bool(int, VideoType, int, PixelFormat, long long, int, int)>>);  // 1
// The int and the long long convert into each other silently, which means swapped arguments at an
// emission would go unnoticed by the compiler.
static_assert(std::is_same_v<decltype(DataSignals::onRecvData), SyncSignal<void(int, VideoType, int, long long, const std::vector<unsigned char>&)>>);  // 1
static_assert(std::is_same_v<decltype(DataSignals::onRecvSignal), SyncSignal<void(int, VideoType, const std::vector<unsigned char>&)>>);  // 2
// The result is a struct, so an emission returns a std::vector<VideoStreamStats>, one element per
// handler. Video::GetVideoStats in slot 75 has the same parameters and returns a single one.
static_assert(std::is_same_v<decltype(DataSignals::getVideoStatsFromOb), SyncSignal<VideoStreamStats(int, VideoType)>>);  // 3
// Takes the MediaDataFrame by const reference, in contrast to onSendVideoFrameData, which takes it
// by value.
static_assert(std::is_same_v<decltype(DataSignals::onSendVideoNetData), SyncSignal<void(int, VideoType, const MediaDataFrame&)>>);  // 4
static_assert(std::is_same_v<decltype(DataSignals::onSendVideoNetSignal), SyncSignal<void(int, VideoType, const DataBuffer&, int)>>);  // 5
// The same four parameters as the second PushVideoNetData, in slot 136.
static_assert(std::is_same_v<decltype(DataSignals::onSendAvcNetData), SyncSignal<void(int, VideoType, const std::vector<unsigned char>&, NetStreamType)>>);  // 6
// By value on purpose of the type check: adding a reference would fail it. Adding only a const
// would not, because the language drops a top-level const on a parameter from the function type.
static_assert(std::is_same_v<decltype(DataSignals::onSendVideoFrameData), SyncSignal<void(int, VideoType, MediaDataFrame)>>);  // 7
// The one AsyncSignal among the DataSignals members; it can report a request but cannot return an
// answer.
static_assert(std::is_same_v<decltype(DataSignals::onRequestKeyFrame), AsyncSignal<int, VideoType, int>>);  // 8
// The elements are int8_t, while Video::PushCursorNetData in slot 204 takes unsigned char. Vectors
// of the two do not convert into each other, so passing data between them needs a copy or a cast.
static_assert(std::is_same_v<decltype(DataSignals::onCursorFrameNetData), SyncSignal<void(int, const std::vector<int8_t>&)>>);  // 9

// Holds only if the block is nothing but its 52 signals and both signal kinds take up the same
// space: one more member, or a virtual function with its table pointer, would break it. Size and
// type say nothing about position, so keep the trailing numbers in step with the member order by
// hand.
static_assert(sizeof(VideoSignals) == 52 * sizeof(SyncSignal<void()>));
static_assert(sizeof(RenderSignals) == sizeof(SyncSignal<void()>));
static_assert(sizeof(DataSignals) == 9 * sizeof(SyncSignal<void()>));
// At least one method of Video is pure virtual, so no object of it can be made. The slot test
// below gets by with member pointers alone.
static_assert(std::is_abstract_v<Video>);

// Ties each method to its position in the virtual table. A method added between GetDataSignals (8)
// and GetVideoStatsOfUser (9) would push the latter to 10 and move those behind it too, and code
// built against the old order would then call the wrong function.
TEST(VideoInterface, SlotOrder) {
  struct Case {
    std::ptrdiff_t slot;
    // Counting begins at 2. In the Itanium C++ ABI a virtual destructor declared first fills
    // entries 0 and 1, one for the complete and one for the deleting variant.
    std::ptrdiff_t expected;
    const char* name;
  };
  // The first seven rows take the address directly, which works only while those names have a
  // single overload. From slot 9 on, a static_cast spells out the signature: it picks the
  // overload, as for PushVideoNetData in slots 134 and 136, and fails to compile when a parameter
  // or return type changes.
  const Case cases[] = {
      {Slot(&Video::OnStart), 2, "OnStart"},
      {Slot(&Video::OnResume), 3, "OnResume"},
      {Slot(&Video::OnPause), 4, "OnPause"},
      {Slot(&Video::OnStop), 5, "OnStop"},
      {Slot(&Video::GetSignals), 6, "GetSignals"},
      {Slot(&Video::GetRenderSignals), 7, "GetRenderSignals"},
      {Slot(&Video::GetDataSignals), 8, "GetDataSignals"},
      {Slot(static_cast<VideoChannelStats (Video::*)(int, VideoType, int)>(&Video::GetVideoStatsOfUser)), 9, "GetVideoStatsOfUser"},
      {Slot(static_cast<void (Video::*)(int, int, const VideoFrameProperties&, const VideoFrame&)>(&Video::PostVideoFrame)), 10, "PostVideoFrame"},
      {Slot(static_cast<void (Video::*)(int, int, const VideoFrameProperties&, const CursorFrame&)>(&Video::PostCursorFrame)), 11, "PostCursorFrame"},
      {Slot(static_cast<void (Video::*)(long long, UserSource)>(&Video::AddFrameReference)), 12, "AddFrameReference"},
      {Slot(static_cast<void (Video::*)(long long, UserSource)>(&Video::ReleaseFrameReference)), 13, "ReleaseFrameReference"},
      {Slot(static_cast<VideoFrame (Video::*)(PixelFormat, int, int)>(&Video::AllocVideoFrame)), 14, "AllocVideoFrame"},
      {Slot(static_cast<Resolution (Video::*)(int, VideoType)>(&Video::GetSendingResolution)), 15, "GetSendingResolution"},
      {Slot(static_cast<void (Video::*)(int, int)>(&Video::SetSvcMaxResolution)), 16, "SetSvcMaxResolution"},
      {Slot(static_cast<void (Video::*)(int, VideoType, const std::vector<SubscribeItem>&, const std::vector<int>&)>(&Video::Subscribe)), 17, "Subscribe"},
      {Slot(static_cast<std::vector<SubscribeItem> (Video::*)(int, VideoType)>(&Video::GetSubscribeList)), 18, "GetSubscribeList"},
      {Slot(static_cast<void (Video::*)(int, bool)>(&Video::SetSubscribeEnable)), 19, "SetSubscribeEnable"},
      {Slot(static_cast<bool (Video::*)(int)>(&Video::IsSubscribeEnable)), 20, "IsSubscribeEnable"},
      {Slot(static_cast<void (Video::*)(int, const CaptureSpec&)>(&Video::StartVideoCaptureWithCamera)), 21, "StartVideoCaptureWithCamera"},
      {Slot(static_cast<void (Video::*)(int, const std::string&, const CaptureSpec&)>(&Video::StartVideoCaptureWithImage)), 22, "StartVideoCaptureWithImage"},
      {Slot(static_cast<void (Video::*)(int)>(&Video::StopVideoCapture)), 23, "StopVideoCapture"},
      {Slot(static_cast<bool (Video::*)(int)>(&Video::IsVideoCaptureStart)), 24, "IsVideoCaptureStart"},
      {Slot(static_cast<void (Video::*)(const CaptureSpec&)>(&Video::StartCameraPreview)), 25, "StartCameraPreview"},
      {Slot(static_cast<void (Video::*)()>(&Video::StopCameraPreview)), 26, "StopCameraPreview"},
      {Slot(static_cast<bool (Video::*)()>(&Video::IsCameraPreviewStart)), 27, "IsCameraPreviewStart"},
      {Slot(static_cast<void (Video::*)(int, const ShareWindow&)>(&Video::StartShareCapture)), 28, "StartShareCapture"},
      {Slot(static_cast<void (Video::*)(int, const std::string&, const CaptureSpec&)>(&Video::StartShareCaptureWithImage)), 29, "StartShareCaptureWithImage"},
      {Slot(static_cast<void (Video::*)(int, const std::vector<long long>&)>(&Video::SetIncludeWindows)), 30, "SetIncludeWindows"},
      {Slot(static_cast<void (Video::*)(int)>(&Video::StopShareCapture)), 31, "StopShareCapture"},
      {Slot(static_cast<bool (Video::*)(int)>(&Video::IsShareCaptureStart)), 32, "IsShareCaptureStart"},
      {Slot(static_cast<void (Video::*)(int, const std::string&, const CaptureSpec&, int)>(&Video::CustomStartVideoCaptureWithCamera)), 33, "CustomStartVideoCaptureWithCamera"},
      {Slot(static_cast<void (Video::*)()>(&Video::StartCaptureBlur)), 34, "StartCaptureBlur"},
      {Slot(static_cast<void (Video::*)()>(&Video::StopCaptureBlur)), 35, "StopCaptureBlur"},
      {Slot(static_cast<long long (Video::*)()>(&Video::GetFrameId)), 36, "GetFrameId"},
      {Slot(static_cast<void (Video::*)(int, VideoType, const SubscribeItem&)>(&Video::SubscribeLocal)), 37, "SubscribeLocal"},
      {Slot(static_cast<void (Video::*)(CaptureMirrorType)>(&Video::SetCaptureMirrorType)), 38, "SetCaptureMirrorType"},
      {Slot(static_cast<void (Video::*)(int)>(&Video::StartDeliveryStream)), 39, "StartDeliveryStream"},
      {Slot(static_cast<void (Video::*)(int, VideoType, int, int, int)>(&Video::UpdateLocalStreamParm)), 40, "UpdateLocalStreamParm"},
      {Slot(static_cast<void (Video::*)(int)>(&Video::StopDeliveryStream)), 41, "StopDeliveryStream"},
      {Slot(static_cast<void (Video::*)(bool, const std::string&)>(&Video::SetFaceDetectEnable)), 42, "SetFaceDetectEnable"},
      {Slot(static_cast<void (Video::*)()>(&Video::NotifyCaptureBlurStart)), 43, "NotifyCaptureBlurStart"},
      {Slot(static_cast<void (Video::*)()>(&Video::NotifyCaptureBlurStop)), 44, "NotifyCaptureBlurStop"},
      {Slot(static_cast<void (Video::*)(int, const std::vector<long long>&)>(&Video::SetNotNecessaryWindows)), 45, "SetNotNecessaryWindows"},
      {Slot(static_cast<void (Video::*)(int, const std::vector<long long>&)>(&Video::SetNotFilterProcess)), 46, "SetNotFilterProcess"},
      {Slot(static_cast<Resolution (Video::*)(int, VideoType)>(&Video::GetEncodeResolution)), 47, "GetEncodeResolution"},
      {Slot(static_cast<void (Video::*)(int, const DumpParams&)>(&Video::StartDump)), 48, "StartDump"},
      {Slot(static_cast<void (Video::*)(int, VideoType, int)>(&Video::StopDump)), 49, "StopDump"},
      {Slot(static_cast<void (Video::*)(const DumpConfig&)>(&Video::SetDumpConfig)), 50, "SetDumpConfig"},
      {Slot(static_cast<DumpConfig (Video::*)()>(&Video::GetDumpConfig)), 51, "GetDumpConfig"},
      {Slot(static_cast<void (Video::*)(const std::string&)>(&Video::InitEfxConfig)), 52, "InitEfxConfig"},
      {Slot(static_cast<void (Video::*)(const std::string&, const std::string&)>(&Video::LocalSetEffectConfig)), 53, "LocalSetEffectConfig"},
      {Slot(static_cast<void (Video::*)(const std::string&, bool)>(&Video::LocalSetEffectEnable)), 54, "LocalSetEffectEnable"},
      {Slot(static_cast<void (Video::*)(const std::string&, const std::string&)>(&Video::LocalSetParam)), 55, "LocalSetParam"},
      {Slot(static_cast<void (Video::*)(const std::string&, const std::string&)>(&Video::SetEffectConfig)), 56, "SetEffectConfig"},
      {Slot(static_cast<void (Video::*)(const std::string&, const std::string&, bool)>(&Video::SetEffectEnable)), 57, "SetEffectEnable"},
      {Slot(static_cast<bool (Video::*)(const std::string&, const std::string&)>(&Video::IsEffectSupport)), 58, "IsEffectSupport"},
      {Slot(static_cast<void (Video::*)(int, int, const std::string&, const std::string&)>(&Video::InstanceStartEffect)), 59, "InstanceStartEffect"},
      {Slot(static_cast<void (Video::*)(int, int, const std::string&, const std::string&)>(&Video::InstanceStopEffect)), 60, "InstanceStopEffect"},
      {Slot(static_cast<void (Video::*)(int, int, const std::string&, const std::string&, const std::string&)>(&Video::InstanceSetConfig)), 61, "InstanceSetConfig"},
      {Slot(static_cast<void (Video::*)(int, int, const std::string&, const std::string&, const std::string&)>(&Video::InstanceSetParam)), 62, "InstanceSetParam"},
      {Slot(static_cast<bool (Video::*)(int, int, const std::string&, const std::string&)>(&Video::InstanceIsEffectStart)), 63, "InstanceIsEffectStart"},
      {Slot(static_cast<void (Video::*)(int, VideoType, const VideoStreamInfo&)>(&Video::CreateAvcSession)), 64, "CreateAvcSession"},
      {Slot(static_cast<void (Video::*)(int, VideoType, const VideoSessionInfo&)>(&Video::CreateSvcSession)), 65, "CreateSvcSession"},
      {Slot(static_cast<void (Video::*)(int, VideoType)>(&Video::ReleaseSession)), 66, "ReleaseSession"},
      {Slot(static_cast<void (Video::*)(int, MediaDirection)>(&Video::StartVideoSession)), 67, "StartVideoSession"},
      {Slot(static_cast<void (Video::*)(int)>(&Video::StopVideoSession)), 68, "StopVideoSession"},
      {Slot(static_cast<void (Video::*)(int, MediaDirection)>(&Video::UpdateVideoSession)), 69, "UpdateVideoSession"},
      {Slot(static_cast<bool (Video::*)(int)>(&Video::IsVideoSessionStart)), 70, "IsVideoSessionStart"},
      {Slot(static_cast<void (Video::*)(int, const ShareConfig&)>(&Video::StartShareSession)), 71, "StartShareSession"},
      {Slot(static_cast<void (Video::*)(int)>(&Video::StopShareSession)), 72, "StopShareSession"},
      {Slot(static_cast<void (Video::*)(int, const ShareConfig&)>(&Video::UpdateShareSession)), 73, "UpdateShareSession"},
      {Slot(static_cast<bool (Video::*)(int)>(&Video::IsShareSessionStart)), 74, "IsShareSessionStart"},
      {Slot(static_cast<VideoStreamStats (Video::*)(int, VideoType)>(&Video::GetVideoStats)), 75, "GetVideoStats"},
      {Slot(static_cast<VideoSendMetrics (Video::*)(int, int, VideoType)>(&Video::GetVideoSendReport)), 76, "GetVideoSendReport"},
      {Slot(static_cast<VideoRecvMetrics (Video::*)(int, VideoType)>(&Video::GetVideoRecvReport)), 77, "GetVideoRecvReport"},
      {Slot(static_cast<Resolution (Video::*)()>(&Video::GetSvcMaxResolution)), 78, "GetSvcMaxResolution"},
      {Slot(static_cast<std::vector<marl::camera_device::DeviceInfo> (Video::*)()>(&Video::EnumCameraList)), 79, "EnumCameraList"},
      {Slot(static_cast<bool (Video::*)()>(&Video::IsCaptureBlur)), 80, "IsCaptureBlur"},
      {Slot(static_cast<int (Video::*)(int)>(&Video::GetSignalBarLevel)), 81, "GetSignalBarLevel"},
      {Slot(static_cast<std::string (Video::*)()>(&Video::GetPrivateCapabilitySetting)), 82, "GetPrivateCapabilitySetting"},
      {Slot(static_cast<std::string (Video::*)(int, VideoType)>(&Video::GetMssAddr)), 83, "GetMssAddr"},
      {Slot(static_cast<int (Video::*)()>(&Video::GetVideoFramePoolSize)), 84, "GetVideoFramePoolSize"},
      {Slot(static_cast<bool (Video::*)(int, int)>(&Video::GetVideoCursorHideState)), 85, "GetVideoCursorHideState"},
      {Slot(static_cast<CursorData (Video::*)(int, int)>(&Video::GetVideoCursorData)), 86, "GetVideoCursorData"},
      {Slot(static_cast<CursorFrame (Video::*)(int, int)>(&Video::GetVideoCursorFrame)), 87, "GetVideoCursorFrame"},
      {Slot(static_cast<MaskInfo (Video::*)(const MaskInfo&, int, int)>(&Video::DecodePipMaskInfo)), 88, "DecodePipMaskInfo"},
      {Slot(static_cast<void (Video::*)(long long)>(&Video::DestoryPipMaskInfo)), 89, "DestoryPipMaskInfo"},
      {Slot(static_cast<void (Video::*)(int)>(&Video::SetCaptureQualityTimeInterval)), 90, "SetCaptureQualityTimeInterval"},
      {Slot(static_cast<std::string (Video::*)()>(&Video::GetCaptureQuality)), 91, "GetCaptureQuality"},
      {Slot(static_cast<void (Video::*)(int, bool)>(&Video::SetRemoteInputState)), 92, "SetRemoteInputState"},
      {Slot(static_cast<void (Video::*)(int, const std::vector<UserInfo>&)>(&Video::SetUserInfos)), 93, "SetUserInfos"},
      {Slot(static_cast<void (Video::*)(int, const std::vector<UserInfo>&, const std::vector<int>&)>(&Video::UpdateUserInfos)), 94, "UpdateUserInfos"},
      {Slot(static_cast<void (Video::*)(int, ShareMode)>(&Video::SetShareMode)), 95, "SetShareMode"},
      {Slot(static_cast<ShareMode (Video::*)(int)>(&Video::GetShareMode)), 96, "GetShareMode"},
      {Slot(static_cast<void (Video::*)(int)>(&Video::CreateSession)), 97, "CreateSession"},
      {Slot(static_cast<void (Video::*)(int)>(&Video::DestroySession)), 98, "DestroySession"},
      {Slot(static_cast<void (Video::*)(int, const VideoFrameProperties&, const VideoFrame&)>(&Video::SendVideoFrame)), 99, "SendVideoFrame"},
      {Slot(static_cast<void (Video::*)(int, int, const VideoCodec&)>(&Video::AddSessionUser)), 100, "AddSessionUser"},
      {Slot(static_cast<void (Video::*)(int, int)>(&Video::RemoveSessionUser)), 101, "RemoveSessionUser"},
      {Slot(static_cast<void (Video::*)(int, int, DataType, const std::vector<unsigned char>&)>(&Video::DeliverySessionUserData)), 102, "DeliverySessionUserData"},
      {Slot(static_cast<std::vector<UserSignalData> (Video::*)(int)>(&Video::GetVideoRemoteSignalLevel)), 103, "GetVideoRemoteSignalLevel"},
      {Slot(static_cast<void (Video::*)(bool)>(&Video::SetFaceFocusEnable)), 104, "SetFaceFocusEnable"},
      {Slot(static_cast<void (Video::*)(int, int)>(&Video::SetCurrentLayout)), 105, "SetCurrentLayout"},
      {Slot(static_cast<void (Video::*)(int, const AiFaceSetting&)>(&Video::SetAiFaceSetting)), 106, "SetAiFaceSetting"},
      {Slot(static_cast<AiFaceSetting (Video::*)(int)>(&Video::GetAiFaceSetting)), 107, "GetAiFaceSetting"},
      {Slot(static_cast<void (Video::*)(int, const std::vector<LocalPlayVideo>&)>(&Video::SetLocalPlayVideoInfo)), 108, "SetLocalPlayVideoInfo"},
      {Slot(static_cast<void (Video::*)(int, const UserInfo&)>(&Video::SetCurrentUserInfo)), 109, "SetCurrentUserInfo"},
      {Slot(static_cast<bool (Video::*)(int, VideoType, int, PixelFormat, long long, int, int)>(&Video::GetVideoFrame)), 110, "GetVideoFrame"},
      {Slot(static_cast<void (Video::*)(int, InteractCooperationMode)>(&Video::SetInteractCooperationMode)), 111, "SetInteractCooperationMode"},
      {Slot(static_cast<void (Video::*)(int, int)>(&Video::AddMultiStreamTalkId)), 112, "AddMultiStreamTalkId"},
      {Slot(static_cast<void (Video::*)(int, int)>(&Video::RemoveMultiStreamTalkId)), 113, "RemoveMultiStreamTalkId"},
      {Slot(static_cast<std::vector<SfuFirstFrameCost> (Video::*)(int, VideoType)>(&Video::GetFirstFrameTimeInfo)), 114, "GetFirstFrameTimeInfo"},
      {Slot(static_cast<int (Video::*)(int, ResolutionLevel)>(&Video::GetResolutionLevelScore)), 115, "GetResolutionLevelScore"},
      {Slot(static_cast<int (Video::*)(int)>(&Video::GetRealSubscribeScore)), 116, "GetRealSubscribeScore"},
      {Slot(static_cast<DownBandwidthInfo (Video::*)(int)>(&Video::GetDownBandwidthInfo)), 117, "GetDownBandwidthInfo"},
      {Slot(static_cast<void (Video::*)(int, VideoType, const std::vector<SwitchSubscribeItem>&, const std::vector<int>&)>(&Video::SwitchSubscribe)), 118, "SwitchSubscribe"},
      {Slot(static_cast<void (Video::*)(int, int, VideoType, const MediaDataFrame&)>(&Video::SwitchVideoFrameArrive)), 119, "SwitchVideoFrameArrive"},
      {Slot(static_cast<void (Video::*)(int, VideoType, const std::vector<int>&, const std::vector<int>&)>(&Video::SwitchCmdSubscribe)), 120, "SwitchCmdSubscribe"},
      {Slot(static_cast<void (Video::*)(int, int, VideoType, const DataBuffer1&)>(&Video::SwitchVideoCmdArrive)), 121, "SwitchVideoCmdArrive"},
      {Slot(static_cast<VideoSessionInfo (Video::*)(int, VideoType)>(&Video::GetVideoInfo)), 122, "GetVideoInfo"},
      {Slot(static_cast<void (Video::*)(int, VideoType, SfuChannelReconnectedStatus)>(&Video::UpdateSfuReconnectStatus)), 123, "UpdateSfuReconnectStatus"},
      {Slot(static_cast<void (Video::*)(int, VideoType, SfuErrorCode, const DataBuffer&)>(&Video::NotifyChannelJoin)), 124, "NotifyChannelJoin"},
      {Slot(static_cast<void (Video::*)(int, VideoType, SfuChannelReconnectedStatus, SfuErrorCode)>(&Video::NotifyChannelStatus)), 125, "NotifyChannelStatus"},
      {Slot(static_cast<void (Video::*)(int, VideoType, int)>(&Video::NotifyChannelLeft)), 126, "NotifyChannelLeft"},
      {Slot(static_cast<void (Video::*)(int, VideoType, SfuErrorCode, int, const DataBuffer&)>(&Video::NotifySubscribeResponse)), 127, "NotifySubscribeResponse"},
      {Slot(static_cast<void (Video::*)(int, VideoType, const std::vector<SfuSelfSubscribedInfoUnit>&)>(&Video::NotifySelfSubscribe)), 128, "NotifySelfSubscribe"},
      {Slot(static_cast<void (Video::*)(int, VideoType, const SfuNetworkSuggestInfo&)>(&Video::NotifyBitrateSuggest)), 129, "NotifyBitrateSuggest"},
      {Slot(static_cast<void (Video::*)(int, VideoType, const SfuNetStatistics&)>(&Video::NotifyRecvNetStatistics)), 130, "NotifyRecvNetStatistics"},
      {Slot(static_cast<void (Video::*)(int, VideoType, const SfuNetStatistics&)>(&Video::NotifySendNetStatistics)), 131, "NotifySendNetStatistics"},
      {Slot(static_cast<void (Video::*)(int, VideoType, const SfuNetSendStatistics&)>(&Video::NotifySendReport)), 132, "NotifySendReport"},
      {Slot(static_cast<void (Video::*)(int, VideoType, int)>(&Video::NotifyMediaCache)), 133, "NotifyMediaCache"},
      {Slot(static_cast<void (Video::*)(int, VideoType, const MediaData&, int, long long)>(&Video::PushVideoNetData)), 134, "PushVideoNetData"},
      {Slot(static_cast<void (Video::*)(int, VideoType, const DataBuffer&)>(&Video::PushVideoNetSignal)), 135, "PushVideoNetSignal"},
      {Slot(static_cast<void (Video::*)(int, VideoType, const std::vector<unsigned char>&, NetStreamType)>(&Video::PushVideoNetData)), 136, "PushVideoNetData"},
      {Slot(static_cast<void (Video::*)(int, VideoType, const std::string&, SfuAttendServerType)>(&Video::NotifyMssAddrReport)), 137, "NotifyMssAddrReport"},
      {Slot(static_cast<void (Video::*)(int, VideoType, const std::vector<SfuTimestampInfo>&)>(&Video::NotifyMediaSync)), 138, "NotifyMediaSync"},
      {Slot(static_cast<SfuTimestampInfoResult (Video::*)(int, VideoType, const std::vector<SfuTimestampInfo>&, int, const std::vector<int>&, int)>(&Video::GetMediaSync)), 139, "GetMediaSync"},
      {Slot(static_cast<void (Video::*)(int, VideoType)>(&Video::RequestKeyFrameToPeer)), 140, "RequestKeyFrameToPeer"},
      {Slot(static_cast<void (Video::*)(int, VideoType)>(&Video::RequestKeyFrame)), 141, "RequestKeyFrame"},
      {Slot(static_cast<void (Video::*)(int, VideoType, const StpFrame&)>(&Video::RecvVideoStpFrame)), 142, "RecvVideoStpFrame"},
      {Slot(static_cast<void (Video::*)(int, const std::string&)>(&Video::AddInputDeviceId)), 143, "AddInputDeviceId"},
      {Slot(static_cast<void (Video::*)(bool)>(&Video::SetStreamIdEnable)), 144, "SetStreamIdEnable"},
      {Slot(static_cast<bool (Video::*)()>(&Video::GetStreamIdEnable)), 145, "GetStreamIdEnable"},
      {Slot(static_cast<void (Video::*)(const std::string&, const CameraInfo&)>(&Video::StartCameraCapture)), 146, "StartCameraCapture"},
      {Slot(static_cast<void (Video::*)(const std::string&)>(&Video::StopCameraCapture)), 147, "StopCameraCapture"},
      {Slot(static_cast<void (Video::*)(const ShareInfo&)>(&Video::StartShareCapture2)), 148, "StartShareCapture2"},
      {Slot(static_cast<void (Video::*)()>(&Video::StopShareCapture2)), 149, "StopShareCapture2"},
      {Slot(static_cast<void (Video::*)(const std::string&, const ImageInfo&)>(&Video::StartImageCapture)), 150, "StartImageCapture"},
      {Slot(static_cast<void (Video::*)(const std::string&)>(&Video::StopImageCapture)), 151, "StopImageCapture"},
      {Slot(static_cast<void (Video::*)(const std::vector<long long>&)>(&Video::SetExcludeWindows)), 152, "SetExcludeWindows"},
      {Slot(static_cast<void (Video::*)(const std::vector<long long>&)>(&Video::SetIncludeWindows2)), 153, "SetIncludeWindows2"},
      {Slot(static_cast<std::string (Video::*)(const std::string&)>(&Video::StartCameraPreview2)), 154, "StartCameraPreview2"},
      {Slot(static_cast<void (Video::*)(const std::string&)>(&Video::StopCameraPreview2)), 155, "StopCameraPreview2"},
      {Slot(static_cast<bool (Video::*)(const std::string&)>(&Video::IsCameraCaptureStarted)), 156, "IsCameraCaptureStarted"},
      {Slot(static_cast<bool (Video::*)(const std::string&)>(&Video::IsImageCaptureStarted)), 157, "IsImageCaptureStarted"},
      {Slot(static_cast<bool (Video::*)(const std::string&)>(&Video::IsCameraUsed)), 158, "IsCameraUsed"},
      {Slot(static_cast<void (Video::*)(const std::string&, const VideoFrame&)>(&Video::PostVideoFrame2)), 159, "PostVideoFrame2"},
      {Slot(static_cast<std::string (Video::*)(int, const std::string&)>(&Video::StartCameraStream)), 160, "StartCameraStream"},
      {Slot(static_cast<void (Video::*)(int, const std::string&)>(&Video::StopCameraStream)), 161, "StopCameraStream"},
      {Slot(static_cast<std::string (Video::*)(int, const std::string&)>(&Video::StartCameraShare)), 162, "StartCameraShare"},
      {Slot(static_cast<void (Video::*)(int, const std::string&)>(&Video::StopCameraShare)), 163, "StopCameraShare"},
      {Slot(static_cast<std::string (Video::*)(int)>(&Video::StartShareStream)), 164, "StartShareStream"},
      {Slot(static_cast<void (Video::*)(int)>(&Video::StopShareStream)), 165, "StopShareStream"},
      {Slot(static_cast<bool (Video::*)()>(&Video::IsShareCaptureStarted)), 166, "IsShareCaptureStarted"},
      {Slot(static_cast<void (Video::*)(const VideoFrame&)>(&Video::PostShareFrame)), 167, "PostShareFrame"},
      {Slot(static_cast<std::string (Video::*)(const FrameLayoutInfo&)>(&Video::StartFrameLayoutPreview)), 168, "StartFrameLayoutPreview"},
      {Slot(static_cast<void (Video::*)(const FrameLayoutInfo&)>(&Video::StopFrameLayoutPreview)), 169, "StopFrameLayoutPreview"},
      {Slot(static_cast<std::string (Video::*)(int, const FrameLayoutInfo&)>(&Video::StartFrameLayoutStream)), 170, "StartFrameLayoutStream"},
      {Slot(static_cast<void (Video::*)(int, const FrameLayoutInfo&)>(&Video::StopFrameLayoutStream)), 171, "StopFrameLayoutStream"},
      {Slot(static_cast<void (Video::*)(const FrameLayoutInfo&, const FrameLayoutInfo&)>(&Video::UpdateFrameLayout2)), 172, "UpdateFrameLayout2"},
      {Slot(static_cast<std::vector<std::string> (Video::*)(int, const std::vector<int>&, VideoType)>(&Video::GetRemoteStreamId)), 173, "GetRemoteStreamId"},
      {Slot(static_cast<std::string (Video::*)(int, VideoType)>(&Video::GetPeerStreamId)), 174, "GetPeerStreamId"},
      {Slot(static_cast<std::string (Video::*)(int)>(&Video::GetShareStreamId)), 175, "GetShareStreamId"},
      {Slot(static_cast<std::string (Video::*)(const std::string&)>(&Video::GetCameraPreviewStreamId)), 176, "GetCameraPreviewStreamId"},
      {Slot(static_cast<std::string (Video::*)(int, const std::string&)>(&Video::GetCameraStreamId)), 177, "GetCameraStreamId"},
      {Slot(static_cast<std::string (Video::*)(int, const std::string&)>(&Video::GetCameraShareStreamId)), 178, "GetCameraShareStreamId"},
      {Slot(static_cast<std::string (Video::*)(int, const std::string&)>(&Video::GetImageStreamId)), 179, "GetImageStreamId"},
      {Slot(static_cast<std::string (Video::*)()>(&Video::GetFrameLayoutPreviewStreamId)), 180, "GetFrameLayoutPreviewStreamId"},
      {Slot(static_cast<std::string (Video::*)(int)>(&Video::GetFrameLayoutStreamId)), 181, "GetFrameLayoutStreamId"},
      {Slot(static_cast<std::string (Video::*)(int, const std::string&)>(&Video::StartImageStream)), 182, "StartImageStream"},
      {Slot(static_cast<void (Video::*)(int, const std::string&)>(&Video::StopImageStream)), 183, "StopImageStream"},
      {Slot(static_cast<void (Video::*)(const std::string&, const VideoFrame&)>(&Video::PostImageFrame)), 184, "PostImageFrame"},
      {Slot(static_cast<void (Video::*)(int, const SubscribeItem&)>(&Video::SetLocalFocusSubscribeItem)), 185, "SetLocalFocusSubscribeItem"},
      {Slot(static_cast<bool (Video::*)(const std::string&, PixelFormat, long long, int, int)>(&Video::GetVideoFrame2)), 186, "GetVideoFrame2"},
      {Slot(static_cast<void (Video::*)(const CursorFrame&)>(&Video::PostCursorFrame2)), 187, "PostCursorFrame2"},
      {Slot(static_cast<CursorFrame (Video::*)(const std::string&)>(&Video::GetVideoCursorFrame2)), 188, "GetVideoCursorFrame2"},
      {Slot(static_cast<bool (Video::*)(const std::string&)>(&Video::GetVideoCursorHideState2)), 189, "GetVideoCursorHideState2"},
      {Slot(static_cast<VideoFrame (Video::*)()>(&Video::GetLastShareFrame)), 190, "GetLastShareFrame"},
      {Slot(static_cast<void (Video::*)(int, const std::string&)>(&Video::PauseCameraShare)), 191, "PauseCameraShare"},
      {Slot(static_cast<void (Video::*)(int, const std::string&)>(&Video::ResumeCameraShare)), 192, "ResumeCameraShare"},
      {Slot(static_cast<std::string (Video::*)()>(&Video::GetLastShareStreamId)), 193, "GetLastShareStreamId"},
      {Slot(static_cast<void (Video::*)(int, VideoType)>(&Video::CreateCustomSession)), 194, "CreateCustomSession"},
      {Slot(static_cast<void (Video::*)(int, VideoType)>(&Video::ReleaseCustomSession)), 195, "ReleaseCustomSession"},
      {Slot(static_cast<std::string (Video::*)(int, VideoType, int, const CustomStreamInfo&)>(&Video::CreateRecvStream)), 196, "CreateRecvStream"},
      {Slot(static_cast<std::string (Video::*)(int, VideoType, int, const CustomStreamInfo&)>(&Video::CreateSendStream)), 197, "CreateSendStream"},
      {Slot(static_cast<std::string (Video::*)(int, VideoType, int)>(&Video::CreateBypassStream)), 198, "CreateBypassStream"},
      {Slot(static_cast<void (Video::*)(int, VideoType, int)>(&Video::ReleaseRecvStream)), 199, "ReleaseRecvStream"},
      {Slot(static_cast<void (Video::*)(int, VideoType, int)>(&Video::ReleaseSendStream)), 200, "ReleaseSendStream"},
      {Slot(static_cast<void (Video::*)(int, VideoType, int)>(&Video::ReleaseBypassStream)), 201, "ReleaseBypassStream"},
      {Slot(static_cast<void (Video::*)(int, VideoType, int, const VideoFrame&)>(&Video::PostCustomSessionVideoFrame)), 202, "PostCustomSessionVideoFrame"},
      {Slot(static_cast<void (Video::*)(int, VideoType, int, const std::vector<unsigned char>&, NetStreamType)>(&Video::PushCustomSessionVideoNetData)), 203, "PushCustomSessionVideoNetData"},
      {Slot(static_cast<void (Video::*)(int, const std::vector<unsigned char>&)>(&Video::PushCursorNetData)), 204, "PushCursorNetData"},
      {Slot(static_cast<void (Video::*)(int, int, int, const std::vector<unsigned char>&)>(&Video::PushCustomSessionCursorNetData)), 205, "PushCustomSessionCursorNetData"},
      {Slot(static_cast<void (Video::*)(int, int)>(&Video::SetCaptureFrameRate)), 206, "SetCaptureFrameRate"},
      {Slot(static_cast<void (Video::*)(int, VideoType, bool)>(&Video::SetSwitchSubscribe)), 207, "SetSwitchSubscribe"},
      {Slot(static_cast<std::vector<VideoCodec> (Video::*)()>(&Video::GetAvcEncodeList)), 208, "GetAvcEncodeList"},
      {Slot(static_cast<std::vector<VideoCodec> (Video::*)()>(&Video::GetAvcDecodeList)), 209, "GetAvcDecodeList"},
      {Slot(static_cast<void (Video::*)(int, VideoType, const AvcNetworkInfo&)>(&Video::SetAvcNetworkInfo)), 210, "SetAvcNetworkInfo"},
      {Slot(static_cast<void (Video::*)(int, int, VideoType, const CursorFrame&)>(&Video::PostRemoteCursorFrame)), 211, "PostRemoteCursorFrame"},
  };
  // Seven rows without a cast and 203 with one cover slots 2 to 211 without a gap, 210 in total. A
  // row lost or added by mistake shows up here even if the remaining slots agree.
  EXPECT_EQ(std::size(cases), 7u + 203u);
  // EXPECT rather than ASSERT lets the loop go on, so one inserted method reveals the whole run of
  // shifted names; the first in the list marks the place.
  for (const auto& c : cases) EXPECT_EQ(c.slot, c.expected) << c.name;
}

// Shows that an enum put into a marl::Any is stored under the enum type and not under its
// underlying integer, so reading it back needs the exact type.
TEST(VideoEnums, AnAnyHoldsThemUnderTheirOwnType) {
  // The value of tag is ignored; it only carries a type into the lambda. Because it is taken by
  // value, decltype(tag) is the plain type without a reference.
  const auto holds = [](const marl::Any& any, auto tag) {
    // The pointer form of dynamic_cast gives null on a mismatch instead of throwing, which turns
    // the type question into a bool.
    return dynamic_cast<marl::detail::Holder<decltype(tag)>*>(any.Content()) != nullptr;
  };
  const marl::Any share(VideoType::Share);
  EXPECT_TRUE(holds(share, VideoType{}));
  // int is the type an enum would most easily be confused with, so its rejection is what proves
  // the point.
  EXPECT_FALSE(holds(share, int{}));
  const marl::Any format(PixelFormat::Rgb32);
  EXPECT_TRUE(holds(format, PixelFormat{}));
  EXPECT_FALSE(holds(format, int32_t{}));
  // The value has to survive as well: Get with the exact type returns the enumerator that went in.
  EXPECT_EQ(format.Get<PixelFormat>(), PixelFormat::Rgb32);
}

// Covers the 16 methods of IVideoFrameBase twice: first their order in the virtual table, then
// which of them have a usable default body.
TEST(VideoFrameBase, SlotOrderAndDefaults) {
  using videoefx::IVideoFrameBase;
  // Written in declaration order, since the expected slot is computed from the index and not
  // listed.
  const std::ptrdiff_t slots[] = {
      Slot(&IVideoFrameBase::GetWidth),      Slot(&IVideoFrameBase::GetHeight),      Slot(&IVideoFrameBase::GetStrideY),
      Slot(&IVideoFrameBase::GetStrideUV),   Slot(&IVideoFrameBase::GetDataY),       Slot(&IVideoFrameBase::GetDataU),
      Slot(&IVideoFrameBase::GetDataV),      Slot(&IVideoFrameBase::GetDataSize),    Slot(&IVideoFrameBase::RequestExBuf),
      Slot(&IVideoFrameBase::Reserved11),    Slot(&IVideoFrameBase::GetExBufWidth),  Slot(&IVideoFrameBase::GetExBufHeight),
      Slot(&IVideoFrameBase::GetExBufStride), Slot(&IVideoFrameBase::GetExBufData),  Slot(&IVideoFrameBase::GetUserData),
      Slot(&IVideoFrameBase::CopyUserDataResult)};
  // Index 0, GetWidth, must be slot 2, and index 15, CopyUserDataResult, slot 17. Reserved11 has
  // index 9 and so lands in slot 11, the number in its name.
  for (std::size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(slots[i], static_cast<std::ptrdiff_t>(i + 2));
  // Overrides ten methods and leaves six to the base. That the struct can be instantiated at all
  // proves those six are not pure virtual; making one of them pure would fail the build here.
  struct Frame final : IVideoFrameBase {
    int GetWidth() const override { return 0; }
    int GetHeight() const override { return 0; }
    int GetStrideY() const override { return 0; }
    int GetStrideUV() const override { return 0; }
    uint8_t* GetDataY() const override { return nullptr; }
    uint8_t* GetDataU() const override { return nullptr; }
    uint8_t* GetDataV() const override { return nullptr; }
    int GetDataSize() const override { return 0; }
    void* GetUserData() const override { return nullptr; }
    int CopyUserDataResult(const IVideoFrameBase&) override { return 0; }
  } frame;
  // The five integer defaults are added up and the sum compared with zero; the pointer default
  // gets a check of its own below.
  EXPECT_EQ(frame.RequestExBuf(1, 2, 3, 4) + frame.Reserved11() + frame.GetExBufWidth(0) + frame.GetExBufHeight(0) +
                frame.GetExBufStride(0),
            0);
  EXPECT_EQ(frame.GetExBufData(0), nullptr);
}

// Fixes what an emitter gets back from a signal with a return type: a vector with one entry per
// connection, in the order of connecting, and not just the last answer.
TEST(VideoSignals, ResultCollectingMembersAnswerOnePerConnectionInOrder) {
  VideoSignals signals;
  // Without a handler the vector is empty, so an emitter must allow for that before it reads a
  // first element.
  EXPECT_TRUE(signals.onGetVideoFrameData(1, VideoType::Video, 2, PixelFormat::I420, 0, 4, 4).empty());
  // Answers false and comes first. The handler after it still runs, so a false neither stops the
  // emission nor hides a later answer.
  auto first = signals.onGetVideoFrameData.Connect([](int, VideoType, int, PixelFormat, long long, int, int) { return false; });
  // Looks at two of its arguments, so a true also shows that talk and width arrived in their
  // proper places: the emission passes 1 and 4.
  auto second = signals.onGetVideoFrameData.Connect(
      [](int talk, VideoType, int, PixelFormat, long long, int width, int) { return talk == 1 && width == 4; });
  // The extra parentheses keep the comma inside the braces from being read as a separator between
  // macro arguments.
  EXPECT_EQ(signals.onGetVideoFrameData(1, VideoType::Video, 2, PixelFormat::I420, 0, 4, 4),
            (std::vector<bool>{false, true}));
  DataSignals data;
  VideoStreamStats stats;
  // Gives the struct a value to recognise, so the comparison at the end tests the content as well
  // as the number of results.
  stats.signalStrength = 2;
  // Captures stats by reference but returns it by value, so the result holds a copy.
  auto connection = data.getVideoStatsFromOb.Connect([&](int, VideoType) { return stats; });
  EXPECT_EQ(data.getVideoStatsFromOb(7, VideoType::Share), std::vector<VideoStreamStats>{stats});
}

// Handlers may connect and disconnect while the signal is being emitted. A running emission keeps
// the set of handlers it started with, and the changes count from the next one.
TEST(VideoSignals, EmissionRunsOverASnapshot) {
  VideoSignals signals;
  std::vector<std::string> calls;
  // Both connections are declared ahead of the first handler because its lambda captures them by
  // reference and changes them while it runs.
  marl::base::threading::SignalConnection second;
  marl::base::threading::SignalConnection late;
  auto first = signals.onReleaseVideoFrame.Connect([&](long long id) {
    calls.push_back("first " + std::to_string(id));
    // Comes too late for the emission in progress, where second still gets its call. In the second
    // emission this line runs again on a connection that is already cut.
    second.Disconnect();
    // The check stops a second connection from being made in emission 2; at the first call late is
    // still default-constructed and counts as not connected.
    if (!late.Connected()) late = signals.onReleaseVideoFrame.Connect([&](long long i) { calls.push_back("late " + std::to_string(i)); });
  });
  // Assigned after first was connected, so second stands behind it in the order and has not run
  // yet when first disconnects it.
  second = signals.onReleaseVideoFrame.Connect([&](long long id) { calls.push_back("second " + std::to_string(id)); });
  signals.onReleaseVideoFrame(1);
  // second is present although it was cut before its turn, and late is absent although it was
  // already connected.
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "second 1"}));
  // Cleared so that the next comparison sees the second emission alone.
  calls.clear();
  signals.onReleaseVideoFrame(2);
  // Now both changes have taken effect: second is gone and late is called, behind first because it
  // connected later.
  EXPECT_EQ(calls, (std::vector<std::string>{"first 2", "late 2"}));
}

}  // namespace
