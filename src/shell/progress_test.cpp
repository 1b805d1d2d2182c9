#include "shell/progress.h"

#include <sstream>

#include <gtest/gtest.h>

namespace nimb {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct FakeClock {
  Progress::TimePoint t{};
  Progress::Clock fn() {
    return [this] { return t; };
  }
};

TEST(Progress, RedrawsAtMostOncePerInterval) {
  FakeClock clock;
  std::ostringstream out;
  Progress p(&out, clock.fn());
  int built = 0;
  auto at = [&](std::chrono::milliseconds ms, const std::string& text) {
    clock.t = Progress::TimePoint{} + ms;
    p.update([&] {
      built++;
      return text;
    });
  };
  at(0ms, "a");    // the start counts as a redraw
  at(99ms, "b");
  at(100ms, "c");  // drawn
  at(150ms, "d");
  at(199ms, "e");
  at(260ms, "f");  // drawn; the next one is due at 360ms
  at(359ms, "g");
  at(360ms, "h");  // drawn
  EXPECT_EQ(out.str(), "\rc\033[K\rf\033[K\rh\033[K");
  EXPECT_EQ(built, 3);  // texts are built only when drawn
  EXPECT_EQ(p.elapsed(), 360ms);
}

TEST(Progress, FinishDrawsTheFinalStateThenErases) {
  struct Case {
    std::vector<std::string> updates;  // each 100ms apart, so each is drawn
    std::string final;
    std::string want;
  } cases[] = {
      // A phase shorter than the interval still shows its final state.
      {{}, "done", "\rdone\033[K\r\033[K"},
      {{"1 of 2"}, "2 of 2", "\r1 of 2\033[K\r2 of 2\033[K\r\033[K"},
      // Already on screen: not drawn again.
      {{"2 of 2"}, "2 of 2", "\r2 of 2\033[K\r\033[K"},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    std::ostringstream out;
    Progress p(&out, clock.fn());
    for (const std::string& u : c.updates) {
      clock.t += Progress::kInterval;
      p.update([&] { return u; });
    }
    p.finish(c.final);
    p.clear();  // nothing left to erase
    EXPECT_EQ(out.str(), c.want) << c.final;
  }
}

TEST(Progress, EraseOnlyWhatIsShown) {
  FakeClock clock;
  std::ostringstream out;
  {
    Progress p(&out, clock.fn());
    p.clear();
    EXPECT_EQ(out.str(), "");
    clock.t += 1s;
    p.update([] { return std::string("x"); });
  }  // leaving the scope erases the line
  EXPECT_EQ(out.str(), "\rx\033[K\r\033[K");

  Progress off(nullptr, clock.fn());
  clock.t += 1s;
  off.update([]() -> std::string { ADD_FAILURE() << "built while disabled"; return ""; });
  off.finish("y");
  EXPECT_FALSE(off.enabled());
}

}  // namespace
}  // namespace nimb
