/*
 * Random UUIDs from libuuid, as upper-case text or as a Uuid value.
 */
#include "platform/Uuid.hpp"

#include <uuid/uuid.h>

namespace riro::platform {

std::string makeUuidString() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  // 36 characters plus the terminating null.
  char text[37];
  uuid_unparse_upper(uuid, text);
  return std::string(text, 36);
}

Uuid makeUuid() {
  Uuid::Bytes bytes;
  uuid_generate_random(bytes.data());
  return Uuid(bytes);
}

}  // namespace riro::platform
