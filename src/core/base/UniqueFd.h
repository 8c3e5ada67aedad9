// Ownership of a POSIX file descriptor, so that readers close it on every path out.
#pragma once

#include <unistd.h>

namespace orlu {

class TUniqueFd {
 public:
  // Takes fd (a negative value owns nothing).
  explicit TUniqueFd(int fd) : Fd_(fd) {}
  ~TUniqueFd() {
    if (Fd_ >= 0) ::close(Fd_);
  }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;
  int Get() const { return Fd_; }

 private:
  int Fd_;
};

}  // namespace orlu
