// A v2c agent serving a fixed tree with GET, GETNEXT and GETBULK
// semantics, for polls whose every value a test wants to choose.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "agents.h"
#include "snmp/message.h"

namespace kovo::snmp::testing {

class TreeAgent {
 public:
  explicit TreeAgent(std::map<Oid, Value> tree)
      : tree_(std::move(tree)), agent_([this](const std::string& request, int) { return answer(request); }) {}
  std::uint16_t port() const { return agent_.port(); }

 private:
  std::vector<std::string> answer(const std::string& request) {
    auto m = decodeCommunityMessage(request);
    if (!m) return {};
    Pdu& pdu = m->pdu;
    std::vector<VarBind> out;
    const auto next = [&](const Oid& name) -> VarBind {
      const auto it = tree_.upper_bound(name);
      return it == tree_.end() ? VarBind{name, Value{tag::kEndOfMibView, 0, {}, {}}} : VarBind{it->first, it->second};
    };
    for (const VarBind& asked : pdu.varBinds) {
      if (pdu.type == tag::kGetRequest) {
        const auto it = tree_.find(asked.name);
        out.push_back(it == tree_.end() ? VarBind{asked.name, Value{tag::kNoSuchObject, 0, {}, {}}} : VarBind{it->first, it->second});
      } else if (pdu.type == tag::kGetNextRequest) {
        out.push_back(next(asked.name));
      } else {
        Oid current = asked.name;
        for (int i = 0; i < pdu.errorIndex; ++i) {
          VarBind vb = next(current);
          out.push_back(vb);
          if (vb.value.type == tag::kEndOfMibView) break;
          current = vb.name;
        }
      }
    }
    pdu.type = tag::kResponse;
    pdu.errorStatus = 0;
    pdu.errorIndex = 0;
    pdu.varBinds = std::move(out);
    return {encodeCommunityMessage(*m)};
  }

  std::map<Oid, Value> tree_;
  ScriptedAgent agent_;
};

}  // namespace kovo::snmp::testing
