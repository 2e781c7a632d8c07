// The client API's records as the IPC proxies read them, and the proxies'
// reply and notification readers: nothing throws but the parser's refusal,
// what a reader took writes back and reads again to the same text, and a
// bounded read never hands on more than its limits. The banner pictures
// named from any list, or from the raw input, stay plain names of the
// banner's folder.
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "json_round_trip.h"
#include "marl/app_communication/ipc_client.h"
#include "marl/base/json/json_helper.h"
#include "marl/devman/devman_api_records.h"
#include "marl/devman/devman_client_records.h"
#include "marl/devman/devman_ipc_proxy.h"
#include "marl/devman/devman_ipc_records.h"
#include "marl/devman/devman_records.h"
#include "marl/event_track/event_track_records.h"
#include "marl/feedback/feedback_ipc_client.h"
#include "marl/upgrade/upgrade_ipc_client.h"
#include "marl/upgrade/upgrade_records.h"
#include "quiet_logs.h"
// Qt after the framework headers, whose parameters are named "signals".
#include <QDir>
#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include "services/banner_files.h"

namespace {

using marl::app_communication::ipc::ReadLimits;

// Notifications through a signal client's handlers (no transport: its
// subscription fails quietly, its table is filled all the same).
template <typename Client, typename Signals>
void Notify(const std::string& text) {
  auto client = std::make_shared<Client>("");
  client->SetSignals(std::make_shared<Signals>());
  client->Subscribe("/fuzz/GetSignals");
  try {
    client->OnNotify(text);
  } catch (const nlohmann::json::exception&) {
    // the parser's refusal
  }
}

// The names a banner's picture is kept under: a store name of the id's own
// plain characters or a SHA-1, a known picture suffix, inside the folder.
void CheckBannerNames(const std::string& messageId, const std::string& url) {
  static const QRegularExpression partial(QStringLiteral("^([A-Za-z0-9_-]{1,64}|[0-9a-f]{40})\\.dl$"));
  static const QRegularExpression final(QStringLiteral("^Banner_En\\.(png|jpg|jpeg|gif|webp)$"));
  static const QDir folder(QStringLiteral("/srv/beamora/message/BannerEn"));
  const BannerFileNames names = MakeBannerFileNames(QString::fromStdString(messageId),
                                                    QUrl(QString::fromStdString(url), QUrl::TolerantMode),
                                                    QStringLiteral("Banner_En."));
  BEAMORA_FUZZ_CHECK(partial.match(names.partial).hasMatch());
  BEAMORA_FUZZ_CHECK(final.match(names.final).hasMatch());
  for (const QString& name : {names.partial, names.final}) {
    BEAMORA_FUZZ_CHECK(IsInsideFolder(folder, name));
    BEAMORA_FUZZ_CHECK(QDir::cleanPath(folder.absoluteFilePath(name)) == folder.absolutePath() + QLatin1Char('/') + name);
  }
}

void CheckBannerNames(const marl::devman::StaticMessageList& lists) {
  for (const auto& banner : lists.bannerMessageList) {
    CheckBannerNames(banner.messageId, "");
    for (const auto& entry : banner.enUs) CheckBannerNames(banner.messageId, entry.qdvMessageImageUrl);
    for (const auto& entry : banner.zhCn) CheckBannerNames(banner.messageId, entry.qdvMessageImageUrl);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  beamora::fuzz::QuietLogs();
  constexpr std::size_t kInputLimit = (1 << 20) + 64;
  if (size > kInputLimit) size = kInputLimit;
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckBannerNames(text, text);

  Notify<marl::devman::DevmanSignals_IpcClient, marl::devman::DevmanSignals>(text);
  Notify<marl::feedback::FeedbackSignals_IpcClient, marl::feedback::FeedbackSignals>(text);
  Notify<marl::upgrade::UpgradeSignals_IpcClient, marl::upgrade::UpgradeSignals>(text);

  const ReadLimits limits;
  nlohmann::json bounded;
  try {
    bounded = marl::app_communication::ipc::ParseWithin(text, limits, "fuzz reply");
  } catch (const std::exception&) {
    return 0;  // not JSON: the parser's refusal
  }
  BEAMORA_FUZZ_CHECK(marl::app_communication::ipc::detail::BrokenLimit(bounded, limits, 0) == nullptr);

  const nlohmann::json document = marl::base::json::Parse(text);
  beamora::fuzz::JsonFieldsRoundTrip<marl::devman::RegisterInfo>(document);
  beamora::fuzz::JsonFieldsRoundTrip<marl::devman::OtherInfo>(document);
  beamora::fuzz::JsonFieldsRoundTrip<marl::devman::Event>(document);
  beamora::fuzz::JsonFieldsRoundTrip<marl::devman::Alarm>(document);
  beamora::fuzz::JsonFieldsRoundTrip<marl::devman::DownloadInfo>(document);
  beamora::fuzz::JsonFieldsRoundTrip<marl::event_track::BuriedPointEvent>(document);
  beamora::fuzz::JsonFieldsRoundTrip<marl::upgrade::PackageInfo>(document);
  beamora::fuzz::JsonFieldsRoundTrip<marl::upgrade::VersionUpdateInfo>(document);

  const auto lists = marl::devman::ReadStaticMessageList(document);
  BEAMORA_FUZZ_CHECK(lists.textMessageList.size() <= limits.elements);
  BEAMORA_FUZZ_CHECK(lists.bannerMessageList.size() <= limits.elements);
  const nlohmann::json written = {{"textMessageList", marl::base::json::WriteJsonValue(lists.textMessageList)},
                                  {"bannerMessageList", marl::base::json::WriteJsonValue(lists.bannerMessageList)}};
  const auto again = marl::devman::ReadStaticMessageList(written);
  BEAMORA_FUZZ_CHECK(marl::base::json::WriteJsonValue(again.textMessageList) == written["textMessageList"]);
  BEAMORA_FUZZ_CHECK(marl::base::json::WriteJsonValue(again.bannerMessageList) == written["bannerMessageList"]);
  CheckBannerNames(lists);
  // The server's own form, as the module reads it.
  marl::devman::StaticMessageList served;
  try {
    marl::devman::from_json(document, served);
  } catch (const nlohmann::json::exception&) {
    // the parser's refusal
  }
  CheckBannerNames(served);

  marl::devman::AlarmInfo alarm;
  marl::app_communication::ipc::IpcJson<marl::devman::AlarmInfo>::Read(document, alarm);
  return 0;
}
