/*
 * Exercises the service compilation functions on small YAML snippets parsed into Any values, and
 * compares results and diagnostics as plain text. value() wraps a snippet as the single key of a
 * document and returns its value. findings() flattens diagnostics so whole lists compare at once.
 * The table-driven tests make a fresh diagnostics for each case so warnings can't leak between
 * cases, while the credentials test shares one to check warning order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "workflows/model.h"

namespace nimb::workflows {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Base path of every diagnostic here; the ports, credentials and options tests append their key to
// it.
const std::string kPath = "jobs.j.services.db";

// The value of `v` in a one-key YAML document.
Any value(const std::string& yamlText) {
  // An empty yamlText gives "v: " with no value, which the tests rely on as null.
  auto d = yaml::parse("v: " + yamlText + "\n");
  // EXPECT rather than ASSERT, since ASSERT needs a void function; the streamed text names the
  // failing case.
  EXPECT_TRUE(d.ok()) << yamlText;
  auto v = yaml::toValue(d->root());
  EXPECT_TRUE(v.ok());
  // at() throws if the parse produced no "v" key.
  return v->asObject().at("v");
}

// Renders each diagnostic as "level code path: message", so whole lists compare as strings.
std::vector<std::string> findings(const diagnostics& d) {
  std::vector<std::string> out;
  for (const Diagnostic& f : d.list)
    out.push_back(f.Level + " " + f.Code + " " + f.Path + ": " + f.Message);
  return out;
}

TEST(ValidateService, NamesShapesAndImages) {
  struct Case {
    std::string name;
    std::string service;
    std::string error;  // empty: valid
  };
  const std::string nameMsg =
      " must start alphanumeric and contain only letters, digits, '_', '-', '.'";
  // "9x" passes because digits may lead; " x " is accepted untrimmed; "postgres" and "" are not
  // mappings; 123 is a number, not a string.
  const Case cases[] = {
      {"db", "{image: postgres}", ""},
      {"redis.1", "{image: redis}", ""},
      {"9x", "{image: ' x '}", ""},
      {"a_b-c", "{image: x}", ""},
      {"_db", "{image: x}", "service name \"_db\"" + nameMsg},
      {"-db", "{image: x}", "service name \"-db\"" + nameMsg},
      {"my db", "{image: x}", "service name \"my db\"" + nameMsg},
      {"", "{image: x}", "service name \"\"" + nameMsg},
      {"db", "postgres", "service \"db\" must be a mapping with an image"},
      {"db", "", "service \"db\" must be a mapping with an image"},
      {"db", "[x]", "service \"db\" must be a mapping with an image"},
      {"db", "{image: 123}", "service \"db\" requires an image"},
      {"db", "{image: '  '}", "service \"db\" requires an image"},
      {"db", "{env: {}}", "service \"db\" requires an image"},
      {"db", "{image: [x]}", "service \"db\" requires an image"},
  };
  for (const Case& c : cases) {
    Status st = validateService(c.name, value(c.service));
    EXPECT_EQ(st.ok() ? "" : st.error().text, c.error) << c.name << " " << c.service;
  }
}

TEST(ServiceWarnings, UnsupportedKeys) {
  diagnostics d;
  serviceWarnings(d, kPath,
                  value("{image: x, env: {}, ports: [], options: '', credentials: {}, "
                        "volumes: [/a], healthcheck: x}"));
  // The expected order puts healthcheck before volumes, the reverse of how they are written, so
  // warnings follow the map's order.
  EXPECT_THAT(findings(d),
              ElementsAre("warning services jobs.j.services.db.healthcheck: service option "
                          "\"healthcheck\" is not implemented and is ignored",
                          "warning services jobs.j.services.db.volumes: service volumes are "
                          "not implemented and are ignored"));
}

TEST(ServicePorts, Entries) {
  const std::string ports = kPath + ".ports";
  const std::string plain = " is not a plain port mapping and is ignored";
  struct Case {
    std::string raw;
    std::vector<std::string> want;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"['5432:5432', '8080:80/tcp', '6379']",
       {"5432", "80", "6379"},
       {"service port \"8080:80/tcp\" maps a different host port; on NIMB the service port 80 "
        "is what localhost exposes"}},
      {"'127.0.0.1:8080:8080'", {"8080"}, {}},
      {"['abc', '0', '70000', '8000-8010:8000-8010']",
       {},
       {"service port \"abc\"" + plain, "service port \"0\"" + plain,
        "service port \"70000\"" + plain, "service port \"8000-8010:8000-8010\"" + plain}},
      {"'5432/udp'", {"5432"}, {}},
      {"'53/udp/tcp'", {"53"}, {}},  // /tcp first, then /udp
      {"[5432, '  ', ' 80 ']", {"5432", "80"}, {}},
      {"''", {}, {}},
      {"", {}, {}},
      {"5432", {}, {"service ports must be a string or list of strings"}},
      {"{a: 1}", {}, {"service ports must be a string or list of strings"}},
  };
  for (const Case& c : cases) {
    diagnostics d;
    EXPECT_EQ(compileServicePorts(d, ports, value(c.raw)), c.want) << c.raw;
    std::vector<std::string> got;
    // Every warning sits at the ports path itself, not at the entry's index.
    for (const Diagnostic& f : d.list) {
      EXPECT_EQ(f.Path, ports);
      EXPECT_EQ(f.Level, "warning");
      got.push_back(f.Message);
    }
    EXPECT_EQ(got, c.warnings) << c.raw;
  }
}

TEST(ServiceCredentials, Shapes) {
  const std::string path = kPath + ".credentials";
  // One diagnostics serves all calls, so the final check sees the order: two incomplete warnings,
  // then the shape warning.
  diagnostics d;
  auto full = compileCredentials(d, path, value("{username: ' u ', password: '${{ secrets.P }}'}"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->Username, " u ");  // kept as written
  EXPECT_EQ(full->Password, "${{ secrets.P }}");
  EXPECT_FALSE(compileCredentials(d, path, value("")));
  // A null value drops credentials without any warning.
  EXPECT_THAT(d.list, IsEmpty());
  EXPECT_FALSE(compileCredentials(d, path, value("{username: u}")));
  EXPECT_FALSE(compileCredentials(d, path, value("{username: u, password: ' '}")));
  EXPECT_FALSE(compileCredentials(d, path, value("token")));
  const std::string incomplete =
      "warning services " + path + ": service credentials require both username and password; "
      "ignored";
  EXPECT_THAT(findings(d),
              ElementsAre(incomplete, incomplete,
                          "warning services " + path +
                              ": service credentials must be a mapping with username and "
                              "password"));
}

TEST(ShellWords, Splitting) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"--health-cmd 'pg_isready -U postgres' --health-interval 10s",
       {"--health-cmd", "pg_isready -U postgres", "--health-interval", "10s"}},
      {"a\t b  c", {"a", "b", "c"}},
      {"''", {}},
      {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
      {"x'y z'w", {"xy zw"}},
      {"'unclosed rest", {"unclosed rest"}},
      {"a\\ b", {"a\\", "b"}},
      {"line\nbreak", {"line\nbreak"}},
      {"bad\xff", {"bad\xef\xbf\xbd"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(shellWords(c.text), c.want) << c.text;
}

TEST(CompileService, FullPlanAndOptionWalk) {
  diagnostics d;
  // The image is trimmed, 2.0 becomes the string "2", and the quoted --health-cmd value stays one
  // word.
  ServicePlan p = compileService(
      d, kPath, "db",
      value("{image: ' postgres:16 ', env: {A: 1, B: 2.0}, ports: ['5432'], "
            "credentials: {username: u, password: p}, options: \"--health-cmd 'pg_isready -U "
            "postgres' --health-interval 10s --health-retries=5\"}"));
  EXPECT_EQ(p.Name, "db");
  EXPECT_EQ(p.Image, "postgres:16");
  ASSERT_TRUE(p.Env);
  EXPECT_EQ(*p.Env, (StringMap{{"A", "1"}, {"B", "2"}}));
  EXPECT_THAT(p.Ports, ElementsAre("5432"));
  ASSERT_TRUE(p.Credentials);
  EXPECT_THAT(p.Options, ElementsAre("--health-cmd", "pg_isready -U postgres",
                                     "--health-interval", "10s", "--health-retries=5"));
  EXPECT_THAT(d.list, IsEmpty());

  struct Case {
    std::string options;
    std::vector<std::string> want;
    std::vector<std::string> warned;  // the words warned about
  };
  // A bare flag followed by another flag takes no value; "--network host" warns for both words;
  // the '=' form takes no following word; flag matching is exact and case-sensitive.
  const Case cases[] = {
      {"--health-cmd --health-timeout 5s", {"--health-cmd", "--health-timeout", "5s"}, {}},
      {"--network host", {}, {"--network", "host"}},
      {"--health-retries=3 5", {"--health-retries=3"}, {"5"}},
      {"--HEALTH-CMD x --health-cmd-extra y", {}, {"--HEALTH-CMD", "x", "--health-cmd-extra", "y"}},
      {"--health-start-period", {"--health-start-period"}, {}},
  };
  for (const Case& c : cases) {
    diagnostics dd;
    // Options sit inside single quotes in the YAML, so case texts must not contain one.
    ServicePlan sp = compileService(dd, kPath, "db", value("{image: x, options: '" + c.options + "'}"));
    EXPECT_EQ(sp.Options, c.want) << c.options;
    std::vector<std::string> want;
    for (const std::string& w : c.warned)
      want.push_back("warning services jobs.j.services.db.options: service option \"" + w +
                     "\" is not honoured; only --health-* docker flags are");
    EXPECT_EQ(findings(dd), want) << c.options;
  }
}

TEST(CompileService, MinimalServiceHasNoOptionalParts) {
  diagnostics d;
  // An env given as a list leaves Env unset; the JSON then omits every empty optional part.
  ServicePlan p = compileService(d, kPath, "redis", value("{image: redis, env: [A]}"));
  EXPECT_FALSE(p.Env);
  EXPECT_THAT(p.Ports, IsEmpty());
  EXPECT_THAT(p.Options, IsEmpty());
  EXPECT_FALSE(p.Credentials);
  EXPECT_EQ(servicePlanToJSON(p).dump(), R"({"name":"redis","image":"redis"})");
}

}  // namespace
}  // namespace nimb::workflows
