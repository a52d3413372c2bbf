#include "hoststate/records.h"

namespace kovo::hoststate {

void NIC::writeJson(JsonWriter& w) const {
  w.beginObject().field("name", Name).field("mac", MAC).field("ips", IPs).endObject();
}

void Inventory::writeJson(JsonWriter& w) const {
  w.beginObject()
      .field("machine_id", MachineID)
      .field("hostname", Hostname)
      .field("os", OS)
      .field("os_version", OSVersion)
      .field("ip_address", IPAddress)
      .field("mac_address", MACAddress)
      .field("serial_number", SerialNumber)
      .field("manufacturer", Manufacturer)
      .field("model", Model)
      .field("cpu", CPU)
      .field("cpu_cores", CPUCores)
      .field("ram_gb", RAMGb)
      .field("disk_total_gb", DiskTotalGb);
  if (!ServiceTag.empty()) w.field("service_tag", ServiceTag);
  if (!ExpressServiceCode.empty()) w.field("express_service_code", ExpressServiceCode);
  if (!NICs.empty()) w.field("nics", NICs);
  if (!ScreenConnectGUID.empty()) w.field("screenconnect_guid", ScreenConnectGUID);
  w.endObject();
}

void DiskUsage::writeJson(JsonWriter& w) const {
  w.beginObject()
      .field("mount", Mount)
      .field("total_gb", TotalGb)
      .field("used_gb", UsedGb)
      .field("pct", Pct)
      .endObject();
}

void Telemetry::writeJson(JsonWriter& w) const {
  w.beginObject()
      .field("cpu_pct", CPUPct)
      .field("mem_used_mb", MemUsedMb)
      .field("mem_total_mb", MemTotalMb)
      .field("disks", Disks)
      .field("uptime_sec", UptimeSec)
      .field("logged_in_user", LoggedInUser)
      .endObject();
}

void Proc::writeJson(JsonWriter& w) const {
  w.beginObject()
      .field("pid", PID)
      .field("name", Name)
      .field("cpu_pct", CPUPct)
      .field("mem_mb", MemMB)
      .endObject();
}

void Svc::writeJson(JsonWriter& w) const {
  w.beginObject().field("name", Name).field("status", Status).endObject();
}

void Port::writeJson(JsonWriter& w) const {
  w.beginObject().field("port", Port).field("proto", Proto).field("process", Process).endObject();
}

void Monitoring::writeJson(JsonWriter& w) const {
  w.beginObject()
      .field("boot_time", BootTime)
      .field("top_processes", TopProcesses)
      .field("services", Services)
      .field("listening_ports", ListeningPorts)
      .field("net_sent_mb", NetSentMb)
      .field("net_recv_mb", NetRecvMb)
      .endObject();
}

void Security::writeJson(JsonWriter& w) const {
  w.beginObject();
  if (FirewallEnabled) w.field("firewall_enabled", *FirewallEnabled);
  if (!AVProduct.empty()) w.field("av_product", AVProduct);
  if (AVEnabled) w.field("av_enabled", *AVEnabled);
  if (AVUpToDate) w.field("av_up_to_date", *AVUpToDate);
  if (!DiskEncryption.empty()) w.field("disk_encryption", DiskEncryption);
  w.field("pending_patches", PendingPatches).endObject();
}

}  // namespace kovo::hoststate
