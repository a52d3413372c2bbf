#include "sensors/sensor.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/json_parse.h"
#include "base/text.h"
#include "base/time_format.h"
#include "commands/dispatch.h"
#include "commands/exec.h"
#include "portal/reports.h"

namespace kovo::sensors {

namespace {

// A decimal number and nothing else: optional sign, digits with an optional
// fraction, an optional exponent; or "inf", "infinity", "nan" in any case,
// which read but are refused below.
bool isDecimalNumber(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - start;
  };
  std::size_t count = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    count += digits();
  }
  if (count == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

std::optional<double> parseFinite(std::string_view s) {
  if (!isDecimalNumber(s)) return std::nullopt;
  const std::string text(s);
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Overflow has no value; an underflow reads as the nearest small number.
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string_view stripSet(std::string_view s, std::string_view set) {
  while (!s.empty() && set.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && set.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

bool isFieldSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

constexpr std::size_t kValueTextBytes = 4000;

}  // namespace

Result<SensorPayload> parseSensorPayload(const nlohmann::json& o) {
  SensorPayload p;
  ASSIGN_OR_RETURN(p.sensorId, memberInt(o, "sensor_id"));
  ASSIGN_OR_RETURN(p.sensorKey, memberString(o, "sensor_key"));
  ASSIGN_OR_RETURN(p.kind, memberString(o, "kind"));
  ASSIGN_OR_RETURN(p.scriptBody, memberString(o, "script_body"));
  ASSIGN_OR_RETURN(p.snmpOid, memberString(o, "snmp_oid"));
  ASSIGN_OR_RETURN(p.httpUrl, memberString(o, "http_url"));
  ASSIGN_OR_RETURN(p.httpMethod, memberString(o, "http_method"));
  ASSIGN_OR_RETURN(p.sqlEngine, memberString(o, "sql_engine"));
  ASSIGN_OR_RETURN(p.sqlDsn, memberString(o, "sql_dsn"));
  ASSIGN_OR_RETURN(p.sqlQuery, memberString(o, "sql_query"));
  ASSIGN_OR_RETURN(p.sipUri, memberString(o, "sip_uri"));
  ASSIGN_OR_RETURN(p.sipTransport, memberString(o, "sip_transport"));
  ASSIGN_OR_RETURN(p.mqttBroker, memberString(o, "mqtt_broker"));
  ASSIGN_OR_RETURN(p.mqttTopic, memberString(o, "mqtt_topic"));
  ASSIGN_OR_RETURN(p.mqttUsername, memberString(o, "mqtt_username"));
  ASSIGN_OR_RETURN(p.mqttPassword, memberString(o, "mqtt_password"));
  ASSIGN_OR_RETURN(p.modbusHost, memberString(o, "modbus_host"));
  ASSIGN_OR_RETURN(p.modbusUnitId, memberInt(o, "modbus_unit_id"));
  ASSIGN_OR_RETURN(p.modbusRegister, memberInt(o, "modbus_register"));
  ASSIGN_OR_RETURN(p.modbusKind, memberString(o, "modbus_kind"));
  ASSIGN_OR_RETURN(p.expectedOutput, memberString(o, "expected_output"));
  ASSIGN_OR_RETURN(p.outputExtractor, memberString(o, "output_extractor"));
  return p;
}

void SensorReport::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.field("sensor_id", sensorId);
  if (valueNumeric) w.field("value_numeric", *valueNumeric);
  if (!valueText.empty()) w.field("value_text", valueText);
  w.field("duration_ms", durationMs);
  if (!error.empty()) w.field("error", error);
  w.endObject();
}

std::optional<double> extractNumeric(std::string_view text) {
  const std::string_view trimmed = trimSpace(text);
  if (trimmed.empty()) return std::nullopt;
  if (auto whole = parseFinite(stripSet(trimmed, " \t\r\n%"))) return whole;

  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < trimmed.size()) {
    while (i < trimmed.size() && isFieldSpace(trimmed[i])) ++i;
    const std::size_t start = i;
    while (i < trimmed.size() && !isFieldSpace(trimmed[i])) ++i;
    if (i > start) fields.push_back(trimmed.substr(start, i - start));
  }
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
    if (auto value = parseFinite(stripSet(*it, " \t\r\n%,;."))) return value;
  }
  return std::nullopt;
}

Result<std::string> evaluateSensor(const SensorPayload& p, const ProbeSettings& settings) {
  const auto script = [](commands::Outcome outcome) -> Result<std::string> {
    if (outcome.error) return fail(*outcome.error);
    return std::move(outcome.output);
  };
  const std::string& kind = p.kind;
  if (kind == "bash") return script(commands::runScript(p.scriptBody, "bash"));
  if (kind == "powershell") return script(commands::runScript(p.scriptBody, "powershell"));
  if (kind == "python") return script(commands::runScriptWith("python3", {}, p.scriptBody));
  if (kind == "http_endpoint") return runSensorHttp(p.httpUrl, p.httpMethod, settings);
  if (kind == "dns_query") return runSensorDns(p.httpUrl);
  if (kind == "imap_probe") return runSensorImap(p.httpUrl, settings);
  if (kind == "smtp_probe") return runSensorSmtp(p.httpUrl, settings);
  if (kind == "sip_options") return runSensorSip(p.sipUri, p.sipTransport, settings);
  if (kind == "snmp_oid") return runSensorSnmp(p.snmpOid);
  if (kind == "sql_query") return runSensorSql(p.sqlEngine, p.sqlDsn, p.sqlQuery);
  if (kind == "mqtt_topic") return runSensorMqtt(p.mqttBroker, p.mqttTopic, p.mqttUsername, p.mqttPassword);
  if (kind == "modbus_register") return runSensorModbus(p.modbusHost, p.modbusUnitId, p.modbusRegister, p.modbusKind);
  for (const char* stub : {"ipmi", "nut_ups", "redfish", "gcp_metric", "ct_log_watch", "azure_monitor", "aws_cloudwatch"}) {
    if (kind == stub) {
      return fail(kind + " sensor stub — collector for this kind ships in next agent release; "
                          "registry entry is usable today via the UI");
    }
  }
  return fail("unknown sensor kind: " + kind);
}

std::string sensorValueText(std::string_view trimmedOutput) {
  if (trimmedOutput.size() <= kValueTextBytes) return std::string(trimmedOutput);
  std::string text(trimmedOutput.substr(0, kValueTextBytes));
  text += "\n…(truncated)";
  return text;
}

commands::Outcome doCustomSensor(const commands::CommandContext& context) {
  return runCustomSensor(context, ProbeSettings{});
}

commands::Outcome runCustomSensor(const commands::CommandContext& context, const ProbeSettings& settings) {
  const auto start = std::chrono::steady_clock::now();
  const auto bad = [](const Error& cause) {
    return commands::Outcome{"", -1, Error("bad sensor payload: " + cause.message())};
  };
  const auto document = commands::objectPayload(context.command.Payload);
  if (!document) return bad(document.error());
  auto payload = parseSensorPayload(*document);
  if (!payload) return bad(payload.error());

  SensorReport report;
  report.sensorId = payload->sensorId;
  auto result = evaluateSensor(*payload, settings);
  if (!result) {
    report.error = result.error().message();
  } else {
    const std::string_view trimmed = trimSpace(*result);
    report.valueText = sensorValueText(trimmed);
    if (payload->expectedOutput == "numeric_scalar") {
      report.valueNumeric = extractNumeric(trimmed);
      if (!report.valueNumeric) report.error = "could not parse numeric value from output";
    }
  }
  report.durationMs = elapsedMs(start);

  if (auto sent = portal::postReportFile(context.config, "msp-agent.php", "sensor_report", report); !sent) {
    return {"", -1, Error("sensor ran but upload failed: " + sent.error().message())};
  }
  const std::string ms = std::to_string(report.durationMs);
  if (!report.error.empty()) {
    return {payload->sensorKey + ": error " + report.error + " (in " + ms + "ms)", 1, std::nullopt};
  }
  if (report.valueNumeric) {
    char number[512];
    std::snprintf(number, sizeof number, "%.4f", *report.valueNumeric);
    return {payload->sensorKey + " = " + number + " (in " + ms + "ms)", 0, std::nullopt};
  }
  return {payload->sensorKey + " ok in " + ms + "ms", 0, std::nullopt};
}

}  // namespace kovo::sensors
