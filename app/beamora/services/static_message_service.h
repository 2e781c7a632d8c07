#pragma once
// The management server's static messages: the first text notice and the
// first banner of the list fetched once the client is registered, their ids
// in public settings, the two banner pictures downloaded into the working
// folder, and a signal after each update. UI thread only.

#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include "marl/devman/devman_records.h"
#pragma pop_macro("slots")
#pragma pop_macro("signals")
// clang-format off
#include "services/live_runners.h"
// clang-format on

#include <QDateTime>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <mutex>
#include <vector>

Q_DECLARE_METATYPE(marl::devman::TextMessageList)
Q_DECLARE_METATYPE(marl::devman::BannerMessageList)

namespace marl::base::threading {
class Timer;
}
class zxTimer;

// A long action's cancel query.
class Indicator {
 public:
  virtual ~Indicator() = default;
  virtual bool IsCanceled() const = 0;
};

// Asks the module for the message lists and hands on the first of each.
class GetStaticMessageRunner : public Reporter {
  Q_OBJECT

 public:
  GetStaticMessageRunner();
  void DoWork() override;

 signals:
  void UpdateDevmanTextMsg(marl::devman::TextMessageList textMessage);
  void UpdateDevmanBannerMsg(marl::devman::BannerMessageList bannerMessage);
};

// Downloads one picture into `folder` as `downloadName` + ".dl", then renames
// it to `fileName`; ReportDone or ReportError.
class BannerDownloadRunner : public Reporter, public Indicator {
  Q_OBJECT

 public:
  BannerDownloadRunner(QUrl url, QDir folder, QString downloadName, QString fileName);
  void DoWork() override;
  bool IsCanceled() const override { return Reporter::IsCanceled(); }

 private:
  QUrl m_url;
  QDir m_folder;
  QString m_downloadName;
  QString m_fileName;
};

class StaticMessageService : public QObject {
  Q_OBJECT

 public:
  // Tries of one banner's download until the next start.
  static constexpr int kBannerTries = 8;
  // The most a banner picture may bring: a download that runs past it fails.
  static constexpr int64_t kBannerBytes = int64_t{4} << 20;

  StaticMessageService(const StaticMessageService&) = delete;
  StaticMessageService& operator=(const StaticMessageService&) = delete;

  // Makes the service and starts it (Init) on the first call.
  static StaticMessageService* GetInstance();

  marl::devman::TextMessageList GetTextMessage() const { return m_textMessage; }
  marl::devman::BannerMessageList GetBannerMessage() const { return m_bannerMessage; }
  bool IsTextMessageValid() const;
  bool IsBannerMessageValid() const;
  QString GetEnBannerPath() const { return m_enBannerPath; }
  QString GetZhBannerPath() const { return m_zhBannerPath; }

  // Valid at `nowUtc`: an id, a start (when readable) before now and a
  // readable end after it; `duration` counts only with exactly two entries.
  static bool IsMessageValid(const std::string& messageId, const std::vector<std::string>& duration,
                             const QDateTime& nowUtc);
  // Wait before the next try after `failures` failed ones (1 s doubling,
  // at most 5 min).
  static int RetryDelayMs(int failures);

 signals:
  void UpdateStaticTextMsg();
  void UpdateStaticBannerMsg();

 public slots:
  void TryGetStaticMessage();
  void OnUpdateTextMsg(marl::devman::TextMessageList textMessage);
  void OnUpdateBannerMsg(marl::devman::BannerMessageList bannerMessage);
  void OnEnBannerDone();
  void OnEnBannerError();
  void OnZhBannerDone();
  void OnZhBannerError();

 protected:
  StaticMessageService();
  ~StaticMessageService() override;
  void Init();

 private:
  enum Language { kEnglish = 0, kChinese = 1 };
  struct Banner {
    int runner = 0;
    int failures = 0;
    bool retryPending = false;
    std::unique_ptr<marl::base::threading::Timer> retry;
  };
  struct RetryTarget {
    std::mutex mutex;
    StaticMessageService* service = nullptr;
  };

  void DownloadEnBanner() { DownloadBanner(kEnglish); }
  void DownloadZhBanner() { DownloadBanner(kChinese); }
  void DownloadBanner(Language language);
  void BannerDone(Language language);
  void BannerError(Language language);
  void RetryBanner(Language language);

  QDir m_workingFolder;
  zxTimer* m_retryTimer = nullptr;
  marl::devman::TextMessageList m_textMessage;
  marl::devman::BannerMessageList m_bannerMessage;
  QString m_enBannerPath;
  QString m_zhBannerPath;
  Banner m_banners[2];
  std::shared_ptr<RetryTarget> m_retryTarget;
};
