# Writes OUTPUT: a C++ header holding each integration file as a string constant, so the
# program carries the actions it installs wherever it is copied.
set(content "// Generated from integration/ at build time; edit those files instead.\n#pragma once\n\n#include <string_view>\n\nnamespace harborlift {\n\n")
foreach(pair IN LISTS FILES)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  file(READ "${file}" text)
  string(APPEND content "inline constexpr std::string_view ${name} = R\"HARBORLIFT(${text})HARBORLIFT\";\n\n")
endforeach()
string(APPEND content "}  // namespace harborlift\n")
file(WRITE "${OUTPUT}.new" "${content}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
