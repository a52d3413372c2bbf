// custom_sensor: one portal-defined sensor evaluated once (a script or a
// protocol probe), its output read as text and, when asked, as a number,
// one sensor_report uploaded, one summary line returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "base/json_writer.h"
#include "commands/dispatch.h"
#include "sensors/probes.h"

namespace kovo::sensors {

// Every key may be absent (empty or 0).
struct SensorPayload {
  std::int64_t sensorId = 0;
  std::string sensorKey;
  std::string kind;
  std::string scriptBody;
  std::string snmpOid;
  std::string httpUrl;
  std::string httpMethod;
  std::string sqlEngine, sqlDsn, sqlQuery;
  std::string sipUri, sipTransport;
  std::string mqttBroker, mqttTopic, mqttUsername, mqttPassword;
  std::string modbusHost;
  std::int64_t modbusUnitId = 0;
  std::int64_t modbusRegister = 0;
  std::string modbusKind;
  std::string expectedOutput;
  std::string outputExtractor;  // accepted, not used
};

[[nodiscard]] Result<SensorPayload> parseSensorPayload(const nlohmann::json& object);

struct SensorReport {
  std::int64_t sensorId = 0;
  std::optional<double> valueNumeric;  // always finite
  std::string valueText;
  std::int64_t durationMs = 0;
  std::string error;

  void writeJson(JsonWriter& w) const;
};

// The number a sensor's output carries: the whole text without blanks and
// "%" around it, else the last white-space field that reads as one once
// ",", ";", "." and "%" around it go. Infinities and NaN are not numbers
// here: a report carrying one would not be JSON.
std::optional<double> extractNumeric(std::string_view text);

// Runs the sensor's kind: its output, or why it failed.
[[nodiscard]] Result<std::string> evaluateSensor(const SensorPayload& payload, const ProbeSettings& settings);

// The output as value_text: trimmed, cut to 4000 bytes plus "\n…(truncated)".
std::string sensorValueText(std::string_view trimmedOutput);

commands::Outcome doCustomSensor(const commands::CommandContext& context);
commands::Outcome runCustomSensor(const commands::CommandContext& context, const ProbeSettings& settings);

}  // namespace kovo::sensors
