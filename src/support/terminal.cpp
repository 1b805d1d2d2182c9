#include "support/terminal.h"

#include <signal.h>
#include <termios.h>

#include <cerrno>
#include <cstring>

namespace nimb {

namespace {

// What the signal handler restores. Set only while a hidden read is under
// way; a signal handler can reach nothing but statics.
struct termios gSaved;
volatile sig_atomic_t gFd = -1;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void restoreAndReraise(int sig) {
  if (gFd >= 0) tcsetattr(gFd, TCSANOW, &gSaved);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Echo off for its lifetime, with the signal handlers that undo it.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd, &saved_) != 0) {
      err_ = errno;
      return;
    }
    gSaved = saved_;
    gFd = fd;
    struct sigaction sa {};
    sa.sa_handler = restoreAndReraise;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); i++)
      sigaction(kSignals[i], &sa, &old_[i]);
    struct termios t = saved_;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    t.c_lflag |= ICANON | ISIG;
    t.c_iflag |= ICRNL;
    if (tcsetattr(fd, TCSAFLUSH, &t) != 0) err_ = errno;
  }
  ~EchoOff() {
    if (gFd < 0) return;
    tcsetattr(fd_, TCSANOW, &saved_);
    gFd = -1;
    for (size_t i = 0; i < std::size(kSignals); i++)
      sigaction(kSignals[i], &old_[i], nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  int error() const { return err_; }

 private:
  int fd_;
  int err_ = 0;
  struct termios saved_ {};
  struct sigaction old_[std::size(kSignals)] {};
};

}  // namespace

bool isTerminal(int fd) { return isatty(fd) == 1; }

Expected<std::string> readHidden(std::istream& in, int fd) {
  EchoOff guard(fd);
  if (guard.error() != 0) return errorf("{}", std::strerror(guard.error()));
  std::string line;
  if (!std::getline(in, line)) {
    if (line.empty()) {
      in.clear();
      return errorf("EOF");
    }
  }
  return line;
}

}  // namespace nimb
