// minisign's file formats over libsodium's Ed25519 (no cryptography of our own):
// a public key, an unencrypted secret key and a detached signature with a trusted
// comment, as Debian's `minisign` writes and reads them, so that a third party
// checks a seal with `minisign -Vm FILE -p KEY.pub` alone. Signatures are of the
// prehashed kind ("ED": Ed25519 over the BLAKE2b-512 of the file), minisign's default.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace seal {

inline constexpr std::size_t kKeyIdBytes = 8;
using KeyId = std::array<unsigned char, kKeyIdBytes>;

struct PublicKey {
  KeyId id{};
  std::array<unsigned char, 32> key{};
};

struct SecretKey {
  KeyId id{};
  std::array<unsigned char, 64> key{};  // libsodium's Ed25519 secret key (seed and public key)
  // Wiped when it goes.
  ~SecretKey();
  SecretKey() = default;
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
};

// A text or a reason why not.
template <typename Value>
struct Parsed {
  std::optional<Value> value;
  std::string why;
};

// "2D8E0A1B3C4D5E6F": the key id as minisign prints it.
std::string KeyIdText(const KeyId& id);

// A new key pair from libsodium's random source.
struct KeyPair {
  PublicKey publicKey;
  SecretKey secretKey;
};
std::optional<KeyPair> NewKeyPair();

// The files' texts, and back. The secret key is written in minisign's unencrypted
// form (the key-derivation algorithm zero), which `minisign -S` reads without a password.
std::string PublicKeyFileText(const PublicKey& key);
std::string SecretKeyFileText(const SecretKey& key);
Parsed<PublicKey> ParsePublicKeyFile(std::string_view text);
Parsed<SecretKey> ParseSecretKeyFile(std::string_view text);

// A detached signature of `message` with a trusted comment (one line, no line end).
std::string SignatureFileText(const SecretKey& key, std::string_view message, std::string_view trustedComment);

struct Signature {
  std::string algorithm;  // "ED" (prehashed) or "Ed" (legacy)
  KeyId keyId{};
  std::array<unsigned char, 64> signature{};
  std::string trustedComment;
  std::array<unsigned char, 64> globalSignature{};
};
Parsed<Signature> ParseSignatureFile(std::string_view text);

// How a signature stands against a public key and the message.
enum class Check { kGood, kOtherKey, kBadSignature, kBadComment };
Check Verify(const PublicKey& key, const Signature& signature, std::string_view message);

}  // namespace seal
