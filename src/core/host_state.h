// The host state a check-in and enrollment carry, from the collectors.
#pragma once

#include <string>

#include "portal/identity.h"

namespace kovo::core {

portal::HostSections collectHostSections();
portal::EnrollIdentity enrollIdentity();

// The probe printout: inventory, monitoring, security and telemetry,
// indented by two blanks.
std::string probeDocument();

}  // namespace kovo::core
