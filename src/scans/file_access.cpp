#include "scans/file_access.h"

#include <algorithm>

#include "base/base64.h"
#include "base/json_parse.h"
#include "base/text.h"
#include "base/time_format.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "portal/reports.h"

namespace kovo::scans {

namespace {

commands::Outcome failed(const Error& error) { return {"", 1, error}; }

// The file_pull upload; keys in alphabetical order.
struct FilePullDocument {
  std::string b64;
  std::int64_t commandId = 0;
  std::string name;
  std::string path;
  std::string sha256;
  std::size_t size = 0;
  bool truncated = false;

  void writeJson(JsonWriter& w) const {
    w.beginObject();
    w.key("b64").value(b64);
    w.key("command_id").value(commandId);
    w.key("name").value(name);
    w.key("path").value(path);
    w.key("sha256").value(sha256);
    w.key("size").value(size);
    w.key("truncated").value(truncated);
    w.endObject();
  }
};

// The first `limit` bytes, and whether the file holds more.
struct Head {
  std::string bytes;
  bool truncated = false;
};
Result<Head> readHead(const std::string& path, std::size_t limit) {
  ASSIGN_OR_RETURN(std::string bytes, platform::readFileHead(path, limit + 1));
  Head head{std::move(bytes), false};
  if (head.bytes.size() > limit) {
    head.bytes.resize(limit);
    head.truncated = true;
  }
  return head;
}

}  // namespace

void FsEntry::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("name").value(name);
  w.key("dir").value(dir);
  w.key("size").value(size);
  w.key("modified").value(modified);
  w.endObject();
}

void FsListing::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("path").value(path);
  w.key("entries");
  if (entries.empty()) {
    w.nullValue();
  } else {
    w.value(entries);
  }
  w.key("total").value(total);
  w.key("truncated").value(truncated);
  w.endObject();
}

std::string payloadPath(std::string_view payload) {
  const auto doc = parseJson(payload);
  if (!doc || !doc->is_object()) return "";
  const auto path = doc->find("path");
  return path != doc->end() && path->is_string() ? path->get<std::string>() : "";
}

std::string lastPathElement(std::string_view path) {
  if (path.empty()) return ".";
  using platform::isPathSeparator;
  while (path.size() > 1 && isPathSeparator(path.back())) path.remove_suffix(1);
  if (path.size() == 1 && isPathSeparator(path[0])) return std::string(path);
  std::size_t start = path.size();
  while (start > 0 && !isPathSeparator(path[start - 1])) --start;
  // "C:name" and "C:" keep nothing of the drive.
  if (start == 0) start = platform::drivePrefixLength(path);
  return std::string(path.substr(start));
}

FsListing listingOf(std::string path, std::vector<FsEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const FsEntry& a, const FsEntry& b) {
    if (a.dir != b.dir) return a.dir;
    return a.name < b.name;
  });
  FsListing listing;
  listing.path = std::move(path);
  listing.total = static_cast<std::int64_t>(entries.size());
  std::size_t estimate = 0;
  for (auto& entry : entries) {
    const std::size_t next = estimate + entry.name.size() + entry.modified.size() + 56;
    if (listing.entries.size() >= kFsListMaxEntries || next >= kFsListBudget) {
      listing.truncated = true;
      break;
    }
    estimate = next;
    listing.entries.push_back(std::move(entry));
  }
  return listing;
}

commands::Outcome doFilePull(const commands::CommandContext& context) {
  const std::string path = payloadPath(context.command.Payload);
  if (path.empty()) return failed(Error("path required"));
  const auto info = platform::pathInfo(path);
  if (!info) return failed(info.error());
  if (info->isDirectory) return failed(Error("path is a directory, not a file"));
  auto head = readHead(path, kFilePullLimit);
  if (!head) return failed(head.error());

  FilePullDocument doc;
  doc.commandId = context.command.ID;
  doc.name = lastPathElement(path);
  doc.path = path;
  doc.size = head->bytes.size();
  doc.truncated = head->truncated;
  doc.sha256 = toHex(platform::crypto::sha256(head->bytes));
  doc.b64 = base64::encode(head->bytes);
  head->bytes = std::string();
  if (auto sent = portal::postReportFile(context.config, "msp-agent.php", "file_pull_upload", doc);
      !sent) {
    return failed(wrap("upload failed", sent.error()));
  }
  return {"uploaded " + doc.name + " (" + std::to_string(doc.size) + " bytes)" +
              (doc.truncated ? " [truncated to 10MB]" : ""),
          0, std::nullopt};
}

commands::Outcome doFsList(const commands::CommandContext& context) {
  std::string path = payloadPath(context.command.Payload);
  if (path.empty()) path = "C:\\";
  const auto found = platform::listFolderEntries(path);
  if (!found) return failed(found.error());
  std::vector<FsEntry> entries;
  entries.reserve(found->size());
  for (const auto& e : *found) {
    FsEntry entry{e.name, e.isDirectory, 0, ""};
    if (e.info) {
      entry.size = static_cast<std::int64_t>(e.info->size);
      entry.modified = formatRfc3339Utc(e.info->modified);
    }
    entries.push_back(std::move(entry));
  }
  return {toJson(listingOf(std::move(path), std::move(entries))), 0, std::nullopt};
}

commands::Outcome doFsRead(const commands::CommandContext& context) {
  const std::string path = payloadPath(context.command.Payload);
  if (path.empty()) return failed(Error("path required"));
  const auto head = readHead(path, kFsReadLimit);
  if (!head) return failed(head.error());
  JsonWriter w;
  w.beginObject();
  w.key("name").value(lastPathElement(path));
  w.key("size").value(head->bytes.size());
  w.key("truncated").value(head->truncated);
  w.key("b64").value(base64::encode(head->bytes));
  w.endObject();
  return {w.take(), 0, std::nullopt};
}

}  // namespace kovo::scans
