#pragma once

#include <exception>
#include <string>

#include "marl/base/marlbase_export.h"

namespace marl::base::exception {

// The framework's failure type: a message and an integer result code. It keeps
// default visibility so that a catch in one library matches a throw in another.
class __attribute__((visibility("default"))) MarlException : public std::exception {
 public:
  MarlException(std::string message, int code);
  ~MarlException() override;

  int Code() const noexcept { return m_code; }
  const char* what() const noexcept override { return m_message.c_str(); }

 private:
  std::string m_message;
  int m_code;
};

// A MarlException that also carries data; Data() gives it as text.
class __attribute__((visibility("default"))) MarlDataException : public MarlException {
 public:
  MarlDataException(std::string message, int code, std::string data = {});
  ~MarlDataException() override;

  virtual std::string Data() const;

 private:
  std::string m_data;
};

// A MarlException for an ordinary answer that has no value to give (nothing
// newer to install, say): the caller gets its code as for any failure, the
// log calls it no error.
class __attribute__((visibility("default"))) MarlAnswerException : public MarlException {
 public:
  using MarlException::MarlException;
  ~MarlAnswerException() override;
};

}  // namespace marl::base::exception
