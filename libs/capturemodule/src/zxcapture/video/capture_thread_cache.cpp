#include "zxcapture/video/capture_thread_cache.h"

#include <vector>

namespace zrtc::zxcapture {

zxCaptureSourceThreadCache& zxCaptureSourceThreadCache::Instance() {
  static zxCaptureSourceThreadCache* instance = new zxCaptureSourceThreadCache();
  return *instance;
}

std::unique_ptr<rtc::Thread> zxCaptureSourceThreadCache::Acquire(SourceThreadKind kind) {
  {
    webrtc::MutexLock guard(&mutex_);
    auto& list = lists_[static_cast<int>(kind)];
    if (!list.empty()) {
      std::unique_ptr<rtc::Thread> thread = std::move(list.front());
      list.pop_front();
      return thread;
    }
  }
  auto thread = std::make_unique<rtc::Thread>(std::make_unique<rtc::NullSocketServer>());
  if (!thread->Start()) {
    return nullptr;
  }
  return thread;
}

void zxCaptureSourceThreadCache::Release(SourceThreadKind kind, std::unique_ptr<rtc::Thread> thread) {
  if (!thread) {
    return;
  }
  webrtc::MutexLock guard(&mutex_);
  lists_[static_cast<int>(kind)].push_back(std::move(thread));
}

size_t zxCaptureSourceThreadCache::IdleCount(SourceThreadKind kind) {
  webrtc::MutexLock guard(&mutex_);
  return lists_[static_cast<int>(kind)].size();
}

void zxCaptureSourceThreadCache::ShutdownForTesting() {
  std::vector<std::unique_ptr<rtc::Thread>> threads;
  {
    webrtc::MutexLock guard(&mutex_);
    for (auto& list : lists_) {
      for (auto& t : list) {
        threads.push_back(std::move(t));
      }
      list.clear();
    }
  }
  for (auto& t : threads) {
    t->Stop();
  }
}

CaptureProcessThreadCache& CaptureProcessThreadCache::Instance() {
  static CaptureProcessThreadCache* instance = new CaptureProcessThreadCache();
  return *instance;
}

std::unique_ptr<webrtc::ProcessThread> CaptureProcessThreadCache::Acquire(const std::string& name) {
  {
    webrtc::MutexLock guard(&mutex_);
    auto& list = lists_[name];
    if (!list.empty()) {
      std::unique_ptr<webrtc::ProcessThread> thread = std::move(list.front());
      list.pop_front();
      return thread;
    }
  }
  std::unique_ptr<webrtc::ProcessThread> thread = webrtc::ProcessThread::Create(name.c_str());
  if (thread) {
    thread->Start();
  }
  return thread;
}

void CaptureProcessThreadCache::Release(const std::string& name, std::unique_ptr<webrtc::ProcessThread> thread) {
  if (!thread) {
    return;
  }
  webrtc::MutexLock guard(&mutex_);
  lists_[name].push_back(std::move(thread));
}

size_t CaptureProcessThreadCache::IdleCount(const std::string& name) {
  webrtc::MutexLock guard(&mutex_);
  auto it = lists_.find(name);
  return it == lists_.end() ? 0 : it->second.size();
}

void CaptureProcessThreadCache::ShutdownForTesting() {
  std::vector<std::unique_ptr<webrtc::ProcessThread>> threads;
  {
    webrtc::MutexLock guard(&mutex_);
    for (auto& [name, list] : lists_) {
      for (auto& t : list) {
        threads.push_back(std::move(t));
      }
      list.clear();
    }
  }
  for (auto& t : threads) {
    t->Stop();
  }
}

}  // namespace zrtc::zxcapture
