#include "core/clean/relative_path.h"

#include "core/paths/lexical.h"

namespace clean {

// The rule is the lexical one every relative text of the program passes; one implementation.
errors::Result<void> validate_relative_path(std::string_view text) { return paths::validate_relative_path(text); }

}  // namespace clean
