// Stand-ins for the device APIs that log in or send Basic credentials on
// every request, over HTTPS on loopback with the development portal's
// certificate: RouterOS REST (MikroTik), the SonicOS API (a session opened
// by POST /auth and closed by DELETE /auth) and a UniFi Network controller
// (a UniFi OS console or a classic controller, the session in a cookie).
// Each answers what the agent reads, records every request and refuses
// what a real device would refuse; they share NetDeviceFake with the other
// vendors' stand-ins (netdevice_fakes.h). Safe to use from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <nlohmann/json.hpp>
#include <string>

#include "netdevice_fakes.h"

namespace kovo::devportal {

// GET /rest/system/resource, /rest/interface, /rest/ip/ipsec/active-peers,
// /rest/ip/firewall/connection and /rest/ip/arp, each with the Basic
// credentials (401 otherwise); anything else 404.
class FakeMikroTik : public NetDeviceFake {
 public:
  FakeMikroTik(std::filesystem::path stateDir, std::string user, std::string password);
  ~FakeMikroTik() override;

  // path below /rest ("/system/resource") -> the JSON answered.
  void setAnswerJson(const std::string& path, nlohmann::json doc);

 protected:
  NetDeviceAnswer route(const NetDeviceRequest& request) override;

 private:
  std::string basic_;
  std::map<std::string, nlohmann::json> answers_;
};

// POST /api/sonicos/auth with the Basic credentials opens the session (401
// otherwise); GETs under /api/sonicos answer the reports set while a
// session is open and carry no credentials (401 otherwise; 404 for a
// report not set); DELETE /api/sonicos/auth closes it.
class FakeSonicWall : public NetDeviceFake {
 public:
  FakeSonicWall(std::filesystem::path stateDir, std::string user, std::string password);
  ~FakeSonicWall() override;

  // path below /api/sonicos ("/reporting/system") -> the JSON answered.
  void setReport(const std::string& path, nlohmann::json doc);
  bool sessionOpen() const;
  int logins() const;
  int logouts() const;

 protected:
  NetDeviceAnswer route(const NetDeviceRequest& request) override;

 private:
  std::string basic_;
  std::map<std::string, nlohmann::json> reports_;
  bool open_ = false;
  int logins_ = 0, logouts_ = 0;
};

// kConsole: POST /api/auth/login, the site under /proxy/network/api/s/default,
// cookie TOKEN. kClassic: POST /api/login, the site under /api/s/default,
// cookie unifises. The login wants a JSON body with username, password and
// remember true (400 for another body, 401 for wrong credentials; the other
// kind's login path is 404). Site reads without the session cookie are 401;
// POST /api/logout ends the session.
class FakeUniFi : public NetDeviceFake {
 public:
  enum class Kind { kConsole, kClassic };
  FakeUniFi(std::filesystem::path stateDir, std::string user, std::string password, Kind kind);
  ~FakeUniFi() override;

  // "sysinfo", "health", "device", "sta" -> the data list answered under stat/.
  void setStat(const std::string& name, nlohmann::json data);
  std::string sitePath() const;
  std::string loginPath() const;
  std::string cookieName() const;
  std::string sessionCookie() const;  // the value handed out at the last login
  bool loggedOut() const;

 protected:
  NetDeviceAnswer route(const NetDeviceRequest& request) override;

 private:
  std::string user_, password_;
  Kind kind_;
  std::map<std::string, nlohmann::json> stats_;
  std::string cookie_;
  int sessions_ = 0;
  bool loggedOut_ = false;
};

// mikrotik, sonicwall and unifi (a UniFi OS console) with a small sample
// network, for `kovo-devportal serve-netdevice`; nothing for others.
std::optional<NetDeviceDemo> loginDeviceDemo(std::string_view vendor,
                                             const std::filesystem::path& stateDir);

}  // namespace kovo::devportal
