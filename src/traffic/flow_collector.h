// The NetFlow v5 collector: when KOVO_FLOW_ENABLE is "1", a receiver thread
// adds every datagram to the current window and a reporter thread uploads
// a flow_report at a fixed rate and starts the next window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "portal/config.h"
#include "traffic/flow_table.h"

namespace kovo::traffic {

struct FlowSettings {
  std::uint16_t port = 2055;
  std::chrono::milliseconds interval{std::chrono::seconds(60)};
  // Empty: every local address (IPv6 and IPv4); tests bind loopback.
  std::string bindAddress;
};

// The environment's rules: enabled only by exactly "1"; the port text
// (empty: 2055) as a decimal port; the interval's leading decimal number
// (60 when there is none, at least 30, at most 366 days).
bool flowEnabled(const std::optional<std::string>& value);
std::optional<std::uint16_t> flowPort(const std::optional<std::string>& value);
std::chrono::seconds flowInterval(const std::optional<std::string>& value);

class FlowCollector {
 public:
  using Upload = std::function<void(const FlowReport&)>;

  // Binds the socket and starts both threads; the first report comes one
  // interval after the start.
  [[nodiscard]] static Result<std::unique_ptr<FlowCollector>> start(const FlowSettings& settings, Upload upload);
  ~FlowCollector();  // stops and joins both threads
  FlowCollector(const FlowCollector&) = delete;
  FlowCollector& operator=(const FlowCollector&) = delete;

  std::uint16_t port() const;

  // Ends the current window now and returns its report without uploading
  // it (the bench reads what was taken this way).
  FlowReport closeWindow();

 private:
  struct Impl;
  explicit FlowCollector(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The run loop's hook: reads the environment once and, when enabled and the
// port can be bound, collects for the life of the process, uploading each
// window with the configuration given. Anything that stops it leaves it off
// without a word.
void startFlowListener(const portal::Config& config);

}  // namespace kovo::traffic
