// What an OpenSSL connection negotiated, for the TLS client and for curl's
// connections (both use OpenSSL here).
#pragma once

#include <openssl/ssl.h>

#include "platform/tls.h"

namespace kovo::platform::posix {

TlsDetails tlsDetailsOf(const SSL* ssl);

}  // namespace kovo::platform::posix
