/*
 * Provides randomness, the data folder's key file, sealing of values and password hashing, all
 * through OpenSSL. seal encrypts with AES-256-GCM under a fresh 12-byte nonce and binds a context
 * string as associated data, laying out nonce, ciphertext and a 16-byte tag. unseal splits that
 * same layout and fails if the key, the context or any byte differs. loadOrCreateKey reads the key
 * file, creating one first when it is absent, and refuses a file that others may read. Passwords
 * use scrypt with a random salt, and the hashes are compared in constant time.
 */
#include "devserver/store/crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "support/oserror.h"
#include "support/unique_fd.h"

namespace nimb::devserver::store {

namespace {

constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;
// scrypt at 16 MiB: slow enough to make guessing costly, fast enough that a
// sign-in stays well under a second.
constexpr uint64_t kScryptN = 1u << 14;
constexpr uint64_t kScryptR = 8;
constexpr uint64_t kScryptP = 1;
// The current parameters need 128·r·N = 128·8·16384 bytes, which is 16 MiB. Stored parameters
// needing more than this 64 MiB cap make scrypt fail, and checkPassword then answers false.
constexpr size_t kScryptMaxMem = 64u << 20;

// Without a working random source or cipher no token, key or sealed value
// would be safe; there is no way on but to stop, and at once: other threads
// may hold locks.
[[noreturn]] void cryptoFailed(const char* what) {
  std::fprintf(stderr, "nimb-devserver: %s failed; stopping\n", what);
  // _Exit runs no destructors or atexit handlers, so no other thread's state is touched on the way
  // out.
  std::_Exit(1);
}

const unsigned char* u8(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

Expected<std::string> readKey(const std::string& path, int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return osError("stat", path, errno);
  // Any group or other permission bit is refused; 0600 and 0400 both pass.
  if ((st.st_mode & 077) != 0) {
    return errorf("key file {} may be read by others; make it 0600", path);
  }
  // One byte more than a key is read, so a longer file shows up as kKeyBytes + 1 and is refused,
  // just as a shorter one is.
  std::string key(kKeyBytes + 1, '\0');
  ssize_t n = ::read(fd, key.data(), key.size());
  if (n < 0) return osError("read", path, errno);
  if (static_cast<size_t>(n) != kKeyBytes) {
    return errorf("key file {} does not hold a {}-byte key", path, kKeyBytes);
  }
  key.resize(kKeyBytes);
  return key;
}

Status writeNewKey(const std::string& path, const std::string& key) {
  std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return osError("create", tmp, errno);
  bool ok = ::write(fd, key.data(), key.size()) ==
                static_cast<ssize_t>(key.size()) &&
            ::fsync(fd) == 0;
  // errno is saved before close can overwrite it.
  int e = errno;
  ::close(fd);
  if (!ok || ::link(tmp.c_str(), path.c_str()) != 0) {
    // When the write itself succeeded, the error to report is the link's, for example EEXIST if
    // another start created the key first.
    if (ok) e = errno;
    ::unlink(tmp.c_str());
    return osError("write", path, e);
  }
  ::unlink(tmp.c_str());
  return Status();
}

}  // namespace

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    cryptoFailed("the random source");
  }
  return out;
}

Expected<std::string> loadOrCreateKey(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  // Only a missing file leads to creating one; any other open error is reported below.
  if (!fd && errno == ENOENT) {
    // link() refuses an existing name, so two starts never mint two keys.
    Status st = writeNewKey(path, randomBytes(kKeyBytes));
    // The file is reopened whether or not this process's write won, so the key of a start that
    // linked first is the one read.
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    // The write's error is reported only when no key file could be opened at all.
    if (!fd && !st.ok()) return st.error();
  }
  if (!fd) return osError("open", path, errno);
  return readKey(path, fd.get());
}

std::string seal(std::string_view key, std::string_view value,
                 std::string_view context) {
  std::string nonce = randomBytes(kNonce);
  std::string cipher(value.size(), '\0');
  unsigned char tag[kTag];
  unsigned char rest[16];  // GCM writes nothing here; the API wants room
  int len = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The key length is checked inside ok, so sealing with a wrong-size key ends the process as
  // well.
  bool ok =
      ctx != nullptr && key.size() == kKeyBytes &&
      EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, u8(key), u8(nonce)) == 1 &&
      EVP_EncryptUpdate(ctx, nullptr, &len, u8(context),
                        static_cast<int>(context.size())) == 1 &&
      EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                        u8(value), static_cast<int>(value.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, rest, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTag, tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) cryptoFailed("sealing a value");
  // The result is 28 bytes longer than the value; a 10-byte value seals to 38 bytes.
  return nonce + cipher + std::string(reinterpret_cast<char*>(tag), kTag);
}

Expected<std::string> unseal(std::string_view key, std::string_view sealed,
                           std::string_view context) {
  // 28 bytes is the shortest sealed value, that of an empty plaintext.
  if (sealed.size() < kNonce + kTag || key.size() != kKeyBytes) {
    return errorf("sealed value is damaged");
  }
  std::string_view nonce = sealed.substr(0, kNonce);
  std::string_view cipher = sealed.substr(kNonce, sealed.size() - kNonce - kTag);
  std::string tag(sealed.substr(sealed.size() - kTag));
  std::string plain(cipher.size(), '\0');
  unsigned char rest[16];
  int len = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // DecryptFinal_ex checks the tag, so plain is returned only when the key, the context and every
  // byte match.
  bool ok =
      ctx != nullptr &&
      EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, u8(key), u8(nonce)) == 1 &&
      EVP_DecryptUpdate(ctx, nullptr, &len, u8(context),
                        static_cast<int>(context.size())) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                        u8(cipher), static_cast<int>(cipher.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx, rest, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return errorf("sealed value does not open with this key");
  return plain;
}

namespace {

std::string scrypt(std::string_view password, std::string_view salt,
                   uint64_t n, uint64_t r, uint64_t p) {
  std::string out(32, '\0');
  if (EVP_PBE_scrypt(password.data(), password.size(), u8(salt), salt.size(),
                     n, r, p, kScryptMaxMem,
                     reinterpret_cast<unsigned char*>(out.data()),
                     out.size()) != 1) {
    // An empty result signals failure; checkPassword treats it as a mismatch.
    return "";
  }
  return out;
}

}  // namespace

PasswordHash hashPassword(std::string_view password) {
  PasswordHash h;
  std::string salt = randomBytes(16);
  h.salt = toHex(salt);
  h.n = kScryptN;
  h.r = kScryptR;
  h.p = kScryptP;
  // The stored hash is 64 hex digits, the 32 scrypt bytes printed.
  h.hash = toHex(scrypt(password, salt, h.n, h.r, h.p));
  return h;
}

bool checkPassword(const PasswordHash& h, std::string_view password) {
  // Parameters come from our own file; bounded anyway so a damaged record
  // cannot ask for gigabytes.
  if (h.n == 0 || h.n > (1u << 20) || h.r == 0 || h.r > 32 || h.p == 0 ||
      h.p > 16 || h.hash.empty())
    return false;
  std::string got = scrypt(password, fromHex(h.salt), h.n, h.r, h.p);
  // The hex strings are compared, and sameBytes compares them in constant time.
  return !got.empty() && sameBytes(toHex(got), h.hash);
}

bool sameBytes(std::string_view a, std::string_view b) {
  // Lengths are compared first and a difference returns at once; only equal-length contents are
  // compared in constant time.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace nimb::devserver::store
