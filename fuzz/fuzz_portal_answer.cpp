// A portal answer (check-in or poll) through the envelope, the check-in
// members, command decoding and processCommands. Odd command ids are signed
// correctly by the harness so the dispatcher's routing is reached; the
// handlers decode payloads like the agent's own but start nothing.
#include <set>

#include "base/json_parse.h"
#include "commands/dispatch.h"
#include "commands/host_actions.h"
#include "deploy/payload.h"
#include "fuzz_input.h"
#include "portal/client.h"
#include "portal/command.h"
#include "shell/handlers.h"

namespace {

using kovo::commands::CommandContext;
using kovo::commands::Outcome;
using kovo::fuzz::require;

constexpr std::string_view kKey = "fuzz-signing-key";

std::set<std::int64_t>* dispatched = nullptr;

void checkSigned(const CommandContext& context) {
  // Only a correctly signed command may ever reach a handler.
  require(kovo::commands::signatureMatches(kovo::commands::commandSignature(kKey, context.command),
                                           context.command.Sig),
          "handler reached by a command without a valid signature");
  require(dispatched->insert(context.command.ID).second, "one command id dispatched twice");
}

template <typename Decode>
kovo::commands::Handler decoding(Decode decode) {
  return [decode](const CommandContext& context) -> Outcome {
    checkSigned(context);
    return kovo::commands::withObjectPayload([&](const nlohmann::json& payload) -> Outcome {
      auto decoded = decode(payload);
      if (!decoded) return kovo::commands::badPayload(decoded.error());
      return Outcome{"decoded", 0, std::nullopt};
    })(context);
  };
}

const kovo::commands::CommandTable& directTable() {
  static const kovo::commands::CommandTable table = {
      {"deploy_package",
       [](const CommandContext& context) -> Outcome {
         checkSigned(context);
         auto payload = kovo::deploy::parseDeployPayload(context.command.Payload);
         if (!payload) return Outcome{"", -1, payload.error()};
         return Outcome{"decoded", 0, std::nullopt};
       }},
      {"webrtc_start",
       [](const CommandContext& context) {
         checkSigned(context);
         return kovo::shell::doWebRTCStart();
       }},
  };
  return table;
}

const kovo::commands::CommandTable& builtinTable() {
  static const kovo::commands::CommandTable table = {
      {"run_script", decoding(kovo::commands::decodeRunScript)},
      {"reboot", [](const CommandContext& context) {
         checkSigned(context);
         return Outcome{"", 0, std::nullopt};
       }},
      {"kill_process", decoding(kovo::commands::decodeKillProcess)},
      {"start_service", decoding(kovo::commands::decodeServiceAction)},
      {"stop_service", decoding(kovo::commands::decodeServiceAction)},
      {"restart_service", decoding(kovo::commands::decodeServiceAction)},
      {"shell_open", decoding(kovo::shell::decodeShellOpen)},
      {"shell_close", decoding(kovo::shell::decodeShellClose)},
  };
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto envelope = kovo::portal::decodeEnvelope(kovo::fuzz::asText(data, size));
  if (!envelope) return 0;
  const nlohmann::json& answer = envelope->data;
  // The members a check-in reads besides the commands.
  (void)kovo::memberString(answer, "command_signing_key");
  (void)kovo::memberInt(answer, "checkin_interval");

  std::vector<kovo::portal::Command> commands = kovo::portal::commandsFromJson(answer);
  for (auto& command : commands) {
    if (command.ID % 2 != 0) command.Sig = kovo::commands::commandSignature(kKey, command);
  }
  kovo::portal::Config config;
  config.CommandSigningKey = std::string(kKey);
  kovo::commands::SeenCommands seen;
  std::set<std::int64_t> ran;
  dispatched = &ran;
  std::size_t reported = 0;
  kovo::commands::processCommands(config, commands, seen, {directTable(), builtinTable()},
                                  [&](const kovo::commands::CommandResult& r) {
                                    require(r.status == "done" || r.status == "failed", "result status");
                                    ++reported;
                                  });
  require(reported == seen.size(), "every taken command reports exactly once");
  dispatched = nullptr;
  return 0;
}
