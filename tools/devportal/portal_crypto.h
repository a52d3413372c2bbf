// The few cryptographic pieces the development portal needs: command
// signatures, random credentials and a constant-time secret check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kovo::devportal {

// HMAC-SHA-256 of the message keyed with the key bytes, as 64 lowercase hex digits.
std::string hmacSha256Hex(std::string_view key, std::string_view message);

// The signature the agent expects: the HMAC over "<id>.<type>.<payload>",
// keyed with the signing key text exactly as issued.
std::string signCommand(std::string_view signingKey, std::int64_t id, std::string_view type,
                        std::string_view payload);

// Random letters and digits from the OpenSSL generator. Only [A-Za-z0-9], so
// the result is URL safe and can never contain the "__" that separates the
// parts of a token-carrying file name.
std::string randomAlnum(std::size_t length);

// Compares without an early exit, so the time taken says nothing about where
// a guessed secret goes wrong.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace kovo::devportal
