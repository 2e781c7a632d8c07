#pragma once

// Enumerations of the video module's interface, its signals and its records.
// Each is a scoped 32-bit enumeration: a field of this type is 4 bytes wide, a
// marl::Any holds it under its own type, and its JSON form is the integer. A
// value without an enumerator is carried unchanged.

#include <cstdint>

namespace marl::video {

// Stream kind of a talk; each talk has at most one session of each kind.
enum class VideoType : int32_t { Video = 0, Share = 1 };

enum class MediaDirection : int32_t { None = 0, Send = 1, Recv = 2, SendRecv = 3 };

// Values 1 to 14 follow the capture module's raw data types; 8 is the 32-bit
// cursor image.
enum class PixelFormat : int32_t {
  Unknown = -1,
  I420 = 0,
  Nv12 = 1,
  Nv21 = 2,
  Yv12 = 3,
  Yuy2 = 4,
  Uyvy = 5,
  Iyuv = 6,
  Rgb32 = 7,  // bytes B, G, R, A
  Cursor32 = 8,
  Bgra = 9,
  Rgb24 = 10,
  Rgb565 = 11,
  Argb4444 = 12,
  Argb1555 = 13,
  Mjpeg = 14,
};

// Kind of a network packet of a session: RTP, RTCP, or a whole encoded frame.
enum class NetStreamType : int32_t { Data = 0, Signal = 1, EncodedFrame = 2 };

enum class ShareMode : int32_t { Unknown = -1, Document = 0, Smooth = 1, Intelligent = 2 };

// Resolution choices of the share settings, stored and passed on as their
// integers; every value travels unchanged (an unset share resolution reads 2).
enum class PortraitResolution : int32_t {};
enum class ShareResolution : int32_t {};

enum class VideoEvent : int32_t {
  Joined = 0,
  SessionStopped = 1,
  Reconnecting = 2,
  Broken = 3,
  SubscribeSucceeded = 7,
  SubscribeFailed = 8,
  DeviceAttached = 9,
  DeviceDetached = 10,
  MemoryFull = 11,
  CaptureFailed = 12,
  JoinFailed = 13,
  SendNetworkBad = 14,
  RecvNetworkBad = 15,
  CaptureResume = 18,
  CapturePause = 19,
  CaptureMagFailed = 20,
};

// Holder of a reference on a pooled frame; callers of the client pass values of
// their own.
// 2: the RTC engine side, 3: the capture and stream pipeline and the frame
// allocators, 4: the face-detection filter and the share-frame cache.
enum class UserSource : int32_t { Unknown = 0, Engine = 2, Pipeline = 3, Filter = 4 };

enum class DataType : int32_t { Unknown = 0 };

enum class CaptureMirrorType : int32_t { None = 0, Horizontal = 1, Vertical = 2, Both = 3 };

enum class ResolutionLevel : int32_t {
  Level180P = 2,
  Level360P = 3,
  Level720P = 4,
  Level1080P = 5,
  Level144P = 6,
  Level4K = 7,
};

enum class InteractCooperationMode : int32_t { None = 0, Intermediary4K = 2 };

enum class SfuErrorCode : int32_t { Success = 0, ChannelLost = 1006, JoinFailed = 1007 };

enum class SfuChannelReconnectedStatus : int32_t { Reconnecting = 500, Reconnected = 501, ReconnectFailed = 502 };

enum class SfuAttendServerType : int32_t { Unknown = 0 };

enum class SfuCpuStatus : int32_t { Normal = 0, Overload = 1 };

// Kind of a received stream of the engine's receive path.
enum class RecVideoType : int32_t { Video = 0, Other = 1 };

// Rotation of a frame (`VideoFrame::mode`); 1 and 3 swap width and height.
enum class RotationMode : int32_t { Rotate0 = 0, Rotate90 = 1, Rotate180 = 2, Rotate270 = 3 };

// 0: the planes are valid memory; 1: no planes, the picture is the platform
// buffer in `hardwareBuffer`.
enum class FrameType : int32_t { Memory = 0, HardwareBuffer = 1 };

// Enumerations the module carries between callers, effects and the media
// engine without reading them; values pass unchanged.
// What a frame's renderRect was chosen for: None without a crop calculator,
// FaceFocus around a face, Square for a portrait frame, Camera for a camera
// that frames the picture itself.
enum class FocusMode : int32_t { None = 0, Default = 1, FaceFocus = 2, Square = 3, Camera = 4 };
enum class ColorRange : int32_t { Unspecified = 0 };
enum class ColorPrimaries : int32_t { Unspecified = 0 };
enum class ColorTransfer : int32_t { Unspecified = 0 };
enum class ColorMatrix : int32_t { Unspecified = 0 };
enum class ResidualsType : int32_t { None = 0 };
enum class ResidualsMode : int32_t { None = 0 };
enum class StpCodec : int32_t { None = 0 };
enum class DumpDurationType : int32_t { None = 0 };
enum class CodecProfile : int32_t {
  ConstrainedBaseline = 0,
  Baseline = 1,
  Main = 2,
  ConstrainedHigh = 3,
  High = 4,
};
enum class BandwidthAllocationMode : int32_t { FrameRateFirst = 0, QualityFirst = 1 };
enum class UhdEncodeStrategy : int32_t { Default = 0 };
enum class SecretLevel : int32_t { None = 0 };
enum class ClientUsageType : int32_t { Client = 0 };
enum class SvcUpNegotiationMode : int32_t { Default = 0 };
enum class SvcResolution : int32_t { Default = 0 };
enum class ChannelCodec : int32_t { None = -1 };
enum class ChannelProfile : int32_t { None = -1 };
enum class EncodeMode : int32_t { None = 0 };
enum class DecodeMode : int32_t { None = 0 };

}  // namespace marl::video
