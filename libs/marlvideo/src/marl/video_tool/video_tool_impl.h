#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "marl/base/threading/signal_connection.h"
#include "marl/video_tool/video_tool.h"

namespace marl::base::log {
class Logger;
}

namespace marl::video_tool {

// The video tool module over the "vidkit" library. Every operation makes a
// library handle of its own on the caller's thread; the library is started
// by each logged-in account event (state 2) and shut down by each
// logging-out event (state 3) and by OnStop, the module keeping no record of
// either. Account events run on the logic executor and load the library on
// the worker executor ("vidkit.loadLibrary") while their fiber waits.
class VideoToolImpl final : public VideoTool, public std::enable_shared_from_this<VideoToolImpl> {
 public:
  VideoToolImpl();
  ~VideoToolImpl() override;

  // Connects the account handler ("VideoTool.accountLogin") when there is an
  // account module; loads nothing.
  void OnStart() override;
  // Shuts the library down when it loads, logged in or not.
  void OnStop() override;

  VideoFormat DecodeVideoFormat(const std::string& source) override;
  void DecodeVideoFirstFrame(const DecFrameParams& params) override;
  void VideoTranscode(const TranscodeParams& params) override;
  void VideoHorizontalFlip(const std::string& source, const std::string& target) override;

  // The log function handed to VidkitStartUp: "third.videoEngine", levels 0
  // debug, 1 info, 2 warning, 3 error, others info; exactly `length` bytes
  // (a negative length is 0, at most the first 4096 bytes); a null text is
  // dropped.
  static void LibraryLog(uint32_t level, const char* text, int32_t length);

 private:
  void OnAccountState(int32_t state);

  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::vector<marl::base::threading::ScopedSignalConnection> m_connections;
};

}  // namespace marl::video_tool
