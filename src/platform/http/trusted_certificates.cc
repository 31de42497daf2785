/*
 * Joins two certificate files in memory: append_file adds both to one string, where failing to
 * read the first is tolerated and failing to read the second becomes an HttpError with its path
 * and the system's error text.
 */
#include "platform/http/trusted_certificates.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/os/os_error.h"

namespace vesk::platform::http {
namespace {

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Appends the whole file to `text`; the errno of the failure otherwise.
std::expected<void, int> append_file(const char* path, std::string& text) {
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path, "rbe"));
  if (!file) return std::unexpected(errno);
  char buffer[65536];
  while (true) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, got);
    // A short count means end of file or a read error, which ferror tells apart below.
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return std::unexpected(errno);
  return {};
}

}  // namespace

std::expected<std::optional<std::string>, HttpError> trusted_certificates(
    const char* system_bundle) {
  const char* path = std::getenv("SSL_CERT_FILE");
  if (path == nullptr || *path == '\0') return std::nullopt;
  std::string text;
  // A read that fails midway may have appended part of the bundle, so the text is emptied.
  if (system_bundle != nullptr && !append_file(system_bundle, text)) text.clear();
  // Keeps an unterminated last line of the bundle from running into the next file's first line.
  if (!text.empty() && text.back() != '\n') text += '\n';
  if (auto read = append_file(path, text); !read) {
    return std::unexpected(
        HttpError{HttpError::CertificateFile{path, os::os_error_text(read.error())}});
  }
  return text;
}

}  // namespace vesk::platform::http
