#pragma once
// A YAML text read as a JSON value, within limits that a hostile file cannot
// pass.

#include <string>

#include "core/json.hpp"

namespace morvane::tally {

// The one YAML document in `text`: mappings become objects, sequences arrays,
// plain scalars resolve by the YAML 1.2 core schema (null, booleans,
// integers, floats, else text). Quoted, block and explicitly tagged scalars
// stay text. A plain integer outside the signed 64-bit range becomes a
// floating-point number. Mapping keys are the keys' written text. Throws
// core::Error ("Failed to parse YAML config: ...") when the text is not
// exactly one YAML document, a mapping key is null or a collection or comes
// twice, or the value nests deeper than 256 levels or holds more than 100,000
// values once aliases are expanded.
core::Json yaml_to_json(const std::string& text);

}  // namespace morvane::tally
