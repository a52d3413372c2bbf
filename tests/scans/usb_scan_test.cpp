// USB devices from Get-PnpDevice's JSON, and the storage policy's one
// registry write.
#include "scans/usb_scan.h"

#include <gtest/gtest.h>

#include "fake_tools.h"

namespace kovo::scans {
namespace {

using kovo::testing::FakeTools;
using Args = std::vector<std::string>;

TEST(UsbDevicesTest, ListSingleObjectAndStorageRules) {
  const auto devices = parseWindowsUsb(
      R"([{"FriendlyName":"SanDisk Cruzer USB Device","Class":"DiskDrive","Status":"OK",)"
      R"("InstanceId":"USBSTOR\\DISK&VEN_SANDISK\\4C53"},)"
      R"({"FriendlyName":"Pixel 8","Class":"wpd","Status":"OK","InstanceId":"USB\\VID_18D1&PID_4EE1\\3A"},)"
      R"({"FriendlyName":"USB Input Device","Class":"HIDClass","Status":"OK","InstanceId":"USB\\VID_046D&PID_C31C\\6"},)"
      R"({"friendlyname":null,"class":"USB","status":"Unknown","instanceid":"usbstor\\other"}])");
  const std::vector<UsbDevice> want = {
      {"USBSTOR\\DISK&VEN_SANDISK\\4C53", true, "SanDisk Cruzer USB Device", "OK", "DiskDrive"},
      {"USB\\VID_18D1&PID_4EE1\\3A", true, "Pixel 8", "OK", "wpd"},
      {"USB\\VID_046D&PID_C31C\\6", false, "USB Input Device", "OK", "HIDClass"},
      // No friendly name: named by its instance id; USBSTOR in any case.
      {"usbstor\\other", true, "usbstor\\other", "Unknown", "USB"},
  };
  EXPECT_EQ(devices, want);

  const auto one = parseWindowsUsb(
      "\r\n{\"FriendlyName\":\"\",\"Class\":\"USB\",\"Status\":\"Error\",\"InstanceId\":"
      "\"USB\\\\ROOT_HUB30\\\\4\"}\r\n");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (UsbDevice{"USB\\ROOT_HUB30\\4", false, "USB\\ROOT_HUB30\\4", "Error", "USB"}));

  for (const char* text : {"", "  ", "[", "42", R"([{"Class":7}])"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parseWindowsUsb(text).empty());
  }
}

TEST(UsbDevicesTest, ReportKeysInAlphabeticalOrder) {
  UsbReport report;
  EXPECT_EQ(toJson(report), R"({"count":0,"devices":[],"os":"windows","storage_count":0})");
  report.devices = {{"USBSTOR\\X", true, "Stick", "OK", "DiskDrive"},
                    {"USB\\K", false, "Keyboard", "OK", "HIDClass"}};
  EXPECT_EQ(
      toJson(report),
      R"({"count":2,"devices":[{"id":"USBSTOR\\X","is_storage":true,"name":"Stick","status":"OK",)"
      R"("type":"DiskDrive"},{"id":"USB\\K","is_storage":false,"name":"Keyboard","status":"OK",)"
      R"("type":"HIDClass"}],"os":"windows","storage_count":1})");
}

TEST(UsbPolicyTest, OnlyAnExactAllowAllows) {
  const struct {
    const char* payload;
    const char* mode;
  } cases[] = {
      {R"({"mode":"allow"})", "allow"},
      {R"({"mode":"block"})", "block"},
      {R"({"mode":"Allow"})", "block"},
      {R"({"mode":"unblock"})", "block"},
      {R"({"mode":1})", "block"},
      {"{}", "block"},
      {"", "block"},
      {"not json", "block"},
      {R"(["allow"])", "block"},
  };
  for (const auto& c : cases) EXPECT_EQ(usbPolicyMode(c.payload), c.mode) << c.payload;
}

class UsbPolicyApplyTest : public ::testing::Test {
 protected:
  void SetUp() override { tools_.install({"reg"}); }
  Args regArgs(const char* value) {
    return {"add", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\USBSTOR",
            "/v",  "Start",
            "/t",  "REG_DWORD",
            "/d",  value,
            "/f"};
  }
  FakeTools tools_{FakeTools::PathMode::kOnly};
};

TEST_F(UsbPolicyApplyTest, WritesTheStartTypeAndSaysWhat) {
  tools_.rule({{"tool", "reg"}, {"stdout", "The operation completed successfully.\r\n\r\n"}});
  const auto blocked = applyUsbPolicy("block");
  EXPECT_EQ(blocked.exitCode, 0);
  EXPECT_FALSE(blocked.error);
  EXPECT_EQ(blocked.output,
            "USB mass-storage disabled (USBSTOR Start=4).\nThe operation completed "
            "successfully.\r\n\r\n");
  const auto allowed = applyUsbPolicy("allow");
  EXPECT_EQ(
      allowed.output,
      "USB mass-storage enabled (USBSTOR Start=3).\nThe operation completed successfully.\r\n\r\n");
  const auto calls = tools_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, regArgs("4"));
  EXPECT_EQ(calls[1].args, regArgs("3"));
}

TEST_F(UsbPolicyApplyTest, AFailedWriteFailsTheCommand) {
  tools_.rule({{"tool", "reg"}, {"stderr", "ERROR: Access is denied.\r\n"}, {"exit", 1}});
  const auto out = applyUsbPolicy("block");
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_EQ(out.output, "");
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "USB mass-storage policy not applied: reg exit status 1");

  FakeTools none(FakeTools::PathMode::kOnly);  // no reg at all
  const auto missing = applyUsbPolicy("allow");
  EXPECT_NE(missing.exitCode, 0);
  ASSERT_TRUE(missing.error);
  EXPECT_TRUE(missing.error->message().starts_with("USB mass-storage policy not applied"))
      << missing.error->message();
}

}  // namespace
}  // namespace kovo::scans
