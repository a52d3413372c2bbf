// What a sensor reads from outside (first byte picks): a script's output
// read as a number, the portal's targets split into host and port, a SIP
// answer's first line, and a TLS peer's first bytes. A number is always
// finite (a report carrying NaN would not be JSON); a split never invents
// text; the TLS client fails cleanly on anything.
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/json_parse.h"
#include "fuzz_input.h"
#include "platform/tls.h"
#include "sensors/sensor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace s = kovo::sensors;
  const auto [selector, text] = kovo::fuzz::select(data, size, 5);
  switch (selector) {
    case 0: {
      const auto value = s::extractNumeric(text);
      if (value) kovo::fuzz::require(std::isfinite(*value), "a finite number");
      const std::string cut = s::sensorValueText(text);
      kovo::fuzz::require(cut.size() <= 4000 + std::string_view("\n…(truncated)").size(), "value text bounded");
      break;
    }
    case 1: {
      const auto [host, port] = s::sensorHostPort(text, "993");
      kovo::fuzz::require(text.find(host) != std::string_view::npos, "the host comes from the target");
      kovo::fuzz::require(!port.empty(), "a port");
      const std::string dns = s::dnsProbeHost(text);
      kovo::fuzz::require(dns.find_first_of("/:?") == std::string::npos, "a bare DNS host");
      const auto [sipHost, sipPort] = s::sipHostPort(text);
      kovo::fuzz::require(text.find(sipHost) != std::string_view::npos, "the SIP host comes from the URI");
      break;
    }
    case 2: {
      const std::string line = s::sipFirstLine(text);
      kovo::fuzz::require(line.find("\r\n") == std::string::npos, "one line");
      break;
    }
    case 3: {
      auto client = kovo::platform::makeTlsClient("fuzz.example");
      if (!client) break;
      std::string out;
      auto first = (*client)->handshake("", out);
      kovo::fuzz::require(first.has_value() && !*first && !out.empty(), "a ClientHello first");
      out.clear();
      (void)(*client)->handshake(text, out);
      break;
    }
    default: {
      const auto document = kovo::parseJson(text);
      if (document && document->is_object()) (void)s::parseSensorPayload(*document);
      break;
    }
  }
  return 0;
}
