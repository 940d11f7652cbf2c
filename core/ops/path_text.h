// Paths compared as texts, the way Windows-style paths from other programs and from the window are
// compared: "\" and "/" both separate components; empty and "." components do not count.
#pragma once

#include <string_view>
#include <vector>

namespace ops {

std::vector<std::string_view> loose_components(std::string_view path);
// Whether the text begins with a separator.
bool loose_rooted(std::string_view path);
// Same rootedness and the same components, compared exactly.
bool loose_equal(std::string_view a, std::string_view b);

}  // namespace ops
