#include "portal/network_device.h"

#include <gtest/gtest.h>

#include "base/json_parse.h"

namespace kovo::portal {
namespace {

TEST(NetworkDeviceTest, WorklistEntriesDecodeWithZeroValuesForWhatIsMissing) {
  const auto data = parseJson(R"({"devices":[
      {"id":7,"name":"core","vendor":"FortiNet","host":"10.0.0.1","port":8443,"username":"admin",
       "password":"pw","api_token":"tok","verify_tls":2,"poll_interval_sec":300,"snmp_version":"3",
       "snmp_sec_level":"authPriv","snmp_auth_proto":"SHA","snmp_auth_pass":"a1","snmp_priv_proto":"AES",
       "snmp_priv_pass":"p1","snmp_context":"ctx","unknown":true},
      {"id":8,"host":null}]})").value();
  const auto devices = networkDevicesFromJson(data);
  ASSERT_TRUE(devices.has_value()) << devices.error().message();
  ASSERT_EQ(devices->size(), 2u);
  const NetworkDevice& d = (*devices)[0];
  EXPECT_EQ(d.ID, 7);
  EXPECT_EQ(d.Vendor, "FortiNet");
  EXPECT_EQ(d.Port, 8443);
  EXPECT_EQ(d.APIToken, "tok");
  EXPECT_EQ(d.VerifyTLS, 2);
  EXPECT_EQ(d.PollIntervalSec, 300);
  EXPECT_EQ(d.SnmpPrivPass, "p1");
  EXPECT_EQ(d.SnmpContext, "ctx");
  EXPECT_EQ((*devices)[1].ID, 8);
  EXPECT_EQ((*devices)[1].Host, "");

  EXPECT_TRUE(networkDevicesFromJson(parseJson("{}").value()).value().empty());
  EXPECT_TRUE(networkDevicesFromJson(parseJson(R"({"devices":null})").value()).value().empty());
  EXPECT_FALSE(networkDevicesFromJson(parseJson(R"({"devices":{}})").value()).has_value());
  const auto wrongType = networkDevicesFromJson(parseJson(R"({"devices":[{"port":"443"}]})").value());
  ASSERT_FALSE(wrongType.has_value());
  EXPECT_NE(wrongType.error().message().find("port"), std::string::npos) << wrongType.error().message();
}

TEST(NetworkDeviceTest, SamplesWriteKnownNumbersOnlyAndKeepZero) {
  NetworkDeviceSample s;
  s.DeviceID = 7;
  s.OK = true;
  s.CPUPct = 0;
  s.InterfacesUp = 3;
  s.InterfacesTotal = 4;
  s.Payload["sys_name"] = "core";
  s.Payload["a_first"] = nlohmann::json::array({1, 2});
  EXPECT_EQ(toJson(s),
            R"({"device_id":7,"ok":true,"cpu_pct":0,"interfaces_up":3,"interfaces_total":4,)"
            R"("payload":{"a_first":[1,2],"sys_name":"core"}})");

  NetworkDeviceSample failed;
  failed.DeviceID = 9;
  failed.Error = "connect: no answer";
  EXPECT_EQ(toJson(failed), R"({"device_id":9,"ok":false,"error":"connect: no answer"})");
}

}  // namespace
}  // namespace kovo::portal
