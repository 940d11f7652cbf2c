// The one base64 encoder of the program: RFC 4648's standard alphabet, "=" padding, no line breaks.
#pragma once

#include <string>
#include <string_view>

namespace configurators {

std::string base64_encode(std::string_view bytes);

}  // namespace configurators
