#pragma once
// Runs nimb-devserver on a free port for one test and stops it afterwards.
//
//   nimb::e2e::DevServer srv;
//   ASSERT_TRUE(srv.ok()) << srv.error();
//   auto env = srv.env(srv.signIn());  // NIMB_SERVER, NIMB_TOKEN, XDG_CONFIG_HOME
//   RunResult r = run({NIMB_BIN, "whoami"}, env);

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace nimb::e2e {

class DevServer {
 public:
  static constexpr const char* kUser = "dev@example.com";
  static constexpr const char* kPassword = "correct horse battery";

  // Starts the server (extra command-line options appended) and waits until
  // it listens; ok() tells whether that worked.
  explicit DevServer(const std::vector<std::string>& extraArgs = {});
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  bool ok() const { return pid_ > 0 && !url_.empty(); }
  pid_t pid() const { return pid_; }
  // Why it did not start, with the server's standard error.
  std::string error() const;
  // "http://127.0.0.1:PORT"
  const std::string& url() const { return url_; }
  // A temporary directory removed with the server; the default
  // XDG_CONFIG_HOME of env().
  const std::string& dir() const { return dir_; }

  // Signs the test user in over HTTP; returns the new token ("" on failure).
  std::string signIn() const;
  // The environment for running nimb against this server: NIMB_SERVER, and
  // NIMB_TOKEN when token is not empty, XDG_CONFIG_HOME in dir().
  std::map<std::string, std::string> env(const std::string& token = "") const;
  // What the server wrote to standard error so far.
  std::string log() const;
  // Sends the signal and waits (up to 10 s) for the server to end; returns
  // its wait status, or -1 when it did not end.
  int stop(int sig);

 private:
  pid_t pid_ = -1;
  std::string url_;
  std::string dir_;
  std::string why_;
};

}  // namespace nimb::e2e
