#pragma once
// The answers of the sign-in callback server.

#include <string_view>

#include "server/http_server.h"

namespace pellar::account {

// An HTML page (status 200) saying that the request carried no authorization code.
server::Response MissingCodePage();
// A refused callback: its state is missing, wrong or already used (status 400).
server::Response BadStatePage();
// A failed code exchange, the error's text escaped for HTML.
server::Response ExchangeErrorPage(std::string_view error);
// The 42-byte transparent GIF pixel a caller asks for with "format=gif".
server::Response PixelImage();
// A redirect (302) to the web interface.
server::Response RedirectTo(std::string_view address);

}  // namespace pellar::account
