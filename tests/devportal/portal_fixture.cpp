#include "portal_fixture.h"

namespace kovo::devportal::testing {

void PortalTest::startPortal(Options options) {
  if (portal_) portal_->stop();
  options.stateDir = dir_.path();
  portal_ = std::make_unique<DevPortal>(options);
  auto started = portal_->start();
  ASSERT_TRUE(started) << started.error().message();
  client_ = std::make_unique<httplib::Client>(portal_->baseUrl());
  if (options.https) client_->set_ca_cert_path(portal_->caCertPath().string());
  client_->set_read_timeout(30);
}

std::string PortalTest::url(const std::string& file, const std::string& action,
                            const std::string& agentKey) const {
  std::string u = "/msp/api/" + file + "?action=" + action;
  if (!agentKey.empty()) u += "&agent_key=" + agentKey;
  return u;
}

Answer PortalTest::sendAs(const std::string& method, const std::string& file,
                          const std::string& action, const std::string& agentKey,
                          const std::optional<std::string>& secret, const std::string& body) {
  httplib::Headers headers;
  if (secret) headers.emplace("X-Agent-Secret", *secret);
  const std::string path = url(file, action, agentKey);
  httplib::Result res = method == "GET" ? client_->Get(path, headers)
                                        : client_->Post(path, headers, body, "application/json");
  Answer a;
  if (!res) return a;  // status 0: the transport failed
  a.status = res->status;
  a.body = res->body;
  a.doc = nlohmann::json::parse(res->body, nullptr, false);
  if (a.doc.is_discarded()) a.doc = nullptr;
  return a;
}

Answer PortalTest::send(const std::string& method, const std::string& file,
                        const std::string& action, const Credentials& who,
                        const std::string& body) {
  return sendAs(method, file, action, who.agentKey, who.agentSecret, body);
}

Answer PortalTest::enroll(const std::string& token) {
  const nlohmann::json body = {
      {"token", token},         {"machine_id", "4c4c4544-0031"}, {"hostname", "WS-01"},
      {"os", "Windows 11 Pro"}, {"os_version", "10.0.22631"},    {"agent_version", "1.26.0"}};
  return sendAs("POST", "msp-agent.php", "enroll", "", std::nullopt, body.dump());
}

Credentials PortalTest::enrollNew() {
  Answer a = enroll(portal_->createToken());
  EXPECT_EQ(a.status, 200) << a.body;
  if (a.doc.is_null() || !a.doc.contains("data")) return {};
  const auto& d = a.doc["data"];
  return {d.value("agent_key", ""), d.value("agent_secret", ""),
          d.value("command_signing_key", "")};
}

}  // namespace kovo::devportal::testing
