#pragma once
// Typed settings over the framework's profile store. The order of the nine
// operations after QObject's own is a contract between deliverables.

#include <QObject>
#include <QString>

#include "uibusiness/uibusiness_export.h"

class UIBUSINESS_EXPORT Env : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual void SetProfile(const QString& key, const QString& value) = 0;
  virtual QString GetProfile(const QString& key, QString defaultValue) = 0;
  virtual void SetProfile(const QString& key, const char* value) = 0;
  virtual QString GetProfile(const QString& key, const char* defaultValue) = 0;
  virtual void SetProfile(const QString& key, bool value) = 0;
  virtual bool GetProfile(const QString& key, bool defaultValue) = 0;
  virtual void SetProfile(const QString& key, int value) = 0;
  virtual int GetProfile(const QString& key, int defaultValue) = 0;
  virtual void DeleteProfile(const QString& key) = 0;
};
