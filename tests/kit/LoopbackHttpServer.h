#pragma once

// A small HTTP/1.1 (or HTTPS) server on 127.0.0.1 for tests. It runs on its own threads
// (one acceptor plus one per connection), so a test may block in a Qt event
// loop or wait for a child process while the server keeps answering.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumo::testkit {

struct RecordedRequest {
  std::string method;
  std::string path;                            // request target, query included
  std::map<std::string, std::string> headers;  // lower-cased names; repeats joined with ", "
  std::string body;                            // de-chunked when sent chunked
  std::uint64_t connection = 0;                // 1-based serial of the TCP connection it came on
};

enum class Fault {
  None,
  Refuse,         // read the request, then close without answering (orderly FIN)
  Reset,          // read the request, then abort the connection with RST
  Stall,          // read the request, never answer; the connection is held until stop()
  NotFound,       // 404
  ServerError,    // 500
  TruncatedBody,  // announce the full Content-Length, send half the body, close
  SlowBody,       // send the body in slowChunkBytes pieces, slowChunkDelayMs apart
};

// Set fields by name: partial brace initialisation trips -Wmissing-field-initializers.
struct Route {
  int status = 200;
  std::string body;
  std::string contentType = "application/octet-stream";
  Fault fault = Fault::None;
  std::size_t slowChunkBytes = 4096;
  int slowChunkDelayMs = 20;
  std::map<std::string, std::string> extraHeaders;  // appended verbatim to the response head
  // Validators, sent when not empty. An If-Range that matches neither makes a
  // ranged GET get the whole body, as it would from a real server.
  std::string etag;          // with its quotes: "\"v1\""
  std::string lastModified;  // an HTTP date
  bool ignoreRange = false;  // answer as a server without range support: always 200 and the whole body
  bool chunked = false;      // send the body with chunked transfer coding, announcing no length
};

// A certificate authority and a server certificate for 127.0.0.1 and
// localhost that it signed, made with the openssl command-line tool.
struct TestCertificates {
  std::string caCertificate;      // PEM file
  std::string serverCertificate;  // PEM file
  std::string serverKey;          // PEM file, unencrypted
  std::string error;              // empty on success
};
// Writes the files into `dir` (which must exist).
TestCertificates makeTestCertificates(const std::string& dir);

namespace detail {
struct ServerState;
}

// Every request whose head and body arrived completely is recorded before it
// is answered, whatever its route's fault (Refuse and Reset included, since
// the request has to be read to pick the route). Qt may resend a request when
// the connection dies before any answer, so count Refuse/Reset routes with >=.
//
// start()/stop() must not race each other; everything else is thread-safe.
class LoopbackHttpServer {
 public:
  LoopbackHttpServer();
  ~LoopbackHttpServer();  // calls stop()
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Binds 127.0.0.1 on a kernel-chosen port. False on failure or if already running.
  // A stopped server may be started again; it gets a new port and keeps its routes and log.
  bool start();
  // Same, but every connection speaks TLS with this certificate chain and key
  // (PEM files); baseUrl() then gives "https://".
  bool startTls(const std::string& certificateFile, const std::string& keyFile);
  // Closes every connection (stalled and slow ones too) and joins all threads.
  void stop();

  // The bound port; after stop() it still reports the last one, which then refuses.
  std::uint16_t port() const;
  std::string baseUrl() const;  // "http://127.0.0.1:<port>", or https with TLS

  // Exact match on the path; the query string is ignored for matching. Replaces an earlier route.
  void serve(const std::string& path, Route route);
  // The body streams from disk on every request (never read whole, so large
  // files are fine); an unreadable file answers 404.
  void serveFile(const std::string& path, const std::string& filePath,
                 std::string contentType = "application/octet-stream");
  // Same with the route's status, fault, headers and validators; its body is unused.
  void serveFile(const std::string& path, const std::string& filePath, Route route);
  // What unmatched paths get; NotFound unless changed. None answers 200 with an empty body.
  void setDefaultFault(Fault f);

  std::vector<RecordedRequest> requests() const;
  // Counts recorded requests whose path, query ignored, equals `path`.
  std::size_t requestCount(const std::string& path) const;
  // True once at least n requests are recorded; false if that does not happen within timeoutMs.
  bool waitForRequests(std::size_t n, int timeoutMs) const;
  void clearRequests();

  // A loopback port with nothing listening on it, for aiming at a refused address. 0 on failure.
  static std::uint16_t unusedPort();

 private:
  std::unique_ptr<detail::ServerState> state_;
};

}  // namespace lumo::testkit
