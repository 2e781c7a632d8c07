/*
 * Runs video operations through entries looked up by name in the vidkit library. Each operation
 * makes its own Library, finds its entry, hands it the arguments in plain C form and turns a
 * nonzero result into a MarlException. Account events, connected in OnStart, start the library at
 * login and shut it down at logout; OnStop shuts it down as well. Those paths load on the worker
 * executor, while the operations load on the calling thread.
 */
#include "marl/video_tool/video_tool_impl.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <typeindex>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/library.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/grand_account/grand_account.h"
#include "marl/video_tool/vidkit_abi.h"

namespace marl::video_tool {

namespace {

using marl::base::exception::MarlException;
using marl::base::filesystem::Library;

constexpr int kNotSupported = 902006;
constexpr char kNotSupportedText[] = "function not support";
constexpr int kFailed = 900599;
constexpr int32_t kLoggedIn = 2;
constexpr int32_t kLoggingOut = 3;

// The entry `symbol` of a loaded library, or null (its line logged) without
// the library or the entry.
template <typename Entry>
Entry Find(Library& library, const char* operation, const char* symbol, marl::base::log::Logger& logger) {
  // A failed load is logged as a warning and a missing entry as an error, so the log tells the two
  // apart although both return null.
  if (!library.Load()) {
    logger.Warn("vidkit load failed, func = [{}]", operation);
    return nullptr;
  }
  // The cast checks nothing: Entry has to match the signature the library exports under this
  // symbol, or calling it is undefined behaviour.
  auto* entry = reinterpret_cast<Entry>(library.GetFunction(symbol));
  if (entry == nullptr) logger.Error("get {} func failed", symbol);
  return entry;
}

// The operations that answer nothing fail as not supported without the
// library or the entry: their caller has only the code, and an answer of
// success would claim a file written that never was.
template <typename Entry>
Entry Resolve(Library& library, const char* operation, const char* symbol, marl::base::log::Logger& logger) {
  auto entry = Find<Entry>(library, operation, symbol, logger);
  if (entry == nullptr) throw MarlException(kNotSupportedText, kNotSupported);
  // The entry is not null here, so callers use the result without a test.
  return entry;
}

// Zero is success; any other value is dropped and replaced by one code. A 5 from
// VidkitVideoTranscode becomes "VideoTranscode error" with code 900599.
void Check(int32_t result, const char* operation) {
  if (result != 0) throw MarlException(std::string(operation) + " error", kFailed);
}

// Loads the library on the worker executor while the calling fiber waits.
bool LoadOnWorker(Library& library) {
  using marl::base::threading::Fiber;
  // The lambda may hold the library by reference because the caller's frame stays in place until
  // Await returns.
  return Fiber::Await([&library] { return library.Load(); }, Fiber::GetWorkerExecutor(), "vidkit.loadLibrary");
}

}  // namespace

VideoToolImpl::VideoToolImpl() : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video_tool")) {}

VideoToolImpl::~VideoToolImpl() = default;

void VideoToolImpl::LibraryLog(uint32_t level, const char* text, int32_t length) {
  if (text == nullptr) return;
  // A negative length must become 0 before the cast: -1 as size_t would be a huge length, and the
  // view would run far past the text.
  const std::string_view line(text, static_cast<size_t>(std::max(length, 0)));
  auto logger = marl::base::log::LogManager::GetCommonLogger("third.videoEngine");
  switch (level) {
    case 0:
      // The text goes in as an argument for {}, so braces inside it are not read as format fields.
      logger->Debug("{}", line);
      break;
    case 2:
      logger->Warn("{}", line);
      break;
    case 3:
      logger->Error("{}", line);
      break;
    default:
      logger->Info("{}", line);
      break;
  }
}

void VideoToolImpl::OnStart() {
  m_logger->Info("VideoToolImpl OnStart");
  auto module = base::module::ModuleManager::GetInstance()->TryGet(
      std::type_index(typeid(marl::grand_account::GrandAccount)), true);
  auto account = std::dynamic_pointer_cast<marl::grand_account::GrandAccount>(module.lock());
  // An expired module and one of another type both end as null here. No handler is connected then,
  // and nothing in this class starts the library.
  if (!account) return;
  // The handler holds the module weakly, so the connection does not keep it alive. weak_from_this
  // needs a shared_ptr owner; without one, weak stays empty and each event stops at the self test.
  std::weak_ptr<VideoToolImpl> weak = weak_from_this();
  m_connections.emplace_back(account->GetSignals().onAccountStateChange.Connect(
      [weak](int32_t /*before*/, int32_t state) {
        // Locked before the wait, so a module that is alive here stays alive until the handler
        // ends, even if its other owners let go while the library loads.
        auto self = weak.lock();
        Library library(vidkit::kLibraryName);
        const bool loaded = LoadOnWorker(library);
        if (!self) return;
        if (!loaded) {
          self->m_logger->Warn("vidkit load failed, func = OnStart");
          return;
        }
        // The load comes before the state is looked at, so each change waits for it; states other
        // than 2 and 3 then do nothing more.
        if (state == kLoggedIn) {
          self->m_logger->Info("VideoToolImpl LoggedIn");
          auto* startUp = reinterpret_cast<vidkit::StartUp>(library.GetFunction("VidkitStartUp"));
          if (startUp == nullptr) {
            self->m_logger->Error("get VidkitStartUp func failed");
          } else {
            startUp(&VideoToolImpl::LibraryLog);
          }
        } else if (state == kLoggingOut) {
          self->m_logger->Info("VideoToolImpl LoggingOut");
          auto* shutdown = reinterpret_cast<vidkit::Shutdown>(library.GetFunction("VidkitShutdown"));
          if (shutdown == nullptr) {
            self->m_logger->Error("get VidkitShutdown func failed");
          } else {
            shutdown();
          }
        }
      },
      base::threading::Fiber::GetLogicExecutor(), "VideoTool.accountLogin"));
}

void VideoToolImpl::OnStop() {
  m_logger->Info("VideoToolImpl OnStop");
  Library library(vidkit::kLibraryName);
  if (!LoadOnWorker(library)) {
    m_logger->Warn("vidkit load failed, func = [{}]", "OnStop");
    return;
  }
  auto* shutdown = reinterpret_cast<vidkit::Shutdown>(library.GetFunction("VidkitShutdown"));
  if (shutdown == nullptr) {
    m_logger->Error("get VidkitShutdown func failed");
    return;
  }
  shutdown();
}

VideoFormat VideoToolImpl::DecodeVideoFormat(const std::string& source) {
  VideoFormat format;
  // Zeroed first, so a number the library leaves unwritten reads as 0.
  vidkit::FormatRecord record{};
  Library library(vidkit::kLibraryName);
  // Without the library or the entry the all-zero format is the answer: it
  // tells the caller that nothing was decoded.
  auto entry = Find<vidkit::DecodeVideoFormat>(library, "DecodeVideoFormat", "VidkitDecodeVideoFormat", *m_logger);
  if (entry == nullptr) return format;
  Check(entry(source.c_str(), &record), "DecodeVideoFormat");
  // format.values needs room for the record's seven numbers; std::copy does not check it.
  std::copy(std::begin(record.values), std::end(record.values), format.values.begin());
  return format;
}

void VideoToolImpl::DecodeVideoFirstFrame(const DecFrameParams& params) {
  Library library(vidkit::kLibraryName);
  auto entry = Resolve<vidkit::DecodeVideoFirstFrame>(library, "DecodeVideoFirstFrame", "VidkitDecodeVideoFirstFrame",
                                                      *m_logger);
  // The record only borrows the strings' bytes. params outlives the call, so the pointers hold
  // until entry returns.
  const vidkit::FirstFrameRequest request{params.source.c_str(), params.target.c_str(), params.param1, params.param2};
  Check(entry(&request), "DecodeVideoFirstFrame");
}

void VideoToolImpl::VideoTranscode(const TranscodeParams& params) {
  Library library(vidkit::kLibraryName);
  auto entry = Resolve<vidkit::VideoTranscode>(library, "VideoTranscode", "VidkitVideoTranscode", *m_logger);
  vidkit::TranscodeRequest request{};
  request.source = params.source.c_str();
  request.target = params.target.c_str();
  // Copies exactly 16 bytes, the size of the record's array, so params.settings must hold at least
  // that many.
  std::memcpy(request.settings, params.settings.data(), sizeof(request.settings));
  request.param1 = params.param1;
  request.param2 = params.param2;
  request.fixedAllOnes = -1;
  request.fixedZero = 0;
  Check(entry(&request), "VideoTranscode");
}

void VideoToolImpl::VideoHorizontalFlip(const std::string& source, const std::string& target) {
  Library library(vidkit::kLibraryName);
  auto entry =
      Resolve<vidkit::VideoHorizontalFlip>(library, "VideoHorizontalFlip", "VidkitVideoHorizontalFlip", *m_logger);
  Check(entry(source.c_str(), target.c_str(), -1), "VideoHorizontalFlip");
}

}  // namespace marl::video_tool
