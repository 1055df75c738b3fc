// The served page's safety, against the real program: every request is
// sent as raw bytes over a loopback socket, so a case can be as wrong as an
// attacker would make it, and a command that must not run is checked for
// afterwards through the configuration it would have changed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "store/codec.h"
#include "store/json.h"
#include "support/child_process.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::Sandbox;

// status stays 0 when the answer does not start with an HTTP/1.1 status line, including when
// nothing came back.
struct Reply {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
};

// One request on a fresh connection; the server's whole answer, read until
// it closes the connection (every request here asks it to).
// With `end_input` the sending side is closed after the request: a server
// waiting for the rest of a broken one sees the end at once instead of
// after its read timeout (the library then answers nothing at all).
Reply send_request(int port, const std::string& request, bool end_input = false) {
  // A failed socket or connect gives an empty Reply with status 0.
  Reply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return reply;
  // 20 s send and receive timeouts keep a silent server from hanging the test.
  timeval timeout{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return reply;
  }
  // A server that answers before reading everything may close on the rest.
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  if (end_input) ::shutdown(fd, SHUT_WR);
  std::string raw;
  char buffer[8192];
  // Reads until the server closes, an error, or the receive timeout.
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Without a blank line the whole answer becomes head and the body stays empty.
  const auto end = raw.find("\r\n\r\n");
  reply.head = raw.substr(0, end);
  if (end != std::string::npos) reply.body = raw.substr(end + 4);
  // The status is the three characters after "HTTP/1.1 ", e.g. "HTTP/1.1 401 Unauthorized" gives
  // 401.
  if (raw.starts_with("HTTP/1.1 ") && raw.size() >= 12) reply.status = std::stoi(raw.substr(9, 3));
  return reply;
}

bool has_header(const Reply& reply, const std::string& line) {
  // Searching for "\r\n" + line matches only at the start of a header line, never in the status
  // line. Anything after line on that header still matches.
  return reply.head.find("\r\n" + line) != std::string::npos;
}

// Fixture that starts "serve" on a fresh copy of the executable for each test and stops it with an
// interrupt afterwards.
class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(sb.path("app/data"));
    fs::copy_file(VELLUM_EXE, exe());
    start();
  }
  void TearDown() override { stop(); }

  fs::path exe() const { return sb.path("app") / fs::path(VELLUM_EXE).filename(); }
  fs::path data() const { return sb.path("app/data"); }

  // The first output line is the address. The port follows its last colon, and stoi stops at the
  // first non-digit. The token follows "#t=".
  void start() {
    server = std::make_unique<ChildProcess>(exe(), std::vector<std::string>{"serve"});
    const auto line = server->read_line(20s);
    ASSERT_TRUE(line.has_value()) << "serve printed no address";
    url = *line;
    const auto colon = url.rfind(':');
    port = std::stoi(url.substr(colon + 1));
    token = url.substr(url.find("#t=") + 3);
  }
  // Interrupts the server and waits up to 30 s. Returns its exit status, or -1 when none is
  // running.
  int stop() {
    if (!server) return -1;
    server->interrupt();
    const int status = server->wait(30s);
    server.reset();
    return status;
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  std::string origin() const { return "http://" + host(); }
  // The cookie name carries the port, so servers on different ports expect different cookies.
  std::string cookie() const { return "vellum_session_" + std::to_string(port) + "=" + token; }

  // A command request; `extra` holds whole header lines, each ending in \r\n.
  std::string invoke(const std::string& body, const std::string& extra, const std::string& target = "/api/invoke") {
    return "POST " + target + " HTTP/1.1\r\nHost: " + host() +
           "\r\nConnection: close\r\nContent-Type: application/json\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  std::string get(const std::string& target, const std::string& extra) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n" + extra + "\r\n";
  }
  std::string signed_in() { return "Cookie: " + cookie() + "\r\n"; }
  std::string own_origin() { return "Origin: " + origin() + "\r\n"; }

  // Asks to save a task named `name`: what a request that must be refused
  // would have done.
  std::string save_task_body(const std::string& name) {
    BackupTask task;
    task.name = name;
    task.source = SourceSpec::from_path(sb.path("src").string());
    task.target_dir = sb.path("dst").string();
    return dump_line(Json{{"cmd", "save_task"}, {"args", Json{{"task", to_json(task)}}}});
  }
  // Lists the saved task names through a signed-in get_config. The tests use it to show that no
  // refused save_task took effect.
  std::vector<std::string> task_names() {
    const Reply r = send_request(port, invoke(R"({"cmd":"get_config","args":{}})", signed_in() + own_origin()));
    std::vector<std::string> names;
    const auto j = parse_json(r.body);
    if (!j || !j->contains("ok")) {
      ADD_FAILURE() << "get_config failed: " << r.head << r.body;
      return names;
    }
    for (const auto& t : (*j)["ok"]["tasks"]) names.push_back(t.value("name", ""));
    return names;
  }

  Sandbox sb;
  std::unique_ptr<ChildProcess> server;
  std::string url;
  int port = 0;
  std::string token;
};

TEST_F(ServeTest, PrintsALoopbackAddressWithAFreshTokenKeptOnlyForThisUser) {
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  // The token must be 64 lowercase hex characters.
  ASSERT_EQ(token.size(), 64U);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  const fs::path record = data() / "serve.json";
  struct stat st{};
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  // The record holding the address and token must be readable and writable by the owner only, mode
  // 0600.
  EXPECT_EQ(st.st_mode & 0777U, 0600U);
  const auto saved = parse_json(test::read_text(record));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ((*saved)["url"], url);
  EXPECT_EQ((*saved)["token"], token);

  const std::string first = token;
  EXPECT_EQ(stop(), 0);
  // A clean stop removes the record. A restart hands out a new token.
  EXPECT_FALSE(fs::exists(record));
  start();
  EXPECT_NE(token, first);
}

TEST_F(ServeTest, RefusesEveryRequestWithoutTheRightTokenAndRunsNothing) {
  // The right token under the cookie name of another port.
  const std::string other_port_cookie = "Cookie: vellum_session_" + std::to_string(port + 1) + "=" + token + "\r\n";
  std::string wrong = token;
  // Changing only the first character gives a wrong token of the right length.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  struct Case {
    const char* what;
    std::string request;
  };
  const std::vector<Case> cases = {
      {"no token", invoke(save_task_body("no token"), own_origin())},
      {"wrong token in the header",
       invoke(save_task_body("wrong header"), own_origin() + "X-Vellum-Token: " + wrong + "\r\n")},
      {"wrong token in the cookie",
       invoke(save_task_body("wrong cookie"),
              own_origin() + "Cookie: vellum_session_" + std::to_string(port) + "=" + wrong + "\r\n")},
      {"empty token", invoke(save_task_body("empty"), own_origin() + "X-Vellum-Token: \r\n")},
      {"token in the query", invoke(save_task_body("query"), own_origin(), "/api/invoke?t=" + token)},
      {"another server's cookie", invoke(save_task_body("other port"), own_origin() + other_port_cookie)},
      {"token as a bearer", invoke(save_task_body("bearer"), own_origin() + "Authorization: Bearer " + token + "\r\n")},
      {"events without token", get("/api/events", "")},
      {"events with the token in the query", get("/api/events?t=" + token, "")},
      {"a page file without token", get("/vellum-host.js", "")},
      {"exchange with a wrong token", invoke("", own_origin() + "X-Vellum-Token: " + wrong + "\r\n", "/api/session")},
  };
  // Each refusal must be a 401 with an empty body that sets no cookie.
  for (const auto& c : cases) {
    const Reply r = send_request(port, c.request);
    EXPECT_EQ(r.status, 401) << c.what << "\n" << r.head;
    EXPECT_EQ(r.body, "") << c.what;
    EXPECT_FALSE(has_header(r, "Set-Cookie")) << c.what;
  }
  // None of the refused save_task bodies may have left a task behind.
  EXPECT_TRUE(task_names().empty());
}

TEST_F(ServeTest, RefusesForeignHostsAndOriginsEvenWithTheToken) {
  const std::string p = std::to_string(port);
  auto with_host = [&](const std::string& host_line) {
    return "GET /index.html HTTP/1.1\r\n" + host_line + "Connection: close\r\n" + signed_in() + "\r\n";
  };
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"a rebound name", with_host("Host: attacker.example:" + p + "\r\n"), 403},
      {"another port", with_host("Host: 127.0.0.1:" + std::to_string(port + 1) + "\r\n"), 403},
      {"no port", with_host("Host: 127.0.0.1\r\n"), 403},
      {"no Host at all", with_host(""), 403},
      {"a port with a sign", with_host("Host: 127.0.0.1:+" + p + "\r\n"), 403},
      {"localhost", with_host("Host: localhost:" + p + "\r\n"), 200},
      {"the IPv6 loopback", with_host("Host: [::1]:" + p + "\r\n"), 200},
      {"a cross-origin post", invoke(save_task_body("cross"), signed_in() + "Origin: http://attacker.example\r\n"),
       403},
      {"a post from another port", invoke(save_task_body("port"), signed_in() + "Origin: http://127.0.0.1:1\r\n"), 403},
      {"a post with no origin", invoke(save_task_body("none"), signed_in()), 403},
      {"a post from an opaque origin", invoke(save_task_body("null"), signed_in() + "Origin: null\r\n"), 403},
      {"a cross-origin exchange",
       invoke("", "Origin: http://attacker.example\r\nX-Vellum-Token: " + token + "\r\n", "/api/session"), 403},
  };
  for (const auto& c : cases) {
    const Reply r = send_request(port, c.request);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.head;
    // No answer may carry a cross-origin allow header.
    EXPECT_FALSE(has_header(r, "Access-Control-Allow-Origin")) << c.what;
  }
  EXPECT_TRUE(task_names().empty());
}

TEST_F(ServeTest, ServesOnlyTheBuiltPageFiles) {
  // A file beside the data folder that a path escaping the page would reach.
  sb.write("app/data/secret.txt", "not for the page");
  // Paths that try to reach beyond the page files: raw, percent-encoded and backslashed
  // traversals, data file names, a NUL, an empty directory and a 301-character name.
  const std::vector<std::string> outside = {
      "/../data/secret.txt",
      "/%2e%2e/data/secret.txt",
      "/assets/..%2f..%2fdata%2fsecret.txt",
      "/config.json",
      "/serve.json",
      "//etc/passwd",
      "/%2fetc%2fpasswd",
      "/assets/",
      "/index.html%00.js",
      "/..\\..\\data\\secret.txt",
      "/" + std::string(300, 'a'),
  };
  for (const auto& path : outside) {
    const Reply r = send_request(port, get(path, signed_in()));
    // 404 or 400. The body must hold neither the secret text nor the "root:" that /etc/passwd
    // begins with.
    EXPECT_TRUE(r.status == 404 || r.status == 400) << path << "\n" << r.head;
    EXPECT_EQ(r.body.find("not for the page"), std::string::npos) << path;
    EXPECT_EQ(r.body.find("root:"), std::string::npos) << path;
  }
  const Reply index = send_request(port, get("/", signed_in()));
  ASSERT_EQ(index.status, 200) << index.head;
  EXPECT_NE(index.body.find("<script src=\"/vellum-host.js\"></script>"), std::string::npos);
  EXPECT_TRUE(has_header(index, "Content-Security-Policy: default-src 'none'; script-src 'self';")) << index.head;
  EXPECT_TRUE(has_header(index, "X-Content-Type-Options: nosniff"));
  // Without the cookie the same address is the sign-in page, nothing more.
  const Reply sign_in = send_request(port, get("/", ""));
  EXPECT_EQ(sign_in.status, 200);
  EXPECT_NE(sign_in.body.find("/vellum-sign-in.js"), std::string::npos);
  EXPECT_EQ(sign_in.body.find("vellum-host.js"), std::string::npos);
}

TEST_F(ServeTest, TradesTheTokenForAStrictHttpOnlyCookieThatCarriesCommands) {
  // Swapping the token for a session answers 204 with a cookie that scripts cannot read and other
  // sites do not send.
  const Reply r = send_request(port, invoke("", own_origin() + "X-Vellum-Token: " + token + "\r\n", "/api/session"));
  EXPECT_EQ(r.status, 204) << r.head;
  EXPECT_TRUE(has_header(r, "Set-Cookie: " + cookie() + "; Path=/; HttpOnly; SameSite=Strict")) << r.head;

  // The cookie and the page's own Origin are then enough for a command.
  const Reply saved = send_request(port, invoke(save_task_body("Docs"), signed_in() + own_origin()));
  ASSERT_EQ(saved.status, 200) << saved.head;
  EXPECT_TRUE(saved.body.starts_with(R"({"ok":)")) << saved.body;
  EXPECT_EQ(task_names(), std::vector<std::string>{"Docs"});
  // A command's own failure is an answer, not an HTTP error.
  const Reply unknown =
      send_request(port, invoke(R"({"cmd":"no_such_command","args":{}})", signed_in() + own_origin()));
  // An unknown command is an ordinary 200 answer with an "error" field.
  EXPECT_EQ(unknown.status, 200);
  EXPECT_TRUE(unknown.body.starts_with(R"({"error":)")) << unknown.body;
}

TEST_F(ServeTest, AnswersMalformedAndOversizedRequestsWithoutHarm) {
  const std::string auth = signed_in() + own_origin();
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"not JSON", invoke("{not json", auth), 400},
      {"not an object", invoke("[1,2]", auth), 400},
      {"a command that is not text", invoke(R"({"cmd":5})", auth), 400},
      {"arguments that are not an object", invoke(R"({"cmd":"get_config","args":[]})", auth), 400},
      {"nesting beyond the limit", invoke(std::string(100000, '[') + std::string(100000, ']'), auth), 400},
      {"an oversized body",
       "POST /api/invoke HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n" + auth +
           "Content-Length: " + std::to_string(8U << 20U) + "\r\n\r\n" + std::string(8U << 20U, ' '),
       413},
      // Refused or dropped; either way nothing runs.
      {"a length beyond any number",
       "POST /api/invoke HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n" + auth +
           "Content-Length: 99999999999999999999999\r\n\r\n{}",
       0},
      {"no request line", "\r\n\r\n", 0},
      {"garbage", std::string("\x01\x02\xff garbage\r\n\r\n"), 0},
  };
  for (const auto& c : cases) {
    // The cases expecting status 0 also close the sending side, so the server sees the end of
    // input at once.
    const Reply r = send_request(port, c.request, c.status == 0);
    if (c.status == 0) {
      EXPECT_TRUE(r.status == 0 || r.status >= 400) << c.what << "\n" << r.head;
    } else {
      EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.head;
    }
  }
  // Still serving, and nothing was saved.
  EXPECT_TRUE(task_names().empty());
}

// 200 concurrent connections: the even ones send a signed-in get_config, the odd ones an unsigned
// save_task.
TEST_F(ServeTest, AnswersTwoHundredConnectionsAtOnce) {
  constexpr int kConnections = 200;
  std::atomic<int> answered{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  clients.reserve(kConnections);
  const std::string good = invoke(R"({"cmd":"get_config","args":{}})", signed_in() + own_origin());
  const std::string bad = invoke(save_task_body("flood"), own_origin());
  for (int i = 0; i < kConnections; ++i) {
    clients.emplace_back([&, i] {
      const Reply r = send_request(port, i % 2 == 0 ? good : bad);
      if (r.status == 200) ++answered;
      if (r.status == 401) ++refused;
    });
  }
  for (auto& c : clients) c.join();
  // Exactly half must be answered with 200 and half refused with 401, with no connection lost.
  EXPECT_EQ(answered.load(), kConnections / 2);
  EXPECT_EQ(refused.load(), kConnections / 2);
  EXPECT_TRUE(task_names().empty());
}

TEST_F(ServeTest, ASecondServerOfTheSameFolderIsRefused) {
  // Its stderr is sent to stdout so read_line can read the refusal message.
  ChildProcess second(exe(), {"serve"}, {}, std::nullopt, test::ChildStderr::ToStdout);
  const auto line = second.read_line(20s);
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(line->find("another process has this data folder open"), std::string::npos) << *line;
  // The second server must exit with status 1.
  EXPECT_EQ(second.wait(20s), 1);
}

}  // namespace
}  // namespace vellum
