#include "commands/dispatch.h"

#include "base/json_parse.h"
#include "base/text.h"
#include "platform/crypto.h"
#include "portal/reports.h"

namespace kovo::commands {

namespace {

constexpr std::string_view kUnsigned =
    "unsigned command rejected (no signing key \u2014 agent will re-sync on next check-in)";
constexpr std::string_view kBadSignature = "command signature verification failed";

}  // namespace

ResultReporter portalReporter(const portal::Config& config) {
  return [&config](const CommandResult& r) {
    portal::reportResult(config, r.commandId, r.status, r.exitCode, r.result);
  };
}

std::string commandSignature(std::string_view signingKey, const portal::Command& command) {
  const std::string message = std::to_string(command.ID) + "." + command.Type + "." + command.Payload;
  return toHex(platform::crypto::hmacSha256(signingKey, message));
}

bool signatureMatches(std::string_view expected, std::string_view given) {
  if (expected.size() != given.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  }
  return diff == 0;
}

Outcome runCommand(const CommandTable& builtins, const CommandContext& context) {
  const auto it = builtins.find(context.command.Type);
  if (it == builtins.end()) {
    return Outcome{"", -1, Error("unknown command type " + kovo::quoted(context.command.Type))};
  }
  return it->second(context);
}

std::size_t processCommands(portal::Config& config, const std::vector<portal::Command>& commands,
                            SeenCommands& seen, const CommandTables& tables,
                            const ResultReporter& report) {
  std::size_t taken = 0, left = 0;
  for (const portal::Command& command : commands) {
    if (seen.contains(command.ID)) continue;
    if (taken == kMaxCommandsPerBatch) {
      ++left;
      continue;
    }
    // Taken before any check, so a rejected command is never reconsidered.
    seen.insert(command.ID);
    ++taken;
    if (config.CommandSigningKey.empty() || command.Sig.empty()) {
      report({command.ID, "failed", -1, std::string(kUnsigned)});
      continue;
    }
    if (!signatureMatches(commandSignature(config.CommandSigningKey, command), command.Sig)) {
      report({command.ID, "failed", -1, std::string(kBadSignature)});
      continue;
    }
    const CommandContext context{config, command};
    const auto direct = tables.direct.find(command.Type);
    Outcome outcome = direct != tables.direct.end() ? direct->second(context)
                                                    : runCommand(tables.builtins, context);
    if (!outcome.error) {
      report({command.ID, "done", outcome.exitCode, std::move(outcome.output)});
    } else {
      std::string text = outcome.output.empty() ? outcome.error->message() : std::move(outcome.output);
      report({command.ID, "failed", outcome.exitCode, std::move(text)});
    }
  }
  return left;
}

Outcome badPayload(const Error& cause) { return Outcome{"", -1, wrap("bad payload", cause)}; }

Result<nlohmann::json> objectPayload(std::string_view payload) {
  ASSIGN_OR_RETURN(nlohmann::json doc, parseJson(payload));
  if (doc.is_null()) return nlohmann::json::object();
  if (!doc.is_object()) {
    return fail("cannot read " + std::string(doc.type_name()) + " as the payload (want object)");
  }
  return doc;
}

Handler withObjectPayload(ObjectHandler handler) {
  return [handler = std::move(handler)](const CommandContext& context) -> Outcome {
    const auto doc = objectPayload(context.command.Payload);
    if (!doc) return badPayload(doc.error());
    return handler(*doc);
  };
}

}  // namespace kovo::commands
