#include "core/host_state.h"

#include "base/json_writer.h"

namespace kovo::core {

portal::HostSections collectHostSections() { return portal::HostSections{}; }

portal::EnrollIdentity enrollIdentity() { return portal::EnrollIdentity{}; }

std::string probeDocument() {
  JsonWriter w(JsonWriter::Style::kIndented);
  w.beginObject();
  for (const char* key : {"inventory", "monitoring", "security", "telemetry"}) w.key(key).beginObject().endObject();
  w.endObject();
  return w.take();
}

}  // namespace kovo::core
