// custom_sensor end to end: the script or probe runs, the development portal
// receives the report, the summary and exit code follow from it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "commands/dispatch.h"
#include "devportal.h"
#include "fake_tools.h"
#include "portal/identity.h"
#include "sensors/sensor.h"

namespace kovo::sensors {
namespace {

// std::regex: gtest's own regular expressions on Windows know no classes or counts.
MATCHER_P(FullyMatches, pattern, "matches " + std::string(pattern)) {
  return std::regex_match(std::string(arg), std::regex(pattern));
}

using nlohmann::json;

class SensorUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(portal_.start().has_value());
    auto c = portal::enroll(portal_.baseUrl(), portal_.createToken(), {});
    ASSERT_TRUE(c.has_value()) << c.error().message();
    config_ = *c;
  }

  commands::Outcome run(const json& payload) { return runText(payload.dump()); }
  commands::Outcome runText(std::string payload) {
    command_ = portal::Command{9, "custom_sensor", std::move(payload), ""};
    return doCustomSensor(commands::CommandContext{config_, command_});
  }

  // The reports received so far, decoded.
  std::vector<json> reports() {
    std::vector<json> out;
    for (const auto& r : portal_.reports("sensor_report")) out.push_back(json::parse(r.body));
    return out;
  }
  json lastReport() {
    const auto all = reports();
    EXPECT_FALSE(all.empty());
    return all.empty() ? json() : all.back();
  }

  kovo::testing::TempDir state_;
  devportal::DevPortal portal_{devportal::Options{.stateDir = state_.path()}};
  portal::Config config_;
  portal::Command command_;
};

TEST_F(SensorUploadTest, NumericOutputIsReadAndSummarised) {
  const auto out = run({{"sensor_id", 31}, {"sensor_key", "disk"}, {"kind", "bash"},
                        {"script_body", "printf '  42%%\\n'"}, {"expected_output", "numeric_scalar"}});
  ASSERT_FALSE(out.error) << out.error->message();
  const json r = lastReport();
  const auto ms = r.at("duration_ms").get<std::int64_t>();
  EXPECT_EQ(r.dump(), json({{"sensor_id", 31}, {"value_numeric", 42}, {"value_text", "42%"}, {"duration_ms", ms}}).dump());
  EXPECT_EQ(out.output, "disk = 42.0000 (in " + std::to_string(ms) + "ms)");
  EXPECT_EQ(out.exitCode, 0);
  // Keys in their fixed order, as uploaded.
  EXPECT_THAT(portal_.reports("sensor_report").back().body,
              FullyMatches(R"(\{"sensor_id":31,"value_numeric":42,"value_text":"42%","duration_ms":[0-9]+\})"));
}

TEST_F(SensorUploadTest, OutcomesOfScriptsAndKinds) {
  struct Case {
    json payload;
    json expected;        // the report without duration_ms
    std::string summary;  // regex
    int exitCode;
  };
  const std::vector<Case> cases = {
      {{{"sensor_key", "k"}, {"kind", "bash"}, {"script_body", "echo 17; exit 2"}},
       {{"sensor_id", 0}, {"error", "exit status 2"}}, R"(k: error exit status 2 \(in [0-9]+ms\))", 1},
      {{{"sensor_key", "k"}, {"kind", "bash"}, {"script_body", "echo zero 0"}, {"expected_output", "numeric_scalar"}},
       {{"sensor_id", 0}, {"value_numeric", 0}, {"value_text", "zero 0"}}, R"(k = 0\.0000 \(in [0-9]+ms\))", 0},
      {{{"sensor_key", "k"}, {"kind", "bash"}, {"script_body", "echo all good"}, {"expected_output", "numeric_scalar"}},
       {{"sensor_id", 0}, {"value_text", "all good"}, {"error", "could not parse numeric value from output"}},
       R"(k: error could not parse numeric value from output \(in [0-9]+ms\))", 1},
      {{{"sensor_key", "k"}, {"kind", "bash"}, {"script_body", "echo ' text '"}, {"expected_output", "text"}},
       {{"sensor_id", 0}, {"value_text", "text"}}, R"(k ok in [0-9]+ms)", 0},
      {{{"sensor_key", "py"}, {"kind", "python"}, {"script_body", "print('used 80% of', 2, 'disks')"},
        {"expected_output", "numeric_scalar"}},
       {{"sensor_id", 0}, {"value_numeric", 2}, {"value_text", "used 80% of 2 disks"}}, R"(py = 2\.0000 \(in [0-9]+ms\))", 0},
      {{{"sensor_id", 5}, {"sensor_key", "b"}, {"kind", "Bash"}, {"script_body", "echo 1"}},
       {{"sensor_id", 5}, {"error", "unknown sensor kind: Bash"}}, R"(b: error unknown sensor kind: Bash \(in [0-9]+ms\))", 1},
  };
  for (const auto& c : cases) {
    const auto out = run(c.payload);
    ASSERT_FALSE(out.error) << out.error->message();
    json r = lastReport();
    r.erase("duration_ms");
    EXPECT_EQ(r, c.expected) << c.payload.dump();
    EXPECT_THAT(out.output, FullyMatches(c.summary)) << c.payload.dump();
    EXPECT_EQ(out.exitCode, c.exitCode) << c.payload.dump();
  }
  EXPECT_EQ(reports().size(), cases.size());
}

TEST_F(SensorUploadTest, LongOutputIsCutButReadWhole) {
  // The number sits past the cut.
  const auto out = run({{"sensor_key", "big"}, {"kind", "bash"},
                        {"script_body", "head -c 5000 /dev/zero | tr '\\0' x; echo ' 77'"},
                        {"expected_output", "numeric_scalar"}});
  ASSERT_FALSE(out.error);
  const json r = lastReport();
  EXPECT_EQ(r.at("value_text"), std::string(4000, 'x') + "\n…(truncated)");
  EXPECT_EQ(r.at("value_numeric"), 77);
}

TEST_F(SensorUploadTest, BadPayloadUploadsNothingAndFailedUploadFails) {
  for (const std::string payload : {"{not json", "[1]", R"({"kind":5})"}) {
    const auto out = runText(payload);
    ASSERT_TRUE(out.error) << payload;
    EXPECT_THAT(out.error->message(), ::testing::StartsWith("bad sensor payload: ")) << payload;
    EXPECT_EQ(out.exitCode, -1);
  }
  EXPECT_TRUE(reports().empty());

  portal_.injectFault("sensor_report", devportal::Fault{.status = 403});
  const auto out = run({{"sensor_key", "k"}, {"kind", "bash"}, {"script_body", "echo 1"}});
  ASSERT_TRUE(out.error);
  EXPECT_THAT(out.error->message(), ::testing::StartsWith("sensor ran but upload failed: "));
  EXPECT_EQ(out.exitCode, -1);
}

}  // namespace
}  // namespace kovo::sensors
