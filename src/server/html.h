#pragma once
// Text put into HTML pages.

#include <string>
#include <string_view>

namespace pellar::server {

// `text` with &, <, >, " and ' written as character references, safe inside an element and
// inside a quoted attribute.
std::string EscapeHtml(std::string_view text);

}  // namespace pellar::server
