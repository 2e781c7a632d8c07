#pragma once
// The two halves every IPC client of a module is made of, over the
// app-communication module (app_helper.h):
// - the request frame: one synchronous request per operation to the path
//   "/marl/<namespace>/<Interface>/<operation>", the body a JSON object with a
//   member per named argument (the text "null" without arguments), written
//   compactly, members in byte order of their names, non-ASCII as UTF-8 and
//   text that is not valid UTF-8 refused before anything is sent; the reply
//   text parsed and read into a result that starts as the type's default.
//   Requests catch nothing: the lookup's, the helper's, the serialiser's,
//   the parser's exceptions reach the caller unchanged.
// - the signal subscriber: subscribes one path, and for each notification
//   {"signal": name, "data": value} whose name is in its table and while a
//   signal set is bound, reads the arguments, writes one trace line and
//   emits the set's member of that name.
// Clients are tables over these two; a record with a wire form of its own
// specialises IpcJson. The body text is written straight from the arguments
// (BodyText), byte for byte what the document of Body dumps: a type whose
// IpcJson has WriteText(out, value) appends its own text, any other builds
// its document and dumps that.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "marl/app_communication/app_helper.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/json/json_text.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/shared_ptr_cell.h"

namespace marl::app_communication::ipc {

// The wire form of T and its reader (reading a value that is present).
// Enumerations travel as their integer; other types as the framework's JSON
// helpers write and read them. Readers leave `out` as it was for a value
// they cannot read.
template <typename T, typename = void>
struct IpcJson {
  static nlohmann::json Write(const T& value) {
    if constexpr (std::is_enum_v<T>) {
      nlohmann::json json;
      base::json::Serialization<int>::ToJson(static_cast<int>(value), json);
      return json;
    } else {
      return base::json::ToJsonObject(value);
    }
  }
  static void Read(const nlohmann::json& json, T& out) {
    if constexpr (std::is_enum_v<T>) {
      int number = 0;
      base::json::Serialization<int>::FromJson(json, number);
      out = static_cast<T>(number);
    } else {
      base::json::FromJsonObject(json, out);
    }
  }
  // The text of Write for enumerations, integers, bools and strings.
  template <typename U = T,
            std::enable_if_t<std::is_enum_v<U> || std::is_integral_v<U> || std::is_same_v<U, std::string>, int> = 0>
  static void WriteText(std::string& out, const U& value) {
    if constexpr (std::is_enum_v<U>) {
      base::json::text::AppendInteger(out, static_cast<int>(value));
    } else if constexpr (std::is_integral_v<U>) {
      base::json::text::AppendInteger(out, value);
    } else {
      base::json::text::AppendString(out, value);
    }
  }
};

// True when IpcJson<T> writes its text itself.
template <typename T, typename = void>
struct HasWriteText : std::false_type {};
template <typename T>
struct HasWriteText<T, std::void_t<decltype(IpcJson<T>::WriteText(std::declval<std::string&>(),
                                                                   std::declval<const T&>()))>> : std::true_type {};

// Lists: read only from an array, element by element into a list that starts
// empty; written element by element.
template <typename T, typename A>
struct IpcJson<std::vector<T, A>> {
  static nlohmann::json Write(const std::vector<T, A>& values) {
    if constexpr (std::is_arithmetic_v<T>) {
      return nlohmann::json(values);  // the same numbers, built in one go
    } else {
      nlohmann::json json = nlohmann::json::array();
      for (const auto& value : values) json.push_back(IpcJson<T>::Write(value));
      return json;
    }
  }
  static void Read(const nlohmann::json& json, std::vector<T, A>& out) {
    if (!json.is_array()) return;
    for (const auto& element : json) {
      T value{};
      IpcJson<T>::Read(element, value);
      out.push_back(std::move(value));
    }
  }
  // The text of Write for lists of integers, bools and elements that write
  // their own text (not of floating-point numbers).
  template <typename U = T, std::enable_if_t<std::is_integral_v<U> || HasWriteText<U>::value, int> = 0>
  static void WriteText(std::string& out, const std::vector<U, A>& values) {
    if constexpr (std::is_same_v<U, std::uint8_t>) {
      base::json::text::AppendByteArray(out, values.data(), values.size());
    } else {
      out += '[';
      bool first = true;
      for (const auto& value : values) {
        if (!first) out += ',';
        first = false;
        if constexpr (std::is_integral_v<U>) {
          base::json::text::AppendInteger(out, static_cast<U>(value));
        } else {
          IpcJson<U>::WriteText(out, value);
        }
      }
      out += ']';
    }
  }
};

// Text-to-text maps: read only from an object; an entry of the same key is replaced.
template <typename C, typename A>
struct IpcJson<std::map<std::string, std::string, C, A>> {
  static nlohmann::json Write(const std::map<std::string, std::string, C, A>& values) {
    return base::json::ToJsonObject(values);
  }
  static void Read(const nlohmann::json& json, std::map<std::string, std::string, C, A>& out) {
    if (!json.is_object()) return;
    for (const auto& [key, value] : json.items()) {
      std::string text;
      base::json::FromJsonObject(value, text);
      out[key] = std::move(text);
    }
  }
  // The text of Write for maps kept in byte order of their keys, the order
  // the document writes them in.
  template <typename D = C, std::enable_if_t<std::is_same_v<D, std::less<std::string>> || std::is_same_v<D, std::less<>>,
                                             int> = 0>
  static void WriteText(std::string& out, const std::map<std::string, std::string, D, A>& values) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : values) {
      if (!first) out += ',';
      first = false;
      base::json::text::AppendString(out, key);
      out += ':';
      base::json::text::AppendString(out, value);
    }
    out += '}';
  }
};

// Reads member `key` of `json` into `out`; absent (or `json` not an object):
// `out` unchanged. A null member leaves a basic value unchanged (the
// framework's reader) and reads as 0 into an enumeration.
template <typename T>
void ReadMember(const nlohmann::json& json, const char* key, T& out) {
  if (!json.is_object()) return;
  auto it = json.find(key);
  if (it == json.end()) return;
  IpcJson<T>::Read(*it, out);
}

// Writes `value` as member `key` of the object `json` (a null becomes an object).
template <typename T>
void WriteMember(nlohmann::json& json, const char* key, const T& value) {
  json[key] = IpcJson<T>::Write(value);
}

// One named argument of a request.
template <typename T>
struct Arg {
  const char* name;
  const T& value;
};
template <typename T>
Arg<T> Named(const char* name, const T& value) {
  return Arg<T>{name, value};
}

// The app-communication module, looked up anew for each use.
inline std::shared_ptr<AppHelper> Helper() {
  auto module = base::module::ModuleManager::GetInstance()->Get(std::type_index(typeid(AppHelper)), true);
  auto helper = std::dynamic_pointer_cast<AppHelper>(module);
  if (!helper) {
    throw base::exception::MarlException(base::result::kModuleNotInitText, base::result::kModuleNotInit);
  }
  return helper;
}

// The request body of `args`: null without arguments.
template <typename... T>
nlohmann::json Body(const Arg<T>&... args) {
  nlohmann::json body;
  (WriteMember(body, args.name, args.value), ...);
  return body;
}

namespace detail {
// One member's value on its way into an object's text: a reference to a value
// that writes its own text, or the document of one that does not.
template <typename T, bool = HasWriteText<T>::value>
struct MemberText {
  explicit MemberText(const T& value) : value(value) {}
  static void Append(std::string& out, const void* self) {
    IpcJson<T>::WriteText(out, static_cast<const MemberText*>(self)->value);
  }
  const T& value;
};
template <typename T>
struct MemberText<T, false> {
  explicit MemberText(const T& value) : json(IpcJson<T>::Write(value)) {}
  static void Append(std::string& out, const void* self) { out += static_cast<const MemberText*>(self)->json.dump(); }
  nlohmann::json json;
};

struct MemberSlot {
  const char* name;
  const void* text;
  void (*append)(std::string&, const void*);
};

// strcmp's order (bytes as unsigned), inline for the few short names of a body.
inline int CompareNames(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<int>(static_cast<unsigned char>(*a)) - static_cast<int>(static_cast<unsigned char>(*b));
}

// Appends `"name":`, after a comma unless `first`; one append for a plain name.
inline void AppendKey(std::string& out, const char* name, bool first) {
  const std::string_view key(name);
  if (base::json::text::IsPlain(key) && key.size() <= 60) {
    char text[64];
    std::size_t n = 0;
    if (!first) text[n++] = ',';
    text[n++] = '"';
    std::memcpy(text + n, key.data(), key.size());
    n += key.size();
    text[n++] = '"';
    text[n++] = ':';
    out.append(text, n);
    return;
  }
  if (!first) out += ',';
  base::json::text::AppendString(out, key);
  out += ':';
}

// Appends {"name":value,...} for `slots`: members in byte order of their
// names, of one name only the last.
template <std::size_t N>
void AppendObjectText(std::string& out, MemberSlot (&slots)[N]) {
  // Insertion sort, stable: of equal names the last given stays last.
  for (std::size_t i = 1; i < N; ++i) {
    for (std::size_t j = i; j > 0 && CompareNames(slots[j - 1].name, slots[j].name) > 0; --j) {
      std::swap(slots[j - 1], slots[j]);
    }
  }
  out += '{';
  bool first = true;
  for (std::size_t i = 0; i < N; ++i) {
    if (i + 1 < N && CompareNames(slots[i].name, slots[i + 1].name) == 0) continue;
    AppendKey(out, slots[i].name, first);
    first = false;
    slots[i].append(out, slots[i].text);
  }
  out += '}';
}

template <typename... T, std::size_t... I>
void AppendMembersText(std::string& out, std::index_sequence<I...>, const Arg<T>&... args) {
  // Built in argument order, as Body builds its members.
  std::tuple<MemberText<T>...> texts{MemberText<T>(args.value)...};
  MemberSlot slots[] = {MemberSlot{args.name, &std::get<I>(texts), &MemberText<T>::Append}...};
  AppendObjectText(out, slots);
}
}  // namespace detail

// Appends the object text of `args` (at least one) to `out`: what the
// document Body(args...) dumps.
template <typename... T>
void AppendObjectText(std::string& out, const Arg<T>&... args) {
  static_assert(sizeof...(T) > 0, "an object text needs a member");
  detail::AppendMembersText(out, std::index_sequence_for<T...>{}, args...);
}

// The request body text of `args`, byte for byte the dump of Body(args...)
// and with the same exceptions (a text that is not valid UTF-8 throws
// nlohmann's type_error 316), without building the document.
template <typename... T>
std::string BodyText(const Arg<T>&... args) {
  if constexpr (sizeof...(T) == 0) {
    return "null";
  } else {
    std::string out;
    out.reserve(128);
    AppendObjectText(out, args...);
    return out;
  }
}

// Sends one request and answers its reply text.
inline std::string Send(const std::string& target, const std::string& path, const nlohmann::json& body) {
  auto helper = Helper();
  return helper->Request(target, path, marl::serialize::ToJsonString(body));
}

// What one reply or notification of a bounded client may hold: its text,
// the elements of any one array and the nesting of arrays and objects.
struct ReadLimits {
  std::size_t bytes = 1u << 20;
  std::size_t elements = 1000;
  std::size_t depth = 16;
};

namespace detail {
// The first limit `json` breaks below `level`, or null.
inline const char* BrokenLimit(const nlohmann::json& json, const ReadLimits& limits, std::size_t level) {
  if (!json.is_structured()) return nullptr;
  if (level >= limits.depth) return "nesting";
  if (json.is_array() && json.size() > limits.elements) return "elements";
  for (const auto& element : json) {
    if (const char* broken = BrokenLimit(element, limits, level + 1)) return broken;
  }
  return nullptr;
}
}  // namespace detail

// The document of `text` (the framework's parser and its exceptions), or null
// when it breaks `limits`: then a warning "<what> refused: <limit> above its
// limit" on "marl.app_communication" and the reader sees nothing.
inline nlohmann::json ParseWithin(const std::string& text, const ReadLimits& limits, const std::string& what) {
  const char* broken = text.size() > limits.bytes ? "size" : nullptr;
  nlohmann::json json;
  if (!broken) {
    json = base::json::Parse(text);
    broken = detail::BrokenLimit(json, limits, 0);
  }
  if (!broken) return json;
  base::log::LogManager::GetCommonLogger("marl.app_communication")
      ->Warn("{} refused: {} above its limit", what, broken);
  return nullptr;
}

namespace detail {
// One request; the reply parsed whole, or within `limits` when given.
template <typename R, typename... T>
R Request(const ReadLimits* limits, const std::string& target, const std::string& path, const Arg<T>&... args) {
  auto helper = Helper();
  const std::string reply = helper->Request(target, path, BodyText(args...));
  if constexpr (!std::is_void_v<R>) {
    R result{};
    IpcJson<R>::Read(limits ? ParseWithin(reply, *limits, path + " reply") : base::json::Parse(reply), result);
    return result;
  }
}
}  // namespace detail

// One request of an operation answering R (void: the reply is not looked at).
template <typename R, typename... T>
R Call(const std::string& target, const std::string& path, const Arg<T>&... args) {
  return detail::Request<R>(nullptr, target, path, args...);
}

// The same with the reply read within `limits` (see ParseWithin).
template <typename R, typename... T>
R CallWithin(const ReadLimits& limits, const std::string& target, const std::string& path, const Arg<T>&... args) {
  return detail::Request<R>(&limits, target, path, args...);
}

// The compact text of `data` for a trace line: more than 200 characters (code
// points) are cut to 200 followed by "...". Invalid UTF-8 is replaced, not
// thrown: the trace comes before the emit, and a throwing dump would drop the
// notification for the sake of its log line.
inline std::string TraceText(const nlohmann::json& data) {
  std::string text = data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (++characters > 200) {
      text.resize(i);
      text += "...";
      break;
    }
  }
  return text;
}

inline constexpr const char* kSignalTraceTag = "marl.app_communication.signal.trace";

// The subscriber frame. Derived provides `static const std::vector<Row>&
// Rows()`, its handler table in order. Must be owned by a std::shared_ptr
// before Subscribe. Notifications arrive on the helper's delivery thread;
// the bound set may be replaced at any time from any thread.
template <typename Derived, typename Signals>
class SignalSubscriber : public std::enable_shared_from_this<Derived> {
 public:
  using Handler = std::function<void(const nlohmann::json& data)>;
  // One table row: the signal's name and the work of its handler on a bound
  // set: read the arguments, trace (the frame's Trace), emit.
  struct Row {
    std::string name;
    std::function<void(Signals& set, const std::string& path, const std::string& name, const nlohmann::json& data)>
        work;
  };

  // Two constructors rather than a defaulted argument: derived clients
  // inherit them (`using SignalSubscriber::SignalSubscriber`).
  explicit SignalSubscriber(std::string name) : m_name(std::move(name)) {}
  // With `limits`, each notification is read within them (see ParseWithin).
  SignalSubscriber(std::string name, ReadLimits limits) : m_limits(limits), m_name(std::move(name)) {}
  ~SignalSubscriber() {
    try {
      Helper()->Unsubscribe(m_subscribeHandle);
    } catch (...) {
    }
  }
  SignalSubscriber(const SignalSubscriber&) = delete;
  SignalSubscriber& operator=(const SignalSubscriber&) = delete;

  // Fills the handler table, then subscribes `path` of the client's target
  // (in that order: the delivery thread reads the table without a lock, and a
  // notification arriving while it is filled would race with the filling).
  // Throws std::bad_weak_ptr when not owned by a shared pointer; a failing
  // lookup or subscription is dropped silently (the handle stays 0):
  // the module files make the IPC-client modules in every process that loads
  // the library, also where no serving application runs, and a throw would
  // fail that process's module set-up.
  void Subscribe(const std::string& path) {
    std::weak_ptr<Derived> weak = this->shared_from_this();
    for (const auto& row : Derived::Rows()) {
      m_handlers[row.name] = [this, path, &row](const nlohmann::json& data) {
        auto set = m_signals.load();
        if (!set) return;
        row.work(*set, path, row.name, data);
      };
    }
    try {
      m_subscribeHandle = Helper()->Subscribe(m_name, path, [weak](const std::string& text) {
        if (auto self = weak.lock()) self->OnNotify(text);
      });
    } catch (...) {
    }
  }

  void SetSignals(const std::shared_ptr<Signals>& signals) { m_signals.store(signals); }

  // Handles one notification text. Throws what the parser throws.
  void OnNotify(const std::string& text) {
    const nlohmann::json notification =
        m_limits ? ParseWithin(text, *m_limits, "notification") : base::json::Parse(text);
    std::string name;
    base::json::FromJsonObject(notification, "signal", name);
    auto handler = m_handlers.find(name);
    if (handler == m_handlers.end()) return;
    nlohmann::json data;
    if (!base::json::GetJsonObject(notification, "data", data)) return;
    handler->second(data);
  }

  std::uint64_t Handle() const { return m_subscribeHandle; }

  // The trace line of one handled notification.
  static void Trace(const std::string& path, const std::string& name, const nlohmann::json& data) {
    auto logger = base::log::LogManager::GetCommonLogger(kSignalTraceTag);
    logger->Info(fmt::format(fmt::runtime("{}/" + name + "={}"), path, TraceText(data)));
  }

  // A row emitting `member` (an asynchronous signal of Args...) with the
  // arguments read from the members `keys` of the data, each starting at its
  // type's default.
  template <typename Member, typename... Keys>
  static Row Emit(std::string name, Member Signals::*member, Keys... keys) {
    return Row{std::move(name), [member, keys...](Signals& set, const std::string& path, const std::string& signal,
                                                  const nlohmann::json& data) {
                 EmitRead(set.*member, path, signal, data, keys...);
               }};
  }

 private:
  template <typename... Args, typename... Keys>
  static void EmitRead(const base::threading::AsyncSignal<Args...>& member, const std::string& path,
                       const std::string& signal, const nlohmann::json& data, Keys... keys) {
    static_assert(sizeof...(Args) == sizeof...(Keys), "one key per argument");
    std::tuple<std::decay_t<Args>...> values{};
    ReadAll(values, data, std::index_sequence_for<Args...>{}, keys...);
    Trace(path, signal, data);
    std::apply([&member](auto&... args) { member(args...); }, values);
  }
  template <typename... Args, typename... Keys>
  static void EmitRead(const base::threading::AsyncSignal<void(Args...)>& member, const std::string& path,
                       const std::string& signal, const nlohmann::json& data, Keys... keys) {
    EmitRead(static_cast<const base::threading::AsyncSignal<Args...>&>(member), path, signal, data, keys...);
  }

  template <typename Tuple, std::size_t... I, typename... Keys>
  static void ReadAll(Tuple& values, const nlohmann::json& data, std::index_sequence<I...>, Keys... keys) {
    (ReadMember(data, keys, std::get<I>(values)), ...);
  }

  std::uint64_t m_subscribeHandle = 0;
  std::optional<ReadLimits> m_limits;
  std::string m_name;
  std::map<std::string, Handler> m_handlers;
  marl::base::threading::SharedPtrCell<Signals> m_signals;
};

// What a request client holds: its target (the serving application's name,
// "" for the main application), the path prefix of its requests and its
// subscriber, made and subscribed to "<prefix>GetSignals" at construction
// (a failing subscription is dropped, see Subscribe) and released with the
// client, which ends the subscription. A module with further signal sets
// names their subscribers in `More` and their paths' suffixes at
// construction: all subscribers are made first, then subscribed in order.
template <typename Subscriber, typename... More>
class RequestClient {
 public:
  RequestClient(const std::string& name, std::string prefix,
                const std::array<const char*, sizeof...(More)>& suffixes = {})
      : m_name(name),
        m_prefix(std::move(prefix)),
        m_subscriber(std::make_shared<Subscriber>(name)),
        m_more(std::make_shared<More>(name)...) {
    m_subscriber->Subscribe(m_prefix + "GetSignals");
    std::apply(
        [&](const auto&... more) {
          [[maybe_unused]] std::size_t i = 0;
          (more->Subscribe(m_prefix + suffixes[i++]), ...);
        },
        m_more);
  }
  RequestClient(const RequestClient&) = delete;
  RequestClient& operator=(const RequestClient&) = delete;

  // The set the subscriber emits on from now on.
  template <typename Signals>
  void SetSignals(const std::shared_ptr<Signals>& signals) {
    m_subscriber->SetSignals(signals);
  }
  // The same for the further subscriber `I` (of `More`).
  template <std::size_t I, typename Signals>
  void SetMoreSignals(const std::shared_ptr<Signals>& signals) {
    std::get<I>(m_more)->SetSignals(signals);
  }

  // The request of `operation` (see Call above).
  template <typename R, typename... T>
  R Call(const char* operation, const Arg<T>&... args) const {
    return ipc::Call<R>(m_name, m_prefix + operation, args...);
  }
  // The same with the reply read within `limits`.
  template <typename R, typename... T>
  R CallWithin(const ReadLimits& limits, const char* operation, const Arg<T>&... args) const {
    return ipc::CallWithin<R>(limits, m_name, m_prefix + operation, args...);
  }

 private:
  std::string m_name;
  std::string m_prefix;
  std::shared_ptr<Subscriber> m_subscriber;
  std::tuple<std::shared_ptr<More>...> m_more;
};

}  // namespace marl::app_communication::ipc
