/*
 * Hands the account's credentials to the user's browser, while the address it opens carries only a
 * random path. A loopback listener on a kernel-chosen port is opened, the browser is pointed at
 * it, and a single-threaded poll loop reads the requests. A GET gets a page that re-posts itself.
 * Only a POST to the random path receives the credential page, whose form submits the user and
 * digest to the server's admin address, after which the listener closes and the loop ends. Each
 * connection is served only if the kernel's TCP tables show its other end owned by this effective
 * user.
 */
#include "core/server/AdminPage.h"

#include "platform/Application.h"
#include "platform/FileDescriptor.h"
#include "platform/Shell.h"
#include "platform/StopSignals.h"
#include "core/server/OrvanServer.h"

#include <algorithm>
#include <cctype>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace server {
namespace {

using Clock = std::chrono::steady_clock;

// Random bytes in the path (256 bits: nobody guesses them).
constexpr std::size_t kPathBytes = 32;
// A request head longer than this is no browser's.
constexpr std::size_t kLongestHead = 32 * 1024;
// The second page's form has no fields; a body longer than this is refused.
constexpr std::size_t kLongestBody = 64 * 1024;
// Connections waiting for their request at one time (a browser opens a few
// at once); beyond it the oldest is dropped.
constexpr std::size_t kMostConnections = 32;
// Socket states in the tables that no live socket is in.
constexpr int kStateTimeWait = 0x06;
// Rows in these two states are skipped, so only connected sockets can match a peer's ends.
constexpr int kStateListen = 0x0A;

// Escapes the five characters that could end an attribute or start markup, so the title, path,
// user and digest stay literal inside the generated pages.
std::string HtmlEscaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// The first page: sends the browser back to the same address by POST, which
// an opener that only reads the address never does.
std::string HandOverPage(const std::string& path)
{
    // The form's action is the random path, so the POST returns to this same listener and Handle
    // tells it apart from the GET by method alone.
    return "<!DOCTYPE html>\n"
           "<html><head><meta charset=\"utf-8\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n"
           "<title>" + HtmlEscaped(platform::ApplicationTitle()) + "</title></head>\n"
           "<body onload=\"document.getElementById('account').submit()\">\n"
           "<form id=\"account\" method=\"post\" action=\"" + HtmlEscaped(path) + "\">\n"
           "<p><input type=\"submit\" value=\"Open the administration page\"></p>\n"
           "</form>\n"
           "</body></html>\n";
}

// A fresh path of random letters and digits; empty when the system has no
// randomness to give.
std::string RandomPath()
{
    unsigned char bytes[kPathBytes];
    // Anything short of all 32 bytes gives an empty path, which makes Listen fail.
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string path = "/";
    // Each byte becomes two lowercase hex digits, so the path is "/" followed by 64 characters.
    for (unsigned char b : bytes) {
        path += kHex[b >> 4];
        path += kHex[b & 15];
    }
    return path;
}

std::string ReadProcFile(const char* path)
{
    platform::FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!file.IsOpen())
        return text;
    char buffer[16384];
    // The file is read to its end in pieces, and an interrupted read is retried. A failed open or
    // read returns what was read so far, possibly nothing.
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

bool ParseHex(std::string_view text, std::uint32_t& value)
{
    // At most 8 digits keeps the value within 32 bits, and an empty field is refused.
    if (text.empty() || text.size() > 8)
        return false;
    value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
}

// "0100007F:1F90" (tcp) or 32 hex digits and a port (tcp6). The kernel
// prints each 32-bit word of the address as the machine holds it, so the
// value read is the address as the system stores it. An IPv6 address is an
// IPv4 end only when IPv4-mapped (::ffff:a.b.c.d).
bool ParseEnd(std::string_view text, TcpEnd& end)
{
    // "0100007F:1F90" gives port 0x1F90 = 8080 and the address word 0x0100007F as the machine
    // stores it.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view address = text.substr(0, colon);
    std::uint32_t port = 0;
    // The port is read as printed, so callers compare it with ntohs of sin_port. It must fit in 16
    // bits.
    if (!ParseHex(text.substr(colon + 1), port) || port > 0xFFFF)
        return false;
    end.port = static_cast<std::uint16_t>(port);
    if (address.size() == 8)
        return ParseHex(address, end.address);
    if (address.size() != 32)
        return false;
    std::uint32_t words[4];
    for (int i = 0; i < 4; ++i)
        if (!ParseHex(address.substr(static_cast<std::size_t>(i) * 8, 8), words[i]))
            return false;
    // Only the ::ffff: prefix is accepted. As stored, its third word holds the bytes 00 00 FF FF,
    // which equals htonl(0xFFFF).
    if (words[0] != 0 || words[1] != 0 || words[2] != htonl(0xFFFF))
        return false;
    end.address = words[3];
    return true;
}

// The whitespace-separated fields of one line.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    // Runs of spaces and tabs separate fields, so leading and trailing blanks give no empty field.
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t')
            ++at;
        if (at > start)
            fields.push_back(line.substr(start, at - start));
    }
    return fields;
}

std::string Answer(int status, const char* reason, const std::string& body, bool withBody = true)
{
    // Every answer closes the connection and forbids caching and referrers. For HEAD, withBody
    // false still keeps the Content-Length of the body that is not sent.
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    answer += "Content-Type: text/html; charset=utf-8\r\n";
    answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    answer += "Cache-Control: no-store\r\n";
    answer += "Referrer-Policy: no-referrer\r\n";
    answer += "X-Content-Type-Options: nosniff\r\n";
    answer += "Connection: close\r\n\r\n";
    if (withBody)
        answer += body;
    return answer;
}

// Sends `answer` and closes; a connection that does not take it is dropped.
void SendAndClose(platform::FileDescriptor& connection, const std::string& answer)
{
    const int fd = connection.get();
    // Accepted sockets are non-blocking. Switching to blocking with a 2-second send timeout lets
    // the whole answer go out in this call, outside the poll loop, and a peer that stops reading
    // ends it after that wait.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const timeval wait{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    std::size_t sent = 0;
    while (sent < answer.size()) {
        // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE. Any error or a
        // zero-byte send ends the sending.
        const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    connection.Close();
}

std::string Lowercase(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// A request read so far on one connection.
struct Request {
    explicit Request(int fd, Clock::time_point deadline) : connection(fd), deadline(deadline) {}

    platform::FileDescriptor connection;
    // Serve drops the request once this point passes, whatever has been read.
    Clock::time_point deadline;
    std::string received;
    std::size_t headEnd = std::string::npos;  // where the body begins, once the head is in
    // This comes from Content-Length and is 0 when the head has none.
    std::size_t bodySize = 0;

    enum class State { Reading, Complete, Bad };

    // Reads what arrived; says whether the request is whole.
    State Read()
    {
        char buffer[8192];
        for (;;) {
            // Drains everything available. The socket is non-blocking, so EAGAIN ends the loop,
            // and 0 bytes means the browser closed before the request was whole.
            const ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (got <= 0)
                return State::Bad;  // closed before the request was whole
            received.append(buffer, static_cast<std::size_t>(got));
            // The total buffered per connection is capped at the head and body limits combined,
            // checked after each chunk.
            if (received.size() > kLongestHead + kLongestBody)
                return State::Bad;
        }
        if (headEnd == std::string::npos) {
            const std::size_t end = received.find("\r\n\r\n");
            if (end == std::string::npos)
                return received.size() > kLongestHead ? State::Bad : State::Reading;
            headEnd = end + 4;
            if (!ReadLength())
                return State::Bad;
        }
        // With headEnd 120 and no Content-Length, the request is complete once 120 bytes are in,
        // and any bytes beyond that are ignored.
        return received.size() >= headEnd + bodySize ? State::Complete : State::Reading;
    }

    // This is everything before the first space of the request line, such as "POST", or the whole
    // buffer if there is no space.
    std::string Method() const { return received.substr(0, received.find(' ')); }

    // The path of the request line, without a query.
    std::string Path() const
    {
        const std::size_t start = received.find(' ');
        // From "POST /ab12?x=1 HTTP/1.1" this gives "/ab12". A line without a second space or CR
        // gives an empty path, which never equals the random path.
        const std::size_t end = received.find_first_of(" \r", start + 1);
        if (start == std::string::npos || end == std::string::npos)
            return {};
        const std::string target = received.substr(start + 1, end - start - 1);
        return target.substr(0, target.find('?'));
    }

private:
    bool ReadLength()
    {
        // The walk starts at the end of the request line and reads each header line up to the
        // blank line that closes the head. Lines are lowercased so any case of a header name
        // matches.
        std::size_t at = received.find("\r\n");
        while (at != std::string::npos && at + 2 < headEnd) {
            const std::size_t next = received.find("\r\n", at + 2);
            const std::string line = Lowercase(std::string_view(received).substr(at + 2, next - at - 2));
            if (line.starts_with("content-length:")) {
                const std::string value = line.substr(15);
                char* end = nullptr;
                // strtoull skips the blanks after the colon. A value with no digits, or one above
                // kLongestBody, refuses the request, and a repeated Content-Length keeps the last
                // value.
                const unsigned long long size = std::strtoull(value.c_str(), &end, 10);
                if (end == value.c_str() || size > kLongestBody)
                    return false;
                bodySize = static_cast<std::size_t>(size);
            } else if (line.starts_with("transfer-encoding:")) {
                return false;  // browsers send a form with its length
            }
            at = next;
        }
        return true;
    }
};

// The program's side of the hand-over.
class HandOver {
public:
    HandOver(std::string credentialPage, const AdminPageTimes& times)
        : m_credentialPage(std::move(credentialPage)), m_times(times)
    {
    }

    // Opens the port; false when none could be opened or no path made.
    bool Listen()
    {
        // Each hand-over gets a new path, and without randomness nothing is opened.
        m_path = RandomPath();
        if (m_path.empty())
            return false;
        m_listener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!m_listener.IsOpen())
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener.get(), 16) != 0 ||
            ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        return true;
    }

    std::string Address() const { return "http://127.0.0.1:" + std::to_string(m_port) + m_path; }

    // Answers until the credential page was sent, a stop signal came or the
    // longest wait passed.
    void Serve()
    {
        const Clock::time_point longest = Clock::now() + std::chrono::milliseconds(m_times.longestMs);
        // The stop flag is checked on each pass, so a stop signal ends serving within one poll
        // step.
        while (!m_sent && !m_stop.Flag().load() && Clock::now() < longest) {
            std::vector<pollfd> ready;
            // Index 0 is the listener, and index i from 1 is the i-th request in list order, which
            // the handling loop below relies on.
            ready.push_back({m_listener.get(), POLLIN, 0});
            for (const Request& r : m_requests)
                ready.push_back({r.connection.get(), POLLIN, 0});
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(longest - Clock::now()).count();
            // Polling in steps of 1 to 50 ms means messages are processed and deadlines checked at
            // least every 50 ms. With 30 ms left the step is 30; with no time left it is 1.
            const int step = static_cast<int>(std::clamp<long long>(left, 1, 50));
            if (::poll(ready.data(), ready.size(), step) > 0) {
                std::size_t i = 1;
                // i advances with every request visited, erased or not, so it stays matched to the
                // snapshot taken before poll.
                for (auto r = m_requests.begin(); r != m_requests.end(); ++i) {
                    if (ready[i].revents != 0 && Handle(*r))
                        r = m_requests.erase(r);
                    else
                        ++r;
                }
                // Accepting after the request loop keeps new connections out of this pass, whose
                // poll entries do not include them. Once m_sent is set, nothing more is accepted.
                if (!m_sent && (ready[0].revents & POLLIN))
                    Accept();
            }
            const Clock::time_point now = Clock::now();
            // Requests past their deadline are removed whether or not they have sent anything.
            m_requests.remove_if([now](const Request& r) { return now >= r.deadline; });
            platform::ProcessMessages();
        }
        // Serve drops the pending connections and the listener on every way out of the loop.
        m_requests.clear();
        m_listener.Close();
    }

private:
    void Accept()
    {
        // Accepts until accept4 fails for a reason other than an interruption or an aborted
        // connection, such as no connection left waiting.
        for (;;) {
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            const int fd = ::accept4(m_listener.get(), reinterpret_cast<sockaddr*>(&peer), &size,
                                     SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            sockaddr_in here{};
            size = sizeof here;
            // A peer that is not IPv4 or fails the owner check gets 403 at once, and the
            // connection is closed.
            if (peer.sin_family != AF_INET ||
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&here), &size) != 0 ||
                !PeerIsThisUser({here.sin_addr.s_addr, ntohs(here.sin_port)},
                                {peer.sin_addr.s_addr, ntohs(peer.sin_port)})) {
                platform::FileDescriptor refused(fd);
                SendAndClose(refused, Answer(403, "Forbidden", "Forbidden\n"));
                continue;
            }
            // At the limit the oldest waiting connection is dropped, so a new connection is always
            // taken.
            if (m_requests.size() >= kMostConnections)
                m_requests.pop_front();
            m_requests.emplace_back(fd, Clock::now() + std::chrono::milliseconds(m_times.requestMs));
        }
    }

    // Reads from one connection and answers it once its request is whole;
    // true when it is done with.
    bool Handle(Request& request)
    {
        // Reading and Bad need no answer from here: a Bad request is dropped by the caller.
        switch (request.Read()) {
        case Request::State::Reading: return false;
        case Request::State::Bad: return true;
        case Request::State::Complete: break;
        }
        const std::string method = request.Method();
        // Any other path gets 404, even for POST, so only the holder of the random address reaches
        // either page.
        if (request.Path() != m_path) {
            SendAndClose(request.connection, Answer(404, "Not Found", "Not found\n", method != "HEAD"));
        } else if (method == "GET" || method == "HEAD") {
            SendAndClose(request.connection, Answer(200, "OK", HandOverPage(m_path), method == "GET"));
        } else if (method == "POST") {
            // The listener is closed before answering, so no other connection is accepted once the
            // credentials are sent. m_sent then ends Serve.
            m_listener.Close();  // nobody is answered after this browser
            SendAndClose(request.connection, Answer(200, "OK", m_credentialPage));
            m_sent = true;
        } else {
            SendAndClose(request.connection, Answer(405, "Method Not Allowed", "Method not allowed\n"));
        }
        return true;
    }

    const std::string m_credentialPage;
    const AdminPageTimes m_times;
    const platform::StopSignals m_stop;
    platform::FileDescriptor m_listener;
    std::string m_path;
    int m_port = 0;
    // A list keeps the other requests in place when one is erased in the handling loop or dropped
    // from the front.
    std::list<Request> m_requests;
    bool m_sent = false;
};

}  // namespace

// The form posts the user name as "un" and the digest as "pw" to the action on load. Each value is
// HTML-escaped so that quotes or angle brackets in it cannot end the attribute.
std::string AdminPageForm(const std::string& action, const std::string& user, const std::string& digest)
{
    return "<!DOCTYPE html>\n"
           "<html><head><meta charset=\"utf-8\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n"
           "<title>" + HtmlEscaped(platform::ApplicationTitle()) + "</title></head>\n"
           "<body onload=\"document.getElementById('account').submit()\">\n"
           "<form id=\"account\" method=\"post\" enctype=\"application/x-www-form-urlencoded\" "
           "accept-charset=\"utf-8\" action=\"" + HtmlEscaped(action) + "\">\n"
           "<input type=\"hidden\" name=\"un\" value=\"" + HtmlEscaped(user) + "\">\n"
           "<input type=\"hidden\" name=\"pw\" value=\"" + HtmlEscaped(digest) + "\">\n"
           "<p><input type=\"submit\" value=\"Open the administration page\"></p>\n"
           "</form>\n"
           "</body></html>\n";
}

std::optional<uid_t> TcpSocketOwner(std::string_view table, TcpEnd local, TcpEnd remote)
{
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
    std::size_t at = table.find('\n');  // past the heading
    // Each pass takes one line after the heading. A last line without a newline is still read,
    // because find gives npos and substr takes the rest.
    while (at != std::string_view::npos && at + 1 < table.size()) {
        const std::size_t next = table.find('\n', at + 1);
        const std::vector<std::string_view> fields = Fields(table.substr(at + 1, next - at - 1));
        at = next;
        TcpEnd here;
        TcpEnd there;
        std::uint32_t state = 0;
        // Lines with fewer than 8 fields or unparsable ends are skipped, as are TIME_WAIT and
        // LISTEN rows.
        if (fields.size() < 8 || !ParseEnd(fields[1], here) || !ParseEnd(fields[2], there) ||
            !ParseHex(fields[3], state) || state == kStateTimeWait || state == kStateListen)
            continue;
        // Both ends must match exactly, the addresses as stored and the ports as printed.
        if (here.address != local.address || here.port != local.port || there.address != remote.address ||
            there.port != remote.port)
            continue;
        const std::string uid(fields[7]);
        char* end = nullptr;
        const unsigned long value = std::strtoul(uid.c_str(), &end, 10);
        // The first matching row decides. A uid field that is not wholly decimal gives no owner
        // rather than continuing the search.
        if (end == uid.c_str() || *end != '\0')
            return std::nullopt;
        return static_cast<uid_t>(value);
    }
    return std::nullopt;
}

bool PeerIsThisUser(TcpEnd ourEnd, TcpEnd peerEnd)
{
    // The peer's socket has the ends the other way round; a program that
    // connected through an IPv6 socket is in the second table.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        // The first table with a matching row decides. No row in either table means the peer is
        // refused.
        if (const std::optional<uid_t> owner = TcpSocketOwner(ReadProcFile(table), peerEnd, ourEnd))
            return *owner == ::geteuid();
    }
    return false;
}

bool OpenAdminPage(const OrvanServer& server, const AdminPageTimes& times)
{
    const AccountRecord& account = server.Account();
    HandOver handOver(AdminPageForm(server.AdminPageAddress(), account.userName, account.password), times);
    // Returns false when no port or path could be made or the browser could not be started.
    // Otherwise it returns true once Serve returns, whether or not the credentials were sent.
    if (!handOver.Listen())
        return false;
    if (!platform::ShellOpen(handOver.Address(), "/"))
        return false;
    handOver.Serve();
    return true;
}

}  // namespace server
