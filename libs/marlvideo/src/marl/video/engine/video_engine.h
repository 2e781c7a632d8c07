#pragma once

#include <memory>
#include <utility>

#include "marl/base/threading/executor.h"

namespace marl::business::talk::media::video {

// Base state of the engines: the video module's "marl.video" executor.
class VideoEngine {
 public:
  explicit VideoEngine(std::shared_ptr<marl::base::threading::Executor> executor) : m_executor(std::move(executor)) {}
  virtual ~VideoEngine() = default;

 protected:
  std::shared_ptr<marl::base::threading::Executor> m_executor;
};

}  // namespace marl::business::talk::media::video
