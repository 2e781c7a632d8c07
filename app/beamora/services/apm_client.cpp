#include "services/apm_client.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostInfo>
#include <QHttpMultiPart>
#include <QHttpPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScreen>
#include <QSysInfo>
#include <QUrl>

#include "marlui/log.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/os_env/os_env.h"

namespace {

QUrl RouteUrl(const QString& server, const QString& path) {
  QUrl url(server, QUrl::TolerantMode);
  url.setPath(path);
  return url;
}

// Waits for the reply's end (or the transfer limit's abort) and takes it.
ApmReply Finish(QNetworkReply* reply) {
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  ApmReply out;
  out.ok = reply->error() == QNetworkReply::NoError;
  out.error = reply->errorString();
  out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  out.body = reply->readAll();
  delete reply;
  return out;
}

QNetworkRequest MakeRequest(const QUrl& url) {
  QNetworkRequest request(url);
  request.setTransferTimeout(kApmTransferTimeoutMs);
  return request;
}

}  // namespace

ApmDeviceInfo ApmDeviceInfo::Collect() {
  ApmDeviceInfo info;
  info.name = QHostInfo::localHostName();
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QSize desktop = screen->virtualSize();
      info.resolution = QStringLiteral("%1x%2").arg(desktop.width()).arg(desktop.height());
    }
  }
  info.type = QSysInfo::prettyProductName();
  info.memory = QStringLiteral("%1MB").arg(OSEnv::GetPhysicalMemory() >> 10);
  info.cpu = OSEnv::GetCpuName();
  info.clientId = QString::fromUtf8(QSysInfo::machineUniqueId());
  info.osVersion = QSysInfo::kernelVersion();
  info.osType = QSysInfo::productType();
  return info;
}

QJsonObject ApmDeviceInfo::SharedKeys() const {
  return QJsonObject{
      {QStringLiteral("apm_client_id"), clientId},
      {QStringLiteral("apm_version"), QStringLiteral("1.0.1")},
      {QStringLiteral("device_name"), name},
      {QStringLiteral("device_resolution"), resolution},
      {QStringLiteral("device_type"), type},
      {QStringLiteral("disk_space"), 0},
      {QStringLiteral("os_type"), osType},
      {QStringLiteral("os_version"), osVersion},
      {QStringLiteral("event_content"), QString()},
  };
}

QString ApmServer() {
  QString server;
  PublicEnv::Instance()->getStrProfile(QStringLiteral("apm.server"), server);
  return server;
}

ApmReply ApmPostEvents(const QString& server, const QJsonArray& events) {
  QNetworkAccessManager manager;
  QNetworkRequest request = MakeRequest(RouteUrl(server, QStringLiteral("/events")));
  request.setRawHeader("Content-Type", "application/json");
  request.setRawHeader("accept", "application/json");
  return Finish(manager.post(request, QJsonDocument(events).toJson(QJsonDocument::Compact)));
}

ApmReply ApmUpload(const QString& server, const QString& fileName, const QByteArray& bytes) {
  QNetworkAccessManager manager;
  auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  QHttpPart part;
  part.setHeader(QNetworkRequest::ContentDispositionHeader,
                 QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(fileName));
  part.setBody(bytes);
  form->append(part);
  QNetworkReply* reply = manager.post(MakeRequest(RouteUrl(server, QStringLiteral("/upload"))), form);
  form->setParent(reply);
  return Finish(reply);
}

QString ApmUploadFile(const QString& server, const QString& path, const char* what) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    MARLUI_LOG_INFO(kCrashReporterTag, "Failed to open file:{}", path);
    return {};
  }
  const ApmReply reply = ApmUpload(server, QFileInfo(path).fileName(), file.readAll());
  if (!reply.ok) {
    MARLUI_LOG_INFO(kCrashReporterTag, "Post {} file {} error. qt error:{}, http error code:{}, response:{}", what, path,
                    reply.error, reply.status, QString::fromUtf8(reply.body));
    return {};
  }
  MARLUI_LOG_INFO(kCrashReporterTag, "Post Post {} file {} success.", what, path);
  return QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("fileid")).toString();
}
