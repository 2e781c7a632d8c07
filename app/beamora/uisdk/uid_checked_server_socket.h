#pragma once
// A Unix-domain server socket that only this user can reach: the socket file is
// created with mode 0600, and every accepted connection whose peer (SO_PEERCRED)
// is not of our effective uid is closed at once and passed over.

#include <thrift/transport/TServerSocket.h>

#include <memory>
#include <string>

namespace rpc::server {

class UidCheckedServerSocket : public apache::thrift::transport::TServerSocket {
 public:
  explicit UidCheckedServerSocket(const std::string& path);

  // Binds under umask 0177 and then sets the file's mode to 0600.
  void listen() override;

 protected:
  // Loops past refused peers; the interruption of close() ends it as in the base.
  std::shared_ptr<apache::thrift::transport::TTransport> acceptImpl() override;

 private:
  std::string m_strPath;
};

}  // namespace rpc::server
