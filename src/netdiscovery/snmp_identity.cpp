#include "netdiscovery/snmp_identity.h"

#include "base/text.h"
#include "snmp/session.h"

namespace kovo::netdiscovery {

namespace {

using snmp::Oid;

const Oid kSysName{1, 3, 6, 1, 2, 1, 1, 5, 0};
const Oid kSysDescr{1, 3, 6, 1, 2, 1, 1, 1, 0};
const Oid kLldpRemSysName{1, 0, 8802, 1, 1, 2, 1, 4, 1, 1, 9};

snmp::SessionSettings discovery(const std::string& address, const std::string& community,
                                const DiscoveryTarget& target) {
  snmp::SessionSettings s;
  s.host = address;
  s.port = target.port;
  s.version = snmp::Version::k2c;
  s.community = community;
  s.timeout = target.timeout;
  s.retries = 1;
  s.maxOids = 60;
  return s;
}

}  // namespace

void Link::writeJson(JsonWriter& w) const {
  w.beginObject()
      .field("local_ip", local_ip)
      .field("local_port", local_port)
      .field("remote_name", remote_name)
      .field("remote_port", remote_port)
      .field("via", via)
      .endObject();
}

std::string snmpStr(const snmp::VarBind& binding) {
  return std::string(trimSpace(snmp::valueText(binding.value)));
}

SysIdentity snmpSys(const std::string& address, const std::vector<std::string>& communities,
                    const DiscoveryTarget& target) {
  for (const std::string& community : communities) {
    auto session = snmp::Session::connect(discovery(address, community, target));
    if (!session) continue;
    const auto got = (*session)->get({kSysName, kSysDescr});
    if (!got || got->empty()) continue;
    SysIdentity id;
    id.ok = true;
    for (const snmp::VarBind& vb : *got) {
      (snmp::oidHasPrefix(vb.name, Oid{1, 3, 6, 1, 2, 1, 1, 5}) ? id.name : id.description) = snmpStr(vb);
    }
    return id;
  }
  return {};
}

std::vector<Link> snmpLLDP(const std::string& address, const std::vector<std::string>& communities,
                           const DiscoveryTarget& target) {
  std::vector<Link> links;
  for (const std::string& community : communities) {
    auto session = snmp::Session::connect(discovery(address, community, target));
    if (!session) continue;
    const auto walked = (*session)->walk(kLldpRemSysName, [&](const snmp::VarBind& vb) {
      std::string text = snmpStr(vb);
      if (text.empty()) return;
      // The index is time-mark, local port, remote index.
      Link link;
      link.local_ip = address;
      if (vb.name.size() >= 2) link.local_port = std::to_string(vb.name[vb.name.size() - 2]);
      link.remote_name = std::move(text);
      links.push_back(std::move(link));
    });
    if (walked) break;
  }
  return links;
}

}  // namespace kovo::netdiscovery
