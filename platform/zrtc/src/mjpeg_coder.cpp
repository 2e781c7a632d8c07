/*
 * Turns RTP packets carrying JPEG into I420 frames for a sink. InputRtp decrypts and parses a
 * packet on the caller's thread, collects payloads until the marker bit, and queues the rebuilt
 * JPEG. A worker thread running Run takes JPEGs from the queue, decodes them and calls the sink.
 * The mutex guards the queue, the stop flag and the state of the picture being collected. Create
 * checks the key before Init builds the SRTP context and starts the worker.
 */
#include "zrtc/mjpeg_coder.h"

#include <jpeglib.h>

#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "engine_frame.h"
#include "libyuv/convert.h"
#include "log.h"
#include "rtp/jpeg_depacketizer.h"
#include "rtp/rtp_packet.h"
#include "stream_keys.h"
#include "video_sender.h"

namespace zrtc {
namespace {

constexpr size_t kQueue = 4;  // pictures waiting for the decoder; more are dropped

// `base` must stay the first member: libjpeg hands back a pointer to it, which OnJpegError casts
// to the whole struct.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, so this jumps back to the setjmp in
// DecodeJpeg.
void OnJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }
void NoJpegMessage(j_common_ptr) {}

// A JPEG into a new I420 engine frame (even size); null when libjpeg refuses
// it. Errors end this picture only.
EngineFrame* DecodeJpeg(const std::vector<uint8_t>& jpeg) {
  jpeg_decompress_struct info;
  ErrorManager error;
  info.err = jpeg_std_error(&error.base);
  error.base.error_exit = OnJpegError;
  error.base.output_message = NoJpegMessage;
  std::vector<uint8_t> bgra;
  EngineFrame* frame = nullptr;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    if (frame) frame->Release();
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  const int w = static_cast<int>(info.output_width), h = static_cast<int>(info.output_height);
  // Checked before the buffer is sized, which limits it to 8192 * 8192 * 4 bytes, or 256 MiB.
  if (w < 2 || h < 2 || w > 8192 || h > 8192) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  bgra.resize(static_cast<size_t>(w) * h * 4);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = bgra.data() + static_cast<size_t>(info.output_scanline) * w * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  frame = EngineFrame::Create(w & ~1, h & ~1);
  if (frame == nullptr) return nullptr;
  // libyuv names ARGB by its little-endian word, which is B, G, R, A in memory and so matches
  // JCS_EXT_BGRA. The even frame size leaves out the last column or row of an odd picture.
  libyuv::ARGBToI420(bgra.data(), w * 4, frame->Plane(0), frame->GetPlaneStride(0), frame->Plane(1),
                     frame->GetPlaneStride(1), frame->Plane(2), frame->GetPlaneStride(2), frame->GetWidth(),
                     frame->GetHeight());
  return frame;
}

class MjpegCoder final : public IByodMjpegCoder {
 public:
  explicit MjpegCoder(const ByodMjpegConfig& config) : m_sink(config.frameSink) {}
  // Joining waits for an OnFrame in progress, so the coder must not be destroyed from inside its
  // own sink. Pictures still queued are discarded.
  ~MjpegCoder() override {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  bool Init(const ByodMjpegConfig& config) {
    if (!MakeSrtpContext(config.suite, config.key, m_srtp)) return false;
    m_thread = std::thread([this] { Run(); });
    return true;
  }

  int32_t InputRtp(const uint8_t* data, int32_t length) override {
    if (data == nullptr || length < static_cast<int32_t>(rtp::kRtpHeaderSize)) return -1;
    // Copied because UnprotectRtp works in place and changes the size, while the caller's data is
    // const.
    std::vector<uint8_t> packet(data, data + length);
    size_t size = packet.size();
    if (m_srtp && !m_srtp->UnprotectRtp(packet.data(), &size)) return -1;
    auto parsed = rtp::ParseRtp(packet.data(), size);
    if (!parsed) return -1;
    std::lock_guard lock(m_mutex);
    // The first parsed packet with a nonzero SSRC fixes the stream; packets from another SSRC are
    // refused from then on.
    if (m_ssrc == 0) m_ssrc = parsed->header.ssrc;
    if (parsed->header.ssrc != m_ssrc) return -1;
    // The cast makes the sequence wrap: after 65535 the next expected number is 0.
    if (m_haveFrame && (parsed->header.timestamp != m_timestamp ||
                        parsed->header.sequence != static_cast<uint16_t>(m_lastSequence + 1))) {
      m_payloads.clear();  // a picture lost its end or a packet: start over
    }
    if (m_payloads.empty()) m_timestamp = parsed->header.timestamp;
    m_haveFrame = true;
    m_lastSequence = parsed->header.sequence;
    // Bounds memory when no marker arrives. The packet that hits the limit is dropped along with
    // the payloads gathered so far.
    if (m_payloads.size() >= 8192) {
      m_payloads.clear();
      return -1;
    }
    m_payloads.emplace_back(parsed->payload, parsed->payload + parsed->payloadSize);
    if (parsed->header.marker) {
      // With four pictures waiting the new one is dropped, not the oldest, and the call still
      // returns 0.
      if (auto picture = rtp::DepacketizeJpeg(m_payloads); picture && m_queue.size() < kQueue) {
        m_queue.push_back(std::move(picture->jpeg));
        m_wake.notify_one();
      }
      m_payloads.clear();
      m_haveFrame = false;
    }
    return 0;
  }

 private:
  void Run() {
    for (;;) {
      std::vector<uint8_t> jpeg;
      {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
        if (m_stop) return;
        jpeg = std::move(m_queue.front());
        m_queue.pop_front();
      }
      // Decoding and the sink run without the mutex, so InputRtp can go on collecting meanwhile.
      EngineFrame* frame = DecodeJpeg(jpeg);
      if (frame == nullptr) continue;
      m_sink->OnFrame(0, frame);
      frame->Release();
    }
  }

  IVideoFrameSink* const m_sink;
  std::unique_ptr<rtp::SrtpContext> m_srtp;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  uint32_t m_ssrc = 0;
  bool m_haveFrame = false;
  uint32_t m_timestamp = 0;
  uint16_t m_lastSequence = 0;
  std::vector<std::vector<uint8_t>> m_payloads;
  std::deque<std::vector<uint8_t>> m_queue;
  std::thread m_thread;
};

}  // namespace

std::unique_ptr<IByodMjpegCoder> IByodMjpegCoder::Create(const ByodMjpegConfig& config) {
  if (config.frameSink == nullptr) return nullptr;
  // A single key serves here, so it fills both halves and the verdict depends on its suite and
  // length alone.
  ChannelKeys keys{config.suite, config.key, config.suite, config.key};
  const KeyVerdict verdict = CheckChannelKeys(keys);
  if (verdict == KeyVerdict::kRejected) {
    LogWarning("MJPEG decoder refused: malformed SRTP key");
    return nullptr;
  }
  if (verdict == KeyVerdict::kClear) LogWarning("RTP channel mjpeg is not encrypted");
  auto coder = std::make_unique<MjpegCoder>(config);
  if (!coder->Init(config)) return nullptr;
  return coder;
}

}  // namespace zrtc
