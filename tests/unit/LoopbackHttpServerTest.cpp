#include "tests/kit/LoopbackHttpServer.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

// Readable failure messages for byte arrays.
void PrintTo(const QByteArray& bytes, std::ostream* os) {
  *os << '"' << std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())) << '"';
}

namespace lumo::testkit {
namespace {

// Upper bound for waiting on an event that should arrive; never a performance claim.
constexpr int kWaitMs = 10000;

// Partial brace-initialisation of Route trips -Wmissing-field-initializers.
Route bodyRoute(std::string body, Fault fault = Fault::None) {
  Route route;
  route.body = std::move(body);
  route.fault = fault;
  return route;
}

// ---------------------------------------------------------------------------
// Qt client side

struct Fetched {
  bool finished = false;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  int status = 0;
  QByteArray body;
  QList<QNetworkReply::RawHeaderPair> headers;
  int partialProgress = 0;  // downloadProgress calls with 0 < received < total

  QByteArray header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
      if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
  }
};

Fetched await(QNetworkReply* reply) {
  Fetched f;
  QObject::connect(reply, &QNetworkReply::downloadProgress, [&f](qint64 received, qint64 total) {
    if (received > 0 && received < total) ++f.partialProgress;
  });
  if (!reply->isFinished()) {
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  f.finished = reply->isFinished();
  if (!f.finished) reply->abort();
  f.error = reply->error();
  f.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  f.body = reply->isOpen() ? reply->readAll() : QByteArray();  // an aborted reply is closed
  f.headers = reply->rawHeaderPairs();
  delete reply;
  return f;
}

class LoopbackHttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    // Tests must never go through whatever proxy the machine is configured with.
    nam.setProxy(QNetworkProxy::NoProxy);
  }

  QNetworkRequest request(const std::string& pathAndQuery) const {
    return QNetworkRequest(QUrl(QString::fromStdString(server.baseUrl() + pathAndQuery)));
  }

  Fetched get(const QNetworkRequest& req) { return await(nam.get(req)); }

  LoopbackHttpServer server;
  QNetworkAccessManager nam;
};

// ---------------------------------------------------------------------------
// Raw socket side, for what Qt cannot show: exact bytes, FIN versus RST,
// chunked uploads (Qt 6 only uploads with a Content-Length).

struct RawResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-cased names
  std::string body;
};

enum class Ending { Eof, Reset, Timeout };

class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  bool send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads one response. Bodies are framed by Content-Length only, which is
  // all the server produces; a HEAD response carries none.
  std::optional<RawResponse> readResponse(bool toHead = false) {
    std::size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (fill() != Read::Data) return std::nullopt;
    RawResponse r;
    const std::string head = buffer_.substr(0, headEnd);
    buffer_.erase(0, headEnd + 4);
    if (std::sscanf(head.c_str(), "HTTP/1.1 %d", &r.status) != 1) return std::nullopt;
    std::size_t lineStart = head.find("\r\n");
    while (lineStart != std::string::npos) {
      lineStart += 2;
      const std::size_t lineEnd = head.find("\r\n", lineStart);
      const std::string line = head.substr(lineStart, lineEnd - lineStart);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      }
      lineStart = lineEnd;
    }
    const auto cl = r.headers.find("content-length");
    const std::size_t length = toHead || cl == r.headers.end() ? 0 : std::stoul(cl->second);
    while (buffer_.size() < length)
      if (fill() != Read::Data) return std::nullopt;
    r.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return r;
  }

  // Collects everything up to the end of the connection and says how it ended.
  Ending readToEnd(std::string& received) {
    Read last;
    while ((last = fill()) == Read::Data) {
    }
    received = std::move(buffer_);
    buffer_.clear();
    return last == Read::Eof ? Ending::Eof : last == Read::Reset ? Ending::Reset : Ending::Timeout;
  }

 private:
  enum class Read { Data, Eof, Reset, Timeout };

  Read fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kWaitMs) <= 0) return Read::Timeout;
    char chunk[16 * 1024];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return Read::Data;
    }
    if (n < 0 && errno == ECONNRESET) return Read::Reset;
    return Read::Eof;
  }

  int fd_ = -1;
  std::string buffer_;
};

// ---------------------------------------------------------------------------

TEST_F(LoopbackHttpServerTest, GetReturnsServedBodyAndRecordsTheRequest) {
  Route route;
  route.body = "hello, loopback";
  route.contentType = "text/plain";
  route.extraHeaders = {{"X-Build", "42"}};
  server.serve("/data", route);

  QNetworkRequest req = request("/data?channel=beta&x=1");
  req.setRawHeader("X-Client-Id", "abc-123");
  const Fetched f = get(req);

  ASSERT_TRUE(f.finished);
  EXPECT_EQ(f.error, QNetworkReply::NoError);
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.body, "hello, loopback");
  EXPECT_EQ(f.header("Content-Type"), "text/plain");
  EXPECT_EQ(f.header("Content-Length"), "15");
  EXPECT_EQ(f.header("X-Build"), "42");

  const auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "GET");
  EXPECT_EQ(recorded[0].path, "/data?channel=beta&x=1");
  EXPECT_EQ(recorded[0].headers.at("x-client-id"), "abc-123");
  EXPECT_EQ(recorded[0].headers.at("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_TRUE(recorded[0].body.empty());
  EXPECT_EQ(server.requestCount("/data"), 1u);
  EXPECT_EQ(server.requestCount("/other"), 0u);
}

TEST_F(LoopbackHttpServerTest, PostedBodiesAreRecorded) {
  server.serve("/telemetry", Route{});
  struct Case {
    const char* name;
    QByteArray body;
  };
  const Case cases[] = {
      {"json", R"({"event":"scan","count":3})"},
      // Larger than any single socket read, so it arrives in pieces.
      {"large", QByteArray(300 * 1024, 'z') + "end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    QNetworkRequest req = request("/telemetry");
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    const Fetched f = await(nam.post(req, c.body));

    EXPECT_EQ(f.status, 200);
    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, "POST");
    EXPECT_EQ(recorded[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(recorded[0].body, c.body.toStdString());
  }
}

TEST_F(LoopbackHttpServerTest, ChunkedRequestBodiesAreDecoded) {
  server.serve("/upload", bodyRoute("ok"));
  struct Case {
    const char* name;
    std::string wire;
    std::string body;
  };
  const Case cases[] = {
      {"single chunk", "5\r\nhello\r\n0\r\n\r\n", "hello"},
      {"several chunks, hex sizes", "A\r\n0123456789\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
       "0123456789abcdefghijklmnopqrstuvwxyz"},
      {"extensions and trailers", "3;name=value\r\nabc\r\n0\r\nX-Checksum: 1\r\n\r\n", "abc"},
      {"empty", "0\r\n\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    RawClient client(server.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("POST /upload HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + c.wire));
    const auto first = client.readResponse();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    // A follow-up on the same connection proves the decoder stopped exactly at the end.
    ASSERT_TRUE(client.send("GET /upload HTTP/1.1\r\nHost: t\r\n\r\n"));
    const auto second = client.readResponse();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, "ok");

    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].body, c.body);
    EXPECT_EQ(recorded[1].method, "GET");
  }
}

TEST_F(LoopbackHttpServerTest, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
  server.serve("/upload", Route{});
  RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(
      client.send("POST /upload HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n"
                  "Expect: 100-continue\r\n\r\n"));
  const auto interim = client.readResponse(true);
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(client.send("data"));
  const auto answer = client.readResponse();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "data");
}

TEST_F(LoopbackHttpServerTest, UnmatchedPathsGetTheDefaultFault) {
  server.serve("/known", bodyRoute("known"));
  struct Case {
    const char* name;
    std::optional<Fault> defaultFault;
    int status;
  };
  const Case cases[] = {
      {"untouched", std::nullopt, 404},
      {"server error", Fault::ServerError, 500},
      {"none", Fault::None, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.defaultFault) server.setDefaultFault(*c.defaultFault);
    const Fetched f = get(request("/unknown"));
    EXPECT_EQ(f.status, c.status);
    EXPECT_NE(f.body, "known");
    EXPECT_EQ(get(request("/known")).body, "known");
  }
}

TEST_F(LoopbackHttpServerTest, FaultsReachTheQtClientAsTheyShould) {
  const std::string payload(40 * 1024, 'p');
  struct Case {
    const char* name;
    Fault fault;
    QNetworkReply::NetworkError error;
    int status;  // 0: no HTTP answer at all
    bool fullBody;
    int minPartialProgress;
  };
  const Case cases[] = {
      {"none", Fault::None, QNetworkReply::NoError, 200, true, 0},
      {"refuse", Fault::Refuse, QNetworkReply::RemoteHostClosedError, 0, false, 0},
      {"reset", Fault::Reset, QNetworkReply::RemoteHostClosedError, 0, false, 0},
      // Qt 6.4 reports an expired transfer timeout as a cancellation.
      {"stall", Fault::Stall, QNetworkReply::OperationCanceledError, 0, false, 0},
      {"not found", Fault::NotFound, QNetworkReply::ContentNotFoundError, 404, false, 0},
      {"server error", Fault::ServerError, QNetworkReply::InternalServerError, 500, false, 0},
      {"truncated body", Fault::TruncatedBody, QNetworkReply::RemoteHostClosedError, 200, false, 0},
      // Qt throttles downloadProgress to one signal per 100 ms, hence the long gaps.
      {"slow body", Fault::SlowBody, QNetworkReply::NoError, 200, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    Route route;
    route.body = payload;
    route.fault = c.fault;
    route.slowChunkBytes = 8 * 1024;
    route.slowChunkDelayMs = 150;
    server.serve("/f", route);

    QNetworkRequest req = request("/f");
    req.setTransferTimeout(1000);
    const Fetched f = get(req);

    ASSERT_TRUE(f.finished);
    EXPECT_EQ(f.error, c.error);
    EXPECT_EQ(f.status, c.status);
    if (c.fullBody)
      EXPECT_EQ(f.body.toStdString(), payload);
    else
      EXPECT_LT(f.body.size(), static_cast<qsizetype>(payload.size()));
    EXPECT_GE(f.partialProgress, c.minPartialProgress);
    // Every fault still sees the request first.
    EXPECT_GE(server.requestCount("/f"), 1u);
  }
}

TEST_F(LoopbackHttpServerTest, ConnectionEndingsOnTheWire) {
  struct Case {
    const char* name;
    Fault fault;
    Ending ending;
    std::string_view expectedPrefix;  // what arrives before the end
    std::size_t bodyBytes;            // bytes after the response head
  };
  const std::string body = "0123456789";
  const Case cases[] = {
      {"refuse closes in order without a word", Fault::Refuse, Ending::Eof, "", 0},
      {"reset aborts", Fault::Reset, Ending::Reset, "", 0},
      {"truncated announces all, sends half", Fault::TruncatedBody, Ending::Eof, "HTTP/1.1 200", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.serve("/end", bodyRoute(body, c.fault));

    RawClient client(server.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("GET /end HTTP/1.1\r\nHost: t\r\n\r\n"));
    std::string received;
    EXPECT_EQ(client.readToEnd(received), c.ending);
    EXPECT_EQ(received.substr(0, c.expectedPrefix.size()), c.expectedPrefix);
    const auto headEnd = received.find("\r\n\r\n");
    if (c.expectedPrefix.empty()) {
      EXPECT_TRUE(received.empty());
    } else {
      ASSERT_NE(headEnd, std::string::npos);
      EXPECT_NE(received.find("Content-Length: 10\r\n"), std::string::npos);
      EXPECT_EQ(received.size() - headEnd - 4, c.bodyBytes);
    }
  }
}

TEST_F(LoopbackHttpServerTest, RangeRequestsGetPartialContent) {
  server.serve("/blob", bodyRoute("0123456789"));
  struct Case {
    const char* name;
    const char* range;  // nullptr: no Range header
    int status;
    const char* body;
    const char* contentRange;  // nullptr: header must be absent
  };
  const Case cases[] = {
      {"no range", nullptr, 200, "0123456789", nullptr},
      {"open ended, as resuming does", "bytes=4-", 206, "456789", "bytes 4-9/10"},
      {"closed", "bytes=2-5", 206, "2345", "bytes 2-5/10"},
      {"end beyond size is clipped", "bytes=8-99", 206, "89", "bytes 8-9/10"},
      {"suffix", "bytes=-3", 206, "789", "bytes 7-9/10"},
      {"start at size", "bytes=10-", 416, "", "bytes */10"},
      {"several ranges are ignored", "bytes=0-1,4-5", 200, "0123456789", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QNetworkRequest req = request("/blob");
    if (c.range) req.setRawHeader("Range", c.range);
    const Fetched f = get(req);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.body, c.body);
    EXPECT_EQ(f.header("Content-Length"), QByteArray::number(qstrlen(c.body)));
    EXPECT_EQ(f.header("Content-Range"), c.contentRange ? QByteArray(c.contentRange) : QByteArray());
  }
}

TEST_F(LoopbackHttpServerTest, ChunkedRoutesAnnounceNoLength) {
  // A 600 KB body spans several 256 KB chunks, and a ranged answer stays chunked.
  const std::string payload = [] {
    std::string p(600 * 1024, '\0');
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>('a' + i % 23);
    return p;
  }();
  struct Case {
    const char* name;
    Fault fault;
    const char* range;
    QNetworkReply::NetworkError error;
    int status;
    std::string body;  // what must arrive whole; empty: a cut body
  };
  const Case cases[] = {
      {"whole", Fault::None, nullptr, QNetworkReply::NoError, 200, payload},
      {"range", Fault::None, "bytes=1000-", QNetworkReply::NoError, 206, payload.substr(1000)},
      {"cut before the last chunk", Fault::TruncatedBody, nullptr, QNetworkReply::RemoteHostClosedError, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Route route = bodyRoute(payload, c.fault);
    route.chunked = true;
    server.serve("/chunked", route);
    QNetworkRequest req = request("/chunked");
    if (c.range) req.setRawHeader("Range", c.range);
    const Fetched f = get(req);
    ASSERT_TRUE(f.finished);
    EXPECT_EQ(f.error, c.error);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.header("Content-Length"), QByteArray());
    EXPECT_EQ(f.header("Transfer-Encoding"), "chunked");
    if (!c.body.empty()) {
      EXPECT_EQ(f.body.toStdString(), c.body);
    } else {
      EXPECT_LT(f.body.size(), static_cast<qsizetype>(payload.size()));
    }
  }
}

TEST_F(LoopbackHttpServerTest, KeepAliveCarriesHeadAndGetUntilConnectionClose) {
  server.serve("/data", bodyRoute("0123456789"));
  RawClient client(server.port());
  ASSERT_TRUE(client.connected());

  ASSERT_TRUE(client.send("HEAD /data HTTP/1.1\r\nHost: t\r\n\r\n"));
  const auto head = client.readResponse(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->headers.at("content-length"), "10");

  // Would read stray body bytes from the HEAD answer as its status line.
  ASSERT_TRUE(client.send("GET /data HTTP/1.1\r\nHost: t\r\n\r\n"));
  const auto full = client.readResponse();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 200);
  EXPECT_EQ(full->body, "0123456789");

  ASSERT_TRUE(client.send("GET /data HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  const auto last = client.readResponse();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->headers.at("connection"), "close");
  std::string rest;
  EXPECT_EQ(client.readToEnd(rest), Ending::Eof);
  EXPECT_TRUE(rest.empty());

  const auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].method, "HEAD");
  EXPECT_EQ(recorded[0].connection, recorded[2].connection);
}

TEST_F(LoopbackHttpServerTest, QtReusesTheConnection) {
  server.serve("/a", bodyRoute("a"));
  server.serve("/b", bodyRoute("b"));
  EXPECT_EQ(get(request("/a")).body, "a");
  EXPECT_EQ(get(request("/b")).body, "b");
  const auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].connection, recorded[1].connection);
}

TEST_F(LoopbackHttpServerTest, ServedFileIsReadAtRequestTime) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("payload.bin");
  const auto write = [&path](const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
  };
  server.serveFile("/file", path.toStdString(), "application/zip");

  write("first version");
  Fetched f = get(request("/file"));
  EXPECT_EQ(f.body, "first version");
  EXPECT_EQ(f.header("Content-Type"), "application/zip");

  write("second");
  EXPECT_EQ(get(request("/file")).body, "second");

  ASSERT_TRUE(QFile::remove(path));
  EXPECT_EQ(get(request("/file")).status, 404);
}

TEST_F(LoopbackHttpServerTest, StalledConnectionNeitherBlocksOthersNorStop) {
  server.serve("/stall", bodyRoute("never", Fault::Stall));
  server.serve("/data", bodyRoute("data"));
  EXPECT_FALSE(server.waitForRequests(1, 50));

  RawClient stalled(server.port());
  ASSERT_TRUE(stalled.connected());
  ASSERT_TRUE(stalled.send("GET /stall HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(server.waitForRequests(1, kWaitMs));

  const Fetched f = get(request("/data"));
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.body, "data");

  server.stop();  // must return although a connection is stalled
  std::string received;
  EXPECT_EQ(stalled.readToEnd(received), Ending::Eof);
  EXPECT_TRUE(received.empty());
}

TEST_F(LoopbackHttpServerTest, RestartServesOnNewPortWhileOldOneRefuses) {
  server.serve("/data", bodyRoute("data"));
  const std::uint16_t oldPort = server.port();
  server.stop();
  ASSERT_TRUE(server.start());
  ASSERT_NE(server.port(), 0);
  EXPECT_EQ(get(request("/data")).body, "data");

  RawClient client(oldPort);
  EXPECT_FALSE(client.connected());
}

TEST_F(LoopbackHttpServerTest, UnusedPortIsRefused) {
  const std::uint16_t port = LoopbackHttpServer::unusedPort();
  ASSERT_NE(port, 0);
  const Fetched f = get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port))));
  ASSERT_TRUE(f.finished);
  EXPECT_EQ(f.error, QNetworkReply::ConnectionRefusedError);
}

TEST(LoopbackHttpServerLifecycle, StartTwiceFailsAndStopIsIdempotent) {
  LoopbackHttpServer server;
  server.stop();
  ASSERT_TRUE(server.start());
  EXPECT_FALSE(server.start());
  server.stop();
  server.stop();
}

}  // namespace
}  // namespace lumo::testkit
