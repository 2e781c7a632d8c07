#pragma once
// The filter application links pass before a handler obeys them, and the
// name of a link: "<scheme>://<name>?<items>" (or "<scheme>:<name>?...").

#include <QString>
#include <QUrl>

#include "marlui/marlui_export.h"

class MARLUI_EXPORT CCommonUrlFilterMgr {
 public:
  static CCommonUrlFilterMgr* GetInstance();

  // True for a valid link with a scheme and a name; trims the name's
  // surrounding slashes from the path form.
  bool FilteringUrl(QUrl& url) const;
  // The link's name: its host, else its path without slashes.
  QString GetAppLinkNameByUrl(const QUrl& url) const;

 private:
  CCommonUrlFilterMgr() = default;
};
