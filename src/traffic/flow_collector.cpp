#include "traffic/flow_collector.h"

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include <asio.hpp>

#include "base/time_format.h"
#include "hoststate/inventory.h"
#include "platform/env.h"
#include "portal/client.h"
#include "portal/reports.h"

namespace kovo::traffic {

namespace {

using asio::ip::udp;
using SystemClock = std::chrono::system_clock;

constexpr std::chrono::seconds kMinInterval{30};
constexpr std::chrono::seconds kMaxInterval{366LL * 24 * 3600};

ExporterAddress exporterOf(const udp::endpoint& sender) {
  ExporterAddress e;
  auto address = sender.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_v4()) {
    const auto b = address.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), e.bytes.begin());
  } else {
    const auto b = address.to_v6().to_bytes();
    std::copy(b.begin(), b.end(), e.bytes.begin());
    e.v6 = true;
  }
  return e;
}

}  // namespace

bool flowEnabled(const std::optional<std::string>& value) { return value && *value == "1"; }

std::optional<std::uint16_t> flowPort(const std::optional<std::string>& value) {
  const std::string text = value && !value->empty() ? *value : "2055";
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

std::chrono::seconds flowInterval(const std::optional<std::string>& value) {
  std::chrono::seconds interval{60};
  if (value) {
    std::string_view text = *value;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) {
      text.remove_prefix(1);
    }
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    long long n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc() && end != text.data()) interval = std::chrono::seconds(n);
  }
  return std::clamp(interval, kMinInterval, kMaxInterval);
}

struct FlowCollector::Impl {
  FlowSettings settings;
  Upload upload;
  asio::io_context io;
  udp::socket socket{io};
  udp::endpoint sender;
  std::array<std::uint8_t, 65535> buffer{};

  // Guards the current table, the window start and the swap; reportMutex
  // keeps two window ends from using the spare table at once.
  std::mutex mutex;
  std::mutex reportMutex;
  std::unique_ptr<FlowTable> current = std::make_unique<FlowTable>();
  std::unique_ptr<FlowTable> spare = std::make_unique<FlowTable>();
  SystemClock::time_point windowStart;

  std::jthread receiver;
  std::jthread reporter;

  void receive() {
    socket.async_receive_from(asio::buffer(buffer), sender, [this](const std::error_code& ec, std::size_t n) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec && n >= 24) {
        const ExporterAddress exporter = exporterOf(sender);
        std::lock_guard lock(mutex);
        current->add(std::span<const std::uint8_t>(buffer.data(), n), exporter);
      }
      receive();
    });
  }

  FlowReport closeWindow() {
    SystemClock::time_point start, end;
    std::lock_guard reporting(reportMutex);
    {
      std::lock_guard lock(mutex);
      end = SystemClock::now();
      start = windowStart;
      windowStart = end;
      std::swap(current, spare);
    }
    // The finished window is the spare now; the receiver fills the other.
    FlowReport r = spare->report();
    spare->clear();
    r.machine_id = hoststate::machineID();
    r.hostname = hoststate::hostNames().Hostname;
    r.window_start = formatRfc3339Utc(start);
    r.window_end = formatRfc3339Utc(end);
    return r;
  }

  void report(std::stop_token stop) {
    std::mutex sleepMutex;
    std::condition_variable_any wake;
    auto next = std::chrono::steady_clock::now() + settings.interval;
    for (;;) {
      {
        std::unique_lock lock(sleepMutex);
        wake.wait_until(lock, stop, next, [] { return false; });
      }
      if (stop.stop_requested()) return;
      // A fixed rate; ticks missed while an upload ran are not made up.
      const auto now = std::chrono::steady_clock::now();
      while (next <= now) next += settings.interval;

      FlowReport r = closeWindow();
      upload(r);
    }
  }
};

FlowCollector::FlowCollector(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<FlowCollector>> FlowCollector::start(const FlowSettings& settings, Upload upload) {
  auto impl = std::make_unique<Impl>();
  impl->settings = settings;
  impl->upload = std::move(upload);
  std::error_code ec;
  if (settings.bindAddress.empty()) {
    // Both families on one socket where the system allows it.
    impl->socket.open(udp::v6(), ec);
    if (!ec) impl->socket.set_option(asio::ip::v6_only(false), ec);
    if (!ec) impl->socket.bind(udp::endpoint(udp::v6(), settings.port), ec);
    if (ec) {
      std::error_code ignored;
      impl->socket.close(ignored);
      ec.clear();
      impl->socket.open(udp::v4(), ec);
      if (!ec) impl->socket.bind(udp::endpoint(udp::v4(), settings.port), ec);
    }
  } else {
    const auto address = asio::ip::make_address(settings.bindAddress, ec);
    if (!ec) impl->socket.open(address.is_v6() ? udp::v6() : udp::v4(), ec);
    if (!ec) impl->socket.bind(udp::endpoint(address, settings.port), ec);
  }
  if (ec) return fail("flow listener on port " + std::to_string(settings.port) + ": " + ec.message());
  // Room for bursts while a datagram is being added up; the system may
  // grant less.
  std::error_code ignored;
  impl->socket.set_option(asio::socket_base::receive_buffer_size(4 * 1024 * 1024), ignored);

  impl->windowStart = SystemClock::now();
  Impl* self = impl.get();
  self->receive();
  self->receiver = std::jthread([self] { self->io.run(); });
  self->reporter = std::jthread([self](std::stop_token stop) { self->report(stop); });
  return std::unique_ptr<FlowCollector>(new FlowCollector(std::move(impl)));
}

FlowCollector::~FlowCollector() {
  impl_->reporter.request_stop();
  impl_->reporter = {};
  impl_->io.stop();
  impl_->receiver = {};
}

FlowReport FlowCollector::closeWindow() { return impl_->closeWindow(); }

std::uint16_t FlowCollector::port() const {
  std::error_code ec;
  const auto local = impl_->socket.local_endpoint(ec);
  return ec ? 0 : local.port();
}

void startFlowListener(const portal::Config& config) {
  if (!flowEnabled(platform::getEnv("KOVO_FLOW_ENABLE"))) return;
  const auto port = flowPort(platform::getEnv("KOVO_FLOW_PORT"));
  if (!port) return;
  FlowSettings settings;
  settings.port = *port;
  settings.interval = flowInterval(platform::getEnv("KOVO_FLOW_INTERVAL"));
  auto collector = FlowCollector::start(settings, [config](const FlowReport& report) {
    (void)portal::postReportFile(config, portal::kAgentEndpoint, "flow_report", report);
  });
  if (!collector) return;
  // Collects for the life of the process: never stopped, never destroyed.
  static FlowCollector* const running = collector->release();
  (void)running;
}

}  // namespace kovo::traffic
