#include "scans/tree_walk.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/fs.h"

namespace kovo::scans {

namespace fs = std::filesystem;

namespace {

struct Child {
  std::string name;
  fs::file_type type;  // of the entry itself, links not followed
  bool failed;
};

struct Folder {
  std::string path;
  std::vector<Child> children;
  std::size_t next = 0;
};

// The folder's entries sorted by name; an error part-way keeps what was read.
std::vector<Child> listChildren(const std::string& path) {
  std::vector<Child> children;
  std::error_code ec;
  fs::directory_iterator it(fsPath(path), ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    const fs::file_status status = it->symlink_status(typeError);
    children.push_back(
        Child{utf8Path(it->path().filename()), status.type(), static_cast<bool>(typeError)});
  }
  std::sort(children.begin(), children.end(),
            [](const Child& a, const Child& b) { return a.name < b.name; });
  return children;
}

EntryKind kindOf(const Child& child, const std::string& path) {
  if (child.failed || child.type == fs::file_type::not_found) return EntryKind::kError;
  if (child.type != fs::file_type::directory) return EntryKind::kOther;
  // Windows reports a junction as a folder; the platform knows better.
  return platform::isLinkOrJunction(path) ? EntryKind::kOther : EntryKind::kFolder;
}

}  // namespace

fs::path fsPath(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string utf8Path(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

void walkTree(const std::string& root, const std::function<WalkStep(const WalkEntry&)>& visit) {
  std::error_code ec;
  const fs::file_status status = fs::status(fsPath(root), ec);  // the root is followed
  const EntryKind rootKind = ec || status.type() == fs::file_type::not_found ? EntryKind::kError
                             : status.type() == fs::file_type::directory     ? EntryKind::kFolder
                                                                             : EntryKind::kOther;
  const std::string rootName = utf8Path(fsPath(root).filename());
  const WalkStep first = visit(WalkEntry{root, rootName, rootKind});
  if (rootKind != EntryKind::kFolder || first != WalkStep::kContinue) return;

  // An explicit stack: a deep tree must not exhaust the thread's stack.
  std::vector<Folder> stack;
  stack.push_back(Folder{root, listChildren(root)});
  while (!stack.empty()) {
    Folder& top = stack.back();
    if (top.next == top.children.size()) {
      stack.pop_back();
      continue;
    }
    const Child& child = top.children[top.next++];
    std::string path = platform::joinPath({top.path, child.name});
    const EntryKind kind = kindOf(child, path);
    const WalkStep step = visit(WalkEntry{path, child.name, kind});
    if (step == WalkStep::kStop) return;
    if (kind == EntryKind::kFolder && step == WalkStep::kContinue) {
      std::vector<Child> children = listChildren(path);
      stack.push_back(Folder{std::move(path), std::move(children)});
    }
  }
}

}  // namespace kovo::scans
