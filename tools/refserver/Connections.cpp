/*
 * Connection wraps one accepted socket, made non-blocking, with an optional OpenSSL server
 * session. Its reads and writes wait with poll up to a timeout. ConnectionGate runs a waiter
 * thread that holds idle connections and reads what has arrived into each one's read-ahead buffer.
 * Once HasHead holds, the waiter hands the connection to the worker pool. Serve runs the ServeOne
 * callback through a ConnectionStream and, if the connection stays open, admits it again. Admit
 * and the waiter share m_arrived under m_mutex, and an eventfd wakes the waiter's poll when
 * something is admitted or Stop is called. Connections are held by shared_ptr; the destructor
 * closes one when its last owner lets go.
 */
#include "Connections.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace refserver {
namespace {

// A head longer than this is not a request of ours: the connection is closed.
constexpr std::size_t kMostHead = 64 * 1024;
// The size of one read, into a stack buffer.
constexpr std::size_t kReadPiece = 16 * 1024;

// Leaves ip empty and port 0 when the name cannot be read or the family is neither IPv4 nor IPv6.
// The port is converted from network byte order.
void Address(int socket, bool remote, std::string& ip, int& port)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    auto* named = reinterpret_cast<sockaddr*>(&address);
    ip.clear();
    port = 0;
    if ((remote ? ::getpeername(socket, named, &size) : ::getsockname(socket, named, &size)) != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        port = ntohs(in->sin6_port);
    }
    ip = text;
}

}  // namespace

Connection::Connection(int socket, SSL_CTX* tls) : m_socket(socket), m_tlsContext(tls)
{
    const int flags = ::fcntl(m_socket, F_GETFL);
    // Every wait in this class relies on non-blocking calls, so a socket that cannot be switched
    // is closed and m_socket is left at -1.
    if (flags < 0 || ::fcntl(m_socket, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(m_socket);
        m_socket = -1;
        return;
    }
    ::fcntl(m_socket, F_SETFD, FD_CLOEXEC);
    if (!m_tlsContext)
        return;
    m_tls = SSL_new(m_tlsContext);
    if (m_tls && SSL_set_fd(m_tls, m_socket) != 1) {
        SSL_free(m_tls);
        m_tls = nullptr;
    }
    // In the accepting role, the TLS handshake is carried out by the first SSL_read calls.
    if (m_tls)
        SSL_set_accept_state(m_tls);
}

Connection::~Connection()
{
    if (m_tls) {
        SSL_shutdown(m_tls);  // a best effort: the socket does not wait
        SSL_free(m_tls);
    }
    if (m_socket >= 0) {
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
    }
}

// Reads until the socket would block or more than kMostHead bytes are buffered. The last piece may
// overshoot that limit by up to kReadPiece, which the gate then sees through ReadAhead. Returns
// true while the connection is still open, and false at its end or on an error.
bool Connection::ReadArrived()
{
    if (Failed())
        return false;
    char piece[kReadPiece];
    while (m_ahead.size() <= kMostHead) {
        if (m_tls) {
            ERR_clear_error();
            const int got = SSL_read(m_tls, piece, sizeof piece);
            if (got > 0) {
                m_ahead.append(piece, static_cast<std::size_t>(got));
                continue;
            }
            const int error = SSL_get_error(m_tls, got);
            // TLS may have to send before it can read further; the gate then polls this socket for
            // POLLOUT.
            m_waitsToSend = error == SSL_ERROR_WANT_WRITE;
            return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
        }
        const ssize_t got = ::recv(m_socket, piece, sizeof piece, MSG_DONTWAIT);
        if (got > 0) {
            m_ahead.append(piece, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // recv returning 0 means the peer closed the connection, so false.
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

// The time left is recomputed after each EINTR, so retries stay within the one deadline. ceil
// keeps a sub-millisecond remainder from becoming a 0 ms poll. Error and hang-up events also make
// poll return above 0, and the following read or write then reports them.
bool Connection::Wait(short events, Milliseconds timeout) const
{
    pollfd ready{m_socket, events, 0};
    const auto until = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::ceil<Milliseconds>(until - Clock::now());
        const int found = ::poll(&ready, 1, static_cast<int>(std::max<Milliseconds::rep>(0, left.count())));
        if (found > 0)
            return true;
        if (found == 0 || errno != EINTR)
            return false;
    }
}

// Bytes already gathered by ReadArrived are handed out first, ahead of new socket data. Returns
// the count read, 0 at an orderly end, and -1 on an error or when a wait times out. The timeout
// applies to each wait, not to the whole call.
long Connection::Read(char* data, std::size_t size, Milliseconds timeout)
{
    if (!m_ahead.empty()) {
        const std::size_t taken = std::min(size, m_ahead.size());
        std::copy_n(m_ahead.data(), taken, data);
        m_ahead.erase(0, taken);
        return static_cast<long>(taken);
    }
    if (Failed())
        return -1;
    for (;;) {
        if (m_tls) {
            ERR_clear_error();
            // SSL_read takes an int length, so the size is clamped.
            const int got = SSL_read(m_tls, data, static_cast<int>(std::min<std::size_t>(size, INT32_MAX)));
            if (got > 0)
                return got;
            switch (SSL_get_error(m_tls, got)) {
            case SSL_ERROR_WANT_READ:
                if (!Wait(POLLIN, timeout))
                    return -1;
                continue;
            case SSL_ERROR_WANT_WRITE:
                if (!Wait(POLLOUT, timeout))
                    return -1;
                continue;
            case SSL_ERROR_ZERO_RETURN:
                return 0;
            default:
                return -1;
            }
        }
        const ssize_t got = ::recv(m_socket, data, size, MSG_DONTWAIT);
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !Wait(POLLIN, timeout))
            return -1;
    }
}

// May write fewer than `size` bytes, which callers must allow for. MSG_NOSIGNAL turns a closed
// peer into an EPIPE error instead of a SIGPIPE.
long Connection::Write(const char* data, std::size_t size, Milliseconds timeout)
{
    if (Failed())
        return -1;
    for (;;) {
        if (m_tls) {
            ERR_clear_error();
            const int sent = SSL_write(m_tls, data, static_cast<int>(std::min<std::size_t>(size, INT32_MAX)));
            if (sent > 0)
                return sent;
            const int error = SSL_get_error(m_tls, sent);
            if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) ||
                !Wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, timeout))
                return -1;
            continue;
        }
        const ssize_t sent = ::send(m_socket, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0)
            return sent;
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !Wait(POLLOUT, timeout))
            return -1;
    }
}

bool Connection::Readable(Milliseconds timeout)
{
    // Data already decrypted inside the TLS session does not show up in poll on the socket, so
    // SSL_pending is checked before waiting.
    return !m_ahead.empty() || (m_tls && SSL_pending(m_tls) > 0) || (!Failed() && Wait(POLLIN, timeout));
}

bool Connection::Writable(Milliseconds timeout)
{
    return !Failed() && Wait(POLLOUT, timeout);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
    Address(m_connection.Socket(), true, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const
{
    Address(m_connection.Socket(), false, ip, port);
}

// The waiter thread starts here and runs Wait until Stop sets m_stopping.
ConnectionGate::ConnectionGate(std::size_t workers, Milliseconds timeout, std::size_t requests, ServeOne serve)
    : m_timeout(timeout),
      m_requests(requests),
      m_serve(std::move(serve)),
      m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_workers(workers),
      m_waiter([this] { Wait(); })
{
}

ConnectionGate::~ConnectionGate()
{
    Stop();
    ::close(m_wake);
}

void ConnectionGate::Stop()
{
    // call_once lets both Stop and the destructor call this while it runs only once. The waiter is
    // joined before the workers are shut down. Admit refuses once m_stopping is set, so m_arrived
    // can only shrink after this point.
    std::call_once(m_stopped, [this] {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        Wake();
        m_waiter.join();
        m_workers.shutdown();
        std::lock_guard lock(m_mutex);
        m_arrived.clear();
    });
}

void ConnectionGate::Wake() const
{
    // The eventfd adds each write to one counter, so several wakes are cleared by the single read
    // in Wait.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

void ConnectionGate::Admit(std::shared_ptr<Connection> connection)
{
    {
        std::lock_guard lock(m_mutex);
        // A refused connection is simply dropped here.
        if (m_stopping || connection->Failed())
            return;  // the last owner closes it
        m_arrived.push_back(std::move(connection));
    }
    Wake();
}

// Each pass takes in new arrivals, reads from every waiting connection, hands each complete head
// to a worker, and drops connections that ended, overflowed or passed their deadline. It then
// polls the eventfd and the rest until the nearest deadline. A deadline is since + m_timeout: with
// 5000 ms and since t0, at t0 + 3 s the poll waits at most 2 s.
void ConnectionGate::Wait()
{
    std::vector<std::shared_ptr<Connection>> waiting;
    std::vector<pollfd> ready;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;  // `waiting` closes its connections
            for (auto& connection : m_arrived)
                waiting.push_back(std::move(connection));
            m_arrived.clear();
        }
        // Read what has arrived: a head may be complete already (read ahead
        // with the previous request, or kept in the TLS session).
        const auto now = Clock::now();
        auto next = now + m_timeout;
        std::vector<std::shared_ptr<Connection>> still;
        for (auto& connection : waiting) {
            const bool open = connection->ReadArrived();
            if (connection->HasHead()) {
                // The lambda holds a shared_ptr, so the connection lives while it is queued. It
                // leaves `waiting` and comes back only through Admit.
                m_workers.enqueue([this, connection] { Serve(connection); });
                continue;
            }
            // Leaving a connection out of `still` drops its last reference here, which closes it.
            if (!open || connection->ReadAhead() > kMostHead || now >= connection->since + m_timeout)
                continue;  // ended, not a request of ours or past its deadline: closed
            next = std::min(next, connection->since + m_timeout);
            still.push_back(std::move(connection));
        }
        waiting = std::move(still);

        ready.assign(1, pollfd{m_wake, POLLIN, 0});
        for (const auto& connection : waiting) {
            const short events = connection->WaitsToSend() ? POLLOUT : POLLIN;
            ready.push_back(pollfd{connection->Socket(), events, 0});
        }
        const auto wait = std::chrono::ceil<Milliseconds>(next - Clock::now());
        ::poll(ready.data(), ready.size(), static_cast<int>(std::max<Milliseconds::rep>(0, wait.count())));
        std::uint64_t count;
        // Empties the eventfd after every poll. It is non-blocking, so this read returns at once
        // when no wake is pending.
        [[maybe_unused]] const ssize_t got = ::read(m_wake, &count, sizeof count);
    }
}

void ConnectionGate::Serve(const std::shared_ptr<Connection>& connection)
{
    ConnectionStream stream(*connection, m_timeout);
    // With m_requests at 100, the 100th request is served as the last. With 0, the first already
    // is, since the count reaches 1.
    const bool last = ++connection->served >= m_requests;
    bool closed = false;
    if (!m_serve(stream, last, closed) || closed || last)
        return;
    // Restarting `since` makes the next head's deadline count from the end of this answer.
    connection->since = Clock::now();
    Admit(connection);
}

}  // namespace refserver
