// Service containers: validation, warnings for what runners ignore, and
// the service plan.
#include <array>
#include <charconv>

#include "support/quote.h"
#include "support/text.h"
#include "support/utf8.h"
#include "workflows/model.h"

namespace nimb::workflows {

namespace {

// The only container options runners honour.
constexpr std::array<std::string_view, 5> kHealthFlags = {
    "--health-cmd", "--health-interval", "--health-timeout", "--health-retries",
    "--health-start-period"};

bool isHealthFlag(std::string_view flag) {
  for (std::string_view f : kHealthFlags)
    if (f == flag) return true;
  return false;
}

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// ^[A-Za-z0-9][A-Za-z0-9_.-]*$
bool validServiceName(std::string_view s) {
  // The first character takes the stricter test, so "_db" and "-db" fail while "9x" passes.
  if (s.empty() || !isAlnum(s[0])) return false;
  for (char c : s)
    if (!isAlnum(c) && c != '_' && c != '.' && c != '-') return false;
  return true;
}

const Any* field(const AnyMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

std::string_view cutSuffix(std::string_view s, std::string_view suffix) {
  if (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return s;
}

// "/tcp" is cut before "/udp", so "53/udp/tcp" becomes "53", but "53/tcp/udp" stays "53/tcp" and
// later fails isPort.
std::string_view portPart(std::string_view field) {
  return cutSuffix(cutSuffix(field, "/tcp"), "/udp");
}

// A leading '+' is skipped; the rest must parse whole, so "80 " and "8000-8010" fail, as do 0 and
// 70000, which lie outside 1..65535.
bool isPort(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() && v >= 1 && v <= 65535;
}

std::vector<std::string_view> splitColons(std::string_view s) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); i++) {
    if (i == s.size() || s[i] == ':') {
      fields.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return fields;
}

// Adds the accepted container port of one entry, warning about the rest.
void compilePort(diagnostics& d, const std::string& path, std::string_view entry,
                 std::vector<std::string>& ports) {
  std::vector<std::string_view> fields = splitColons(entry);
  std::string_view container = portPart(fields.back());
  if (!isPort(container)) {
    d.warnf("services", path,
            fmt::format("service port {} is not a plain port mapping and is ignored",
                        quote(entry)));
    return;
  }
  if (fields.size() >= 2 && portPart(fields[fields.size() - 2]) != container) {
    d.warnf("services", path,
            fmt::format("service port {} maps a different host port; on NIMB the service port "
                        "{} is what localhost exposes",
                        quote(entry), container));
  }
  // The port is kept even after the host-port warning; only entries failing isPort are dropped.
  ports.emplace_back(container);
}

std::vector<std::string> compileOptions(diagnostics& d, const std::string& path,
                                        const Any* raw) {
  std::vector<std::string> words = shellWords(raw ? asString(*raw) : std::string());
  std::vector<std::string> options;
  for (size_t i = 0; i < words.size(); i++) {
    const std::string& w = words[i];
    size_t eq = w.find('=');
    // The flag name is the text before '=', or the whole word: "--health-retries=5" checks
    // "--health-retries".
    if (!isHealthFlag(std::string_view(w).substr(0, eq))) {
      d.warnf("services", path,
              fmt::format("service option {} is not honoured; only --health-* docker flags are",
                          quote(w)));
      // A value after a rejected flag is not consumed, so "--network host" warns once for each
      // word.
      continue;
    }
    options.push_back(w);
    // A bare flag takes the next word as its value unless that word starts with '-'; after
    // "--health-retries=3" the word "5" is not taken, so it is warned about.
    if (eq == std::string::npos && i + 1 < words.size() && !words[i + 1].starts_with("-"))
      options.push_back(words[++i]);
  }
  return options;
}

// Picks 1 to 4 bytes by range: U+FFFD is below 0x10000, so it takes the three-byte branch and
// gives EF BF BD.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

}  // namespace

// Stops at the first failing check, in the order name, shape, image; a default Status means valid.
nimb::Status validateService(const std::string& name, const Any& raw) {
  if (!validServiceName(name))
    return errorf(
        "service name {} must start alphanumeric and contain only letters, digits, '_', '-', "
        "'.'",
        quote(name));
  if (!raw.isObject()) return errorf("service {} must be a mapping with an image", quote(name));
  const Any* image = field(raw.asObject(), "image");
  // YAML reads 123 as a number, so it fails here; blank text also fails, while " x " passes
  // untrimmed.
  if (!image || !image->isString() || isBlank(image->asString()))
    return errorf("service {} requires an image", quote(name));
  return {};
}

// Needs a mapping, since asObject is called unchecked. The five handled keys stay silent, and
// every other key warns once at its own path.
void serviceWarnings(diagnostics& d, const std::string& path, const Any& service) {
  for (const auto& [key, value] : service.asObject()) {
    if (key == "image" || key == "env" || key == "ports" || key == "options" ||
        key == "credentials")
      continue;
    if (key == "volumes")
      d.warnf("services", path + ".volumes", "service volumes are not implemented and are ignored");
    else
      d.warnf("services", path + "." + key,
              fmt::format("service option {} is not implemented and is ignored", quote(key)));
  }
}

ServicePlan compileService(diagnostics& d, const std::string& path, const std::string& name,
                           const Any& raw) {
  const AnyMap& m = raw.asObject();
  ServicePlan p;
  p.Name = name;
  if (const Any* image = field(m, "image")) p.Image = std::string(trimSpace(image->asString()));
  // A non-mapping env such as [A] leaves Env unset without a warning; asString turns 2.0 into "2".
  if (const Any* env = field(m, "env"); env && env->isObject()) {
    p.Env.emplace();
    for (const auto& [k, v] : env->asObject()) (*p.Env)[k] = asString(v);
  }
  const Any* ports = field(m, "ports");
  // A missing key is passed as a default Any, which draws no warning, as the options-only tests
  // show.
  p.Ports = compileServicePorts(d, path + ".ports", ports ? *ports : Any());
  const Any* creds = field(m, "credentials");
  p.Credentials = compileCredentials(d, path + ".credentials", creds ? *creds : Any());
  p.Options = compileOptions(d, path + ".options", field(m, "options"));
  return p;
}

std::vector<std::string> compileServicePorts(diagnostics& d, const std::string& path,
                                             const Any& raw) {
  std::vector<std::string> entries;
  if (raw.isNull()) return {};
  // A bare string is one entry; list elements go through asString, so 5432 in a list is accepted,
  // while a top-level number reaches the warning below.
  if (raw.isString()) {
    entries.push_back(raw.asString());
  } else if (raw.isArray()) {
    for (const Any& e : raw.asArray()) entries.push_back(asString(e));
  } else {
    d.warnf("services", path, "service ports must be a string or list of strings");
    return {};
  }
  std::vector<std::string> ports;
  for (const std::string& e : entries) {
    std::string_view entry = trimSpace(e);
    if (!entry.empty()) compilePort(d, path, entry, ports);
  }
  return ports;
}

std::optional<RegistryCredentials> compileCredentials(diagnostics& d, const std::string& path,
                                                      const Any& raw) {
  // Absent or null credentials are dropped silently; other non-mapping shapes warn.
  if (raw.isNull()) return std::nullopt;
  if (!raw.isObject()) {
    d.warnf("services", path, "service credentials must be a mapping with username and password");
    return std::nullopt;
  }
  const Any* user = field(raw.asObject(), "username");
  const Any* pass = field(raw.asObject(), "password");
  // Values are stored untrimmed (" u " stays " u "), and expressions pass through unresolved.
  RegistryCredentials c{user ? asString(*user) : "", pass ? asString(*pass) : ""};
  if (isBlank(c.Username) || isBlank(c.Password)) {
    d.warnf("services", path, "service credentials require both username and password; ignored");
    return std::nullopt;
  }
  return c;
}

// Only spaces and tabs split words; quotes group text and are dropped, backslashes are literal,
// and an unclosed quote runs to the end. Adjacent pieces join, so "x'y z'w" gives "xy zw", and
// "''" adds no word.
std::vector<std::string> shellWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  char32_t quoteChar = 0;
  for (size_t i = 0; i < text.size();) {
    Utf8Char u = decodeUtf8(text, i);
    // A byte that doesn't decode becomes U+FFFD and advances one byte, so "bad\xff" yields "bad"
    // followed by EF BF BD.
    char32_t c = u.len ? u.cp : 0xfffd;
    i += u.len ? u.len : 1;
    if (quoteChar) {
      if (c == quoteChar) quoteChar = 0;
      else appendUtf8(word, c);
    } else if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else if (c == '"' || c == '\'') {
      quoteChar = c;
    } else {
      appendUtf8(word, c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace nimb::workflows
