// kovo::devportal::FileServer: files over HTTPS on loopback, for trying a
// deployment by hand (kovo-devportal serve-file) and for the deployment
// tests and benchmark. It uses the development portal's CA and server
// certificate from the state folder (tls_files.h); an agent trusts it with
// SSL_CERT_FILE=<state>/ca.pem (Linux).
//
// GET /files/<name> answers what was registered under the name; anything
// else is 404. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"

namespace kovo::devportal {

struct FileServerOptions {
  std::filesystem::path stateDir;
  std::string bindHost = "127.0.0.1";
  int port = 0;  // 0: an ephemeral port
};

class FileServer {
 public:
  explicit FileServer(FileServerOptions options);
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  [[nodiscard]] Status start();
  void stop();  // idempotent; also run by the destructor

  // The file's bytes, streamed from disk at each request.
  void addFile(const std::string& name, const std::filesystem::path& path);
  void addContent(const std::string& name, std::string content);
  // Answers the status with a short text body.
  void addStatus(const std::string& name, int status);
  // Announces announcedLength bytes, sends content, then drops the connection.
  void addBroken(const std::string& name, std::string content, std::uint64_t announcedLength);
  // Answers 302 with the Location given.
  void addRedirect(const std::string& name, const std::string& location);

  int port() const;
  std::string url(const std::string& name) const;  // https://127.0.0.1:<port>/files/<name>
  std::filesystem::path caCertPath() const;
  std::uint64_t requestCount() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Lowercase hexadecimal SHA-256 of a file, read in pieces.
[[nodiscard]] Result<std::string> fileSha256(const std::filesystem::path& path);

}  // namespace kovo::devportal
