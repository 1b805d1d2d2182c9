// Sign-in, the current user and API tokens.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "devserver/answers.h"
#include "devserver/auth_user.h"
#include "devserver/id_prefix.h"
#include "devserver/server.h"
#include "devserver/store/crypto.h"

namespace nimb::devserver {

namespace {

constexpr size_t kPrefixLen = 12;  // "nimb_" and seven hex digits
constexpr long long kMaxDays = 3650;

// Whole seconds since the epoch, truncated by duration_cast; issueToken stores expiry in this unit
// and requireUser compares against it.
long long unixSeconds(FleetTime t) {
  using namespace std::chrono;
  return duration_cast<seconds>(t.time_since_epoch()).count();
}

// Reads an optional text field; false (answer sent) when it has another type.
bool textField(const json& body, const char* key, std::string& out,
               httplib::Response& res) {
  // An absent or null key leaves out as it was and counts as valid, so callers set their defaults
  // before calling.
  if (!body.contains(key) || body[key].is_null()) return true;
  if (!body[key].is_string()) {
    sendError(res, 400, "bad_request", std::string(key) + " must be a string");
    return false;
  }
  out = body[key].get<std::string>();
  return true;
}

// Absent or null days keep the caller's 0, which issueToken reads as a token that never expires;
// kMaxDays, 3650, is the largest value accepted.
bool daysField(const json& body, long long& days, httplib::Response& res) {
  if (!body.contains("days") || body["days"].is_null()) return true;
  if (!body["days"].is_number_integer() || body["days"].get<long long>() < 0 ||
      body["days"].get<long long>() > kMaxDays) {
    sendError(res, 400, "bad_request",
              "days must be a whole number from 0 to 3650");
    return false;
  }
  days = body["days"].get<long long>();
  return true;
}

bool scopesField(const json& body, std::vector<std::string>& scopes,
                 httplib::Response& res) {
  if (!body.contains("scopes") || body["scopes"].is_null()) return true;
  const json& v = body["scopes"];
  // Every element must be a non-empty string; an empty array passes here and later becomes the
  // single scope "all" in issueToken.
  bool ok = v.is_array() && std::all_of(v.begin(), v.end(), [](const json& s) {
              return s.is_string() && !s.get<std::string>().empty();
            });
  if (!ok) {
    sendError(res, 400, "bad_request", "scopes must be a list of names");
    return false;
  }
  scopes = v.get<std::vector<std::string>>();
  return true;
}

// Issues a token for the user; returns the token itself, keeps only its hash.
std::string issueToken(Store& s, const User& u, std::string name,
                       std::vector<std::string> scopes, long long days,
                       TokenRecord** rec) {
  // The caller must hold the store's lock, since this changes the token map and nextSeq.
  AuthState& a = s.auth;
  std::string token = "nimb_" + randomHex(20);
  TokenRecord t;
  t.id = newUUID();
  t.userId = u.id;
  t.name = name.empty() ? "unnamed" : std::move(name);
  // Only the first kPrefixLen characters and the SHA-256 are kept; the full token is returned this
  // once and cannot be recovered later.
  t.prefix = token.substr(0, kPrefixLen);
  t.hash = sha256Hex(token);
  t.scopes = scopes.empty() ? std::vector<std::string>{"all"} : std::move(scopes);
  FleetTime now = s.now();
  t.createdAt = rfc3339(now);
  // Example: days = 1 gives expiresUnix = now + 86400, and requireUser refuses the token from that
  // second on, so it works for 86399 seconds. days = 0 leaves expiresUnix at 0, meaning no expiry.
  if (days > 0) {
    auto exp = now + std::chrono::hours(24 * days);
    t.expiresAt = rfc3339(exp);
    t.expiresUnix = unixSeconds(now) + days * 86400;
  }
  // seq gives listTokens the creation order, which the map, keyed by random UUIDs, does not keep.
  t.seq = a.nextSeq++;
  s.touch(store::Table::Tokens, t.id);
  // std::map nodes do not move on later inserts, so the pointer handed back stays valid until that
  // token is erased.
  auto [it, _] = a.tokens.emplace(t.id, std::move(t));
  *rec = &it->second;
  return token;
}

const User* findUser(const AuthState& a, const std::string& id) {
  for (const User& u : a.users)
    if (u.id == id) return &u;
  return nullptr;
}

// True when neither the e-mail nor the address must wait; else answers 429.
bool mayTry(Store& s, const std::string& email, const std::string& addr,
            httplib::Response& res) {
  FleetTime now = s.now();
  // The two keys are throttled separately and the longer wait wins, so changing only the e-mail or
  // only the client address does not skip a wait.
  long long wait = std::max(s.throttle.waitSeconds("email:" + email, now),
                            s.throttle.waitSeconds("addr:" + addr, now));
  if (wait == 0) return true;
  res.set_header("Retry-After", std::to_string(wait));
  sendError(res, 429, "too_many_attempts",
            fmt::format("too many failed sign-ins; try again in {} seconds",
                        wait));
  return false;
}

void signIn(Store& s, const httplib::Request& req, httplib::Response& res) {
  // Fields are checked before any lock is taken; a malformed field answers 400 without counting
  // against the throttle.
  auto body = jsonBody(req, res);
  if (!body) return;
  std::string email, password, name;
  long long days = 0;
  if (!textField(*body, "email", email, res) ||
      !textField(*body, "password", password, res) ||
      !textField(*body, "name", name, res) || !daysField(*body, days, res))
    return;
  store::PasswordHash stored;
  std::string storedEmail;
  {
    // The throttle check and the copies happen under this first lock; the slow check below then
    // works on copies, since the shared state may change once the lock is dropped.
    Locked lock(s, res);
    if (!mayTry(s, email, req.remote_addr, res)) return;
    storedEmail = s.auth.users.front().email;
    stored = s.auth.password;
  }
  // The key derivation is slow on purpose; other requests go on meanwhile.
  bool emailOK = store::sameBytes(sha256Hex(email), sha256Hex(storedEmail));
  bool passOK = store::checkPassword(stored, password);
  // The outcome is recorded under a second lock: a failure counts against both throttle keys, and
  // a success clears both.
  Locked lock(s, res);
  if (!emailOK || !passOK) {
    s.throttle.failed("email:" + email, s.now());
    s.throttle.failed("addr:" + req.remote_addr, s.now());
    sendError(res, 401, "invalid_credentials", "invalid e-mail or password");
    return;
  }
  s.throttle.succeeded("email:" + email);
  s.throttle.succeeded("addr:" + req.remote_addr);
  const User& u = s.auth.users.front();
  TokenRecord* rec = nullptr;
  // Sign-in tokens are named "cli" unless a name is given. They get no scopes, which issueToken
  // turns into "all".
  std::string token = issueToken(s, u, name.empty() ? "cli" : name, {},
                                 days, &rec);
  ojson out;
  out["token"] = token;
  // rec points into the token map and is read under the same lock that issueToken ran under.
  out["record"] = api::encode(toApi(*rec));
  out["user"] = api::encode(u);
  sendJSON(res, out, 201);
}

void me(Store& s, const httplib::Request& req, httplib::Response& res) {
  Locked lock(s, res);
  const User* u = requireUser(s, req, res);
  if (!u) return;
  sendJSON(res, ojson{{"user", api::encode(*u)}});
}

void listTokens(Store& s, const httplib::Request& req, httplib::Response& res) {
  Locked lock(s, res);
  const User* u = requireUser(s, req, res);
  if (!u) return;
  std::vector<const TokenRecord*> mine;
  for (const auto& [id, t] : s.auth.tokens)
    if (t.userId == u->id) mine.push_back(&t);
  // Sorting by seq lists the tokens oldest first.
  std::sort(mine.begin(), mine.end(),
            [](auto* a, auto* b) { return a->seq < b->seq; });
  ojson list = ojson::array();
  for (const TokenRecord* t : mine) list.push_back(api::encode(toApi(*t)));
  sendJSON(res, ojson{{"tokens", list}});
}

void createToken(Store& s, const httplib::Request& req, httplib::Response& res) {
  auto body = jsonBody(req, res);
  if (!body) return;
  std::string name;
  std::vector<std::string> scopes;
  long long days = 0;
  if (!textField(*body, "name", name, res) || !scopesField(*body, scopes, res) ||
      !daysField(*body, days, res))
    return;
  Locked lock(s, res);
  const User* u = requireUser(s, req, res);
  if (!u) return;
  TokenRecord* rec = nullptr;
  std::string token = issueToken(s, *u, name, scopes, days, &rec);
  ojson out;
  out["token"] = token;
  out["record"] = api::encode(toApi(*rec));
  sendJSON(res, out, 201);
}

void deleteToken(Store& s, const httplib::Request& req, httplib::Response& res) {
  Locked lock(s, res);
  const User* u = requireUser(s, req, res);
  if (!u) return;
  std::vector<std::string> mine;
  for (const auto& [id, t] : s.auth.tokens)
    if (t.userId == u->id) mine.push_back(id);
  // Only this user's token ids are offered to resolveId, so another user's token cannot be matched
  // or deleted. An empty result means an error answer was already sent.
  std::string id = resolveId(req.matches[1].str(), mine, res, "no such token");
  if (id.empty()) return;
  s.auth.tokens.erase(id);
  // touch follows the erase, as it does on every other token change, with the id that is now gone.
  s.touch(store::Table::Tokens, id);
  res.status = 204;
}

}  // namespace

void createUser(Store& s) {
  const Options& o = s.opts;
  User u;
  u.id = newUUID();
  u.email = o.userEmail;
  u.name = o.userEmail.substr(0, o.userEmail.find('@'));
  u.role = "admin";
  u.orgId = newUUID();
  // This replaces any users with this single one; signIn and checkStoredUser read users.front().
  s.auth.users = {u};
  s.auth.password = store::hashPassword(o.userPassword);
  s.touch(store::Table::Users, u.id);
}

std::vector<std::string> checkStoredUser(const Store& s) {
  const Options& o = s.opts;
  const User& u = s.auth.users.front();
  std::vector<std::string> warnings;
  // Empty options mean nothing was given at start, so there is no warning; the stored user is
  // never changed here.
  if (!o.userEmail.empty() && o.userEmail != u.email) {
    warnings.push_back("the data folder's sign-in user is " + u.email +
                       "; the e-mail " + o.userEmail + " given at start is "
                       "ignored");
  }
  // checkPassword runs the same slow password check as a sign-in, once at start.
  if (!o.userPassword.empty() &&
      !store::checkPassword(s.auth.password, o.userPassword)) {
    warnings.push_back(
        "the sign-in user keeps its stored password; the password given at "
        "start is ignored (start on an empty data folder to set a new one)");
  }
  return warnings;
}

const User* requireUser(Store& s, const httplib::Request& req,
                        httplib::Response& res) {
  const std::string h = req.get_header_value("Authorization");
  const std::string bearer = "Bearer ";
  // The header must be longer than "Bearer ", so an empty token is refused.
  if (h.size() > bearer.size() && h.compare(0, bearer.size(), bearer) == 0) {
    std::string hash = sha256Hex(h.substr(bearer.size()));
    FleetTime now = s.now();
    // Every token's hash is compared until the first match, which decides the result. A match that
    // has expired or has lost its user gives 401, and the loop stops there.
    for (auto& [id, t] : s.auth.tokens) {
      if (!store::sameBytes(t.hash, hash)) continue;
      // Expiry takes effect at its own second: at expiresUnix itself the token is already refused.
      if (t.expiresUnix != 0 && t.expiresUnix <= unixSeconds(now)) break;
      // Written at most once a second per token, not on every request.
      std::string used = rfc3339(now);
      if (t.lastUsedAt != used) {
        t.lastUsedAt = used;
        s.touch(store::Table::Tokens, t.id);
      }
      if (const User* u = findUser(s.auth, t.userId)) return u;
      break;
    }
  }
  // A missing header and an unknown, expired or orphaned token all get the same 401 answer.
  sendError(res, 401, "unauthorized", "missing or invalid token");
  return nullptr;
}

void mountAuth(httplib::Server& srv, Store& s) {
  // The handlers capture the store by reference, so it must outlive srv. The capture group in the
  // delete route is what deleteToken reads as matches[1].
  const std::string base = std::string(kApi) + "/auth";
  srv.Post(base + "/token", [&s](auto& req, auto& res) { signIn(s, req, res); });
  srv.Get(base + "/me", [&s](auto& req, auto& res) { me(s, req, res); });
  srv.Get(base + "/tokens",
          [&s](auto& req, auto& res) { listTokens(s, req, res); });
  srv.Post(base + "/tokens",
           [&s](auto& req, auto& res) { createToken(s, req, res); });
  srv.Delete(base + "/tokens/([^/]+)",
             [&s](auto& req, auto& res) { deleteToken(s, req, res); });
}

}  // namespace nimb::devserver
