#pragma once

#include <string>

namespace qm::types::ids {

// A new random version 4 UUID in lower-case hyphenated form (36 characters).
std::string new_id();

}  // namespace qm::types::ids
