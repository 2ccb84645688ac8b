#pragma once
// The HTTP file server of the built-in web interface.

#include <memory>
#include <string>

#include "server/http_server.h"

namespace pellar::server {

// Answers one request from the built-in files, as a static file server does: a folder's
// "index.html" for a folder path, a listing for a folder without one, ranged and
// conditional requests, the content type from the file name; 404 for anything else.
Response ServeBuiltInFile(const Request& request);

// Listens on 127.0.0.1 at a system-chosen port and serves the built-in files on the loop
// ("file server accept error" logged for each failed accept, which is retried).
Result<std::unique_ptr<HttpServer>> RunFileServer(event_loop::EventLoop& loop);

}  // namespace pellar::server
