#pragma once
// Base of the message-notice objects: they announce a changed notice list
// and single notices. UI thread.

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>

#include "uibusiness/uibusiness_export.h"

// One notice as it travels in SignalMsgNotice (meta type "MsgNoticeCommonData").
struct MsgNoticeCommonData {
  int nType = 0;
  QString strId;
  QVariant varData;
};
Q_DECLARE_METATYPE(MsgNoticeCommonData)

class UIBUSINESS_EXPORT MsgNoticeCommonHelper : public QObject {
  Q_OBJECT

 public:
  explicit MsgNoticeCommonHelper(QObject* parent);
  virtual void Init() {}
  virtual void Uninit() {}
  // The notices the helper holds, by id and as a list.
  virtual int GetNoticeCount() const = 0;
  virtual bool GetNotice(const QString& id, MsgNoticeCommonData& out) const = 0;
  virtual QList<MsgNoticeCommonData> GetNotices() const = 0;
  virtual void RemoveNotice(const QString& id) = 0;
  virtual void ClearNotices() = 0;

 signals:
  void SignalMsgNoticeUpdate();
  void SignalMsgNotice(const MsgNoticeCommonData& data);
};
