#include "deploy/payload.h"

#include "base/json_parse.h"

namespace kovo::deploy {

namespace {

using nlohmann::json;

Error typeError(std::string_view what, const json& v, std::string_view want) {
  return Error("cannot read " + std::string(v.type_name()) + " into " + std::string(what) + " (want " +
               std::string(want) + ")");
}

Result<std::vector<std::int64_t>> successCodes(const json& step) {
  std::vector<std::int64_t> codes;
  const auto it = step.find("success_codes");
  if (it == step.end() || it->is_null()) return codes;
  constexpr std::string_view where = "\"success_codes\"";
  if (!it->is_array()) return fail(typeError(where, *it, "list of integers"));
  for (const json& code : *it) {
    if (code.is_null()) {
      codes.push_back(0);
    } else if (const auto n = asInt64(code)) {
      codes.push_back(*n);
    } else {
      return fail(typeError(where, code, "list of integers"));
    }
  }
  return codes;
}

Result<DeployStep> parseStep(const json& v) {
  DeployStep step;
  if (v.is_null()) return step;
  if (!v.is_object()) return fail(typeError("the step", v, "object"));
  ASSIGN_OR_RETURN(step.type, memberString(v, "type"));
  ASSIGN_OR_RETURN(step.url, memberString(v, "url"));
  ASSIGN_OR_RETURN(step.sha256, memberString(v, "sha256"));
  ASSIGN_OR_RETURN(step.as, memberString(v, "as"));
  ASSIGN_OR_RETURN(step.shell, memberString(v, "shell"));
  ASSIGN_OR_RETURN(step.body, memberString(v, "body"));
  ASSIGN_OR_RETURN(step.args, memberString(v, "args"));
  ASSIGN_OR_RETURN(step.id, memberString(v, "id"));
  ASSIGN_OR_RETURN(step.successCodes, successCodes(v));
  ASSIGN_OR_RETURN(step.continueOnError, memberBool(v, "continue_on_error"));
  return step;
}

}  // namespace

Result<DeployPayload> parseDeployPayload(std::string_view text) {
  ASSIGN_OR_RETURN(const json doc, parseJson(text));
  DeployPayload payload;
  if (doc.is_null()) return payload;
  if (!doc.is_object()) return fail(typeError("the payload", doc, "object"));
  ASSIGN_OR_RETURN(payload.url, memberString(doc, "url"));
  ASSIGN_OR_RETURN(payload.sha256, memberString(doc, "sha256"));
  ASSIGN_OR_RETURN(payload.installCmd, memberString(doc, "install_cmd"));
  ASSIGN_OR_RETURN(payload.verifyCmd, memberString(doc, "verify_cmd"));
  ASSIGN_OR_RETURN(payload.rollbackCmd, memberString(doc, "rollback_cmd"));
  ASSIGN_OR_RETURN(payload.shell, memberString(doc, "shell"));
  if (const auto it = doc.find("steps"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return fail(typeError("\"steps\"", *it, "list"));
    for (std::size_t i = 0; i < it->size(); ++i) {
      auto step = parseStep((*it)[i]);
      if (!step) return fail(wrap("steps[" + std::to_string(i) + "]", step.error()));
      payload.steps.push_back(std::move(*step));
    }
  }
  return payload;
}

}  // namespace kovo::deploy
