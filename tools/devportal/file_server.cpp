#include "file_server.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "base/text.h"
#include "tls_files.h"

namespace kovo::devportal {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunk = 1 << 20;

struct DiskFile {
  fs::path path;
};
struct Content {
  std::string data;
};
struct StatusAnswer {
  int status;
};
struct Broken {
  std::string data;
  std::uint64_t announced;
};
struct Redirect {
  std::string location;
};
using Entry = std::variant<DiskFile, Content, StatusAnswer, Broken, Redirect>;

void serveDisk(const fs::path& path, httplib::Response& res) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
  if (ec || !*in) {
    res.status = 404;
    res.set_content("not readable\n", "text/plain");
    return;
  }
  res.set_content_provider(
      static_cast<std::size_t>(size), "application/octet-stream",
      [in, buf = std::make_shared<std::string>(kChunk, '\0')](std::size_t offset, std::size_t length,
                                                              httplib::DataSink& sink) {
        in->seekg(static_cast<std::streamoff>(offset));
        in->read(buf->data(), static_cast<std::streamsize>(std::min(length, kChunk)));
        const auto got = static_cast<std::size_t>(in->gcount());
        return got > 0 && sink.write(buf->data(), got);
      });
}

}  // namespace

struct FileServer::Impl {
  FileServerOptions options;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::atomic<std::uint64_t> requests{0};
  mutable std::mutex mu;
  std::map<std::string, Entry> entries;

  void add(const std::string& name, Entry entry) {
    std::lock_guard lock(mu);
    entries[name] = std::move(entry);
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    ++requests;
    std::optional<Entry> entry;
    {
      std::lock_guard lock(mu);
      if (auto it = entries.find(req.matches[1].str()); it != entries.end()) entry = it->second;
    }
    if (!entry) {
      res.status = 404;
      res.set_content("no such file\n", "text/plain");
      return;
    }
    if (const auto* disk = std::get_if<DiskFile>(&*entry)) {
      serveDisk(disk->path, res);
    } else if (const auto* content = std::get_if<Content>(&*entry)) {
      res.set_content(content->data, "application/octet-stream");
    } else if (const auto* status = std::get_if<StatusAnswer>(&*entry)) {
      res.status = status->status;
      res.set_content("status " + std::to_string(status->status) + "\n", "text/plain");
    } else if (const auto* broken = std::get_if<Broken>(&*entry)) {
      res.set_content_provider(static_cast<std::size_t>(broken->announced), "application/octet-stream",
                               [data = broken->data](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // Everything there is at once; the next call ends the connection.
                                 if (offset >= data.size()) return false;
                                 return sink.write(data.data() + offset, data.size() - offset);
                               });
    } else if (const auto* redirect = std::get_if<Redirect>(&*entry)) {
      res.set_redirect(redirect->location);
    }
  }
};

FileServer::FileServer(FileServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

FileServer::~FileServer() { stop(); }

Status FileServer::start() {
  Impl& p = *impl_;
  if (p.server) return fail("file server already started");
  auto tls = ensureTlsFiles(p.options.stateDir);
  if (!tls) return fail(wrap("tls setup", tls.error()));
  p.server = std::make_unique<httplib::SSLServer>(tls->serverCert.c_str(), tls->serverKey.c_str());
  if (!p.server->is_valid()) return fail("tls server could not load " + tls->serverCert.string());
  p.server->set_keep_alive_timeout(1);
  p.server->Get("/files/(.+)",
                [&p](const httplib::Request& req, httplib::Response& res) { p.handle(req, res); });
  p.port = p.options.port == 0 ? p.server->bind_to_any_port(p.options.bindHost)
                               : (p.server->bind_to_port(p.options.bindHost, p.options.port) ? p.options.port : -1);
  if (p.port <= 0) {
    p.server.reset();
    return fail("could not listen on " + p.options.bindHost + ":" + std::to_string(p.options.port));
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  p.thread = std::thread([server = p.server.get(), finished] {
    server->listen_after_bind();
    *finished = true;
  });
  // A stop() before the accept loop runs would not take effect.
  while (!p.server->is_running() && !*finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (*finished) {
    p.thread.join();
    p.server.reset();
    return fail("the file server stopped at once on port " + std::to_string(p.port));
  }
  return {};
}

void FileServer::stop() {
  Impl& p = *impl_;
  if (!p.server) return;
  p.server->stop();
  if (p.thread.joinable()) p.thread.join();
  p.server.reset();
}

void FileServer::addFile(const std::string& name, const fs::path& path) { impl_->add(name, DiskFile{path}); }
void FileServer::addContent(const std::string& name, std::string content) {
  impl_->add(name, Content{std::move(content)});
}
void FileServer::addStatus(const std::string& name, int status) { impl_->add(name, StatusAnswer{status}); }
void FileServer::addBroken(const std::string& name, std::string content, std::uint64_t announcedLength) {
  impl_->add(name, Broken{std::move(content), announcedLength});
}
void FileServer::addRedirect(const std::string& name, const std::string& location) {
  impl_->add(name, Redirect{location});
}

int FileServer::port() const { return impl_->port; }

std::string FileServer::url(const std::string& name) const {
  return "https://" + impl_->options.bindHost + ":" + std::to_string(impl_->port) + "/files/" + name;
}

fs::path FileServer::caCertPath() const { return impl_->options.stateDir / "ca.pem"; }

std::uint64_t FileServer::requestCount() const { return impl_->requests; }

Result<std::string> fileSha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("open " + path.string() + ": cannot read");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::string buf(kChunk, '\0');
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return fail("read " + path.string() + ": failed");
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return toHex(std::string_view(reinterpret_cast<const char*>(md), len));
}

}  // namespace kovo::devportal
