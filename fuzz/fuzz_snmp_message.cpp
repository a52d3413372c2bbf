// An SNMP datagram as a device (or anyone on the network) may send it:
// community messages, v3 messages and decrypted scoped PDUs. Whatever
// decodes must encode and decode back to the same message.
#include "fuzz_input.h"
#include "snmp/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kovo::fuzz::require;
  namespace snmp = kovo::snmp;
  const std::string_view datagram = kovo::fuzz::asText(data, size);
  if (const auto m = snmp::decodeCommunityMessage(datagram)) {
    require(m->pdu.varBinds.size() <= snmp::kMaxVarBinds, "binding cap");
    const auto again = snmp::decodeCommunityMessage(snmp::encodeCommunityMessage(*m));
    require(again.has_value() && *again == *m, "a community message round-trips");
  }
  if (const auto m = snmp::decodeV3Message(datagram)) {
    const auto encoded = snmp::encodeV3Message(*m);
    const auto again = snmp::decodeV3Message(encoded.bytes);
    require(again.has_value() && *again == *m, "a v3 message round-trips");
    require(encoded.bytes.compare(encoded.authOffset, m->usm.authParameters.size(), m->usm.authParameters) == 0,
            "the authentication parameters sit where the encoder says");
  }
  if (const auto s = snmp::decodeScopedPdu(datagram)) {
    const auto again = snmp::decodeScopedPdu(snmp::encodeScopedPdu(*s));
    require(again.has_value() && *again == *s, "a scoped PDU round-trips");
  }
  (void)snmp::messageVersion(datagram);
  return 0;
}
