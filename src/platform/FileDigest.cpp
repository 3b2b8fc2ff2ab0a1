// SHA-256 of files and bytes over libsodium's crypto_hash_sha256.
#include "platform/FileDigest.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace platform {
namespace {

std::string Hex(const unsigned char* bytes, std::size_t count) {
  std::string text(count * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, count);
  text.resize(count * 2);
  return text;
}

// `length` < 0: to the end of the file.
FileDigest Digest(const std::string& path, std::int64_t offset, std::int64_t length) {
  FileDigest digest;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    const int error = errno;
    digest.result = Result::Failure(error, "cannot open " + path + ": " + ErrorText(error));
    return digest;
  }
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::array<unsigned char, 65536> buffer{};
  std::int64_t at = offset;
  while (length < 0 || digest.size < length) {
    std::size_t want = buffer.size();
    if (length >= 0 && static_cast<std::int64_t>(want) > length - digest.size)
      want = static_cast<std::size_t>(length - digest.size);
    const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(at));
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      digest.result = Result::Failure(error, "cannot read " + path + ": " + ErrorText(error));
      break;
    }
    if (got == 0) break;
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(got));
    digest.size += got;
    at += got;
  }
  ::close(fd);
  std::array<unsigned char, crypto_hash_sha256_BYTES> out{};
  crypto_hash_sha256_final(&state, out.data());
  if (digest.result.Ok()) digest.sha256 = Hex(out.data(), out.size());
  return digest;
}

}  // namespace

FileDigest Sha256OfFile(const std::string& path) { return Digest(path, 0, -1); }

FileDigest Sha256OfRange(const std::string& path, std::int64_t offset, std::int64_t length) {
  return Digest(path, offset, length < 0 ? 0 : length);
}

std::string Sha256Hex(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> out{};
  crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return Hex(out.data(), out.size());
}

}  // namespace platform
