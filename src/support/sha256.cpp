#include "support/sha256.h"

#include <dlfcn.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/file_source.h"
#include "support/hex.h"

namespace nimb {
namespace {

// libcrypto, opened on the first digest: the commands that never hash
// (version, help, config, most of the control-plane commands) then start
// without binding its thousands of symbols, which was most of their
// start-up time.
constexpr const char* kSoname = "libcrypto.so.3";

struct CryptoLib {
  decltype(&::EVP_MD_CTX_new) ctxNew;
  decltype(&::EVP_MD_CTX_free) ctxFree;
  decltype(&::EVP_sha256) sha256;
  decltype(&::EVP_DigestInit_ex) init;
  decltype(&::EVP_DigestUpdate) update;
  decltype(&::EVP_DigestFinal_ex) final;
};

template <typename Fn>
bool bind(void* handle, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(::dlsym(handle, name));
  return fn != nullptr;
}

// A missing libcrypto is a broken installation (the package depends on
// it); hashing has no way on without it.
[[noreturn]] void unusable(const char* why) {
  std::fprintf(stderr, "nimb: load %s: %s\n", kSoname, why ? why : "unknown error");
  std::exit(1);
}

CryptoLib load() {
  void* h = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!h) unusable(::dlerror());
  CryptoLib c{};
  if (!(bind(h, "EVP_MD_CTX_new", c.ctxNew) && bind(h, "EVP_MD_CTX_free", c.ctxFree) &&
        bind(h, "EVP_sha256", c.sha256) && bind(h, "EVP_DigestInit_ex", c.init) &&
        bind(h, "EVP_DigestUpdate", c.update) && bind(h, "EVP_DigestFinal_ex", c.final))) {
    unusable("a SHA-256 entry point is missing");
  }
  return c;  // the library stays loaded for the life of the process
}

const CryptoLib& crypto() {
  static const CryptoLib lib = load();
  return lib;
}

}  // namespace

struct Sha256::Impl {
  EVP_MD_CTX* ctx;
};

Sha256::Sha256() : impl_(new Impl{crypto().ctxNew()}) {
  // Only allocation can fail here; there is no sensible way on without it.
  if (impl_->ctx == nullptr || crypto().init(impl_->ctx, crypto().sha256(), nullptr) != 1) {
    std::abort();
  }
}

Sha256::~Sha256() {
  crypto().ctxFree(impl_->ctx);
  delete impl_;
}

void Sha256::update(const void* data, size_t n) { crypto().update(impl_->ctx, data, n); }

std::string Sha256::digest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  crypto().final(impl_->ctx, md, &len);
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string Sha256::hexDigest() { return toHex(digest()); }

std::string sha256Hex(std::string_view s) {
  Sha256 h;
  h.update(s);
  return h.hexDigest();
}

Status hashFile(const std::string& path, Sha256& h) {
  NIMB_TRY_ASSIGN(std::unique_ptr<FileSource> file, FileSource::open(path));
  std::vector<char> buf(1 << 16);
  for (;;) {
    NIMB_TRY_ASSIGN(size_t n, file->read(buf.data(), buf.size()));
    if (n == 0) return Status();
    h.update(buf.data(), n);
  }
}

Expected<std::string> fileSha256(const std::string& path) {
  Sha256 h;
  NIMB_TRY(hashFile(path, h));
  return h.hexDigest();
}

}  // namespace nimb
