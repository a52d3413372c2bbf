#include "snmp/message.h"

#include <cstdint>
#include <limits>

namespace kovo::snmp {

namespace {

Result<std::int32_t> readInt32(BerReader& reader, std::string_view what) {
  ASSIGN_OR_RETURN(const Element e, reader.expect(tag::kInteger, what));
  auto value = decodeInteger(e.content);
  if (!value) return fail(wrap(what, value.error()));
  if (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
    return fail(std::string(what) + " out of range: " + std::to_string(*value));
  }
  return static_cast<std::int32_t>(*value);
}

Result<std::int32_t> readNonNegative(BerReader& reader, std::string_view what) {
  ASSIGN_OR_RETURN(const std::int32_t value, readInt32(reader, what));
  if (value < 0) return fail(std::string(what) + " out of range: " + std::to_string(value));
  return value;
}

Result<std::string> readOctets(BerReader& reader, std::string_view what) {
  ASSIGN_OR_RETURN(const Element e, reader.expect(tag::kOctetString, what));
  return std::string(e.content);
}

Status noTrailing(const BerReader& reader, std::string_view what) {
  if (!reader.atEnd()) return fail(std::to_string(reader.remaining()) + " stray bytes after " + std::string(what));
  return {};
}

Result<Value> decodeValue(const Element& e) {
  Value v;
  v.type = e.tag;
  switch (e.tag) {
    case tag::kInteger: {
      ASSIGN_OR_RETURN(const std::int64_t n, decodeInteger(e.content));
      v.number = static_cast<std::uint64_t>(n);
      return v;
    }
    case tag::kCounter32:
    case tag::kGauge32:
    case tag::kTimeTicks:
    case tag::kCounter64: {
      ASSIGN_OR_RETURN(v.number, decodeUnsigned(e.content, e.tag == tag::kCounter64 ? 64 : 32));
      return v;
    }
    case tag::kOctetString:
    case tag::kOpaque:
      v.bytes = std::string(e.content);
      return v;
    case tag::kIpAddress:
      if (e.content.size() != 4) return fail("IpAddress of " + std::to_string(e.content.size()) + " bytes");
      v.bytes = std::string(e.content);
      return v;
    case tag::kOid: {
      ASSIGN_OR_RETURN(v.oid, decodeOid(e.content));
      return v;
    }
    case tag::kNull:
    case tag::kNoSuchObject:
    case tag::kNoSuchInstance:
    case tag::kEndOfMibView:
      if (!e.content.empty()) return fail("a value without content carries " + std::to_string(e.content.size()) + " bytes");
      return v;
    default:
      return fail("unknown value type " + std::to_string(e.tag));
  }
}

void encodeValue(BerWriter& w, const Value& v) {
  switch (v.type) {
    case tag::kInteger:
      w.integer(v.signedNumber());
      break;
    case tag::kCounter32:
    case tag::kGauge32:
    case tag::kTimeTicks:
    case tag::kCounter64:
      w.unsignedValue(v.type, v.number);
      break;
    case tag::kOctetString:
    case tag::kOpaque:
    case tag::kIpAddress:
      w.octets(v.bytes, v.type);
      break;
    case tag::kOid:
      w.oid(v.oid);
      break;
    default:
      w.null(v.type);
      break;
  }
}

bool isPduTag(std::uint8_t t) {
  switch (t) {
    case tag::kGetRequest:
    case tag::kGetNextRequest:
    case tag::kResponse:
    case tag::kSetRequest:
    case tag::kGetBulkRequest:
    case tag::kInformRequest:
    case tag::kTrapV2:
    case tag::kReport:
      return true;
    default:
      return false;
  }
}

Result<ScopedPdu> scopedFromElement(const Element& sequence) {
  BerReader reader(sequence.content);
  ScopedPdu s;
  ASSIGN_OR_RETURN(s.contextEngineId, readOctets(reader, "context engine id"));
  ASSIGN_OR_RETURN(s.contextName, readOctets(reader, "context name"));
  ASSIGN_OR_RETURN(const Element pdu, reader.next());
  RETURN_IF_ERROR(noTrailing(reader, "the scoped PDU"));
  ASSIGN_OR_RETURN(s.pdu, decodePdu(pdu));
  return s;
}

}  // namespace

std::string valueText(const Value& v) {
  std::string text;
  switch (v.type) {
    case tag::kOctetString:
    case tag::kOpaque:
      return v.bytes;
    case tag::kInteger:
      return std::to_string(v.signedNumber());
    case tag::kCounter32:
    case tag::kGauge32:
    case tag::kTimeTicks:
    case tag::kCounter64:
      return std::to_string(v.number);
    case tag::kOid:
      text = ".";
      text += oidText(v.oid);
      return text;
    case tag::kIpAddress:
      for (std::size_t i = 0; i < v.bytes.size(); ++i) {
        if (i != 0) text += '.';
        text += std::to_string(static_cast<std::uint8_t>(v.bytes[i]));
      }
      return text;
    default:
      return text;
  }
}

std::optional<std::int64_t> Value::integer() const {
  switch (type) {
    case tag::kInteger:
      return signedNumber();
    case tag::kCounter32:
    case tag::kGauge32:
    case tag::kTimeTicks:
    case tag::kCounter64:
      return number > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(number);
    default:
      return std::nullopt;
  }
}

bool Value::absent() const {
  return type == tag::kNull || type == tag::kNoSuchObject || type == tag::kNoSuchInstance ||
         type == tag::kEndOfMibView;
}

void encodePdu(BerWriter& w, const Pdu& pdu) {
  w.begin(pdu.type).integer(pdu.requestId).integer(pdu.errorStatus).integer(pdu.errorIndex);
  w.begin(tag::kSequence);
  for (const VarBind& vb : pdu.varBinds) {
    w.begin(tag::kSequence).oid(vb.name);
    encodeValue(w, vb.value);
    w.end();
  }
  w.end().end();
}

Result<Pdu> decodePdu(const Element& element) {
  if (!isPduTag(element.tag)) return fail("not an SNMP PDU (tag " + std::to_string(element.tag) + ")");
  Pdu pdu;
  pdu.type = element.tag;
  BerReader reader(element.content);
  ASSIGN_OR_RETURN(pdu.requestId, readInt32(reader, "request-id"));
  ASSIGN_OR_RETURN(pdu.errorStatus, readInt32(reader, "error-status"));
  ASSIGN_OR_RETURN(pdu.errorIndex, readInt32(reader, "error-index"));
  ASSIGN_OR_RETURN(const Element list, reader.expect(tag::kSequence, "variable bindings"));
  RETURN_IF_ERROR(noTrailing(reader, "the variable bindings"));
  BerReader bindings(list.content);
  while (!bindings.atEnd()) {
    if (pdu.varBinds.size() == kMaxVarBinds) {
      return fail("more than " + std::to_string(kMaxVarBinds) + " variable bindings");
    }
    ASSIGN_OR_RETURN(const Element pair, bindings.expect(tag::kSequence, "variable binding"));
    BerReader inner(pair.content);
    ASSIGN_OR_RETURN(const Element name, inner.expect(tag::kOid, "variable binding name"));
    ASSIGN_OR_RETURN(const Element value, inner.next());
    RETURN_IF_ERROR(noTrailing(inner, "a variable binding"));
    VarBind vb;
    ASSIGN_OR_RETURN(vb.name, decodeOid(name.content));
    auto decoded = decodeValue(value);
    if (!decoded) return fail(wrap("value of " + oidText(vb.name), decoded.error()));
    vb.value = std::move(*decoded);
    pdu.varBinds.push_back(std::move(vb));
  }
  return pdu;
}

std::string encodeCommunityMessage(const CommunityMessage& m) {
  BerWriter w;
  w.begin(tag::kSequence).integer(m.version).octets(m.community);
  encodePdu(w, m.pdu);
  w.end();
  return w.take();
}

Result<std::int64_t> messageVersion(std::string_view datagram) {
  BerReader outer(datagram);
  ASSIGN_OR_RETURN(const Element message, outer.expect(tag::kSequence, "SNMP message"));
  BerReader reader(message.content);
  ASSIGN_OR_RETURN(const Element version, reader.expect(tag::kInteger, "version"));
  return decodeInteger(version.content);
}

Result<CommunityMessage> decodeCommunityMessage(std::string_view datagram) {
  BerReader outer(datagram);
  ASSIGN_OR_RETURN(const Element message, outer.expect(tag::kSequence, "SNMP message"));
  RETURN_IF_ERROR(noTrailing(outer, "the message"));
  BerReader reader(message.content);
  CommunityMessage m;
  ASSIGN_OR_RETURN(const Element version, reader.expect(tag::kInteger, "version"));
  ASSIGN_OR_RETURN(m.version, decodeInteger(version.content));
  ASSIGN_OR_RETURN(m.community, readOctets(reader, "community"));
  ASSIGN_OR_RETURN(const Element pdu, reader.next());
  RETURN_IF_ERROR(noTrailing(reader, "the PDU"));
  ASSIGN_OR_RETURN(m.pdu, decodePdu(pdu));
  return m;
}

std::string encodeScopedPdu(const ScopedPdu& s) {
  BerWriter w;
  w.begin(tag::kSequence).octets(s.contextEngineId).octets(s.contextName);
  encodePdu(w, s.pdu);
  w.end();
  return w.take();
}

Result<ScopedPdu> decodeScopedPdu(std::string_view bytes) {
  // Decrypted data may end in cipher padding after the sequence.
  BerReader outer(bytes);
  ASSIGN_OR_RETURN(const Element sequence, outer.expect(tag::kSequence, "scoped PDU"));
  return scopedFromElement(sequence);
}

EncodedV3 encodeV3Message(const V3Message& m) {
  BerWriter usm;
  usm.begin(tag::kSequence)
      .octets(m.usm.engineId)
      .integer(m.usm.engineBoots)
      .integer(m.usm.engineTime)
      .octets(m.usm.userName)
      .octets(m.usm.authParameters);
  std::size_t authInUsm = usm.lastOctetsOffset();
  usm.octets(m.usm.privParameters);
  const std::size_t usmContent = usm.size();
  const std::string securityParameters = usm.take();
  authInUsm += securityParameters.size() - usmContent;

  BerWriter w;
  w.begin(tag::kSequence).integer(kVersion3);
  w.begin(tag::kSequence)
      .integer(m.messageId)
      .integer(m.maxSize)
      .octets(std::string(1, static_cast<char>(m.flags)))
      .integer(m.securityModel)
      .end();
  w.octets(securityParameters);
  const std::size_t usmStart = w.lastOctetsOffset();
  if (m.scoped) {
    w.begin(tag::kSequence).octets(m.scoped->contextEngineId).octets(m.scoped->contextName);
    encodePdu(w, m.scoped->pdu);
    w.end();
  } else {
    w.octets(m.encryptedPdu);
  }
  // Closing the outer sequence puts its header in front of everything.
  const std::size_t contentBytes = w.size();
  std::string bytes = w.take();
  const std::size_t shift = bytes.size() - contentBytes;
  return EncodedV3{std::move(bytes), shift + usmStart + authInUsm};
}

Result<V3Message> decodeV3Message(std::string_view datagram, std::size_t* authOffset) {
  BerReader outer(datagram);
  ASSIGN_OR_RETURN(const Element message, outer.expect(tag::kSequence, "SNMP message"));
  RETURN_IF_ERROR(noTrailing(outer, "the message"));
  BerReader reader(message.content);
  ASSIGN_OR_RETURN(const Element version, reader.expect(tag::kInteger, "version"));
  ASSIGN_OR_RETURN(const std::int64_t v, decodeInteger(version.content));
  if (v != kVersion3) return fail("not an SNMPv3 message (version " + std::to_string(v) + ")");

  V3Message m;
  ASSIGN_OR_RETURN(const Element global, reader.expect(tag::kSequence, "message header"));
  BerReader header(global.content);
  ASSIGN_OR_RETURN(m.messageId, readNonNegative(header, "msgID"));
  ASSIGN_OR_RETURN(m.maxSize, readNonNegative(header, "msgMaxSize"));
  ASSIGN_OR_RETURN(const std::string flags, readOctets(header, "msgFlags"));
  if (flags.size() != 1) return fail("msgFlags of " + std::to_string(flags.size()) + " bytes");
  m.flags = static_cast<std::uint8_t>(flags[0]);
  ASSIGN_OR_RETURN(const Element model, header.expect(tag::kInteger, "msgSecurityModel"));
  ASSIGN_OR_RETURN(m.securityModel, decodeInteger(model.content));
  RETURN_IF_ERROR(noTrailing(header, "the message header"));

  // Read in place: the element views point into the datagram, which is
  // how the authentication parameters' position is known.
  ASSIGN_OR_RETURN(const Element security, reader.expect(tag::kOctetString, "security parameters"));
  if (m.securityModel == kUsmSecurityModel) {
    BerReader usmOuter(security.content);
    ASSIGN_OR_RETURN(const Element usmSequence, usmOuter.expect(tag::kSequence, "USM parameters"));
    RETURN_IF_ERROR(noTrailing(usmOuter, "the USM parameters"));
    BerReader usm(usmSequence.content);
    ASSIGN_OR_RETURN(m.usm.engineId, readOctets(usm, "authoritative engine id"));
    ASSIGN_OR_RETURN(m.usm.engineBoots, readNonNegative(usm, "engine boots"));
    ASSIGN_OR_RETURN(m.usm.engineTime, readNonNegative(usm, "engine time"));
    ASSIGN_OR_RETURN(m.usm.userName, readOctets(usm, "user name"));
    ASSIGN_OR_RETURN(const Element auth, usm.expect(tag::kOctetString, "authentication parameters"));
    m.usm.authParameters = std::string(auth.content);
    if (authOffset != nullptr) *authOffset = static_cast<std::size_t>(auth.content.data() - datagram.data());
    ASSIGN_OR_RETURN(m.usm.privParameters, readOctets(usm, "privacy parameters"));
    RETURN_IF_ERROR(noTrailing(usm, "the USM parameters"));
  }

  ASSIGN_OR_RETURN(const Element data, reader.next());
  RETURN_IF_ERROR(noTrailing(reader, "the scoped PDU"));
  if (data.tag == tag::kOctetString) {
    m.encryptedPdu = std::string(data.content);
  } else if (data.tag == tag::kSequence) {
    ASSIGN_OR_RETURN(m.scoped, scopedFromElement(data));
  } else {
    return fail("scoped PDU: tag " + std::to_string(data.tag));
  }
  return m;
}

}  // namespace kovo::snmp
