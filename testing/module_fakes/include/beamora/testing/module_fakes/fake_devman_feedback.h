#pragma once

// FakeDevman as the feedback module's uploader: task ids counted from 1,
// feedback uploads recorded with what their archive held at upload time,
// progress -1 while no upload runs, an upload answered, failed or held until
// it is cancelled.

#include <algorithm>
#include <any>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "beamora/testing/module_fakes/fake_devman.h"
#include "marl/base/exception/marl_exception.h"

namespace beamora::testing {

struct FeedbackUpload {
  marl::devman::Feedback record;
  int taskId = 0;
  std::any seen;  // what `inspect` returned while the upload ran
};

class FeedbackUploads : public std::enable_shared_from_this<FeedbackUploads> {
 public:
  enum class Answer { kSuccess, kFail, kHoldUntilCancel };

  // Scripts `devman`; keep the returned object for the test's length.
  static std::shared_ptr<FeedbackUploads> Install(FakeDevman& devman) {
    auto uploads = std::make_shared<FeedbackUploads>();
    const std::weak_ptr<FeedbackUploads> weak = uploads;
    devman.SetScript([weak](const FakeDevman::Call& call) -> std::any {
      auto self = weak.lock();
      return self ? self->Handle(call) : std::any();
    });
    return uploads;
  }

  void AnswerWith(Answer answer, int code = 0, std::string message = {}) {
    std::lock_guard lock(m_mutex);
    m_answer = answer;
    m_code = code;
    m_message = std::move(message);
  }
  // Ends every held upload, and any later one, with success.
  void ReleaseAll() {
    std::lock_guard lock(m_mutex);
    m_answer = Answer::kSuccess;
    m_released = true;
    m_changed.notify_all();
  }
  // Runs inside each upload, on the uploader's thread, with its record.
  void Inspect(std::function<std::any(const marl::devman::Feedback&)> inspect) {
    std::lock_guard lock(m_mutex);
    m_inspect = std::move(inspect);
  }
  // The upload progress GetFeedBackProgress answers while an upload runs.
  void SetRunningProgress(int percent) {
    std::lock_guard lock(m_mutex);
    m_runningProgress = percent;
  }

  std::vector<FeedbackUpload> Uploads() const {
    std::lock_guard lock(m_mutex);
    return m_uploads;
  }
  std::vector<int> Cancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
  }
  bool Running() const {
    std::lock_guard lock(m_mutex);
    return m_running > 0;
  }

 private:
  std::any Handle(const FakeDevman::Call& call) {
    if (call.name == "GetHttpTaskId") {
      std::lock_guard lock(m_mutex);
      return ++m_taskIds;
    }
    if (call.name == "GetFeedBackProgress") {
      std::lock_guard lock(m_mutex);
      return m_running > 0 ? m_runningProgress : -1;
    }
    if (call.name == "CancelHttpByTaskId") {
      std::lock_guard lock(m_mutex);
      m_cancelled.push_back(std::get<0>(std::any_cast<std::tuple<int>>(call.arguments)));
      m_changed.notify_all();
      return {};
    }
    if (call.name == "UploadFeedback") return Upload(call);
    return {};
  }

  std::any Upload(const FakeDevman::Call& call) {
    const auto& [record, taskId] = std::any_cast<const std::tuple<marl::devman::Feedback, int>&>(call.arguments);
    std::function<std::any(const marl::devman::Feedback&)> inspect;
    {
      std::lock_guard lock(m_mutex);
      inspect = m_inspect;
    }
    FeedbackUpload upload{record, taskId, inspect ? inspect(record) : std::any()};
    std::unique_lock lock(m_mutex);
    ++m_running;
    m_uploads.push_back(upload);
    if (m_answer == Answer::kHoldUntilCancel) {
      // A cancel of this id from now on: ids repeat across test sessions.
      const auto cancels = [&] { return std::count(m_cancelled.begin(), m_cancelled.end(), taskId); };
      const auto before = cancels();
      m_changed.wait(lock, [&] { return m_released || cancels() > before; });
    }
    --m_running;
    if (m_answer == Answer::kFail) throw marl::base::exception::MarlException(m_message, m_code);
    if (m_answer == Answer::kHoldUntilCancel && !m_released) throw marl::base::exception::MarlException("upload canceled", 900599);
    return {};
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_released = false;
  int m_taskIds = 0;
  int m_running = 0;
  int m_runningProgress = 0;
  Answer m_answer = Answer::kSuccess;
  int m_code = 0;
  std::string m_message;
  std::function<std::any(const marl::devman::Feedback&)> m_inspect;
  std::vector<FeedbackUpload> m_uploads;
  std::vector<int> m_cancelled;
};

}  // namespace beamora::testing
