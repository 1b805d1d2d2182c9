/*
 * Drives readHidden and isTerminal over a pseudo-terminal. A helper thread waits until echo is off
 * on the slave side, then writes to the master side as if typed. The tests then check the returned
 * line, that the master saw no echo of it, and that echo is back on. Ctrl-D on an empty line must
 * give the "EOF" error. A pipe must fail both isTerminal and readHidden.
 */
#include "support/terminal.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace nimb {
namespace {

// A pseudo-terminal: the test types on the master side, the code under test
// reads the slave side.
struct Pty {
  Pty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    // With a non-blocking master, echoed() stops once nothing is left instead of waiting forever.
    fcntl(master, F_SETFL, O_NONBLOCK);
    // A second descriptor on the same terminal, opened by name; readHidden reads this stream but
    // changes the attributes through slave.
    in.open(ttyname(slave));
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  // Types once readHidden has switched echo off (it discards earlier input).
  std::thread typeLater(std::string text) {
    // Waiting matters because EchoOff switches echo off with TCSAFLUSH, which discards queued
    // input; text written earlier would be lost and getline would block.
    return std::thread([this, text] {
      while (echoOn()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      (void)!write(master, text.data(), text.size());
    });
  }
  std::string echoed() {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) out.append(buf, n);
    return out;
  }
  bool echoOn() {
    termios t{};
    tcgetattr(slave, &t);
    return (t.c_lflag & ECHO) != 0;
  }
  int master = -1, slave = -1;
  std::ifstream in;
};

TEST(Terminal, ReadsALineWithoutEchoAndRestoresEcho) {
  Pty p;
  ASSERT_TRUE(p.in.is_open());
  EXPECT_TRUE(isTerminal(p.slave));
  ASSERT_TRUE(p.echoOn());
  std::thread typist = p.typeLater("s3cret pass\n");
  Expected<std::string> r = readHidden(p.in, p.slave);
  typist.join();
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(*r, "s3cret pass");
  EXPECT_EQ(p.echoed().find("s3cret"), std::string::npos);
  EXPECT_TRUE(p.echoOn());
}

TEST(Terminal, EndOfInputIsAnError) {
  Pty p;
  ASSERT_TRUE(p.in.is_open());
  // ICANON stays on during the hidden read, so 0x04 on an empty line ends input and getline fails
  // with nothing read.
  std::thread typist = p.typeLater("\x04");  // Ctrl-D on an empty line
  Expected<std::string> r = readHidden(p.in, p.slave);
  typist.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "EOF");
  EXPECT_TRUE(p.echoOn());
}

TEST(Terminal, APipeIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(isTerminal(fds[0]));
  std::ifstream none;
  // tcgetattr fails on a pipe, so readHidden returns before it reads the empty stream.
  EXPECT_FALSE(readHidden(none, fds[0]).ok()) << "echo cannot be switched off";
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace nimb
