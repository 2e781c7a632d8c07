#pragma once
// The performance-monitoring server's requests as the reporters make them:
// the device texts every event carries, JSON event arrays posted to
// "/events" and files posted as a one-part form to "/upload". Each request
// blocks its (pool) thread until the reply has finished or the transfer
// limit ended it. Any thread with an event loop of its own.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// A request that has not finished after this long is aborted and failed.
constexpr int kApmTransferTimeoutMs = 60000;

struct ApmDeviceInfo {
  QString name;
  QString resolution;
  QString type;
  QString memory;
  QString cpu;
  QString clientId;
  QString osVersion;
  QString osType;

  // The machine's values now.
  static ApmDeviceInfo Collect();
  // The keys every event carries.
  QJsonObject SharedKeys() const;
};

struct ApmReply {
  bool ok = false;
  QString error;   // the network error's text
  int status = 0;  // the HTTP status, 0 when none came
  QByteArray body;
};

// The "apm.server" setting; empty when unset.
QString ApmServer();

// POSTs `events` as compact JSON to the server's "/events".
ApmReply ApmPostEvents(const QString& server, const QJsonArray& events);
// POSTs `bytes` as the form part "file" named `fileName` to the server's "/upload".
ApmReply ApmUpload(const QString& server, const QString& fileName, const QByteArray& bytes);

// Uploads the file at `path`: its file id, or empty when it could not be
// read or the upload failed. `what` names the file in the log ("stuck event
// log", "APM log").
QString ApmUploadFile(const QString& server, const QString& path, const char* what);

// The reporters' log tag.
constexpr const char* kCrashReporterTag = "CrashReporter";
