/*
 * Finds the app link name in a URL: the host or, without one, the path with its slashes removed.
 */
#include "marlui/common_url_filter_mgr.h"

CCommonUrlFilterMgr* CCommonUrlFilterMgr::GetInstance() {
  static CCommonUrlFilterMgr instance;
  return &instance;
}

bool CCommonUrlFilterMgr::FilteringUrl(QUrl& url) const {
  if (!url.isValid() || url.scheme().isEmpty()) return false;
  if (url.host().isEmpty()) {
    QString path = url.path();
    while (path.startsWith('/')) path.remove(0, 1);
    while (path.endsWith('/')) path.chop(1);
    url.setPath(path);
  }
  return !GetAppLinkNameByUrl(url).isEmpty();
}

QString CCommonUrlFilterMgr::GetAppLinkNameByUrl(const QUrl& url) const {
  if (!url.host().isEmpty()) return url.host();
  QString path = url.path();
  path.remove('/');
  return path;
}
