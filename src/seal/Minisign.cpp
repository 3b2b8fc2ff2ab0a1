// minisign's formats: see Minisign.h. The layouts are minisign's own:
//   public key  "Ed" | key id (8) | Ed25519 public key (32)
//   secret key  "Ed" | kdf "\0\0" | "B2" | salt (32) | opslimit (8) | memlimit (8) |
//               key id (8) | Ed25519 secret key (64) | BLAKE2b-256 of "Ed", id and key (32)
//   signature   "ED" | key id (8) | Ed25519 of BLAKE2b-512(message) (64)
//   global      Ed25519 of (signature (64) | trusted comment)
// each line of base64 after a line "untrusted comment: ...".
#include "seal/Minisign.h"

#include <sodium.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "state/Conversions.h"

namespace seal {
namespace {

// Builds and reads minisign's key and signature files with libsodium, and makes and checks the
// signatures in them. Each writer lays its fields out in a byte vector and encodes it as one
// base64 line; the matching parser decodes that line to an exact length and copies the fields from
// fixed offsets, so both must change together. Signing and verifying share Prehash and
// GlobalMessage, which keeps the signed bytes equal on both sides. A key id ties a signature to
// its key pair, and Verify compares it before any cryptography.
constexpr const char* kUntrusted = "untrusted comment: ";
constexpr const char* kTrusted = "trusted comment: ";
// 158 bytes. The fields before the key id take 54, so the id starts at 54, the key at 62 and the
// checksum at 126, the offsets ParseSecretKeyFile reads from.
constexpr std::size_t kSecretKeyBytes = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;

// sodium_init returns 1 when the library was set up earlier, so only a negative value is a
// failure.
bool Ready() { return sodium_init() >= 0; }

std::string Base64(const unsigned char* bytes, std::size_t count) {
  // The length macro counts the closing zero byte, which the resize below drops: 42 bytes need 57,
  // of which 56 are text.
  std::string text(sodium_base64_ENCODED_LEN(count, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, count, sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Accepts only text that decodes to exactly `expected` bytes.
std::optional<std::vector<unsigned char>> FromBase64(std::string_view text, std::size_t expected) {
  // The three spare bytes leave room for one more base64 group, so that a slightly long text
  // decodes and is then refused by its length.
  std::vector<unsigned char> bytes(expected + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium stops at the first foreign character and still reports
  // success. Comparing `end` with the text's end is what refuses trailing characters.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != expected)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// The lines of a text without their line ends ("\r\n" too).
std::vector<std::string_view> Lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. Empty lines are kept, so the
  // parsers can rely on a line's position.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::string_view line = conv::TakeLine(text);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

// Hashing in pieces gives the same sum as hashing the joined bytes, without another copy of the
// secret key. The kdf bytes, salt and limits are not covered.
std::array<unsigned char, 32> Checksum(const SecretKey& key) {
  std::array<unsigned char, 32> sum{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, sum.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("Ed"), 2);
  crypto_generichash_update(&state, key.id.data(), key.id.size());
  crypto_generichash_update(&state, key.key.data(), key.key.size());
  crypto_generichash_final(&state, sum.data(), sum.size());
  return sum;
}

std::array<unsigned char, 64> Prehash(std::string_view message) {
  std::array<unsigned char, 64> hash{};
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                     nullptr, 0);
  return hash;
}

// The global signature's message: the signature, then the trusted comment.
std::vector<unsigned char> GlobalMessage(const std::array<unsigned char, 64>& signature, std::string_view comment) {
  // Signing this ties the comment to one signature: with a 3-byte comment the message is 67 bytes,
  // and the comment can't be moved to another signature unnoticed.
  std::vector<unsigned char> message(signature.begin(), signature.end());
  message.insert(message.end(), comment.begin(), comment.end());
  return message;
}

}  // namespace

// A plain memset before the object's end could be optimized away; sodium_memzero is not. Each copy
// of a key clears its own bytes.
SecretKey::~SecretKey() { sodium_memzero(key.data(), key.size()); }

std::string KeyIdText(const KeyId& id) {
  std::uint64_t value = 0;
  // The test comes before the decrement, so the unsigned index runs from 7 to 0 without wrapping.
  // The last byte ends up in the leading digits: an id of 01 followed by seven zero bytes prints
  // as 0000000000000001.
  for (std::size_t i = kKeyIdBytes; i-- > 0;) value = value << 8 | id[i];  // little-endian, as minisign reads it
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIX64, value);
  return text;
}

std::optional<KeyPair> NewKeyPair() {
  if (!Ready()) return std::nullopt;
  KeyPair pair;
  if (crypto_sign_keypair(pair.publicKey.key.data(), pair.secretKey.key.data()) != 0) return std::nullopt;
  // The id is random, not derived from the key. Both halves carry the same one, because
  // SignatureFileText writes the secret key's id and Verify compares it with the public key's.
  randombytes_buf(pair.publicKey.id.data(), pair.publicKey.id.size());
  pair.secretKey.id = pair.publicKey.id;
  return pair;
}

std::string PublicKeyFileText(const PublicKey& key) {
  // 2 + 8 + 32 = 42 bytes, the length ParsePublicKeyFile demands.
  std::vector<unsigned char> bytes = {'E', 'd'};
  bytes.insert(bytes.end(), key.id.begin(), key.id.end());
  bytes.insert(bytes.end(), key.key.begin(), key.key.end());
  return std::string(kUntrusted) + "minisign public key " + KeyIdText(key.id) + "\n" +
         Base64(bytes.data(), bytes.size()) + "\n";
}

std::string SecretKeyFileText(const SecretKey& key) {
  // The two zero bytes after "Ed" say that no password protects the key; ParseSecretKeyFile
  // refuses other values there.
  std::vector<unsigned char> bytes = {'E', 'd', 0, 0, 'B', '2'};
  bytes.resize(bytes.size() + 32 + 8 + 8, 0);  // no salt and no limits: the key is not encrypted
  bytes.insert(bytes.end(), key.id.begin(), key.id.end());
  bytes.insert(bytes.end(), key.key.begin(), key.key.end());
  const auto sum = Checksum(key);
  bytes.insert(bytes.end(), sum.begin(), sum.end());
  std::string text = std::string(kUntrusted) + "minisign secret key (not encrypted)\n" +
                     Base64(bytes.data(), bytes.size()) + "\n";
  // Clears the binary form; the returned text still carries the whole secret key in base64.
  sodium_memzero(bytes.data(), bytes.size());
  return text;
}

Parsed<PublicKey> ParsePublicKeyFile(std::string_view text) {
  const auto lines = Lines(text);
  // minisign -P takes the base64 line alone; a file has the comment first.
  std::string_view line;
  // Lines after the second are ignored. Without a comment line, the text must be a single line.
  if (lines.size() >= 2 && lines[0].rfind(kUntrusted, 0) == 0) {
    line = lines[1];
  } else if (lines.size() == 1) {
    line = lines[0];
  } else {
    return {std::nullopt, "not a minisign public key (an \"untrusted comment:\" line and a line of base64)"};
  }
  const auto bytes = FromBase64(line, 42);
  if (!bytes) return {std::nullopt, "not a minisign public key (its key line is no base64 of 42 bytes)"};
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return {std::nullopt, "not an Ed25519 minisign public key"};
  PublicKey key;
  // The id follows the two letters, and the key starts at 2 + 8 = 10.
  std::memcpy(key.id.data(), bytes->data() + 2, key.id.size());
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return {key, {}};
}

Parsed<SecretKey> ParseSecretKeyFile(std::string_view text) {
  const auto lines = Lines(text);
  if (lines.size() < 2 || lines[0].rfind(kUntrusted, 0) != 0)
    return {std::nullopt, "not a minisign secret key (an \"untrusted comment:\" line and a line of base64)"};
  auto bytes = FromBase64(lines[1], kSecretKeyBytes);
  if (!bytes) return {std::nullopt, "not a minisign secret key (its key line is no base64 of 158 bytes)"};
  // From here on failures are put into `result` instead of returned at once, so that each path
  // reaches the wiping of the decoded bytes at the end.
  Parsed<SecretKey> result;
  const unsigned char* b = bytes->data();
  if (b[0] != 'E' || b[1] != 'd' || b[4] != 'B' || b[5] != '2') {
    result.why = "not an Ed25519 minisign secret key";
  } else if (b[2] != 0 || b[3] != 0) {
    result.why = "the secret key is encrypted with a password; an unattended seal needs an unencrypted key "
                 "(quillop-seal --new-key, or minisign -G -W)";
  } else {
    SecretKey key;
    std::memcpy(key.id.data(), b + 54, key.id.size());
    std::memcpy(key.key.data(), b + 62, key.key.size());
    const auto sum = Checksum(key);
    // Finds accidental damage only: the sum is computed without a secret, so it does not prove who
    // wrote the file.
    if (sodium_memcmp(sum.data(), b + 126, sum.size()) != 0) {
      result.why = "the secret key's checksum is wrong (a damaged key file)";
    } else {
      result.value = key;
    }
  }
  sodium_memzero(bytes->data(), bytes->size());
  return result;
}

// Makes two signatures with the same key: one over the message's hash, one over that signature and
// the comment. The comment must hold no line break, since the format gives it a single line.
std::string SignatureFileText(const SecretKey& key, std::string_view message, std::string_view trustedComment) {
  const auto hash = Prehash(message);
  std::array<unsigned char, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), key.key.data());
  // The capital D says the hash was signed, not the message itself; Verify chooses its branch by
  // these letters.
  std::vector<unsigned char> bytes = {'E', 'D'};
  bytes.insert(bytes.end(), key.id.begin(), key.id.end());
  bytes.insert(bytes.end(), signature.begin(), signature.end());
  const auto global = GlobalMessage(signature, trustedComment);
  std::array<unsigned char, 64> globalSignature{};
  crypto_sign_detached(globalSignature.data(), nullptr, global.data(), global.size(), key.key.data());
  return std::string(kUntrusted) + "signature from quillop-seal, key " + KeyIdText(key.id) + "\n" +
         Base64(bytes.data(), bytes.size()) + "\n" + kTrusted + std::string(trustedComment) + "\n" +
         Base64(globalSignature.data(), globalSignature.size()) + "\n";
}

Parsed<Signature> ParseSignatureFile(std::string_view text) {
  const auto lines = Lines(text);
  // The prefixes of the first and third lines are checked before any decoding; lines after the
  // fourth are ignored.
  if (lines.size() < 4 || lines[0].rfind(kUntrusted, 0) != 0 || lines[2].rfind(kTrusted, 0) != 0)
    return {std::nullopt, "not a minisign signature (four lines: untrusted comment, signature, trusted comment, "
                          "global signature)"};
  // 74 is 2 letters, 8 bytes of id and 64 of signature; the fourth line holds a bare signature
  // with neither.
  const auto bytes = FromBase64(lines[1], 74);
  const auto global = FromBase64(lines[3], 64);
  if (!bytes || !global) return {std::nullopt, "not a minisign signature (its lines are no base64 of 74 and 64 bytes)"};
  Signature signature;
  // Kept in the result, since both forms pass here and Verify has to tell them apart.
  signature.algorithm = {static_cast<char>((*bytes)[0]), static_cast<char>((*bytes)[1])};
  if (signature.algorithm != "ED" && signature.algorithm != "Ed")
    return {std::nullopt, "not an Ed25519 minisign signature"};
  std::memcpy(signature.keyId.data(), bytes->data() + 2, signature.keyId.size());
  std::memcpy(signature.signature.data(), bytes->data() + 10, signature.signature.size());
  // Only the prefix is cut off. The rest must stay byte for byte as it was signed, or the global
  // signature no longer matches.
  signature.trustedComment = std::string(lines[2].substr(std::strlen(kTrusted)));
  std::memcpy(signature.globalSignature.data(), global->data(), signature.globalSignature.size());
  return {signature, {}};
}

// The order of the checks decides what the caller learns: another key's id first, then a bad
// message signature, then a bad comment. A library that can't start counts as a bad signature, so
// a failure never passes as good.
Check Verify(const PublicKey& key, const Signature& signature, std::string_view message) {
  if (!Ready()) return Check::kBadSignature;
  if (signature.keyId != key.id) return Check::kOtherKey;
  int status = 0;
  // "ED" signs the 64-byte hash, the older "Ed" the message itself. Another value would fall to
  // the second branch, but ParseSignatureFile lets only these two through.
  if (signature.algorithm == "ED") {
    const auto hash = Prehash(message);
    status = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data());
  } else {
    status = crypto_sign_verify_detached(signature.signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                         message.size(), key.key.data());
  }
  if (status != 0) return Check::kBadSignature;
  // Built from the signature just verified, so kBadComment means that the message itself was in
  // order.
  const auto global = GlobalMessage(signature.signature, signature.trustedComment);
  if (crypto_sign_verify_detached(signature.globalSignature.data(), global.data(), global.size(), key.key.data()) != 0)
    return Check::kBadComment;
  return Check::kGood;
}

}  // namespace seal
