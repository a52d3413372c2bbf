// proxmox_scan against the development portal on loopback: the report as
// the portal receives it, the summary line, the skip on other hosts and a
// failed upload. The Proxmox tools are faketool stand-ins alone on PATH.
#include <gtest/gtest.h>

#include "devportal.h"
#include "fake_tools.h"
#include "portal/identity.h"
#include "proxmox_outputs.h"
#include "virtualization/proxmox_local.h"

namespace kovo::virtualization {
namespace {

using kovo::testing::FakeTools;
using nlohmann::json;
using Args = std::vector<std::string>;

Args pvesh(const std::string& path) { return {"get", path, "--output-format", "json"}; }

class ProxmoxScanCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(portal_.start().has_value());
    auto c = portal::enroll(portal_.baseUrl(), portal_.createToken(), {});
    ASSERT_TRUE(c.has_value()) << c.error().message();
    config_ = *c;
    settings_.hostname = [] { return std::string("pve1.example.com"); };
  }

  commands::Outcome run() {
    command_ = portal::Command{31, "proxmox_scan", "not json", ""};
    return doProxmoxScan(commands::CommandContext{config_, command_}, settings_);
  }

  void answer(const std::string& tool, const Args& args, const std::string& out, int exit = 0) {
    tools_.rule({{"tool", tool}, {"args", args}, {"stdout", out}, {"exit", exit}});
  }

  FakeTools tools_{FakeTools::PathMode::kOnly};
  kovo::testing::TempDir state_;
  devportal::DevPortal portal_{devportal::Options{.stateDir = state_.path()}};
  portal::Config config_;
  portal::Command command_;
  ProxmoxScanSettings settings_;
};

TEST_F(ProxmoxScanCommandTest, UploadsTheReportAndCountsWhatItFound) {
  tools_.install({"pvesh", "qm", "pct", "pveversion", "pvecm"});
  answer("pvesh", pvesh("/cluster/resources"), samples::kClusterResources);
  answer("pvesh", pvesh("/nodes/pve1/qemu/100/snapshot"), samples::kSnapshots100);
  answer("pveversion", {}, samples::kPveversion);
  answer("pvecm", {"status"}, samples::kPvecmStatus);

  const auto out = run();
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.output, "reported node pve1: 2 guest(s), 1 storage, 1 snapshot(s)");

  const auto reports = portal_.reports("proxmox_report");
  ASSERT_EQ(reports.size(), 1u);
  const json expected = json::parse(R"json({
    "platform":"proxmox","node":"pve1","cpu_cores":16,"mem_total_mb":64223,"mem_used_mb":8905,
    "version":"pve-manager/8.2.4/faa83925c9641325 (running kernel: 6.8.8-2-pve)",
    "quorate":true,"cluster":"homelab",
    "guests":[
      {"vmid":100,"name":"web01","type":"qemu","status":"running","node":"pve1","cpu":4,"mem_mb":4096,"disk_gb":32,"uptime_sec":86400},
      {"vmid":105,"name":"dns","type":"lxc","status":"stopped","node":"PVE1","cpu":2,"mem_mb":1024,"disk_gb":8,"uptime_sec":0}],
    "storage":[{"name":"local-lvm","type":"","total_gb":100,"used_gb":20}],
    "snapshots":[{"vmid":100,"vmname":"web01","name":"before-upgrade","created_ts":1717171717}]
  })json");
  const json got = json::parse(reports[0].body);
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(got.value(key, json()), value) << key;
  EXPECT_EQ(got.size(), expected.size());
  // A document built as a map: keys in ascending order, compact.
  EXPECT_EQ(reports[0].body, expected.dump());
}

TEST_F(ProxmoxScanCommandTest, LocalFallbackSaysSoInTheSummary) {
  tools_.install({"pvesh", "qm", "pct", "pveversion", "pvecm"});
  answer("pvesh", pvesh("/cluster/resources"), samples::kNoQuorum, 255);
  answer("qm", {"list"}, samples::kQmList);
  answer("pct", {"list"}, samples::kPctList);
  answer("pvesh", pvesh("/nodes/pve1/status"), samples::kNodeStatus);
  answer("pvesh", pvesh("/nodes/pve1/storage"), samples::kNodeStorage);

  const auto out = run();
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_EQ(out.output,
            "reported node pve1: 5 guest(s), 2 storage, 0 snapshot(s) (local fallback — cluster "
            "API returned "
            "nothing, likely no quorum)");
  const auto reports = portal_.reports("proxmox_report");
  ASSERT_EQ(reports.size(), 1u);
  const json got = json::parse(reports[0].body);
  EXPECT_EQ(got["guests"].size(), 5u);
  EXPECT_EQ(got["guests"][2]["type"], "lxc");
  EXPECT_EQ(got["cpu_cores"], 16);
  EXPECT_FALSE(got.contains("quorate")) << "pvecm printed nothing";
  EXPECT_FALSE(got.contains("version"));
}

TEST_F(ProxmoxScanCommandTest, OtherHostsAreSkippedWithoutAnUpload) {
  tools_.install({"qm", "pct"});
  const auto out = run();
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.output, "not a Proxmox host (pvesh not found) — skipped");
  EXPECT_TRUE(portal_.reports("proxmox_report").empty());
  EXPECT_TRUE(tools_.calls().empty());
}

TEST_F(ProxmoxScanCommandTest, AFailedUploadFailsTheCommand) {
  tools_.install({"pvesh", "qm", "pct", "pveversion", "pvecm"});
  portal_.injectFault("proxmox_report", devportal::Fault{.status = 400});
  const auto out = run();
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.exitCode, -1);
  EXPECT_EQ(out.error->message(), "proxmox scan ran but upload failed: report HTTP 400");
  EXPECT_EQ(out.output, "");
}

}  // namespace
}  // namespace kovo::virtualization
