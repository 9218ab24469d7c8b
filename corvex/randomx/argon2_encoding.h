#pragma once
// The "$argon2id$v=19$m=...,t=...,p=...$salt$tag" text form (standard Base64, no padding).

#include "corvex/randomx/argon2.h"

#include <cstddef>

namespace argon2 {

// Writes the encoded form of the context (salt and out) into dst; ARGON2_ENCODING_FAIL when dst is
// too small or the type unknown, or the context check's result.
int encodeString(char *dst, size_t dstLength, Argon2_Context *ctx, Argon2_type type);

// Parses str into ctx: salt and out must point to buffers of saltlen and outlen bytes, which
// receive the decoded lengths. The parsed context is checked before success is reported.
int decodeString(Argon2_Context *ctx, const char *str, Argon2_type type);

size_t base64Length(size_t length);

} // namespace argon2
