#include "services/static_message_service.h"

#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/timer.h"
#include "marl/devman/devman_sync_api.h"
#pragma pop_macro("slots")
#pragma pop_macro("signals")

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>

#include "marlui/log.h"
#include "marlui/root_path.h"
#include "marlui/zx_timer.h"
#include "services/banner_files.h"
#include "services/live_service.h"
#include "uibusiness/env/public_env.h"

namespace {

constexpr const char* kTag = "StaticMessageService";
constexpr const char* kListTag = "GetStaticMessageRunner";
constexpr const char* kDownloadTag = "BannerDownloadRunner";
constexpr const char* kTimeFormat = "yyyy-MM-dd HH:mm:ss";
constexpr int kMaxRetryDelayMs = 5 * 60 * 1000;
StaticMessageService* s_instance = nullptr;

class OwnStaticMessageService : public StaticMessageService {};

void RegisterMessageTypes() {
  qRegisterMetaType<marl::devman::TextMessageList>("marl::devman::TextMessageList");
  qRegisterMetaType<marl::devman::BannerMessageList>("marl::devman::BannerMessageList");
}

bool Setting(const char* key, bool fallback) {
  return PublicEnv::Instance()->GetProfile(QString::fromLatin1(key), fallback);
}

// One answer of the module awaited by a runner: the runner waits until the
// callback has run (or it is cancelled); a callback that comes after the
// runner stopped waiting finds no owner and touches nothing of it.
class AnswerWait {
 public:
  explicit AnswerWait(Reporter* owner) : m_state(std::make_shared<State>()) { m_state->owner = owner; }

  // Runs `answer` with the owner while it still waits; ends the wait.
  template <typename F>
  auto Callback(F answer) {
    return [state = m_state, answer = std::move(answer)](auto&&... values) {
      std::lock_guard lock(state->mutex);
      if (state->owner) answer(state->owner, values...);
      state->done = true;
      state->changed.notify_all();
    };
  }

  void Wait() {
    std::unique_lock lock(m_state->mutex);
    while (!m_state->done && !m_state->owner->IsCanceled()) {
      m_state->changed.wait_for(lock, std::chrono::milliseconds(200));
    }
    m_state->owner = nullptr;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    Reporter* owner = nullptr;
    bool done = false;
  };
  std::shared_ptr<State> m_state;
};

struct LanguageTexts {
  const char* folder;
  const char* prefix;
  const char* setting;
  const char* started;
  const char* noFolder;
  const char* notStarted;
  const char* done;
  const char* error;
  const char* outside;
  const char* gaveUp;
  const char* retry;
};

constexpr LanguageTexts kTexts[2] = {
    {"BannerEn", "Banner_En.", "general.en_banner_file_name", "Has started en banner download runner[{}]",
     "Can not create BannerEn dir.", "Can not start en banner download runner.", "Dowload EnBanner done.",
     "Dowload EnBanner error.", "En banner file name leaves BannerEn, not downloaded.",
     "En banner download failed {} times, no more tries until the next start.",
     "Retry en banner download in {} ms ({} of {} tries failed)."},
    {"BannerZh", "Banner_Zh.", "general.zh_banner_file_name", "Has started zh banner download runner[{}]",
     "Can not create BannerZh dir.", "Can not start zh banner download runner.", "Dowload ZhBanner done.",
     "Dowload ZhBanner error.", "Zh banner file name leaves BannerZh, not downloaded.",
     "Zh banner download failed {} times, no more tries until the next start.",
     "Retry zh banner download in {} ms ({} of {} tries failed)."},
};

}  // namespace

// ---- GetStaticMessageRunner ----

GetStaticMessageRunner::GetStaticMessageRunner() { RegisterMessageTypes(); }

void GetStaticMessageRunner::DoWork() {
  AnswerWait wait(this);
  marl::devman::GetStaticMessageList(wait.Callback(
      [](Reporter* owner, int code, const std::string& message, const marl::devman::StaticMessageList& lists) {
        auto* self = static_cast<GetStaticMessageRunner*>(owner);
        if (code != marl::base::result::kSuccess) {
          MARLUI_LOG_WARN(kListTag, "get devman static msg list failed, ret: {} {}", code, message);
          return;
        }
        if (lists.textMessageList.empty()) {
          MARLUI_LOG_INFO(kListTag, "Devman Text Message is empty.");
          emit self->UpdateDevmanTextMsg({});
        } else {
          MARLUI_LOG_INFO(kListTag, "Devman Text Message Update:{}", lists.textMessageList.front().messageId);
          emit self->UpdateDevmanTextMsg(lists.textMessageList.front());
        }
        if (lists.bannerMessageList.empty()) {
          MARLUI_LOG_INFO(kListTag, "Devman Banner Message is empty.");
          emit self->UpdateDevmanBannerMsg({});
        } else {
          MARLUI_LOG_INFO(kListTag, "Devman Banner Message Update:{}", lists.bannerMessageList.front().messageId);
          emit self->UpdateDevmanBannerMsg(lists.bannerMessageList.front());
        }
      }));
  wait.Wait();
}

// ---- BannerDownloadRunner ----

BannerDownloadRunner::BannerDownloadRunner(QUrl url, QDir folder, QString downloadName, QString fileName)
    : m_url(std::move(url)),
      m_folder(std::move(folder)),
      m_downloadName(std::move(downloadName)),
      m_fileName(std::move(fileName)) {}

void BannerDownloadRunner::DoWork() {
  if (IsCanceled()) return;
  const QString partialName = m_downloadName + QStringLiteral(".dl");
  if (!IsInsideFolder(m_folder, partialName) || !IsInsideFolder(m_folder, m_fileName)) {
    MARLUI_LOG_WARN(kDownloadTag, "Banner file name leaves its folder, not downloaded.");
    emit ReportError();
    return;
  }
  const QStringList kinds = {QStringLiteral("*.dl"),  QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                             QStringLiteral("*.png"), QStringLiteral("*.gif"), QStringLiteral("*.webp")};
  for (const QString& name : m_folder.entryList(kinds, QDir::Files | QDir::Hidden)) {
    if (name.compare(m_fileName, Qt::CaseInsensitive) != 0) m_folder.remove(name);
  }
  const QString folder = m_folder.absolutePath();
  const QString partial = folder + QLatin1Char('/') + partialName;
  const QString final = folder + QLatin1Char('/') + m_fileName;
  marl::devman::DownloadInfo info{m_url.toEncoded().toStdString(), folder.toUtf8().toStdString(),
                                  partialName.toLatin1().toStdString(),
                                  StaticMessageService::kBannerBytes};
  AnswerWait wait(this);
  marl::devman::DownloadFile(info, wait.Callback([partial, final](Reporter* owner, int code,
                                                                  const std::string& message) {
    if (code != marl::base::result::kSuccess) {
      MARLUI_LOG_WARN(kDownloadTag, "Banner file download failed({} {})", code, message);
      emit owner->ReportError();
      return;
    }
    QFile::remove(final);
    if (QFile::rename(partial, final)) {
      MARLUI_LOG_INFO(kDownloadTag, "Banner file downlaod success.");
      emit owner->ReportDone();
    } else {
      MARLUI_LOG_WARN(kDownloadTag, "Banner file rename failed({})", errno);
      emit owner->ReportError();
    }
  }));
  wait.Wait();
}

// ---- StaticMessageService ----

StaticMessageService::StaticMessageService()
    : QObject(nullptr), m_retryTarget(std::make_shared<RetryTarget>()) {
  RegisterMessageTypes();
  m_retryTarget->service = this;
  s_instance = this;
}

StaticMessageService::~StaticMessageService() {
  {
    std::lock_guard lock(m_retryTarget->mutex);
    m_retryTarget->service = nullptr;
  }
  for (Banner& banner : m_banners) banner.retry.reset();
  if (s_instance == this) s_instance = nullptr;
}

StaticMessageService* StaticMessageService::GetInstance() {
  if (!s_instance) (new OwnStaticMessageService())->Init();
  return s_instance;
}

void StaticMessageService::Init() {
  if (Setting("general.enable_sdk", false)) return;
  if (!Setting("general.devman.feedback.enable", true)) return;
  QDir folder = GetRootPath();
  if (!folder.exists(QStringLiteral("message")) && !folder.mkdir(QStringLiteral("message"))) {
    MARLUI_LOG_WARN(kTag, "Can not create static message service working dir.");
  }
  folder.cd(QStringLiteral("message"));
  m_workingFolder = folder;
  m_retryTimer = new zxTimer(this);
  m_retryTimer->setSingleShot(true);
  m_retryTimer->setInterval(1000);
  connect(m_retryTimer, &QTimer::timeout, this, &StaticMessageService::TryGetStaticMessage);
  LiveService* live = LiveService::GetInstance();
  if (live && live->IsRegistered()) {
    TryGetStaticMessage();
  } else {
    m_retryTimer->start();
  }
}

void StaticMessageService::TryGetStaticMessage() {
  if (!Setting("general.enable_devman_static_message", true)) {
    MARLUI_LOG_INFO(kTag, "EnableDevmanStaticMessage has been closed.");
    return;
  }
  LiveService* live = LiveService::GetInstance();
  if (!live || !live->IsRegistered()) {
    if (m_retryTimer) m_retryTimer->start();
    return;
  }
  if (m_retryTimer) m_retryTimer->stop();
  auto* runner = new GetStaticMessageRunner();
  connect(runner, &GetStaticMessageRunner::UpdateDevmanTextMsg, this, &StaticMessageService::OnUpdateTextMsg);
  connect(runner, &GetStaticMessageRunner::UpdateDevmanBannerMsg, this, &StaticMessageService::OnUpdateBannerMsg);
  if (live->StartAction(runner) < 1) {
    runner->deleteLater();
    return;
  }
  MARLUI_LOG_INFO(kTag, "Begin to get DEVMAN static message");
}

void StaticMessageService::OnUpdateTextMsg(marl::devman::TextMessageList textMessage) {
  m_textMessage = std::move(textMessage);
  if (!m_textMessage.messageId.empty()) {
    const QString id = QString::fromStdString(m_textMessage.messageId);
    if (PublicEnv::Instance()->GetProfile(QStringLiteral("general.devman_text_msg_id"), "") != id) {
      PublicEnv::Instance()->SetProfile(QStringLiteral("general.devman_text_msg_id"), id);
    }
  }
  emit UpdateStaticTextMsg();
}

void StaticMessageService::OnUpdateBannerMsg(marl::devman::BannerMessageList bannerMessage) {
  m_bannerMessage = std::move(bannerMessage);
  if (!m_bannerMessage.messageId.empty()) {
    const QString id = QString::fromStdString(m_bannerMessage.messageId);
    if (PublicEnv::Instance()->GetProfile(QStringLiteral("general.devman_banner_msg_id"), "") != id) {
      PublicEnv::Instance()->SetProfile(QStringLiteral("general.devman_banner_msg_id"), id);
    }
    DownloadEnBanner();
    DownloadZhBanner();
  }
  emit UpdateStaticBannerMsg();
}

void StaticMessageService::DownloadBanner(Language language) {
  const LanguageTexts& texts = kTexts[language];
  Banner& banner = m_banners[language];
  if (banner.runner > 0) {
    MARLUI_LOG_WARN(kTag, texts.started, banner.runner);
    return;
  }
  // A failed download comes back through its own back-off only.
  if (banner.retryPending || banner.failures >= kBannerTries) return;
  QDir folder = m_workingFolder;
  if (!folder.exists(QString::fromLatin1(texts.folder)) && !folder.mkdir(QString::fromLatin1(texts.folder))) {
    MARLUI_LOG_WARN(kTag, texts.noFolder);
  }
  const bool entered = folder.cd(QString::fromLatin1(texts.folder));
  const auto& entries = language == kEnglish ? m_bannerMessage.enUs : m_bannerMessage.zhCn;
  const QUrl url = entries.empty() ? QUrl()
                                   : QUrl(QString::fromStdString(entries.front().qdvMessageImageUrl), QUrl::TolerantMode);
  if (!url.isValid() || url.isEmpty() || m_bannerMessage.messageId.empty()) return;
  const BannerFileNames names =
      MakeBannerFileNames(QString::fromStdString(m_bannerMessage.messageId), url, QString::fromLatin1(texts.prefix));
  if (!entered || !IsInsideFolder(folder, names.partial) || !IsInsideFolder(folder, names.final)) {
    MARLUI_LOG_WARN(kTag, texts.outside);
    return;
  }
  const QString path = folder.absolutePath() + QLatin1Char('/') + names.final;
  (language == kEnglish ? m_enBannerPath : m_zhBannerPath) = path;
  PublicEnv::Instance()->SetProfile(QString::fromLatin1(texts.setting), path);
  auto* runner = new BannerDownloadRunner(url, folder, BannerStoreName(QString::fromStdString(m_bannerMessage.messageId)), names.final);
  if (language == kEnglish) {
    connect(runner, &Reporter::ReportDone, this, &StaticMessageService::OnEnBannerDone);
    connect(runner, &Reporter::ReportError, this, &StaticMessageService::OnEnBannerError);
  } else {
    connect(runner, &Reporter::ReportDone, this, &StaticMessageService::OnZhBannerDone);
    connect(runner, &Reporter::ReportError, this, &StaticMessageService::OnZhBannerError);
  }
  LiveService* live = LiveService::GetInstance();
  banner.runner = live ? live->StartAction(runner) : -1;
  if (banner.runner < 1) {
    banner.runner = 0;
    runner->deleteLater();
    MARLUI_LOG_WARN(kTag, texts.notStarted);
  }
}

void StaticMessageService::OnEnBannerDone() { BannerDone(kEnglish); }
void StaticMessageService::OnEnBannerError() { BannerError(kEnglish); }
void StaticMessageService::OnZhBannerDone() { BannerDone(kChinese); }
void StaticMessageService::OnZhBannerError() { BannerError(kChinese); }

void StaticMessageService::BannerDone(Language language) {
  m_banners[language].runner = 0;
  m_banners[language].failures = 0;
  emit UpdateStaticBannerMsg();
  MARLUI_LOG_INFO(kTag, kTexts[language].done);
}

void StaticMessageService::BannerError(Language language) {
  const LanguageTexts& texts = kTexts[language];
  Banner& banner = m_banners[language];
  banner.runner = 0;
  MARLUI_LOG_WARN(kTag, texts.error);
  // Not again at once: a server that keeps failing would be asked without pause,
  // for ever, flooding the network and the log. Back off, and give up after kBannerTries.
  ++banner.failures;
  if (banner.failures >= kBannerTries) {
    MARLUI_LOG_WARN(kTag, texts.gaveUp, banner.failures);
    return;
  }
  const int delay = RetryDelayMs(banner.failures);
  MARLUI_LOG_INFO(kTag, texts.retry, delay, banner.failures, kBannerTries);
  banner.retryPending = true;
  auto executor = marl::base::threading::Fiber::GetCallbackExecutorNoexcept();
  if (!executor) {
    // Without the framework's executors: the toolkit's own timer.
    QTimer::singleShot(delay, this, [this, language] { RetryBanner(language); });
    return;
  }
  if (!banner.retry) {
    // On the framework's clock; the run comes back to this object's thread.
    auto target = m_retryTarget;
    banner.retry = std::make_unique<marl::base::threading::SteadyTimer>(
        std::make_shared<marl::base::threading::SimpleTask>(
            [target, language] {
              std::lock_guard lock(target->mutex);
              if (!target->service) return;
              StaticMessageService* service = target->service;
              QMetaObject::invokeMethod(service, [service, language] { service->RetryBanner(language); },
                                        Qt::QueuedConnection);
            },
            "BannerRetry"),
        executor, std::chrono::milliseconds(delay),
        std::chrono::nanoseconds(0), "BannerRetry");
  }
  banner.retry->SetDelay(std::chrono::milliseconds(delay));
  banner.retry->Start();
}

void StaticMessageService::RetryBanner(Language language) {
  if (!m_banners[language].retryPending) return;
  m_banners[language].retryPending = false;
  OnUpdateBannerMsg(m_bannerMessage);
}

int StaticMessageService::RetryDelayMs(int failures) {
  if (failures < 1) return 0;
  if (failures > 20) return kMaxRetryDelayMs;
  return std::min(1000 << (failures - 1), kMaxRetryDelayMs);
}

bool StaticMessageService::IsMessageValid(const std::string& messageId, const std::vector<std::string>& duration,
                                          const QDateTime& nowUtc) {
  if (messageId.empty()) return false;
  const QString format = QString::fromLatin1(kTimeFormat);
  const QDateTime now = QDateTime::fromString(nowUtc.toUTC().toString(format), format);
  QDateTime start;
  QDateTime end;
  if (duration.size() == 2) {
    start = QDateTime::fromString(QString::fromStdString(duration[0]), format);
    end = QDateTime::fromString(QString::fromStdString(duration[1]), format);
  }
  if (start.isValid() && !(start < now)) return false;
  return end.isValid() && now < end;
}

bool StaticMessageService::IsTextMessageValid() const {
  return IsMessageValid(m_textMessage.messageId, m_textMessage.duration, QDateTime::currentDateTimeUtc());
}

bool StaticMessageService::IsBannerMessageValid() const {
  return IsMessageValid(m_bannerMessage.messageId, m_bannerMessage.duration, QDateTime::currentDateTimeUtc());
}
