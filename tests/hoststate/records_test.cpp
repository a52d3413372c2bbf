#include "hoststate/records.h"

#include <gtest/gtest.h>

#include <string>

namespace kovo::hoststate {
namespace {

// What a check-in sends when every source failed.
TEST(RecordsTest, EmptyRecordsAreTheShapesOfACollectorThatLearnedNothing) {
  EXPECT_EQ(toJson(Inventory{}),
            R"({"machine_id":"","hostname":"","os":"","os_version":"","ip_address":"",)"
            R"("mac_address":"","serial_number":"","manufacturer":"","model":"","cpu":"",)"
            R"("cpu_cores":0,"ram_gb":0,"disk_total_gb":0})");
  EXPECT_EQ(toJson(Telemetry{}),
            R"({"cpu_pct":0,"mem_used_mb":0,"mem_total_mb":0,"disks":null,"uptime_sec":0,)"
            R"("logged_in_user":""})");
  EXPECT_EQ(toJson(Monitoring{}),
            R"({"boot_time":0,"top_processes":null,"services":null,"listening_ports":null,)"
            R"("net_sent_mb":0,"net_recv_mb":0})");
  EXPECT_EQ(toJson(Security{}), R"({"disk_encryption":"unknown","pending_patches":-1})");
}

TEST(RecordsTest, DellInventoryWritesEveryKeyInOrder) {
  Inventory inv;
  inv.MachineID = "4c4c4544-0042-3510-8052-b4c04f4e3532";
  inv.Hostname = "WS-ACCT-07";
  inv.OS = "Microsoft Windows 11 Pro";
  inv.OSVersion = "10.0.22631.3880 Build 22631.3880";
  inv.IPAddress = "10.0.4.27";
  inv.MACAddress = "a4:bb:6d:11:22:33";
  inv.SerialNumber = "abc1234 ";
  inv.Manufacturer = "Dell Inc.";
  inv.Model = "Latitude 7440";
  inv.CPU = "13th Gen Intel(R) Core(TM) i7-1365U";
  inv.CPUCores = 12;
  inv.RAMGb = 16;
  inv.DiskTotalGb = 476;
  inv.ServiceTag = "ABC1234";
  inv.ExpressServiceCode = "22453156048";
  inv.NICs = {
      {"Ethernet", "a4:bb:6d:11:22:33", std::vector<std::string>{"10.0.4.27", "2001:db8::27"}},
      {"Npcap Loopback", "02:00:4c:4f:4f:50", std::nullopt},  // only link-local addresses
  };
  inv.ScreenConnectGUID = "9f1c2d3e-4a5b-6c7d-8e9f-0a1b2c3d4e5f";
  EXPECT_EQ(toJson(inv),
            R"({"machine_id":"4c4c4544-0042-3510-8052-b4c04f4e3532","hostname":"WS-ACCT-07",)"
            R"("os":"Microsoft Windows 11 Pro","os_version":"10.0.22631.3880 Build 22631.3880",)"
            R"("ip_address":"10.0.4.27","mac_address":"a4:bb:6d:11:22:33",)"
            R"("serial_number":"abc1234 ","manufacturer":"Dell Inc.","model":"Latitude 7440",)"
            R"("cpu":"13th Gen Intel(R) Core(TM) i7-1365U","cpu_cores":12,"ram_gb":16,)"
            R"("disk_total_gb":476,"service_tag":"ABC1234","express_service_code":"22453156048",)"
            R"("nics":[{"name":"Ethernet","mac":"a4:bb:6d:11:22:33","ips":["10.0.4.27","2001:db8::27"]},)"
            R"({"name":"Npcap Loopback","mac":"02:00:4c:4f:4f:50","ips":null}],)"
            R"("screenconnect_guid":"9f1c2d3e-4a5b-6c7d-8e9f-0a1b2c3d4e5f"})");
}

TEST(RecordsTest, NonDellInventoryLeavesTheOptionalKeysOutButKeepsTheRest) {
  Inventory inv;
  inv.Hostname = "build-02";
  inv.Manufacturer = "LENOVO";
  inv.SerialNumber = "PF3XYZ12";
  inv.NICs = {};  // adapters could not be listed
  inv.ScreenConnectGUID = "0a1b2c3d-0000-1111-2222-333344445555";
  EXPECT_EQ(toJson(inv),
            R"({"machine_id":"","hostname":"build-02","os":"","os_version":"","ip_address":"",)"
            R"("mac_address":"","serial_number":"PF3XYZ12","manufacturer":"LENOVO","model":"",)"
            R"("cpu":"","cpu_cores":0,"ram_gb":0,"disk_total_gb":0,)"
            R"("screenconnect_guid":"0a1b2c3d-0000-1111-2222-333344445555"})");
}

TEST(RecordsTest, TelemetryWritesDisksAndTheAlwaysEmptyUser) {
  Telemetry t;
  t.CPUPct = 12.5;
  t.MemUsedMb = 9830;
  t.MemTotalMb = 16069;
  t.Disks = std::vector<DiskUsage>{{"C:", 500, 376, 75.31}, {"E:", 931, 0, 0}};
  t.UptimeSec = 351234;
  EXPECT_EQ(toJson(t),
            R"({"cpu_pct":12.5,"mem_used_mb":9830,"mem_total_mb":16069,)"
            R"("disks":[{"mount":"C:","total_gb":500,"used_gb":376,"pct":75.31},)"
            R"({"mount":"E:","total_gb":931,"used_gb":0,"pct":0}],)"
            R"("uptime_sec":351234,"logged_in_user":""})");
}

TEST(RecordsTest, MonitoringWritesListsInDeclaredOrder) {
  Monitoring m;
  m.BootTime = 1718000000;
  m.TopProcesses = std::vector<Proc>{{4120, "MsMpEng.exe", 3.75, 212}, {1, "System", 0.5, 0}};
  m.Services = std::vector<Svc>{{"gupdate", "Stopped"}, {"sppsvc", "Stopped"}};
  m.ListeningPorts = std::vector<Port>{{135, "tcp", "svchost.exe"}, {445, "tcp", ""}};
  m.NetSentMb = 1024;
  m.NetRecvMb = 20480;
  EXPECT_EQ(toJson(m),
            R"({"boot_time":1718000000,)"
            R"("top_processes":[{"pid":4120,"name":"MsMpEng.exe","cpu_pct":3.75,"mem_mb":212},)"
            R"({"pid":1,"name":"System","cpu_pct":0.5,"mem_mb":0}],)"
            R"("services":[{"name":"gupdate","status":"Stopped"},{"name":"sppsvc","status":"Stopped"}],)"
            R"("listening_ports":[{"port":135,"proto":"tcp","process":"svchost.exe"},)"
            R"({"port":445,"proto":"tcp","process":""}],)"
            R"("net_sent_mb":1024,"net_recv_mb":20480})");
}

// Listings that worked but found nothing are [], unlike failed ones (null).
TEST(RecordsTest, MonitoringTellsAnEmptyListingFromAFailedOne) {
  Monitoring m;
  m.TopProcesses.emplace();
  m.ListeningPorts.emplace();
  EXPECT_EQ(toJson(m),
            R"({"boot_time":0,"top_processes":[],"services":null,"listening_ports":[],)"
            R"("net_sent_mb":0,"net_recv_mb":0})");
  EXPECT_EQ(toJson(Port{}), R"({"port":0,"proto":"tcp","process":""})");
}

TEST(RecordsTest, SecurityWritesDeterminedAnswersIncludingFalse) {
  Security s;
  s.FirewallEnabled = false;
  s.AVProduct = "Sophos Intercept X";
  s.AVEnabled = true;
  s.AVUpToDate = false;
  s.DiskEncryption = "partial";
  EXPECT_EQ(toJson(s),
            R"({"firewall_enabled":false,"av_product":"Sophos Intercept X","av_enabled":true,)"
            R"("av_up_to_date":false,"disk_encryption":"partial","pending_patches":-1})");

  // Defender answered without a readable signature age.
  Security partial;
  partial.AVProduct = "Microsoft Defender";
  partial.AVEnabled = true;
  partial.DiskEncryption.clear();
  partial.PendingPatches = 0;
  EXPECT_EQ(toJson(partial),
            R"({"av_product":"Microsoft Defender","av_enabled":true,"pending_patches":0})");
}

}  // namespace
}  // namespace kovo::hoststate
