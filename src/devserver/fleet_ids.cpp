/*
 * Makes random version 4 UUID strings and lower-case hexadecimal SHA-256 digests with OpenSSL.
 */
#include "devserver/fleet_ids.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <random>

namespace nimb::devserver {

std::string newFleetID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    // OpenSSL's generator failing is not worth a server error.
    std::random_device rd;
    // Each rd() value is cut to its low byte.
    for (unsigned char& c : b) c = static_cast<unsigned char>(rd());
  }
  // Sets the version nibble to 4 here, and the variant's top bits to 10 on the next line.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string hex;
  for (int i = 0; i < 16; i++) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 form.
    if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
    hex += fmt::format("{:02x}", b[i]);
  }
  return hex;
}

std::string fleetDigest(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < n; i++) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

}  // namespace nimb::devserver
