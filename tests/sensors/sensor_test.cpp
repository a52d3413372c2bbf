// Reading a sensor's output, and the kinds that run nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "sensors/sensor.h"

namespace kovo::sensors {
namespace {

TEST(ExtractNumericTest, WholeTextThenFieldsFromTheEnd) {
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  const std::vector<Case> cases = {
      {"  42%\n", 42},
      {"42", 42},
      {"-1.5e3", -1500},
      {"+.5", 0.5},
      {"The load is 3.5.", 3.5},
      {"used 80% of 2 disks", 2},
      {"temperature: 21,", 21},
      {"a;b 7;", 7},
      {"0", 0},
      {"%%12%%", 12},
      {"no number here", std::nullopt},
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
      {"1e400", std::nullopt},  // out of range
      {"1e-400", 0},            // underflow reads as zero
      // No infinities or NaN: a report with one would not be JSON.
      {"inf", std::nullopt},
      {"-Infinity", std::nullopt},
      {"NaN", std::nullopt},
      {"value nan", std::nullopt},
      {"5 then inf", 5},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"12abc", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"3.", 3},
  };
  for (const auto& c : cases) {
    const auto got = extractNumeric(c.text);
    EXPECT_EQ(got.has_value(), c.value.has_value()) << "'" << c.text << "'";
    if (got && c.value) EXPECT_DOUBLE_EQ(*got, *c.value) << "'" << c.text << "'";
    if (got) EXPECT_TRUE(std::isfinite(*got));
  }
}

TEST(SensorValueTextTest, CutAt4000BytesWithAMark) {
  EXPECT_EQ(sensorValueText(std::string(4000, 'a')), std::string(4000, 'a'));
  EXPECT_EQ(sensorValueText(std::string(4001, 'a')), std::string(4000, 'a') + "\n…(truncated)");
}

TEST(EvaluateSensorTest, KindsThatRunNothing) {
  struct Case {
    nlohmann::json payload;
    std::string error;
  };
  const std::string stub =
      " sensor stub — collector for this kind ships in next agent release; registry entry is usable today via the UI";
  const std::vector<Case> cases = {
      {{{"kind", "Bash"}}, "unknown sensor kind: Bash"},
      {{{"kind", ""}}, "unknown sensor kind: "},
      {{{"kind", "ipmi"}}, "ipmi" + stub},
      {{{"kind", "aws_cloudwatch"}}, "aws_cloudwatch" + stub},
      {{{"kind", "snmp_oid"}}, "snmp_oid sensor requires an OID"},
      {{{"kind", "snmp_oid"}, {"snmp_oid", "1.3.6.1.2.1.1.3.0"}},
       "snmp_oid sensor needs a target (host + community) — not yet wired in MVP"},
      {{{"kind", "sql_query"}, {"sql_engine", "postgres"}, {"sql_dsn", "x"}}, "sql_query sensor requires engine + dsn + query"},
      {{{"kind", "mqtt_topic"}, {"mqtt_broker", "b"}}, "mqtt_topic sensor requires broker + topic"},
      {{{"kind", "modbus_register"}}, "modbus_register sensor requires host"},
      {{{"kind", "http_endpoint"}}, "http_endpoint sensor requires a URL"},
      {{{"kind", "sip_options"}}, "sip_options sensor requires sip_uri"},
  };
  for (const auto& c : cases) {
    const auto payload = parseSensorPayload(c.payload);
    ASSERT_TRUE(payload.has_value()) << payload.error().message();
    const auto got = evaluateSensor(*payload, {});
    ASSERT_FALSE(got.has_value()) << c.payload.dump();
    EXPECT_EQ(got.error().message(), c.error);
  }

  const auto prefix = [](const nlohmann::json& p) {
    return evaluateSensor(*parseSensorPayload(p), {}).error().message();
  };
  EXPECT_THAT(prefix({{"kind", "sql_query"}, {"sql_engine", "mssql"}, {"sql_dsn", "d"}, {"sql_query", "q"}}),
              ::testing::StartsWith("sql_query sensor stub — driver for mssql"));
  EXPECT_THAT(prefix({{"kind", "mqtt_topic"}, {"mqtt_broker", "b"}, {"mqtt_topic", "t"}}),
              ::testing::StartsWith("mqtt_topic stub — "));
  EXPECT_THAT(prefix({{"kind", "modbus_register"}, {"modbus_host", "plc"}}),
              ::testing::StartsWith("modbus_register stub — "));
}

TEST(SensorPayloadTest, WrongTypesAreErrorsAbsentKeysEmpty) {
  const auto empty = parseSensorPayload(nlohmann::json::object());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->sensorId, 0);
  EXPECT_EQ(empty->kind, "");
  const auto bad = parseSensorPayload({{"sensor_id", "seven"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().message(), ::testing::HasSubstr("sensor_id"));
}

TEST(SensorReportTest, OptionalKeysAndTheirOrder) {
  SensorReport r;
  r.sensorId = 4;
  r.durationMs = 12;
  EXPECT_EQ(toJson(r), R"({"sensor_id":4,"duration_ms":12})");
  r.valueNumeric = 0;
  r.valueText = "0";
  r.error = "e";
  EXPECT_EQ(toJson(r), R"({"sensor_id":4,"value_numeric":0,"value_text":"0","duration_ms":12,"error":"e"})");
}

}  // namespace
}  // namespace kovo::sensors
