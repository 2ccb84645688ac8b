/*
 * Answers HTTP requests from the files built into the program, read through efs, with the
 * redirects, listings and headers a static file server gives. ServeBuiltInFile parses the target
 * and cleans its path with CleanPath. It then redirects, sends a folder listing through
 * ServeListing, or hands a file to ServeFile, which settles If-None-Match, If-Range and Range
 * (parsed by ParseRange) before copying the bytes into the body. Every redirect is relative to the
 * request's path and keeps its query string. RunFileServer binds ServeBuiltInFile to an HttpServer
 * on a port the system chooses.
 */
#include "server/file_server.h"

#include <boost/url/parse.hpp>
#include <charconv>
#include <vector>

#include "efs/efs.h"
#include "server/html.h"

namespace pellar::server {
namespace {

namespace http = boost::beast::http;

// Builds a plain response in the request's HTTP version; the type stays plain text unless the
// caller names another.
Response Make(const Request& request, http::status status, std::string body,
              std::string_view type = "text/plain; charset=utf-8") {
  Response r(status, request.version());
  r.set(http::field::content_type, type);
  r.body() = std::move(body);
  return r;
}

Response NotFound(const Request& request) {
  Response r = Make(request, http::status::not_found, "404 page not found\n");
  r.set("X-Content-Type-Options", "nosniff");
  return r;
}

Response Redirect(const Request& request, std::string location) {
  Response r(http::status::moved_permanently, request.version());
  r.set(http::field::location, location);
  return r;
}

// Picks the type from the last dot onward, compared in lower case, so "A.PNG" gives image/png; a
// name with no dot or an unknown ending gets application/octet-stream.
std::string_view ContentType(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".eot", "application/vnd.ms-fontobject"},
      {".wasm", "application/wasm"},
  };
  auto dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(path.substr(dot));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [e, type] : kTypes)
      if (ext == e) return type;
  }
  return "application/octet-stream";
}

// The request path with "." and ".." removed and doubled slashes merged; always begins
// with "/". Backslashes count as slashes.
std::string CleanPath(std::string_view raw) {
  // Backslashes become slashes first, so "..\" segments are removed as well.
  std::string in(raw);
  for (char& c : in)
    if (c == '\\') c = '/';
  std::vector<std::string_view> parts;
  std::string_view rest = in;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    // A ".." above the root is dropped: "/../a" gives "/a", and "/a/../b/" gives "/b/".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto part : parts) out.append("/").append(part);
  if (out.empty()) return "/";
  // The trailing slash survives cleaning, and the file redirect in ServeBuiltInFile relies on it.
  // "/" returns before this line, so it never becomes "//".
  if (in.ends_with('/')) out.push_back('/');
  return out;
}

// A single "bytes=first-last", "bytes=first-" or "bytes=-suffix" range within `size`.
// Nothing for a header this server does not narrow (several ranges, other units): the
// whole file is sent then. `unsatisfiable` is set for a range outside the file.
struct Range {
  // The offset of the first byte sent and the count of bytes from there.
  uint64_t first = 0, length = 0;
};
std::optional<Range> ParseRange(std::string_view header, uint64_t size, bool& unsatisfiable) {
  unsatisfiable = false;
  if (!header.starts_with("bytes=")) return std::nullopt;
  std::string_view ranges = header.substr(6);
  if (ranges.find(',') != std::string_view::npos) return std::nullopt;
  auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view s, uint64_t& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
  };
  std::string_view a = ranges.substr(0, dash), b = ranges.substr(dash + 1);
  uint64_t first = 0, last = 0;
  if (a.empty()) {
    // A suffix range asks for the last `last` bytes, capped at the file size: with size 100,
    // "bytes=-30" gives first 70, length 30; "bytes=-500" gives the whole file; "bytes=-0" is
    // unsatisfiable.
    if (!number(b, last) || last == 0) return unsatisfiable = true, std::nullopt;
    uint64_t n = std::min(last, size);
    return Range{size - n, n};
  }
  if (!number(a, first)) return std::nullopt;
  // A start at or past the end is unsatisfiable: with size 100, "bytes=100-" gets a 416.
  if (first >= size) return unsatisfiable = true, std::nullopt;
  if (b.empty()) return Range{first, size - first};
  // A malformed end, or one before the start, is ignored rather than refused, so the whole file is
  // sent.
  if (!number(b, last) || last < first) return std::nullopt;
  // The end is clamped to the last byte: with size 100, "bytes=90-200" gives first 90, length 10.
  return Range{first, std::min(last, size - 1) - first + 1};
}

Response ServeFile(const Request& request, const efs::File& file) {
  // Any header value that contains the file's etag as a substring gives 304, so a list of tags
  // matches too; "*" always does.
  if (auto match = request[http::field::if_none_match]; !match.empty()) {
    if (match == "*" || match.find(file.etag) != std::string_view::npos) {
      Response r(http::status::not_modified, request.version());
      r.set(http::field::etag, file.etag);
      return r;
    }
  }
  std::string_view data = file.data;
  Response r(http::status::ok, request.version());
  r.set(http::field::content_type, ContentType(file.path));
  r.set(http::field::accept_ranges, "bytes");
  r.set(http::field::etag, file.etag);
  auto range_header = request[http::field::range];
  auto if_range = request[http::field::if_range];
  // The range is honoured only with no If-Range or one equal to the etag; any other If-Range
  // value, a date included, gets the whole file with 200.
  if (!range_header.empty() && (if_range.empty() || if_range == file.etag)) {
    bool unsatisfiable = false;
    auto range = ParseRange(range_header, data.size(), unsatisfiable);
    if (unsatisfiable) {
      Response bad =
          Make(request, http::status::range_not_satisfiable, "invalid range: failed to overlap\n");
      bad.set(http::field::content_range, "bytes */" + std::to_string(data.size()));
      return bad;
    }
    if (range) {
      r.result(http::status::partial_content);
      // Content-Range gives inclusive ends: first 70 and length 30 of 100 bytes reads "bytes
      // 70-99/100".
      r.set(http::field::content_range, "bytes " + std::to_string(range->first) + "-" +
                                            std::to_string(range->first + range->length - 1) + "/" +
                                            std::to_string(data.size()));
      data = data.substr(range->first, range->length);
    }
  }
  r.body() = std::string(data);
  return r;
}

Response ServeListing(const Request& request, std::string_view name) {
  // A folder efs cannot read gives 404. Names are escaped, and a folder name gets a trailing slash
  // so its link reaches the folder without a redirect.
  auto entries = efs::ReadDir(name);
  if (!entries) return NotFound(request);
  std::string body = "<pre>\n";
  for (const auto& entry : *entries) {
    std::string shown = entry.name + (entry.is_dir ? "/" : "");
    body += "<a href=\"" + EscapeHtml(shown) + "\">" + EscapeHtml(shown) + "</a>\n";
  }
  body += "</pre>\n";
  return Make(request, http::status::ok, std::move(body), "text/html; charset=utf-8");
}

}  // namespace

Response ServeBuiltInFile(const Request& request) {
  auto target = boost::urls::parse_origin_form(request.target());
  if (!target) return Make(request, http::status::bad_request, "400 Bad Request\n");
  // The path is percent-decoded before cleaning, so an encoded "%2e%2e" is removed like "..".
  std::string decoded = target->path();  // percent-decoded
  std::string path = CleanPath(decoded);
  // The raw query is kept so that every redirect below carries it.
  std::string query = target->has_query() ? "?" + std::string(target->encoded_query()) : "";

  // A request for an index page is sent to its folder: "/docs/index.html?q" redirects to "./?q",
  // which resolves to "/docs/?q".
  if (path.ends_with("/index.html")) return Redirect(request, "./" + query);
  auto file = efs::Open(path);
  if (!file) return NotFound(request);
  if (file->is_dir) {
    // A folder asked for without a trailing slash is redirected to its own name with one, relative
    // to its parent: "/docs" goes to "docs/", so relative links in its index resolve inside it.
    if (!decoded.ends_with('/') && !decoded.ends_with('\\')) {
      auto slash = path.rfind('/');
      return Redirect(request, path.substr(slash + 1) + "/" + query);
    }
    // An index.html that is itself a folder is not served; the listing is sent instead.
    if (auto index = efs::Open(path + "/index.html"); index && !index->is_dir)
      return ServeFile(request, *index);
    return ServeListing(request, path);
  }
  if (decoded.ends_with('/') && path != "/") {
    // A file asked for with a trailing slash is sent up one level to its own name: the path
    // "/a/b.txt/" redirects to "../b.txt".
    auto slash = path.find_last_of('/', path.size() - 2);
    return Redirect(request, "../" + path.substr(slash + 1, path.size() - slash - 2) + query);
  }
  return ServeFile(request, *file);
}

Result<std::unique_ptr<HttpServer>> RunFileServer(event_loop::EventLoop& loop) {
  // Port 0 lets the system choose the port.
  auto server = HttpServer::Listen(loop, 0, ServeBuiltInFile, {.name = "file server"});
  if (!server) return Fail(server.error());
  (*server)->Serve(nullptr);  // accept errors are logged under its name
  return server;
}

}  // namespace pellar::server
