#pragma once

// What the client API tests of every module share: a scripted module base,
// field-by-field record comparison, callbacks, virtual slots, module
// registration, log capture and an executor drain.

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/entry2/entry2.h"
#include "marl/response.h"

namespace marl::client_api::test {

// An operation's value as a script answers it (empty for EmptyData).
template <typename T>
std::any ScriptedAnswer(const T& value) {
  if constexpr (std::is_same_v<T, EmptyData>) {
    return {};
  } else {
    return value;
  }
}

// A module interface whose operations a derived fake forwards to Handle:
// every operation records its name, a tuple of its argument copies and the
// thread it ran on, then runs the script. The script's std::any holds the
// operation's value (empty for an operation without one, or for the value
// type's default), or the script throws.
template <typename Interface>
class ScriptedModule : public Interface {
 public:
  struct Call {
    std::string name;
    std::any arguments;
    std::thread::id thread;
  };
  using Script = std::function<std::any(const Call&)>;

  void SetScript(Script script) {
    std::lock_guard lock(m_mutex);
    m_script = std::move(script);
  }
  template <typename T>
  void Answer(T value) {
    SetScript([value](const Call&) -> std::any { return ScriptedAnswer(value); });
  }
  // Answers `value` after moving `clock` by `spent` from inside the operation,
  // as a slow module would.
  template <typename T>
  void AnswerAfter(base::threading::FakeClock& clock, std::chrono::nanoseconds spent, T value) {
    SetScript([&clock, spent, value](const Call&) -> std::any {
      clock.Advance(spent);
      return ScriptedAnswer(value);
    });
  }
  // Answers `value` past the caller's bound: waits until the caller's bounded
  // wait is pending on `clock`, moves the clock by `spent`, and holds the
  // answer until `gaveUp` holds (the caller has had its time-out).
  template <typename T>
  void AnswerLate(base::threading::FakeClock& clock, std::chrono::nanoseconds spent, T value,
                  std::function<bool()> gaveUp) {
    SetScript([&clock, spent, value, gaveUp](const Call&) -> std::any {
      beamora::testing::WaitUntil([&] { return clock.PendingWaits() > 0; });
      clock.Advance(spent);
      beamora::testing::WaitUntil(gaveUp);
      return ScriptedAnswer(value);
    });
  }
  void Throw(int code, const std::string& message) {
    SetScript([code, message](const Call&) -> std::any { throw base::exception::MarlException(message, code); });
  }

  std::vector<Call> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  // How many operations of that name have run.
  int CallCount(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const Call& call : m_calls) n += call.name == name;
    return n;
  }
  Call LastCall() const {
    std::lock_guard lock(m_mutex);
    return m_calls.empty() ? Call{} : m_calls.back();
  }
  // Waits until `count` operations have ended (returned or thrown).
  bool WaitFinished(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, limit, [&] { return m_finished >= count; });
  }

 protected:
  template <typename R, typename... P>
  R Handle(const char* name, const P&... args) {
    Script script;
    Call call{name, std::any(std::make_tuple(args...)), std::this_thread::get_id()};
    {
      std::lock_guard lock(m_mutex);
      m_calls.push_back(call);
      script = m_script;
    }
    struct Finished {
      ScriptedModule* self;
      ~Finished() {
        std::lock_guard lock(self->m_mutex);
        ++self->m_finished;
        self->m_cv.notify_all();
      }
    } finished{this};
    std::any answer = script ? script(call) : std::any();
    if constexpr (!std::is_void_v<R>) {
      return answer.has_value() ? std::any_cast<R>(answer) : R{};
    }
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  Script m_script;
  std::vector<Call> m_calls;
  std::size_t m_finished = 0;
};

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsTuple : std::false_type {};
template <typename... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};

// Equality of values and argument tuples, elementwise through vectors and
// tuples; a record (no operator==) through `fields(record)`, a std::tie of
// its members, which must be usable in a requires-expression.
template <typename T, typename Fields>
bool Same(const T& a, const T& b, const Fields& fields) {
  if constexpr (std::is_same_v<T, EmptyData>) {
    return true;
  } else if constexpr (IsVector<T>::value) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!Same(a[i], b[i], fields)) return false;
    }
    return true;
  } else if constexpr (IsTuple<T>::value) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (Same(std::get<I>(a), std::get<I>(b), fields) && ...);
    }(std::make_index_sequence<std::tuple_size_v<T>>());
  } else if constexpr (requires { fields(a); }) {
    return Same(fields(a), fields(b), fields);
  } else {
    return a == b;
  }
}

// The callback of an asynchronous method, reporting to `sink` (EmptyData for
// an operation without a value).
template <typename Value>
auto MakeCallback(std::function<void(int, const std::string&, Value)> sink) {
  if constexpr (std::is_same_v<Value, EmptyData>) {
    return std::function<void(int, const std::string&)>(
        [sink](int code, const std::string& message) { sink(code, message, EmptyData{}); });
  } else {
    return std::function<void(int, const std::string&, Value)>(sink);
  }
}

// The virtual slot of a member function pointer (Itanium C++ ABI: a virtual
// member pointer holds 1 + its byte offset in the vtable).
template <typename M>
std::ptrdiff_t Slot(M member) {
  std::ptrdiff_t word = 0;
  static_assert(sizeof(member) >= sizeof(word));
  std::memcpy(&word, &member, sizeof(word));
  return (word - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// Files the module under the interface type for the test's life.
template <typename Interface>
class RegisteredModule {
 public:
  explicit RegisteredModule(std::shared_ptr<Interface> module) {
    base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(Interface)), std::move(module));
  }
  ~RegisteredModule() { base::module::ModuleManager::GetInstance()->Clear(); }
  RegisteredModule(const RegisteredModule&) = delete;
  RegisteredModule& operator=(const RegisteredModule&) = delete;
};

using beamora::testing::LogCapture;

using beamora::testing::Drain;

// The thread that runs `executor`'s jobs.
inline std::thread::id ThreadOf(const std::shared_ptr<base::threading::Executor>& executor) {
  return base::threading::Fiber::Sync([] { return std::this_thread::get_id(); }, executor, "test.thread");
}

// Fresh framework executors after a test stopped them (Entry2::Destroy), on
// a throw-away work folder, for the tests that follow in the process.
inline void RecreateFramework() {
  char pattern[] = "/tmp/client_api_test_XXXXXX";
  const char* folder = ::mkdtemp(pattern);
  if (folder) entry2::Entry2::SetAppWorkPath(folder);
  entry2::Entry2::Create();
  std::error_code ignored;
  if (folder) std::filesystem::remove_all(folder, ignored);
}

}  // namespace marl::client_api::test
