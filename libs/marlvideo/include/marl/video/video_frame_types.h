/*
 * Describes a picture through small nested records with VideoFrame at the centre: planes, masks,
 * faces, residuals and colour data are its members, while cursor pictures and transport packets
 * have records of their own. Memory is referred to by an address held as a number, so copying,
 * comparing or destroying a record leaves the bytes behind it alone and neither takes nor releases
 * a reference. JSON nests in the same way, each inner record having its own table. An address
 * written to JSON stays a bare number that is usable only in the process that owns the memory.
 */
#pragma once

// Records that carry pictures and raw media through the video module, its
// signals and the libraries that use them. Plain values: members in the order
// given, copies share addresses (`long long` members) and copy strings and
// vectors deeply. Memory behind an address belongs to the pool, a capture
// source or the media engine and stays alive while a reference on the frame's
// id is held. Each JsonFields table is the record's JSON form, both ways.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "marl/base/json/json_fields.h"
#include "marl/video/video_enums.h"

namespace marl::video {

using marl::base::json::Field;

// The order is left, top, right, bottom: {10, 20, 110, 70} spans 110 - 10 = 100 across and 70 - 20
// = 50 down. Default visibility keeps the type's run-time identity shared between libraries that
// are built with hidden symbols.
struct __attribute__((visibility("default"))) ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};
// The keys are strings separate from the member names. Renaming a member leaves the JSON form as
// it was, while changing a key makes data written under the old one unreadable for that member.
constexpr auto JsonFields(const ScreenRect*) {
  using R = ScreenRect;
  return std::tuple{Field("left", &R::left), Field("top", &R::top), Field("right", &R::right),
                    Field("bottom", &R::bottom)};
}

// Equality compares the address, not the bytes: equal pixels in two buffers give unequal planes.
// For a tightly packed 1920 by 1080 I420 picture the first plane has stride 1920 and len 1920 *
// 1080 = 2073600, and the other two have stride 960 and len 960 * 540 = 518400.
struct __attribute__((visibility("default"))) VideoPlane {
  long long data = 0;
  int len = 0;
  int stride = 0;
  bool operator==(const VideoPlane&) const = default;
};
constexpr auto JsonFields(const VideoPlane*) {
  using R = VideoPlane;
  return std::tuple{Field("data", &R::data), Field("len", &R::len), Field("stride", &R::stride)};
}

// The enumerations have a fixed 32-bit base, which makes each int32_t a valid value; a number
// without an enumerator can therefore be held here and compared like a named one.
struct __attribute__((visibility("default"))) ColorAspects {
  ColorRange range = ColorRange::Unspecified;
  ColorPrimaries primaries = ColorPrimaries::Unspecified;
  ColorTransfer transfer = ColorTransfer::Unspecified;
  ColorMatrix matrixCoeffs = ColorMatrix::Unspecified;
  bool operator==(const ColorAspects&) const = default;
};
constexpr auto JsonFields(const ColorAspects*) {
  using R = ColorAspects;
  return std::tuple{Field("range", &R::range), Field("primaries", &R::primaries), Field("transfer", &R::transfer),
                    Field("matrixCoeffs", &R::matrixCoeffs)};
}

// A one-byte-per-pixel mask; `dataLen` bounds every access to `data`.
struct __attribute__((visibility("default"))) MaskInfo {
  bool hasValidInfo = false;
  long long data = 0;
  // With rows `stride` bytes apart, pixel (x, y) is at offset y * stride + x, which must stay
  // below this length. For width 100, height 50 and stride 128 the last pixel is at 49 * 128 + 99
  // = 6371, so at least 6372 bytes are needed.
  int dataLen = 0;
  int width = 0;
  int height = 0;
  int stride = 0;
  bool operator==(const MaskInfo&) const = default;
};
constexpr auto JsonFields(const MaskInfo*) {
  using R = MaskInfo;
  return std::tuple{Field("hasValidInfo", &R::hasValidInfo), Field("data", &R::data), Field("dataLen", &R::dataLen),
                    Field("width", &R::width), Field("height", &R::height), Field("stride", &R::stride)};
}

// Addresses of a frame's side data: the effect user-data object, the ROI
// holder and the user-mask record.
struct __attribute__((visibility("default"))) FrameUserData {
  // The three addresses carry no type, so a reader has to cast each to exactly the type its writer
  // stored; the compiler can't check this. A copied frame refers to the same three objects, and a
  // change made through one copy shows in the other.
  long long userDatas = 0;
  long long roiDatas = 0;
  long long maskData = 0;
  bool operator==(const FrameUserData&) const = default;
};
constexpr auto JsonFields(const FrameUserData*) {
  using R = FrameUserData;
  return std::tuple{Field("userDatas", &R::userDatas), Field("roiDatas", &R::roiDatas),
                    Field("maskData", &R::maskData)};
}

// The strings are owned by the record, so a copied nameplate stays valid after the frame it came
// with is gone.
struct __attribute__((visibility("default"))) Nameplate {
  std::string name;
  std::string account;
  std::string groupName;
  std::string introduction;
  std::string subjectId;
  bool operator==(const Nameplate&) const = default;
};
constexpr auto JsonFields(const Nameplate*) {
  using R = Nameplate;
  return std::tuple{Field("name", &R::name), Field("account", &R::account), Field("groupName", &R::groupName),
                    Field("introduction", &R::introduction), Field("subjectId", &R::subjectId)};
}

struct __attribute__((visibility("default"))) FaceInfo {
  int faceId = 0;
  ScreenRect faceRoi;
  Nameplate nameplate;
  bool operator==(const FaceInfo&) const = default;
};
constexpr auto JsonFields(const FaceInfo*) {
  using R = FaceInfo;
  return std::tuple{Field("faceId", &R::faceId), Field("faceRoi", &R::faceRoi), Field("nameplate", &R::nameplate)};
}

struct __attribute__((visibility("default"))) ResidualInfo {
  int stride = 0;
  int bufferLen = 0;
  long long buffer = 0;
  bool operator==(const ResidualInfo&) const = default;
};
constexpr auto JsonFields(const ResidualInfo*) {
  using R = ResidualInfo;
  return std::tuple{Field("stride", &R::stride), Field("bufferLen", &R::bufferLen), Field("buffer", &R::buffer)};
}

struct __attribute__((visibility("default"))) FrameResiduals {
  ResidualsType residualsType = ResidualsType::None;
  // A member of its own, not derived from residualsInfoArry: adding an entry to the vector leaves
  // it unchanged, so code that fills the record sets both. The spelling "Arry" is part of the JSON
  // keys and has to be kept there.
  int residualsPlaneArryNum = 0;
  std::vector<ResidualInfo> residualsInfoArry;
  ResidualsMode mode = ResidualsMode::None;
  bool operator==(const FrameResiduals&) const = default;
};
constexpr auto JsonFields(const FrameResiduals*) {
  using R = FrameResiduals;
  return std::tuple{Field("residualsType", &R::residualsType),
                    Field("residualsPlaneArryNum", &R::residualsPlaneArryNum),
                    Field("residualsInfoArry", &R::residualsInfoArry), Field("mode", &R::mode)};
}

struct __attribute__((visibility("default"))) DynamicRegion {
  bool enable = false;
  std::vector<ScreenRect> dynamicRegion;
  // Stored beside the vector and not updated by it; after one push_back to dynamicRegion the
  // vector has one more entry and rectNum is as before. Equality compares both.
  int rectNum = 0;
  long long seq = 0;
  long long tick = 0;
  bool operator==(const DynamicRegion&) const = default;
};
constexpr auto JsonFields(const DynamicRegion*) {
  using R = DynamicRegion;
  return std::tuple{Field("enable", &R::enable), Field("dynamicRegion", &R::dynamicRegion),
                    Field("rectNum", &R::rectNum), Field("seq", &R::seq), Field("tick", &R::tick)};
}

struct __attribute__((visibility("default"))) DeviceDescribe {
  // The two parts stay separate 64-bit numbers, in memory and in JSON; nothing here joins them
  // into one value.
  long long lowPart = 0;
  long long highPart = 0;
  bool operator==(const DeviceDescribe&) const = default;
};
constexpr auto JsonFields(const DeviceDescribe*) {
  using R = DeviceDescribe;
  return std::tuple{Field("lowPart", &R::lowPart), Field("highPart", &R::highPart)};
}

// One picture. `height` comes before `width`. `frameId` is unique in the
// process; for pooled frames it is the pool's memory handle.
struct __attribute__((visibility("default"))) VideoFrame {
  long long frameId = 0;
  // Starts at -1, since 0 already means I420. A frame whose members were merely zeroed would claim
  // to be an I420 picture.
  PixelFormat format = PixelFormat::Unknown;
  std::vector<VideoPlane> planes;
  // Holds the picture when frameType is HardwareBuffer; `planes` then has no memory to read, so
  // check frameType before touching either.
  long long hardwareBuffer = 0;
  FrameType frameType = FrameType::Memory;
  // Because height comes first, a positional list that reaches these members must give 1080 before
  // 1920 for a 1920 by 1080 picture. Naming the members avoids the swap.
  int height = 0;
  int width = 0;
  // A frame of width 1280 and height 720 with Rotate90 or Rotate270 is shown 720 wide and 1280
  // high; with Rotate0 or Rotate180 the size stays as stored.
  RotationMode mode = RotationMode::Rotate0;
  ColorAspects colorAspects;
  ScreenRect renderRect;
  MaskInfo mask;
  MaskInfo gray;
  FrameUserData userDatas;
  std::vector<FaceInfo> faceInfos;
  FrameResiduals residuals;
  int productId = 0;
  bool mirror = false;
  // Starts at Default (1), not None (0), so a frame that has no crop calculator needs None set
  // explicitly.
  FocusMode focusMode = FocusMode::Default;
  int flags = 0;
  DynamicRegion dynamicRegion;
  DeviceDescribe deviceDescribes;
  bool operator==(const VideoFrame&) const = default;
};
// Carries the description only, no pixel bytes. Keys are matched by name, so the
// height-before-width order is harmless here. The ids and addresses are 64-bit: a JSON reader that
// keeps numbers as doubles is exact only up to 2^53, and 9007199254740993 would come back as
// 9007199254740992.
constexpr auto JsonFields(const VideoFrame*) {
  using R = VideoFrame;
  return std::tuple{Field("frameId", &R::frameId),
                    Field("format", &R::format),
                    Field("planes", &R::planes),
                    Field("hardwareBuffer", &R::hardwareBuffer),
                    Field("frameType", &R::frameType),
                    Field("height", &R::height),
                    Field("width", &R::width),
                    Field("mode", &R::mode),
                    Field("colorAspects", &R::colorAspects),
                    Field("renderRect", &R::renderRect),
                    Field("mask", &R::mask),
                    Field("gray", &R::gray),
                    Field("userDatas", &R::userDatas),
                    Field("faceInfos", &R::faceInfos),
                    Field("residuals", &R::residuals),
                    Field("productId", &R::productId),
                    Field("mirror", &R::mirror),
                    Field("focusMode", &R::focusMode),
                    Field("flags", &R::flags),
                    Field("dynamicRegion", &R::dynamicRegion),
                    Field("deviceDescribes", &R::deviceDescribes)};
}

// Properties travelling beside a frame; `source` 1 marks a frame decoded from
// a remote stream. No JSON form.
struct __attribute__((visibility("default"))) VideoFrameProperties {
  VideoType type = VideoType::Video;
  // VideoFrame has no such member, so these properties have to be handed on together with the
  // frame; a frame alone doesn't tell whether it was decoded from a remote stream.
  int source = 0;
  bool flag = false;
  bool operator==(const VideoFrameProperties&) const = default;
};

struct __attribute__((visibility("default"))) CursorData {
  long long data = 0;
  int size = 0;
  bool operator==(const CursorData&) const = default;
};
constexpr auto JsonFields(const CursorData*) {
  using R = CursorData;
  return std::tuple{Field("data", &R::data), Field("size", &R::size)};
}

// One cursor picture; the rectangle is declared left, right, top, bottom.
struct __attribute__((visibility("default"))) CursorFrame {
  long long frameId = 0;
  PixelFormat format = PixelFormat::Unknown;
  CursorData data;
  // ScreenRect has a different order, so a rectangle must be copied by name. ScreenRect {10, 20,
  // 110, 70} becomes left 10, right 110, top 20, bottom 70; copied by position, right would be 20
  // and top 110.
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
  int monitorWidth = 0;
  int monitorHeight = 0;
  bool visible = false;
  bool shapeChange = false;
  int hotSpotX = 0;
  int hotSpotY = 0;
  bool operator==(const CursorFrame&) const = default;
};
constexpr auto JsonFields(const CursorFrame*) {
  using R = CursorFrame;
  return std::tuple{Field("frameId", &R::frameId),         Field("format", &R::format),
                    Field("data", &R::data),               Field("left", &R::left),
                    Field("right", &R::right),             Field("top", &R::top),
                    Field("bottom", &R::bottom),           Field("monitorWidth", &R::monitorWidth),
                    Field("monitorHeight", &R::monitorHeight), Field("visible", &R::visible),
                    Field("shapeChange", &R::shapeChange), Field("hotSpotX", &R::hotSpotX),
                    Field("hotSpotY", &R::hotSpotY)};
}

// Width comes first, the reverse of VideoFrame, so sizes are passed between the two by name.
struct __attribute__((visibility("default"))) Resolution {
  int width = 0;
  int height = 0;
  bool operator==(const Resolution&) const = default;
};
constexpr auto JsonFields(const Resolution*) {
  using R = Resolution;
  return std::tuple{Field("width", &R::width), Field("height", &R::height)};
}

// Borrowed byte blocks of the SFU path (signalling data and switch commands);
// distinct types of the same form. No JSON form.
struct __attribute__((visibility("default"))) DataBuffer {
  // Borrowed means the owner must keep the bytes alive while this record or a copy of it is in
  // use; code that needs them later copies the bytes themselves.
  long long data = 0;
  int size = 0;
  bool operator==(const DataBuffer&) const = default;
};
// Neither converts to DataBuffer nor compares with it, so an overload or handler for one can't
// receive the other by mistake.
struct __attribute__((visibility("default"))) DataBuffer1 {
  long long data = 0;
  int size = 0;
  bool operator==(const DataBuffer1&) const = default;
};

// One borrowed media packet of the SFU switch path.
struct __attribute__((visibility("default"))) MediaData {
  long long data = 0;
  int size = 0;
  long long extra = 0;
  bool operator==(const MediaData&) const = default;
};

struct __attribute__((visibility("default"))) MediaDataFrame {
  // Copying the record duplicates this list of addresses and sizes, not the packets; the copy is
  // usable only as long as the original packets are.
  std::vector<MediaData> datas;
  int priority = 0;
  // 64 bits wide, while StpFrame::timestamp is an int; moving a value from here to there can lose
  // the upper bits.
  long long timestamp = 0;
  int keyFlag = 0;
  int cursorImageFlag = 0;
  bool operator==(const MediaDataFrame&) const = default;
};

// A frame received over the video stream transport; bytes are written as
// signed numbers.
struct __attribute__((visibility("default"))) StpFrame {
  // Unlike the borrowed buffers above, the bytes are owned, so a copy duplicates the whole payload
  // and remains valid on its own.
  std::vector<int8_t> data;
  int width = 0;
  int height = 0;
  int vid = 0;
  long long count = 0;
  StpCodec codec = StpCodec::None;
  std::vector<int8_t> spliceData;
  int timestamp = 0;
  bool operator==(const StpFrame&) const = default;
};
// Because the elements are signed, bytes from 0x80 up appear as negative numbers: 0x7F is written
// as 127, 0x80 as -128 and 0xFF as -1. A reader that wants unsigned bytes adds 256 to the negative
// ones.
constexpr auto JsonFields(const StpFrame*) {
  using R = StpFrame;
  return std::tuple{Field("data", &R::data),   Field("width", &R::width), Field("height", &R::height),
                    Field("vid", &R::vid),     Field("count", &R::count), Field("codec", &R::codec),
                    Field("spliceData", &R::spliceData), Field("timestamp", &R::timestamp)};
}

}  // namespace marl::video
