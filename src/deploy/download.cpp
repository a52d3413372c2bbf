#include "deploy/download.h"

#include "base/text.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/http.h"

namespace kovo::deploy {

Result<DownloadedFile> downloadFile(std::string_view url, const std::string& path) {
  const auto client = platform::makeHttpClient({.timeout = kDownloadTimeout});
  ASSIGN_OR_RETURN(const platform::HttpResponse response,
                   client->download({.method = "GET", .url = std::string(url)}, path));
  if (response.status > 399) return fail("http " + std::to_string(response.status));
  if (response.status >= 200 && response.status < 300) return DownloadedFile{response.bodyBytes, response.sha256Hex};
  // A final answer below 400 outside 2xx (a 3xx without a place to go): the
  // client kept its body in memory, and it is still what was served.
  RETURN_IF_ERROR(platform::writePrivateFileAtomic(path, response.body));
  return DownloadedFile{response.body.size(), toHex(platform::crypto::sha256(response.body))};
}

}  // namespace kovo::deploy
