#include <gtest/gtest.h>

#include "deploy/package.h"
#include "deploy/payload.h"
#include "deploy_fixture.h"

namespace kovo::deploy {
namespace {

TEST(DeployPayloadTest, ReadsEveryKeyAndIgnoresUnknownOnes) {
  const auto payload = parseDeployPayload(R"({
    "url": "https://h/p.msi", "sha256": "AB", "install_cmd": "i", "verify_cmd": "v",
    "rollback_cmd": "r", "shell": "cmd", "extra": {"x": 1},
    "steps": [
      {"type": "msi", "url": "https://h/a", "sha256": "cd", "as": "a.msi", "args": "/l x",
       "success_codes": [0, 3010], "continue_on_error": true, "unknown": null},
      {"type": "winget", "id": "Vendor.App", "shell": "sh", "body": "b", "success_codes": null},
      null,
      {}
    ]})");
  ASSERT_TRUE(payload.has_value()) << payload.error().message();
  EXPECT_EQ(payload->url, "https://h/p.msi");
  EXPECT_EQ(payload->sha256, "AB");
  EXPECT_EQ(payload->installCmd, "i");
  EXPECT_EQ(payload->verifyCmd, "v");
  EXPECT_EQ(payload->rollbackCmd, "r");
  EXPECT_EQ(payload->shell, "cmd");
  ASSERT_EQ(payload->steps.size(), 4u);
  const DeployStep& msi = payload->steps[0];
  EXPECT_EQ(msi.type, "msi");
  EXPECT_EQ(msi.url, "https://h/a");
  EXPECT_EQ(msi.sha256, "cd");
  EXPECT_EQ(msi.as, "a.msi");
  EXPECT_EQ(msi.args, "/l x");
  EXPECT_EQ(msi.successCodes, (std::vector<std::int64_t>{0, 3010}));
  EXPECT_TRUE(msi.continueOnError);
  const DeployStep& winget = payload->steps[1];
  EXPECT_EQ(winget.id, "Vendor.App");
  EXPECT_EQ(winget.shell, "sh");
  EXPECT_EQ(winget.body, "b");
  EXPECT_TRUE(winget.successCodes.empty());
  EXPECT_FALSE(winget.continueOnError);
  for (const DeployStep* empty : {&payload->steps[2], &payload->steps[3]}) {
    EXPECT_EQ(empty->type, "");
    EXPECT_TRUE(empty->successCodes.empty());
  }
}

// What the handler answers before anything is created.
TEST(DeployPayloadTest, RejectedPayloadsFailTheCommand) {
  struct Case {
    std::string payload;
    std::string error;
  };
  const Case cases[] = {
      {"{", "bad deploy payload: parse error at line 1, column 2: syntax error while parsing object key - "
            "unexpected end of input; expected string literal"},
      {"", "bad deploy payload: parse error at line 1, column 1: syntax error while parsing value - unexpected "
           "end of input; expected '[', '{', or a literal"},
      {"[]", "bad deploy payload: cannot read array into the payload (want object)"},
      {R"({"url": 5})", "bad deploy payload: cannot read number into \"url\" (want string)"},
      {R"({"install_cmd": ["x"]})", "bad deploy payload: cannot read array into \"install_cmd\" (want string)"},
      {R"({"steps": {"type": "download"}})", "bad deploy payload: cannot read object into \"steps\" (want list)"},
      {R"({"steps": ["download"]})", "bad deploy payload: steps[0]: cannot read string into the step (want object)"},
      {R"({"steps": [{}, {"type": 1}]})", "bad deploy payload: steps[1]: cannot read number into \"type\" (want string)"},
      {R"({"steps": [{"success_codes": 0}]})",
       "bad deploy payload: steps[0]: cannot read number into \"success_codes\" (want list of integers)"},
      {R"({"steps": [{"success_codes": [0, "3010"]}]})",
       "bad deploy payload: steps[0]: cannot read string into \"success_codes\" (want list of integers)"},
      {R"({"steps": [{"success_codes": [1.5]}]})",
       "bad deploy payload: steps[0]: cannot read number into \"success_codes\" (want list of integers)"},
      {R"({"steps": [{"continue_on_error": "yes"}]})",
       "bad deploy payload: steps[0]: cannot read string into \"continue_on_error\" (want boolean)"},
      {"null", "url must be https://"},
      {R"({"install_cmd": "x"})", "url must be https://"},
      {R"({"url": "http://127.0.0.1/p.msi", "install_cmd": "x"})", "url must be https://"},
      {R"({"url": "ftp://127.0.0.1/p.msi", "install_cmd": "x"})", "url must be https://"},
      {R"({"url": " https://127.0.0.1/p.msi", "install_cmd": "x"})", "url must be https://"},
      {R"({"url": "HTTPS://127.0.0.1/p.msi"})", "install_cmd required"},
      {R"({"url": "https://127.0.0.1/p.msi", "install_cmd": " \t\r\n"})", "install_cmd required"},
      {R"({"url": "https://127.0.0.1/p.msi", "steps": []})", "install_cmd required"},
  };
  for (const Case& c : cases) {
    portal::Config config;
    const portal::Command command{.ID = 1, .Type = "deploy_package", .Payload = c.payload, .Sig = ""};
    const auto outcome = doDeployPackage(commands::CommandContext{config, command});
    EXPECT_EQ(outcome.output, "") << c.payload;
    EXPECT_EQ(outcome.exitCode, -1) << c.payload;
    ASSERT_TRUE(outcome.error.has_value()) << c.payload;
    EXPECT_EQ(outcome.error->message(), c.error) << c.payload;
  }
}

}  // namespace
}  // namespace kovo::deploy
