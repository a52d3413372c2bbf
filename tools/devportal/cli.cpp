#include "cli.h"

#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/json_parse.h"
#include "base/json_writer.h"
#include "devportal.h"
#include "file_server.h"
#include "file_util.h"
#include "hypervisor_fakes.h"
#include "netdevice_fakes.h"
#include "netdevice_fakes_login.h"

namespace kovo::devportal {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kUsage =
    "usage: kovo-devportal serve --state DIR [--port N] [--https] [--interval S]\n"
    "       kovo-devportal [--state DIR] serve-file [--port N] FILE...\n"
    "       kovo-devportal [--state DIR] serve-hypervisor proxmox|vsphere   (HTTPS, for vmware_poll)\n"
    "       kovo-devportal [--state DIR] serve-netdevice fortinet|cisco_meraki|paloalto|mikrotik|sonicwall|unifi"
    "   (HTTPS, for network_devices_poll)\n"
    "       kovo-devportal [--state DIR] fetch-data <action> <data-json>\n"
    "       kovo-devportal [--state DIR] token [--server URL]\n"
    "       kovo-devportal [--state DIR] queue <agent_key|--latest> <type> <payload-json>"
    " [--unsigned | --sig TEXT]\n"
    "       kovo-devportal [--state DIR] duplicate <agent|--latest> <command_id>\n"
    "       kovo-devportal [--state DIR] agents | checkin <agent> | results <agent> |"
    " reports [action] | requests\n"
    "       kovo-devportal [--state DIR] fault <action|*> [--status N] [--delay MS]"
    " [--raw TEXT] [--drop] [--keep-body] [--count N]\n"
    "       kovo-devportal [--state DIR] rotate-key <agent> [key] | interval [agent] <seconds>\n"
    "       kovo-devportal [--state DIR] shell-open <agent> <session_id> [cmd|powershell|pwsh] |"
    " shell-read <agent> <session_id>\n"
    "       kovo-devportal [--state DIR] shell <agent> <session_id> <line> |"
    " shell-close <agent> <session_id>\n";

int usage(const std::string& problem) {
  std::fprintf(stderr, "kovo-devportal: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

// Splits "--flag value" options (and bare "--flag" switches) from positionals.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> flags;
};

Args splitArgs(const std::vector<std::string>& in, const std::vector<std::string>& switches) {
  Args out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::string& a = in[i];
    const bool isSwitch = std::find(switches.begin(), switches.end(), a) != switches.end();
    if (a == "--latest" || a.rfind("--", 0) != 0) {
      out.positional.push_back(a);
    } else if (isSwitch || i + 1 == in.size()) {
      out.flags[a] = "";
    } else {
      out.flags[a] = in[++i];
    }
  }
  return out;
}

int serve(const std::string& stateDir, const Args& args) {
  Options options;
  options.stateDir = stateDir;
  options.https = args.flags.contains("--https");
  options.logRequests = true;
  if (auto it = args.flags.find("--port"); it != args.flags.end())
    options.port = std::atoi(it->second.c_str());
  if (auto it = args.flags.find("--interval"); it != args.flags.end())
    options.checkinInterval = std::atoi(it->second.c_str());

  // Block the stop signals before any thread exists, then wait for one here.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  DevPortal portal(options);
  if (auto started = portal.start(); !started) {
    std::fprintf(stderr, "kovo-devportal: %s\n", started.error().message().c_str());
    return 1;
  }
  std::printf("%s\n", portal.baseUrl().c_str());
  std::fflush(stdout);
  const std::string ca = options.https ? ", CA " + portal.caCertPath().string() : std::string();
  std::fprintf(stderr, "serving %s (state %s%s)\n", portal.baseUrl().c_str(), stateDir.c_str(),
               ca.c_str());
  int signal = 0;
  sigwait(&stopSignals, &signal);
  portal.stop();
  return 0;
}

// Serves files over HTTPS for a deployment tried by hand; prints each URL
// with its digest, and how an agent comes to trust the certificate.
int serveFile(const std::string& stateDir, const Args& args) {
  if (args.positional.empty()) return usage("serve-file takes one or more files");
  FileServerOptions options{.stateDir = stateDir};
  if (auto it = args.flags.find("--port"); it != args.flags.end()) options.port = std::atoi(it->second.c_str());

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::error_code ec;
  fs::create_directories(stateDir, ec);
  FileServer server(options);
  std::vector<std::pair<std::string, std::string>> served;  // name, digest
  for (const std::string& file : args.positional) {
    auto digest = fileSha256(file);
    if (!digest) {
      std::fprintf(stderr, "kovo-devportal: %s\n", digest.error().message().c_str());
      return 1;
    }
    const std::string name = fs::path(file).filename().string();
    server.addFile(name, fs::absolute(file));
    served.emplace_back(name, *digest);
  }
  if (auto started = server.start(); !started) {
    std::fprintf(stderr, "kovo-devportal: %s\n", started.error().message().c_str());
    return 1;
  }
  for (const auto& [name, digest] : served) {
    std::printf("url    %s\nsha256 %s\n", server.url(name).c_str(), digest.c_str());
  }
  std::printf("The agent verifies certificates: run it with SSL_CERT_FILE=%s (Linux).\n",
              fs::absolute(server.caCertPath()).string().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.stop();
  return 0;
}

// A stand-in Proxmox VE or vSphere API with a small inventory, for a
// vmware_poll tried by hand; prints the target entry to hand out with
// fetch-data vmware_targets.
int serveHypervisor(const std::string& stateDir, const Args& args) {
  if (args.positional.size() != 1 || (args.positional[0] != "proxmox" && args.positional[0] != "vsphere"))
    return usage("serve-hypervisor takes proxmox or vsphere");
  const bool proxmox = args.positional[0] == "proxmox";
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::error_code ec;
  fs::create_directories(stateDir, ec);

  const std::string user = proxmox ? "probe@pve!inventory" : "probe@vsphere.local";
  const std::string secret = proxmox ? "devportal-token-secret" : "devportal-password";
  std::unique_ptr<HypervisorFake> server;
  if (proxmox) {
    auto api = std::make_unique<FakeProxmoxApi>(stateDir, user, secret);
    api->setResources(json::parse(R"([
      {"type":"node","node":"pve1","maxcpu":16,"maxmem":68719476736,"mem":17179869184},
      {"type":"qemu","vmid":100,"name":"web01","node":"pve1","status":"running","maxcpu":4,"maxmem":8589934592,
       "maxdisk":68719476736,"uptime":3600},
      {"type":"lxc","vmid":101,"name":"dns","node":"pve1","status":"stopped","maxcpu":1,"maxmem":536870912,
       "maxdisk":8589934592,"uptime":0},
      {"type":"storage","storage":"local","node":"pve1","maxdisk":107374182400,"disk":32212254720}])"));
    api->setSnapshots("pve1", "qemu", 100, json::parse(R"([{"name":"nightly","snaptime":1718000000},{"name":"current"}])"));
    server = std::move(api);
  } else {
    auto api = std::make_unique<FakeVSphereApi>(stateDir, user, secret, FakeVSphereApi::Generation::kNewer);
    api->setHosts(json::parse(R"([{"host":"host-10","name":"esx01.lab.local"}])"));
    api->setVms(json::parse(R"([{"vm":"vm-42","name":"sql01","power_state":"POWERED_ON","cpu_count":8,"memory_size_MiB":32768}])"));
    api->setDatastores(json::parse(R"([{"name":"ssd-01","type":"VMFS","capacity":1099511627776,"free_space":274877906944}])"));
    api->setDisks("vm-42", {107374182400});
    server = std::move(api);
  }
  if (auto started = server->start(); !started) {
    std::fprintf(stderr, "kovo-devportal: %s\n", started.error().message().c_str());
    return 1;
  }
  const json target = {{"id", 1},          {"label", proxmox ? "dev proxmox" : "dev vsphere"},
                       {"kind", proxmox ? "proxmox" : "vmware"}, {"host", "127.0.0.1"},
                       {"port", server->port()}, {"username", user}, {"password", secret}, {"verify_tls", 0}};
  std::printf("target %s\n", json::array({target}).dump().c_str());
  std::printf("Hand it out with: kovo-devportal fetch-data vmware_targets '%s'\n", json::array({target}).dump().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server->stop();
  return 0;
}

// The makers of the vendor stand-ins serve-netdevice can start; each
// answers for its own vendors only.
const std::vector<NetDeviceDemoMaker>& netDeviceDemoMakers() {
  static const std::vector<NetDeviceDemoMaker> makers = {firewallDemo, loginDeviceDemo};
  return makers;
}

// A stand-in network device with a few answers, for a network_devices_poll
// tried by hand; prints the worklist entry to hand out with fetch-data
// network_devices_for_agent.
int serveNetDevice(const std::string& stateDir, const Args& args) {
  if (args.positional.size() != 1) return usage("serve-netdevice takes a vendor");
  std::error_code ec;
  fs::create_directories(stateDir, ec);
  std::optional<NetDeviceDemo> demo;
  for (const NetDeviceDemoMaker& make : netDeviceDemoMakers()) {
    if ((demo = make(args.positional[0], stateDir))) break;
  }
  if (!demo) return usage("serve-netdevice: no stand-in for vendor " + args.positional[0]);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  if (auto started = demo->fake->start(); !started) {
    std::fprintf(stderr, "kovo-devportal: %s\n", started.error().message().c_str());
    return 1;
  }
  const json data = {{"devices", json::array({demo->entry()})}};
  std::printf("device %s\n", demo->entry().dump().c_str());
  if (demo->note) std::printf("%s\n", demo->note().c_str());
  std::printf("Hand it out with: kovo-devportal fetch-data network_devices_for_agent '%s'\n", data.dump().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  demo->fake->stop();
  return 0;
}

// One admin request to the running portal; prints its JSON answer indented.
// Prints the answer indented, or only its text member `raw` as it stands
// (a shell's output, so that line ends and colours show as the shell meant).
int callAdmin(const std::string& stateDir, const std::string& method, const std::string& path,
              const json& body, const std::string& raw = "") {
  auto listenText = readTextFile(fs::path(stateDir) / "listen.json");
  auto keyText = readTextFile(fs::path(stateDir) / "admin.key");
  if (!listenText || !keyText) {
    std::fprintf(stderr, "kovo-devportal: no running portal in %s (start one with serve)\n",
                 stateDir.c_str());
    return 1;
  }
  auto listen = parseJson(*listenText);
  if (!listen) {
    std::fprintf(stderr, "kovo-devportal: %s\n", listen.error().message().c_str());
    return 1;
  }
  std::string key = *keyText;
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  const bool https = listen->value("https", false);
  const std::string url = std::string(https ? "https" : "http") +
                          "://127.0.0.1:" + std::to_string(listen->value("port", 0));
  httplib::Client client(url);
  if (https) client.set_ca_cert_path((fs::path(stateDir) / "ca.pem").string());
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  const httplib::Headers headers = {{"X-Admin-Key", key}};
  httplib::Result res = method == "GET"
                            ? client.Get(path, headers)
                            : client.Post(path, headers, body.dump(), "application/json");
  if (!res) {
    std::fprintf(stderr, "kovo-devportal: %s: %s\n", url.c_str(),
                 httplib::to_string(res.error()).c_str());
    return 1;
  }
  auto doc = parseJson(res->body);
  if (!raw.empty() && doc && doc->is_object() && doc->contains(raw) && (*doc)[raw].is_string()) {
    std::fwrite((*doc)[raw].get_ref<const std::string&>().data(), 1, (*doc)[raw].get_ref<const std::string&>().size(),
                stdout);
    return res->status < 300 ? 0 : 1;
  }
  JsonWriter w(JsonWriter::Style::kIndented);
  if (doc) w.value(*doc);
  std::printf("%s\n", doc ? w.str().c_str() : res->body.c_str());
  return res->status < 300 ? 0 : 1;
}

std::string query(const std::string& path, const std::string& name, const std::string& value) {
  return path + "?" + name + "=" + httplib::detail::encode_query_param(value);
}

}  // namespace

int runCli(const std::vector<std::string>& raw) {
  std::vector<std::string> rest;
  std::string stateDir;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == "--state" && i + 1 < raw.size()) {
      stateDir = raw[++i];
    } else {
      rest.push_back(raw[i]);
    }
  }
  if (stateDir.empty()) {
    const char* env = std::getenv("KOVO_DEVPORTAL_STATE");
    stateDir = env != nullptr && *env != '\0' ? env : "devportal-state";
  }
  if (rest.empty()) return usage("no command");
  const std::string cmd = rest.front();
  const Args args =
      splitArgs({rest.begin() + 1, rest.end()}, {"--https", "--unsigned", "--drop", "--keep-body"});
  const auto& pos = args.positional;
  auto flag = [&](const std::string& name, const std::string& fallback = "") {
    auto it = args.flags.find(name);
    return it == args.flags.end() ? fallback : it->second;
  };

  if (cmd == "serve") return serve(stateDir, args);
  if (cmd == "serve-file") return serveFile(stateDir, args);
  if (cmd == "serve-hypervisor") return serveHypervisor(stateDir, args);
  if (cmd == "serve-netdevice") return serveNetDevice(stateDir, args);
  if (cmd == "fetch-data") {
    if (pos.size() != 2) return usage("fetch-data takes an action and a JSON value");
    auto data = parseJson(pos[1]);
    if (!data) return usage("fetch-data: " + data.error().message());
    return callAdmin(stateDir, "POST", "/admin/fetch_data", {{"action", pos[0]}, {"data", *data}});
  }
  if (cmd == "token")
    return callAdmin(stateDir, "POST", "/admin/token", {{"server", flag("--server")}});
  if (cmd == "agents") return callAdmin(stateDir, "GET", "/admin/agents", {});
  if (cmd == "requests") return callAdmin(stateDir, "GET", "/admin/requests", {});
  if (cmd == "checkin" || cmd == "results") {
    if (pos.size() != 1) return usage(cmd + " takes one agent key");
    return callAdmin(stateDir, "GET", query("/admin/" + cmd, "agent", pos[0]), {});
  }
  if (cmd == "reports") {
    if (pos.size() > 1) return usage("reports takes at most one action");
    return callAdmin(stateDir, "GET",
                     pos.empty() ? "/admin/reports" : query("/admin/reports", "action", pos[0]),
                     {});
  }
  if (cmd == "queue") {
    if (pos.size() != 3) return usage("queue takes an agent, a type and a payload");
    json body = {{"agent", pos[0]}, {"type", pos[1]}, {"payload", pos[2]}};
    if (args.flags.contains("--unsigned")) body["sign"] = "unsigned";
    if (args.flags.contains("--sig")) {
      body["sign"] = "explicit";
      body["sig"] = flag("--sig");
    }
    return callAdmin(stateDir, "POST", "/admin/queue", body);
  }
  if (cmd == "duplicate") {
    if (pos.size() != 2) return usage("duplicate takes an agent and a command id");
    return callAdmin(stateDir, "POST", "/admin/queue",
                     {{"agent", pos[0]}, {"duplicate_of", std::atoll(pos[1].c_str())}});
  }
  if (cmd == "fault") {
    if (pos.size() != 1) return usage("fault takes one action");
    json body = {{"action", pos[0]},
                 {"status", std::atoi(flag("--status", "0").c_str())},
                 {"delay_ms", std::atoi(flag("--delay", "0").c_str())},
                 {"drop", args.flags.contains("--drop")},
                 {"keep_body", args.flags.contains("--keep-body")},
                 {"count", std::atoi(flag("--count", "1").c_str())}};
    if (args.flags.contains("--raw")) body["raw_body"] = flag("--raw");
    return callAdmin(stateDir, "POST", "/admin/fault", body);
  }
  if (cmd == "rotate-key") {
    if (pos.empty() || pos.size() > 2) return usage("rotate-key takes an agent and maybe a key");
    return callAdmin(stateDir, "POST", "/admin/rotate_key",
                     {{"agent", pos[0]}, {"key", pos.size() == 2 ? pos[1] : ""}});
  }
  if (cmd == "interval") {
    if (pos.empty() || pos.size() > 2) return usage("interval takes [agent] seconds");
    json body = {{"seconds", std::atoi(pos.back().c_str())}};
    if (pos.size() == 2) body["agent"] = pos[0];
    return callAdmin(stateDir, "POST", "/admin/interval", body);
  }
  if (cmd == "shell-open") {
    if (pos.size() != 2 && pos.size() != 3) return usage("shell-open takes an agent, a session id and maybe a shell");
    const json payload = {{"session_id", std::atoll(pos[1].c_str())},
                          {"shell", pos.size() == 3 ? pos[2] : "cmd"},
                          {"cols", 120},
                          {"rows", 40}};
    return callAdmin(stateDir, "POST", "/admin/queue",
                     {{"agent", pos[0]}, {"type", "shell_open"}, {"payload", payload.dump()}});
  }
  if (cmd == "shell-read") {
    if (pos.size() != 2) return usage("shell-read takes an agent and a session id");
    return callAdmin(stateDir, "POST", "/admin/shell",
                     {{"agent", pos[0]}, {"session_id", std::atoll(pos[1].c_str())}}, "output");
  }
  if (cmd == "shell" || cmd == "shell-close") {
    const std::size_t want = cmd == "shell" ? 3 : 2;
    if (pos.size() != want) return usage(cmd + ": wrong number of arguments");
    json body = {{"agent", pos[0]}, {"session_id", std::atoll(pos[1].c_str())}};
    if (cmd == "shell") {
      body["line"] = pos[2];
    } else {
      body["close"] = true;
    }
    return callAdmin(stateDir, "POST", "/admin/shell", body);
  }
  return usage("unknown command " + cmd);
}

}  // namespace kovo::devportal
