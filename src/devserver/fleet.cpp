#include "devserver/fleet.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>

namespace nimb::devserver {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
        hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

FleetState initialFleet() {
  FleetState f;
  f.orgSettings = {{"self_heal", "off"},
                   {"public_ci", "off"},
                   {"auto_update", "on"}};
  return f;
}

void mountFleet(httplib::Server& srv, Store& s) {
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.fleet = initialFleet();
    s.fleet.secondsPerWaitMinute = 60 / s.opts.speed;
    s.fleet.sealKey.resize(32);
    RAND_bytes(reinterpret_cast<unsigned char*>(s.fleet.sealKey.data()), 32);
  }
  mountRunners(srv, s);
  mountArtifacts(srv, s);
  mountSettings(srv, s);
  mountEnvironments(srv, s);
}

std::vector<std::string> apiSegments(const httplib::Request& req) {
  std::string_view target = req.target.empty() ? req.path : req.target;
  target = target.substr(0, target.find('?'));
  std::string_view prefix = kApi;
  if (target.starts_with(prefix)) target.remove_prefix(prefix.size());
  std::vector<std::string> out;
  while (!target.empty()) {
    if (target[0] == '/') target.remove_prefix(1);
    size_t end = target.find('/');
    out.push_back(percentDecode(target.substr(0, end)));
    if (end == std::string_view::npos) break;
    target.remove_prefix(end);
  }
  return out;
}

std::optional<std::string> queryValue(const httplib::Request& req,
                                      const char* key) {
  if (!req.has_param(key)) return std::nullopt;
  return req.get_param_value(key);
}

std::optional<size_t> limitParam(const httplib::Request& req,
                                 httplib::Response& res, size_t fallback) {
  std::optional<std::string> v = queryValue(req, "limit");
  if (!v) return fallback;
  size_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size() || n < 1 ||
      n > 1000) {
    sendError(res, 400, "bad_request",
              "limit must be an integer from 1 to 1000");
    return std::nullopt;
  }
  return n;
}

ojson timeJSON(const std::optional<FleetTime>& t) {
  if (!t) return nullptr;
  return rfc3339(*t);
}

std::string sealSecret(const std::string& key, const std::string& value) {
  unsigned char nonce[12];
  RAND_bytes(nonce, sizeof nonce);
  std::string out(reinterpret_cast<char*>(nonce), sizeof nonce);
  std::string cipher(value.size(), '\0');
  unsigned char tag[16];
  int len = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()), nonce);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                    reinterpret_cast<const unsigned char*>(value.data()),
                    static_cast<int>(value.size()));
  unsigned char rest[16];  // GCM writes nothing here; the API wants room
  EVP_EncryptFinal_ex(ctx, rest, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, sizeof tag, tag);
  EVP_CIPHER_CTX_free(ctx);
  return out + cipher + std::string(reinterpret_cast<char*>(tag), sizeof tag);
}

}  // namespace nimb::devserver
