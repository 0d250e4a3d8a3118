/*
 * Serves the files below a root folder from a libsoup server and records the path of each request.
 * The constructor loads the certificate, registers the handler and starts listening; after that,
 * requests reach `serve` from the main loop, with the object handed back as user data. The record
 * is a single static list, so every instance adds to it and it outlives each of them.
 */
#include "tests/e2e/test_page_server.hpp"

#include <stdexcept>
#include <string>

namespace vz::e2e {
namespace {

const char* contentType(const std::filesystem::path& file) {
  auto extension = file.extension().string();
  if (extension == ".html") return "text/html; charset=utf-8";
  if (extension == ".js") return "text/javascript; charset=utf-8";
  if (extension == ".css") return "text/css; charset=utf-8";
  if (extension == ".png") return "image/png";
  return "application/octet-stream";
}

// Takes over `error`: the message is copied into `text` before the GError that owns it is freed.
[[noreturn]] void fail(const std::string& what, GError* error) {
  std::string text = what + ": " + (error != nullptr ? error->message : "unknown error");
  if (error != nullptr) g_error_free(error);
  throw std::runtime_error(text);
}

}  // namespace

TestPageServer::TestPageServer(std::filesystem::path root, const std::filesystem::path& certificates)
    : root_(std::move(root)) {
  GError* error = nullptr;
  auto crt = certificates / "server.crt";
  auto key = certificates / "server.key";
  GTlsCertificate* certificate = g_tls_certificate_new_from_files(crt.c_str(), key.c_str(), &error);
  if (certificate == nullptr) fail("cannot read the test certificate", error);
  server_ = soup_server_new("tls-certificate", certificate, nullptr);
  g_object_unref(certificate);
  // A null path makes this the handler for every path. The server keeps the bare `this`, so the
  // object has to stay at one address while it serves.
  soup_server_add_handler(server_, nullptr, &TestPageServer::serve, this, nullptr);
  // Port 0 lets the system pick a free port, which is read back from the server's addresses below.
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_HTTPS, &error)) {
    fail("cannot listen", error);
  }
  GSList* uris = soup_server_get_uris(server_);
  if (uris != nullptr) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

TestPageServer::~TestPageServer() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

namespace {
std::vector<std::string>& requests() {
  static std::vector<std::string> paths;
  return paths;
}
}  // namespace

const std::vector<std::string>& TestPageServer::requestedPaths() { return requests(); }

void TestPageServer::serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                           gpointer self) {
  auto* server = static_cast<TestPageServer*>(self);
  std::string relative = path != nullptr ? path : "/";
  requests().push_back(relative);
  // Matches two dots anywhere, so a name such as "/a..b.js" is refused too.
  if (relative.find("..") != std::string::npos) {
    soup_server_message_set_status(message, SOUP_STATUS_FORBIDDEN, nullptr);
    return;
  }
  if (relative.back() == '/') relative += "index.html";
  // The leading slash has to go, because appending an absolute path would replace `root_`: "/" has
  // become "/index.html" and ends as root_/index.html.
  auto file = server->root_ / relative.substr(1);
  gchar* contents = nullptr;
  gsize length = 0;
  if (!std::filesystem::is_regular_file(file) ||
      !g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
    soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }
  soup_message_headers_append(soup_server_message_get_response_headers(message), "Cache-Control",
                              "no-store");
  // SOUP_MEMORY_TAKE hands the buffer to libsoup, which frees it, so it is not freed here.
  soup_server_message_set_response(message, contentType(file), SOUP_MEMORY_TAKE, contents, length);
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
}

}  // namespace vz::e2e
