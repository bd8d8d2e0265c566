#include "tests/kit/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace lumo::testkit {

namespace detail {

// Shared by the public object, the acceptor thread and every Session. It is held through a
// unique_ptr, so its address stays fixed while threads refer to it.
struct ServerState {
  // When filePath is set, the body is streamed from that file and route.body is not used.
  struct Entry {
    Route route;
    std::optional<std::string> filePath;
  };
  // The worker thread sets finished as its last action, so the acceptor can join a flagged thread
  // without waiting on it.
  struct Worker {
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  mutable std::mutex mutex;
  mutable std::condition_variable requestRecorded;
  // Guarded by mutex.
  std::map<std::string, Entry> routes;
  // Answers every path that has no route, so unknown paths get a 404 until setDefaultFault changes
  // it.
  Fault defaultFault = Fault::NotFound;
  std::vector<RecordedRequest> log;

  // Atomic because port() may read it from any thread while the server runs.
  std::atomic<std::uint16_t> port{0};
  SSL_CTX* tls = nullptr;  // set while a TLS server runs

  // Owned by start()/stop() and the acceptor thread only.
  bool running = false;
  int listenFd = -1;
  // Written once by stop() and never drained, so every poll() that includes
  // the read end wakes up and keeps waking up until the server is torn down.
  int stopPipe[2] = {-1, -1};
  std::thread acceptor;
  std::list<Worker> workers;  // list: workers must not move while their thread runs
  // Incremented before each new connection, so the first one is 1. Every request it carries is
  // recorded with this number, which lets tests tell connections apart.
  std::uint64_t connectionSerial = 0;

  void acceptLoop();
  void reapFinishedWorkers();
};

}  // namespace detail

namespace {

using detail::ServerState;

// A head that still has no blank line once the buffer passes this size gets a 431 answer.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Bounds the lines of a chunked body; a longer line with no CRLF ends the connection.
constexpr std::size_t kMaxLineBytes = 8 * 1024;
// The longest time closeGracefully keeps draining client input before it closes.
constexpr int kLingerOnCloseMs = 1000;

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string toLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Drops the query and the fragment: "/a/b?x=1#f" becomes "/a/b". Route lookup and requestCount
// both match on this.
std::string_view pathOnly(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

// Splits the value at commas, then trims and lower-cases each piece. `token` must already be lower
// case: "Keep-Alive, Upgrade" matches "keep-alive".
bool hasToken(const std::string& headerValue, std::string_view token) {
  std::string_view rest = headerValue;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    if (toLower(trim(rest.substr(0, comma))) == token) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// The whole text must be a number. "", "12x" and, for unsigned types, "-1" all give nullopt, as
// does a value that overflows T, because from_chars then reports an error.
template <typename T>
std::optional<T> parseNumber(std::string_view s, int base = 10) {
  T value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Codes not listed here still get a phrase, the generic "Status".
const char* reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// 1xx, 204 and 304 answers carry no body, so callers send no body bytes and no length header for
// them.
bool bodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

struct ByteRange {
  std::size_t first = 0;
  std::size_t length = 0;
};

enum class RangeResult { Ignore, Satisfiable, Unsatisfiable };

// Single ranges only ("N-", "N-M", "-N"); anything else is ignored, which a
// server is allowed to do, and the full body is sent.
RangeResult parseRange(const std::string& header, std::size_t size, ByteRange& out) {
  std::string_view v = trim(header);
  constexpr std::string_view prefix = "bytes=";
  if (v.substr(0, prefix.size()) != prefix) return RangeResult::Ignore;
  v.remove_prefix(prefix.size());
  if (v.find(',') != std::string_view::npos) return RangeResult::Ignore;
  const auto dash = v.find('-');
  if (dash == std::string_view::npos) return RangeResult::Ignore;
  const auto firstText = trim(v.substr(0, dash));
  const auto lastText = trim(v.substr(dash + 1));

  // Suffix form "-N" asks for the last N bytes. With size 1000, "-300" gives first 700 and length
  // 300; "-5000" is clamped to the whole body. "-0" or an empty body is unsatisfiable.
  if (firstText.empty()) {
    const auto suffix = parseNumber<std::size_t>(lastText);
    if (!suffix) return RangeResult::Ignore;
    if (*suffix == 0 || size == 0) return RangeResult::Unsatisfiable;
    out.length = std::min(*suffix, size);
    out.first = size - out.length;
    return RangeResult::Satisfiable;
  }
  const auto first = parseNumber<std::size_t>(firstText);
  if (!first) return RangeResult::Ignore;
  // With no end given, the range runs to the last byte. An explicit end is clamped: with size
  // 1000, "bytes=900-2000" gives first 900 and length 100. A reversed range such as "5-3" is
  // ignored.
  std::size_t last = size == 0 ? 0 : size - 1;
  if (!lastText.empty()) {
    const auto parsedLast = parseNumber<std::size_t>(lastText);
    if (!parsedLast || *parsedLast < *first) return RangeResult::Ignore;
    last = std::min(last, *parsedLast);
  }
  // A start at or past the end is unsatisfiable; with an empty body even "bytes=0-" gives 416.
  if (*first >= size) return RangeResult::Unsatisfiable;
  out.first = *first;
  out.length = last - *first + 1;
  return RangeResult::Satisfiable;
}

// Header names are stored in lower case, and repeated headers are joined with ", " by readRequest.
struct Request {
  std::string method;
  std::string target;
  std::string version;
  std::map<std::string, std::string> headers;
  std::string body;

  // `lowerName` must be lower case. The pointer refers into `headers` and is nullptr when the
  // header is absent.
  const std::string* header(const std::string& lowerName) const {
    const auto it = headers.find(lowerName);
    return it == headers.end() ? nullptr : &it->second;
  }
};

// Serves one accepted connection on its worker thread. run() ends by closing fd_, either
// gracefully or with a reset, and the destructor frees the TLS object.
class Session {
 public:
  Session(ServerState& server, int fd, std::uint64_t serial)
      : server_(server), fd_(fd), serial_(serial), stopFd_(server.stopPipe[0]) {}
  ~Session() {
    if (ssl_) SSL_free(ssl_);
  }

  void run();

 private:
  // Stopped means the server's stop pipe became readable. Closed covers a peer hang-up, an error
  // or an expired timeout.
  enum class Io { Ok, Closed, Stopped };
  // Tells run what to do after an answer: read the next request, close with FIN, or close with
  // RST.
  enum class After { KeepOpen, Close, Reset };
  enum class ReadResult { Ok, Gone, BadRequest, HeadTooLarge };

  Io waitFor(short events, int timeoutMs = -1);
  bool handshake();
  // Waits for what OpenSSL asked for after a failed call; Closed for real errors.
  Io waitForTls(int result);
  Io fill();
  Io sendAll(std::string_view data);
  bool stopRequested() const;

  ReadResult readRequest(Request& req);
  Io readLine(std::string& line);
  Io readExact(std::size_t n, std::string& out);
  ReadResult readChunkedBody(std::string& out);

  void record(const Request& req);
  After respond(const Request& req);
  After sendSimple(int status, std::string_view body, bool keepAlive);
  void stallUntilStop();
  void closeGracefully();
  void closeWithReset();

  ServerState& server_;
  int fd_;
  std::uint64_t serial_;
  // A copy of the pipe's read end. It stays open for the whole session because stop() joins every
  // worker before it closes the pipe.
  int stopFd_;
  std::string buffer_;  // received but not yet consumed, so pipelined requests survive
  SSL* ssl_ = nullptr;
};

// Other errors also clear OpenSSL's per-thread error queue, so a later TLS call on this thread
// does not pick up stale errors.
Session::Io Session::waitForTls(int result) {
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
      return waitFor(POLLIN);
    case SSL_ERROR_WANT_WRITE:
      return waitFor(POLLOUT);
    default:
      ERR_clear_error();
      return Io::Closed;
  }
}

// The socket is nonblocking, so SSL_accept returns early whenever it needs I/O; the loop waits as
// asked and retries. Partial-write mode makes SSL_write behave like send, which sendAll's loop
// expects.
bool Session::handshake() {
  ssl_ = SSL_new(server_.tls);
  if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) return false;
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  for (;;) {
    const int r = SSL_accept(ssl_);
    if (r == 1) return true;
    if (waitForTls(r) != Io::Ok) return false;
  }
}

// A poll with a zero timeout, so it checks for stop without blocking.
bool Session::stopRequested() const {
  pollfd p{stopFd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// The stop pipe wins over socket readiness when both are set. Hang-up or error on the socket also
// counts as Ok here, and the next recv or send reports it.
Session::Io Session::waitFor(short events, int timeoutMs) {
  for (;;) {
    pollfd fds[2] = {{fd_, events, 0}, {stopFd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, timeoutMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Io::Closed;
    }
    if (fds[1].revents != 0) return Io::Stopped;
    if (n == 0) return Io::Closed;  // only reached with a finite timeout
    return Io::Ok;
  }
}

// Appends at least one byte to buffer_ or says why it cannot. Over TLS, SSL_read is tried before
// any poll because OpenSSL may already hold decrypted bytes.
Session::Io Session::fill() {
  char chunk[16 * 1024];
  for (;;) {
    if (ssl_) {
      const int got = SSL_read(ssl_, chunk, sizeof chunk);
      if (got > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return Io::Ok;
      }
      if (const Io w = waitForTls(got); w != Io::Ok) return w;
      continue;
    }
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(got));
      return Io::Ok;
    }
    // recv returning 0 means the peer closed its side.
    if (got == 0) return Io::Closed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Io::Closed;
    if (const Io w = waitFor(POLLIN); w != Io::Ok) return w;
  }
}

// Checks for stop before each write, so stop() cuts off even a large answer in progress.
// MSG_NOSIGNAL keeps a hung-up peer from raising SIGPIPE on the plain path.
Session::Io Session::sendAll(std::string_view data) {
  while (!data.empty()) {
    if (stopRequested()) return Io::Stopped;
    if (ssl_) {
      // SSL_write takes an int length, so each call passes at most 1 MiB.
      const int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (const Io w = waitForTls(n); w != Io::Ok) return w;
      continue;
    }
    const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const Io w = waitFor(POLLOUT); w != Io::Ok) return w;
      continue;
    }
    return Io::Closed;
  }
  return Io::Ok;
}

// Returns the line without its CRLF; a bare LF does not end a line.
Session::Io Session::readLine(std::string& line) {
  for (;;) {
    const auto eol = buffer_.find("\r\n");
    if (eol != std::string::npos) {
      line.assign(buffer_, 0, eol);
      buffer_.erase(0, eol + 2);
      return Io::Ok;
    }
    if (buffer_.size() > kMaxLineBytes) return Io::Closed;
    if (const Io r = fill(); r != Io::Ok) return r;
  }
}

// Appends to `out` rather than replacing it, so readChunkedBody can collect chunk after chunk into
// one body.
Session::Io Session::readExact(std::size_t n, std::string& out) {
  while (buffer_.size() < n) {
    if (const Io r = fill(); r != Io::Ok) return r;
  }
  out.append(buffer_, 0, n);
  buffer_.erase(0, n);
  return Io::Ok;
}

// Each chunk is a hex size with optional ";extension", then CRLF, the data and an empty line; size
// 0 ends the body. For example, "1a;x=y" reads 26 bytes, while a size that is not hex gives
// BadRequest.
Session::ReadResult Session::readChunkedBody(std::string& out) {
  std::string line;
  for (;;) {
    if (readLine(line) != Io::Ok) return ReadResult::Gone;
    const auto sizeText = trim(std::string_view(line).substr(0, line.find(';')));
    const auto size = parseNumber<std::size_t>(sizeText, 16);
    if (!size) return ReadResult::BadRequest;
    if (*size == 0) break;
    if (readExact(*size, out) != Io::Ok) return ReadResult::Gone;
    if (readLine(line) != Io::Ok) return ReadResult::Gone;
    if (!line.empty()) return ReadResult::BadRequest;
  }
  // Trailer fields are read and dropped.
  do {
    if (readLine(line) != Io::Ok) return ReadResult::Gone;
  } while (!line.empty());
  return ReadResult::Ok;
}

// Takes exactly one request off buffer_ and leaves any bytes after it for the next call, which is
// how pipelined requests are served.
Session::ReadResult Session::readRequest(Request& req) {
  std::size_t headEnd;
  for (;;) {
    // Stray CRLFs between requests are tolerated.
    const auto skip = buffer_.find_first_not_of("\r\n");
    buffer_.erase(0, skip == std::string::npos ? buffer_.size() : skip);
    headEnd = buffer_.find("\r\n\r\n");
    if (headEnd != std::string::npos) break;
    if (buffer_.size() > kMaxHeadBytes) return ReadResult::HeadTooLarge;
    if (fill() != Io::Ok) return ReadResult::Gone;
  }
  const std::string head = buffer_.substr(0, headEnd);
  // Removes the head together with the blank line that ends it.
  buffer_.erase(0, headEnd + 4);

  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  {
    std::istringstream requestLine(line);
    std::string extra;
    // The request line must have exactly three fields separated by whitespace: "GET /" and "GET /
    // HTTP/1.1 x" are both rejected.
    if (!(requestLine >> req.method >> req.target >> req.version) || (requestLine >> extra))
      return ReadResult::BadRequest;
    // Only HTTP/1.x versions are accepted.
    if (req.version.rfind("HTTP/1.", 0) != 0) return ReadResult::BadRequest;
  }
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return ReadResult::BadRequest;
    const std::string name = toLower(trim(std::string_view(line).substr(0, colon)));
    const std::string value(trim(std::string_view(line).substr(colon + 1)));
    // A repeated header is merged: "Accept: a" then "Accept: b" becomes "a, b".
    auto [it, inserted] = req.headers.try_emplace(name, value);
    if (!inserted) it->second += ", " + value;
  }

  const std::string* te = req.header("transfer-encoding");
  const std::string* cl = req.header("content-length");
  // When the transfer encoding is chunked, Content-Length is not looked at.
  const bool chunked = te && hasToken(*te, "chunked");
  std::optional<std::size_t> length;
  if (!chunked && cl) {
    length = parseNumber<std::size_t>(*cl);
    if (!length) return ReadResult::BadRequest;
  }
  // With neither chunked encoding nor a length, the request has no body.
  const bool hasBody = chunked || (length && *length > 0);
  // The interim 100 answer goes out before the body is read, so a client that waits for it goes on
  // to send. The whole header value is compared, in lower case.
  if (const std::string* expect = req.header("expect"); hasBody && expect && toLower(*expect) == "100-continue") {
    if (sendAll("HTTP/1.1 100 Continue\r\n\r\n") != Io::Ok) return ReadResult::Gone;
  }
  if (chunked) return readChunkedBody(req.body);
  if (length && readExact(*length, req.body) != Io::Ok) return ReadResult::Gone;
  return ReadResult::Ok;
}

// Called before respond, so waiters see the request even when the answer stalls or faults. The
// notification is sent after the lock is released.
void Session::record(const Request& req) {
  RecordedRequest rec{req.method, req.target, req.headers, req.body, serial_};
  {
    std::lock_guard lock(server_.mutex);
    server_.log.push_back(std::move(rec));
  }
  server_.requestRecorded.notify_all();
}

// Always sends Content-Length, so the connection can stay open after an error answer.
Session::After Session::sendSimple(int status, std::string_view body, bool keepAlive) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + ' ' + reasonPhrase(status) + "\r\n";
  out += "Content-Type: text/plain\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  out += body;
  if (sendAll(out) != Io::Ok) return After::Close;
  return keepAlive ? After::KeepOpen : After::Close;
}

// Returns on stop, on the peer's close or on a read error. Bytes it reads are thrown away, and it
// reads the raw socket even on a TLS connection.
void Session::stallUntilStop() {
  // Keep reading so a client that gives up is noticed and the thread ends early.
  for (;;) {
    if (waitFor(POLLIN) != Io::Ok) return;
    char scratch[4096];
    const ssize_t got = ::recv(fd_, scratch, sizeof scratch, 0);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return;
  }
}

// The route is copied under the lock, so serve() calls made during an answer do not change that
// answer.
Session::After Session::respond(const Request& req) {
  const std::string path(pathOnly(req.target));
  Route route;
  std::optional<std::string> filePath;
  {
    std::lock_guard lock(server_.mutex);
    if (const auto it = server_.routes.find(path); it != server_.routes.end()) {
      route = it->second.route;
      filePath = it->second.filePath;
    } else {
      route.fault = server_.defaultFault;
    }
  }

  // HTTP/1.0 closes by default unless the client sends a keep-alive token; HTTP/1.1 stays open
  // unless it sends close.
  bool keepAlive;
  const std::string* connection = req.header("connection");
  if (req.version == "HTTP/1.0")
    keepAlive = connection && hasToken(*connection, "keep-alive");
  else
    keepAlive = !(connection && hasToken(*connection, "close"));

  // Refuse sends no bytes and then closes with FIN, and Reset closes with RST. Stall holds the
  // connection until stop or until the client gives up.
  switch (route.fault) {
    case Fault::Refuse:
      return After::Close;
    case Fault::Reset:
      return After::Reset;
    case Fault::Stall:
      stallUntilStop();
      return After::Close;
    case Fault::NotFound:
      return sendSimple(404, "Not Found\n", keepAlive);
    case Fault::ServerError:
      return sendSimple(500, "Internal Server Error\n", keepAlive);
    case Fault::None:
    case Fault::TruncatedBody:
    case Fault::SlowBody:
      break;
  }

  // The body comes from memory or streams from the file; never read whole from disk.
  int fileFd = -1;
  std::size_t bodySize = route.body.size();
  // The file is opened for each request, so changes made between requests show up. A missing file
  // or one that is not a regular file gets a 404.
  if (filePath) {
    fileFd = ::open(filePath->c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fileFd < 0 || ::fstat(fileFd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fileFd >= 0) ::close(fileFd);
      return sendSimple(404, "Not Found\n", keepAlive);
    }
    bodySize = static_cast<std::size_t>(st.st_size);
  }
  // Closes the file on every return path from here on.
  struct FileCloser {
    int fd;
    ~FileCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fileFd};

  int status = route.status;
  std::size_t first = 0;
  std::size_t length = bodySize;
  std::string contentRange;
  const std::string* range = req.header("range");
  // Ranges apply only to routes answering 200 and to GET or HEAD requests. ignoreRange makes the
  // route behave like a server without range support.
  bool rangeApplies = status == 200 && range && !route.ignoreRange && (req.method == "GET" || req.method == "HEAD");
  // Under If-Range, the range is served only if the value equals the route's strong ETag or its
  // exact Last-Modified string; otherwise the full 200 answer goes out. Weak tags starting with
  // "W/" never match.
  if (const std::string* ifRange = req.header("if-range"); rangeApplies && ifRange) {
    const std::string value(trim(*ifRange));
    rangeApplies = (!route.etag.empty() && value == route.etag && value.rfind("W/", 0) != 0) ||
                   (!route.lastModified.empty() && value == route.lastModified);
  }
  if (rangeApplies) {
    ByteRange r;
    switch (parseRange(*range, bodySize, r)) {
      case RangeResult::Satisfiable:
        status = 206;
        contentRange = "bytes " + std::to_string(r.first) + '-' + std::to_string(r.first + r.length - 1) + '/' +
                       std::to_string(bodySize);
        first = r.first;
        length = r.length;
        break;
      case RangeResult::Unsatisfiable:
        status = 416;
        contentRange = "bytes */" + std::to_string(bodySize);
        length = 0;
        break;
      case RangeResult::Ignore:
        break;
    }
  }
  if (!bodyAllowed(status)) length = 0;

  // A HEAD answer has no body to cut short.
  const bool truncate = route.fault == Fault::TruncatedBody && req.method != "HEAD";
  if (truncate) keepAlive = false;  // the connection has to end for the short body to show

  std::string head = "HTTP/1.1 " + std::to_string(status) + ' ' + reasonPhrase(status) + "\r\n";
  head += "Content-Type: " + route.contentType + "\r\n";
  // Chunked framing is used only when the status allows a body.
  const bool chunked = route.chunked && bodyAllowed(status);
  if (chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (bodyAllowed(status)) {
    // An empty truncated body still has to announce something it then fails to deliver.
    const std::size_t announced = truncate && length == 0 ? 1 : length;
    // For example, an empty truncated body announces 1 byte and then sends none.
    head += "Content-Length: " + std::to_string(announced) + "\r\n";
  }
  // Ranges are advertised for these statuses unless the route ignores ranges.
  if ((status == 200 || status == 206 || status == 416) && !route.ignoreRange) head += "Accept-Ranges: bytes\r\n";
  if (!contentRange.empty()) head += "Content-Range: " + contentRange + "\r\n";
  if (!route.etag.empty()) head += "ETag: " + route.etag + "\r\n";
  if (!route.lastModified.empty()) head += "Last-Modified: " + route.lastModified + "\r\n";
  for (const auto& [name, value] : route.extraHeaders) head += name + ": " + value + "\r\n";
  head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";

  // Set after the head is built, so HEAD gets the same length headers as GET but no body bytes.
  if (req.method == "HEAD") length = 0;
  // For example, with 1000 bytes announced, 500 are sent and the connection then closes.
  if (truncate) length /= 2;

  const bool slow = route.fault == Fault::SlowBody;
  // An in-memory body with no slow or chunked delivery goes out with the head in a single write.
  if (fileFd < 0 && !slow && !chunked) {
    head.append(route.body, first, length);
    return sendAll(head) == Io::Ok && keepAlive ? After::KeepOpen : After::Close;
  }
  if (sendAll(head) != Io::Ok) return After::Close;
  // SlowBody sends pieces of slowChunkBytes, at least 1. Other streamed bodies go in 256 KiB
  // pieces, so a file is never held whole in memory.
  const std::size_t step = slow ? std::max<std::size_t>(route.slowChunkBytes, 1) : std::size_t{256 * 1024};
  std::string chunk;
  for (std::size_t offset = 0; offset < length; offset += step) {
    // The delay comes between pieces, not before the first. A negative delay counts as 0. Any
    // nonzero poll result, whether stop or an error, ends the answer.
    if (slow && offset > 0) {
      pollfd p{stopFd_, POLLIN, 0};
      if (::poll(&p, 1, std::max(route.slowChunkDelayMs, 0)) != 0) return After::Close;
    }
    const std::size_t n = std::min(step, length - offset);
    if (fileFd < 0) {
      chunk.assign(route.body, first + offset, n);
    } else {
      chunk.resize(n);
      std::size_t got = 0;
      while (got < n) {
        // pread works at an explicit offset, so the file's own position is never used.
        const ssize_t r = ::pread(fileFd, chunk.data() + got, n - got, static_cast<off_t>(first + offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return After::Reset;  // the file shrank under us: the answer cannot be completed
        got += static_cast<std::size_t>(r);
      }
    }
    // Each piece becomes one chunk framed by its hex size: a 256 KiB piece is sent as "40000\r\n",
    // the data, then "\r\n".
    if (chunked) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      chunk.insert(0, size);
      chunk += "\r\n";
    }
    if (sendAll(chunk) != Io::Ok) return After::Close;
  }
  // A cut chunked body ends without its last chunk, as a real cut would.
  if (chunked && req.method != "HEAD" && !truncate && sendAll("0\r\n\r\n") != Io::Ok) return After::Close;
  return keepAlive ? After::KeepOpen : After::Close;
}

// The drain stops after kLingerOnCloseMs, on stop, or when the client closes, and the socket is
// closed in every case.
void Session::closeGracefully() {
  // Send FIN, then drain what the client still sends: closing with unread
  // input would turn into an RST that can destroy the response in flight.
  if (ssl_) SSL_shutdown(ssl_);  // best effort close_notify
  ::shutdown(fd_, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerOnCloseMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || waitFor(POLLIN, static_cast<int>(left)) != Io::Ok) break;
    char scratch[4096];
    const ssize_t got = ::recv(fd_, scratch, sizeof scratch, 0);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
  }
  ::close(fd_);
}

// Linger on with a zero timeout makes close() send RST and drop any unsent data.
void Session::closeWithReset() {
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd_);
}

// Loops over keep-alive and pipelined requests on one connection. A failed TLS handshake is
// answered with a reset. Malformed heads get a 400 or 431 that closes the connection, and they are
// not recorded.
void Session::run() {
  After after = After::Close;
  if (server_.tls && !handshake()) {
    closeWithReset();
    return;
  }
  for (;;) {
    Request req;
    const ReadResult r = readRequest(req);
    if (r == ReadResult::Gone) {
      after = After::Close;
      break;
    }
    if (r == ReadResult::BadRequest || r == ReadResult::HeadTooLarge) {
      sendSimple(r == ReadResult::BadRequest ? 400 : 431, "", false);
      after = After::Close;
      break;
    }
    record(req);
    after = respond(req);
    if (after != After::KeepOpen) break;
  }
  if (after == After::Reset)
    closeWithReset();
  else
    closeGracefully();
}

}  // namespace

namespace detail {

// Only the acceptor thread touches `workers` while the server runs, so no lock is needed. A
// flagged thread is at most finishing its lambda, so join returns at once.
void ServerState::reapFinishedWorkers() {
  for (auto it = workers.begin(); it != workers.end();) {
    if (it->finished.load()) {
      it->thread.join();
      it = workers.erase(it);
    } else {
      ++it;
    }
  }
}

// Accepted sockets are made nonblocking because Session does all its waiting through poll. The
// loop ends when the stop pipe is readable or when poll fails with anything other than EINTR.
void ServerState::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: back off instead of spinning on a
      // listener that stays readable.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // This waits 10 ms but still wakes at once on stop.
        pollfd p{stopPipe[0], POLLIN, 0};
        ::poll(&p, 1, 10);
      }
      continue;
    }
    const int one = 1;
    // Small writes (SlowBody chunks, separate heads) must not wait for delayed ACKs.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    // Reaping before each new worker keeps the list from growing with ended connections.
    reapFinishedWorkers();
    const std::uint64_t serial = ++connectionSerial;
    // The entry is added before its thread starts, and the lambda holds a reference to it; list
    // nodes do not move, so that reference stays valid. If the thread cannot be created, the
    // socket is closed and the entry removed.
    Worker& worker = workers.emplace_back();
    try {
      worker.thread = std::thread([this, fd, serial, &worker] {
        Session(*this, fd, serial).run();
        worker.finished.store(true);
      });
    } catch (const std::system_error&) {
      ::close(fd);
      workers.pop_back();
    }
  }
}

}  // namespace detail

LoopbackHttpServer::LoopbackHttpServer() : state_(std::make_unique<detail::ServerState>()) {}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

// Loads the certificate chain and the PEM key and checks that they match. The context is freed on
// any failure; on success it belongs to the state until stop().
bool LoopbackHttpServer::startTls(const std::string& certificateFile, const std::string& keyFile) {
  auto& s = *state_;
  if (s.running) return false;
  // OpenSSL writes to the socket itself, without MSG_NOSIGNAL: a client that
  // hangs up mid-answer must not kill the test process.
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, certificateFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    if (ctx) SSL_CTX_free(ctx);
    return false;
  }
  s.tls = ctx;
  if (start()) return true;
  SSL_CTX_free(ctx);
  s.tls = nullptr;
  return false;
}

// Returns false if the server is already running. The fail lambda closes whatever was opened and
// resets each descriptor to -1, so a later start() may try again.
bool LoopbackHttpServer::start() {
  auto& s = *state_;
  if (s.running) return false;

  if (::pipe2(s.stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  auto fail = [&s] {
    for (int* fd : {&s.listenFd, &s.stopPipe[0], &s.stopPipe[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    return false;
  };

  s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s.listenFd < 0) return fail();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel pick a free port, which getsockname then reads back.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(s.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.listenFd, SOMAXCONN) != 0 || ::getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return fail();
  s.port.store(ntohs(addr.sin_port));

  try {
    s.acceptor = std::thread([&s] { s.acceptLoop(); });
  } catch (const std::system_error&) {
    return fail();
  }
  s.running = true;
  return true;
}

// The byte written is never read, so every poll keeps seeing it. The acceptor is joined first so
// no new workers can appear, then every worker is joined; descriptors are closed only after that,
// because the threads use them. Routes, the log and the last port are kept.
void LoopbackHttpServer::stop() {
  auto& s = *state_;
  if (!s.running) return;
  const char wake = 1;
  while (::write(s.stopPipe[1], &wake, 1) < 0 && errno == EINTR) {
  }
  s.acceptor.join();
  for (auto& worker : s.workers) worker.thread.join();
  s.workers.clear();
  ::close(s.listenFd);
  ::close(s.stopPipe[0]);
  ::close(s.stopPipe[1]);
  s.listenFd = s.stopPipe[0] = s.stopPipe[1] = -1;
  s.running = false;
  if (s.tls) SSL_CTX_free(s.tls);
  s.tls = nullptr;
}

std::uint16_t LoopbackHttpServer::port() const { return state_->port.load(); }

std::string LoopbackHttpServer::baseUrl() const {
  // The scheme follows whether a TLS context is set, so after stop() the URL reads http.
  return (state_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port());
}

// Replaces any route already set for the same path. Paths are matched without a query string.
void LoopbackHttpServer::serve(const std::string& path, Route route) {
  std::lock_guard lock(state_->mutex);
  state_->routes[path] = {std::move(route), std::nullopt};
}

void LoopbackHttpServer::serveFile(const std::string& path, const std::string& filePath, std::string contentType) {
  Route route;
  route.contentType = std::move(contentType);
  serveFile(path, filePath, std::move(route));
}

// The body is cleared because it comes from the file; status, faults and headers from `route`
// still apply.
void LoopbackHttpServer::serveFile(const std::string& path, const std::string& filePath, Route route) {
  route.body.clear();
  std::lock_guard lock(state_->mutex);
  state_->routes[path] = {std::move(route), filePath};
}

void LoopbackHttpServer::setDefaultFault(Fault f) {
  std::lock_guard lock(state_->mutex);
  state_->defaultFault = f;
}

// Returns a copy, so the caller can read it while connections keep adding records.
std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

// Compares only the path part of each recorded target, so `path` must itself have no query.
std::size_t LoopbackHttpServer::requestCount(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::count_if(state_->log.begin(), state_->log.end(),
                                                [&](const RecordedRequest& r) { return pathOnly(r.path) == path; }));
}

// Counts requests on every path since the last clearRequests. Returns false if fewer than `n` have
// arrived when the timeout ends.
bool LoopbackHttpServer::waitForRequests(std::size_t n, int timeoutMs) const {
  std::unique_lock lock(state_->mutex);
  return state_->requestRecorded.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                          [&] { return state_->log.size() >= n; });
}

// Connection serials keep counting; only the log is emptied.
void LoopbackHttpServer::clearRequests() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
}

std::uint16_t LoopbackHttpServer::unusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  std::uint16_t port = 0;
  // Bound, never listening, then closed: nothing answers there unless some
  // other process happens to grab the same port in the meantime.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  // Returns 0 if no socket could be made or bound.
  return port;
}

namespace {

// Runs the openssl tool without a shell; its output goes to `log`.
bool runOpenssl(const std::vector<std::string>& args, const std::string& log) {
  // Everything the child needs is made before fork: other threads may hold the allocator's lock.
  std::vector<char*> argv;
  std::string tool = "openssl";
  argv.push_back(tool.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // execvp searches PATH for the tool. If exec fails, the child exits with 127; its output is
  // appended to `log`, which is created with mode 0600 if needed.
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execvp("openssl", argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Succeeds only on a normal exit with status 0; a child killed by a signal counts as a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TestCertificates makeTestCertificates(const std::string& dir) {
  TestCertificates out;
  const std::string caKey = dir + "/test-ca.key";
  out.caCertificate = dir + "/test-ca.pem";
  out.serverKey = dir + "/server.key";
  out.serverCertificate = dir + "/server.pem";
  const std::string request = dir + "/server.csr";
  const std::string extensions = dir + "/server.ext";
  const std::string log = dir + "/openssl.log";
  {
    FILE* f = std::fopen(extensions.c_str(), "w");
    if (!f) {
      out.error = "cannot write " + extensions;
      return out;
    }
    std::fputs("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
               "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n",
               f);
    std::fclose(f);
  }
  const std::vector<std::vector<std::string>> steps = {
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", out.caCertificate, "-days", "2",
       "-subj", "/CN=Loopback Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", out.serverKey, "-out", request, "-subj", "/CN=127.0.0.1"},
      {"x509", "-req", "-in", request, "-CA", out.caCertificate, "-CAkey", caKey, "-CAcreateserial", "-out",
       out.serverCertificate, "-days", "2", "-extfile", extensions},
  };
  // Stops at the first failing step, and the error points to the log file.
  for (const auto& step : steps) {
    if (!runOpenssl(step, log)) {
      out.error = "openssl " + step.front() + " failed, see " + log;
      return out;
    }
  }
  return out;
}

}  // namespace lumo::testkit
