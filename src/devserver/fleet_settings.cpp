// Organisation and project settings; secrets.
#include <algorithm>

#include "devserver/answers.h"
#include "devserver/fleet.h"
#include "devserver/persist.h"
#include "devserver/store/crypto.h"

namespace nimb::devserver {

namespace {

using Clock = std::chrono::system_clock;

// One setting's rule: the scopes that may set it and the only string values it accepts.
struct SettingRule {
  const char* key;
  bool org;      // may be set at organisation scope
  bool project;  // may be set at project scope
  std::vector<std::string> values;
};

const std::vector<SettingRule>& settingRules() {
  // Built once on first use; self_heal is the only key that both scopes may set.
  static const std::vector<SettingRule> rules = {
      {"self_heal", true, true, {"off", "auto", "approve"}},
      {"public_ci", true, false, {"on", "off"}},
      {"auto_update", true, false, {"on", "off"}},
      {"fork_gate", false, true, {"off", "all", "first-time"}},
  };
  return rules;
}

using SettingMap = std::map<std::string, std::string>;

// A project that never changed a setting has the defaults.
SettingMap settingsOf(const FleetState& f, const std::string& slug) {
  // An empty slug names the organisation. A copy is returned, so callers may change it freely.
  if (slug.empty()) return f.orgSettings;
  auto it = f.projectSettings.find(slug);
  if (it != f.projectSettings.end()) return it->second;
  // Its two keys are exactly the project-scope keys of settingRules.
  return {{"self_heal", "off"}, {"fork_gate", "off"}};
}

// Caps how many projects may hold stored settings.
constexpr size_t kMaxProjectScopes = 1000;

ojson settingsJSON(const SettingMap& m) {
  ojson out = ojson::object();
  // Keys come out in the map's sorted order.
  for (const auto& [k, v] : m) out[k] = v;
  return out;
}

// Checks every key of the body before changing anything.
bool applySettings(SettingMap& m, const json& body,
                   bool org, httplib::Response& res) {
  if (!body.is_object() || body.empty()) {
    sendError(res, 400, "bad_request", "body must hold at least one setting");
    return false;
  }
  // The first pass validates every key, so a body with one bad key changes nothing, even when its
  // other keys are valid.
  for (const auto& [key, value] : body.items()) {
    auto rule = std::find_if(settingRules().begin(), settingRules().end(),
                             [&](const SettingRule& r) { return r.key == key; });
    // A known key at the wrong scope also fails: public_ci in a project body gives "public_ci is
    // not a project setting".
    if (rule == settingRules().end() || !(org ? rule->org : rule->project)) {
      sendError(res, 400, "invalid_setting",
                key + (org ? " is not an organisation setting"
                           : " is not a project setting"));
      return false;
    }
    // Values must be strings from the rule's list, so {"self_heal": true} or "Auto" are refused.
    if (!value.is_string() ||
        std::find(rule->values.begin(), rule->values.end(),
                  value.get<std::string>()) == rule->values.end()) {
      sendError(res, 400, "invalid_setting", "unsupported value for " + key);
      return false;
    }
  }
  // The second pass is reached only when every key has passed.
  for (const auto& [key, value] : body.items()) m[key] = value.get<std::string>();
  return true;
}

// "/settings" or "/projects/SLUG/settings": the slug, empty for the org.
std::string settingsScope(const httplib::Request& req) {
  std::vector<std::string> seg = apiSegments(req);
  // The segments are either settings alone or projects, SLUG, settings; only the three-segment
  // form carries a slug.
  return seg.size() == 3 ? seg[1] : std::string();
}

void getSettings(Store& s, const httplib::Request& req,
                 httplib::Response& res) {
  Locked lock(s, res);
  if (!requireUser(s, req, res)) return;
  sendJSON(res, settingsJSON(settingsOf(s.fleet, settingsScope(req))));
}

void putSettings(Store& s, const httplib::Request& req,
                 httplib::Response& res) {
  Locked lock(s, res);
  if (!requireUser(s, req, res)) return;
  std::optional<json> body = jsonBody(req, res);
  if (!body) return;
  std::string slug = settingsScope(req);
  // Starts from the stored or default values, so a PUT changes only the keys it names and keeps
  // the rest.
  SettingMap m = settingsOf(s.fleet, slug);
  if (!applySettings(m, *body, slug.empty(), res)) return;
  s.touch(store::Table::Settings, settingsKey(slug));
  if (slug.empty()) {
    s.fleet.orgSettings = m;
  } else {
    // The cap stops only new projects; a project already stored may always be updated.
    if (!s.fleet.projectSettings.count(slug) &&
        s.fleet.projectSettings.size() >= kMaxProjectScopes) {
      sendError(res, 409, "too_many_projects", "settings limit reached");
      return;
    }
    s.fleet.projectSettings[slug] = m;
  }
  sendJSON(res, settingsJSON(m));
}

std::string secretScope(const httplib::Request& req) {
  // Without a project query, the scope is the organisation.
  return queryValue(req, "project").value_or("");
}

// Names as workflows write them in ${{ secrets.NAME }}.
bool validSecretName(const std::string& n) {
  // A name has at most 100 characters and does not start with a digit: _TOKEN and A1 pass, while
  // 1A and MY-KEY fail.
  if (n.empty() || n.size() > 100 || (n[0] >= '0' && n[0] <= '9')) return false;
  return std::all_of(n.begin(), n.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= '0' && c <= '9') || c == '_';
  });
}

// 49152 bytes of the value's string, not of its sealed form.
constexpr size_t kMaxSecretBytes = 48 * 1024;
constexpr size_t kMaxSecrets = 1000;

void listSecrets(Store& s, const httplib::Request& req,
                 httplib::Response& res) {
  Locked lock(s, res);
  if (!requireUser(s, req, res)) return;
  std::string slug = secretScope(req);
  ojson list = ojson::array();
  for (const Secret& sec : s.fleet.secrets) {
    // Only secrets of the requested scope are listed.
    if (sec.projectSlug() == slug) list.push_back(api::encode(toApi(sec)));
  }
  sendJSON(res, ojson{{"secrets", list}});
}

void putSecret(Store& s, const httplib::Request& req, httplib::Response& res) {
  Locked lock(s, res);
  if (!requireUser(s, req, res)) return;
  std::optional<json> body = jsonBody(req, res);
  if (!body) return;
  // Segment 1 is the secret's name, from secrets/NAME.
  std::string name = apiSegments(req).at(1);
  if (!validSecretName(name)) {
    sendError(res, 400, "invalid_name",
              "secret names hold letters, digits and _ and do not start "
              "with a digit");
    return;
  }
  auto v = body->is_object() ? body->find("value") : body->end();
  if (!body->is_object() || v == body->end() || !v->is_string() ||
      v->get<std::string>().empty() ||
      v->get<std::string>().size() > kMaxSecretBytes) {
    sendError(res, 400, "bad_request",
              "value must be a non-empty string of at most 48 KiB");
    return;
  }
  std::string slug = secretScope(req);
  // A name is unique within its scope; the same name under another project is a different secret.
  auto it = std::find_if(
      s.fleet.secrets.begin(), s.fleet.secrets.end(), [&](const Secret& sec) {
        return sec.name == name && sec.projectSlug() == slug;
      });
  if (it == s.fleet.secrets.end()) {
    // The cap is checked only when adding, so replacing a value always works.
    if (s.fleet.secrets.size() >= kMaxSecrets) {
      sendError(res, 409, "too_many_secrets", "secret limit reached");
      return;
    }
    Secret fresh;
    fresh.id = newUUID();
    fresh.name = name;
    if (!slug.empty()) fresh.projectId = slug;
    s.fleet.secrets.push_back(fresh);
    // The iterator is taken again after push_back, which may reallocate the vector.
    it = s.fleet.secrets.end() - 1;
  }
  // Sealed only after id, name and project are set, because the sealing context is built from the
  // record.
  it->sealed =
      store::seal(s.fleet.sealKey, v->get<std::string>(), secretContext(*it));
  it->updatedAt = stamp(s.now());
  s.touch(store::Table::Secrets, it->id);
  sendJSON(res, api::encode(toApi(*it)));
}

void deleteSecret(Store& s, const httplib::Request& req,
                  httplib::Response& res) {
  Locked lock(s, res);
  if (!requireUser(s, req, res)) return;
  std::string name = apiSegments(req).at(1);
  std::string slug = secretScope(req);
  // Every removed secret is touched before it goes; the count tells whether any matched.
  size_t removed = std::erase_if(s.fleet.secrets, [&](const Secret& sec) {
    if (sec.name != name || sec.projectSlug() != slug) return false;
    s.touch(store::Table::Secrets, sec.id);
    return true;
  });
  if (removed == 0) {
    sendError(res, 404, "not_found", "no such secret");
    return;
  }
  res.status = 204;
}

}  // namespace

void mountSettings(httplib::Server& srv, Store& s) {
  std::string api = kApi;
  // One pair of handlers serves both scopes; settingsScope tells them apart by the path's segment
  // count.
  auto get = [&s](const auto& req, auto& res) { getSettings(s, req, res); };
  auto put = [&s](const auto& req, auto& res) { putSettings(s, req, res); };
  srv.Get(api + "/settings", get);
  srv.Put(api + "/settings", put);
  srv.Get(api + R"(/projects/[^/]+/settings)", get);
  srv.Put(api + R"(/projects/[^/]+/settings)", put);
  srv.Get(api + "/secrets", [&s](const auto& req, auto& res) {
    listSecrets(s, req, res);
  });
  srv.Put(api + R"(/secrets/[^/]+)", [&s](const auto& req, auto& res) {
    putSecret(s, req, res);
  });
  srv.Delete(api + R"(/secrets/[^/]+)", [&s](const auto& req, auto& res) {
    deleteSecret(s, req, res);
  });
}

}  // namespace nimb::devserver
