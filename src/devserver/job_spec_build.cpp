// The job spec a claim hands to a runner: the job's plan and the run-time
// facts its expressions read.
#include <openssl/evp.h>

#include <algorithm>

#include "devserver/job_condition.h"
#include "devserver/runner_api.h"

namespace nimb::devserver {

namespace {

// nonce (12 bytes), ciphertext, tag (16 bytes) under the store's key.
std::optional<std::string> openSecret(const std::string& key,
                                      const std::string& sealed) {
  // Sealed layout: 12-byte nonce, ciphertext, 16-byte tag, so anything under 28 bytes, or a key
  // that is not 32 bytes for AES-256, is refused. A 40-byte value splits into nonce 0–11,
  // ciphertext 12–23 and tag 24–39.
  if (sealed.size() < 28 || key.size() != 32) return std::nullopt;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  std::string cipher = sealed.substr(12, sealed.size() - 28);
  std::string tag = sealed.substr(sealed.size() - 16);
  // GCM adds no padding, so the plaintext is exactly as long as the ciphertext.
  std::string plain(cipher.size(), '\0');
  int len = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The expected tag is set after the ciphertext is fed in and before the final call that checks
  // it.
  bool ok =
      EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), nonce) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                        reinterpret_cast<const unsigned char*>(cipher.data()),
                        static_cast<int>(cipher.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1;
  unsigned char rest[16];
  // The final call compares the tag and writes no bytes for GCM. A wrong key, or an altered nonce,
  // ciphertext or tag, yields nullopt rather than unchecked plaintext.
  ok = ok && EVP_DecryptFinal_ex(ctx, rest, &len) == 1;
  // The context is freed whether or not decryption succeeded.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return plain;
}

// Organisation secrets, then the project's under the same name on top.
std::map<std::string, std::string> secretsFor(const Store& s,
                                              const std::string& slug) {
  std::map<std::string, std::string> out;
  for (bool project : {false, true}) {
    for (const Secret& sec : s.fleet.secrets) {
      // Organisation secrets are those with an empty project slug. The second pass lets a project
      // secret replace an organisation one of the same name.
      if (project ? sec.projectSlug != slug : !sec.projectSlug.empty()) continue;
      // Only the key and the sealed bytes take part in opening, so a secret that fails to open is
      // omitted without an error.
      if (auto v = openSecret(s.fleet.sealKey, sec.sealed)) out[sec.name] = *v;
    }
  }
  return out;
}

json sourceOf(const Store& s, const SimRun& r) {
  json src = {{"kind", "none"}, {"path", ""}, {"commit", ""}, {"bundle_ref", ""}};
  if (!r.bundleRef.empty()) {
    src["kind"] = "bundle";
    src["bundle_ref"] = r.bundleRef;
    return src;
  }
  for (const Project& p : s.projects.projects) {
    if (p.id != r.projectId || p.localPath.empty()) continue;
    // "git" needs a full 40-character sha matching the project's current checkout. Any other match
    // is served as a plain folder without a commit.
    bool git = r.sha.size() == 40 && p.sha == r.sha && p.isGit;
    src["kind"] = git ? "git" : "folder";
    src["path"] = p.localPath;
    if (git) src["commit"] = r.sha;
  }
  return src;
}

json strategyOf(const SimRun& r, const SimJob& j) {
  int index = 0, total = 0;
  for (const SimJob& k : r.jobs) {
    if (k.jobId != j.jobId) continue;
    // Comparing addresses finds j's position among entries sharing its jobId. If j is not an
    // element of r.jobs, job-index stays 0.
    if (&k == &j) index = total;
    total++;
  }
  return json{{"fail-fast", j.failFast},
              {"job-index", index},
              {"job-total", total},
              {"max-parallel", total}};
}

std::string repositoryOf(const Store& s, const SimRun& r) {
  for (const Project& p : s.projects.projects) {
    if (p.id == r.projectId && !p.repoFullName.empty()) return p.repoFullName;
  }
  // With no project carrying a repository full name, the slug is returned instead.
  return r.projectSlug;
}

}  // namespace

json jobSpecJSON(Store& s, const SimRun& r, const SimJob& j) {
  json plan = json::parse(jobPlanOf(r, j).dump());
  // A job with no container entry sends null under "container".
  auto container = r.containers.find(j.jobId);
  return json{{"run_id", r.id},
              {"job_id", j.jobId},
              {"job_key", j.key},
              {"run_number", r.number},
              {"attempt", j.attempt},
              {"plan", plan},
              {"github", githubContext(r, repositoryOf(s, r))},
              {"inputs", inputsContext(r, j)},
              {"needs", needsContext(r, j)},
              {"strategy", strategyOf(r, j)},
              {"container", container != r.containers.end() ? container->second
                                                             : json()},
              {"secrets", secretsFor(s, r.projectSlug)},
              {"source", sourceOf(s, r)},
              {"shard", j.shard},
              {"shards", j.shards}};
}

}  // namespace nimb::devserver
