#pragma once
// The reference server's connections. A request goes to a worker only once
// its whole head has arrived: one thread reads the heads of every waiting
// connection as their bytes come, so clients that send their heads slowly
// hold no worker, and a connection that has not sent a whole head within the
// timeout of its opening (or of its previous answer) is closed, however
// steadily it trickles.

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace refserver {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// One accepted connection, its socket non-blocking: TLS on it when the server
// has a certificate, and the bytes read ahead of the request being served.
class Connection {
public:
    // Takes the socket; `tls` (may be null: plain HTTP) makes a server-side
    // TLS session on it.
    Connection(int socket, SSL_CTX* tls);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int Socket() const { return m_socket; }
    bool Failed() const { return m_socket < 0 || (m_tlsContext && !m_tls); }

    // Reads whatever has arrived, without waiting. False once the client has
    // ended the connection or it failed (what was read stays).
    bool ReadArrived();
    // The TLS handshake waits for room to send rather than for bytes.
    bool WaitsToSend() const { return m_waitsToSend; }
    // A whole request head is among the bytes read ahead.
    bool HasHead() const { return m_ahead.find("\r\n\r\n") != std::string::npos; }
    std::size_t ReadAhead() const { return m_ahead.size(); }

    // For the worker: the bytes read ahead first, then the socket, each wait
    // at most `timeout`. -1 on a failure or a timeout, 0 at the end.
    long Read(char* data, std::size_t size, Milliseconds timeout);
    long Write(const char* data, std::size_t size, Milliseconds timeout);
    bool Readable(Milliseconds timeout);
    bool Writable(Milliseconds timeout);

    // When the wait for the next request head began.
    Clock::time_point since = Clock::now();
    std::size_t served = 0;

private:
    bool Wait(short events, Milliseconds timeout) const;

    int m_socket;
    SSL_CTX* m_tlsContext;
    SSL* m_tls = nullptr;
    std::string m_ahead;
    bool m_waitsToSend = false;
};

// A connection as the HTTP library reads and writes it.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(Connection& connection, Milliseconds timeout) : m_connection(connection), m_timeout(timeout) {}

    bool is_readable() const override { return m_connection.Readable(m_timeout); }
    bool is_writable() const override { return m_connection.Writable(m_timeout); }
    ssize_t read(char* data, size_t size) override { return m_connection.Read(data, size, m_timeout); }
    ssize_t write(const char* data, size_t size) override { return m_connection.Write(data, size, m_timeout); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return m_connection.Socket(); }

private:
    Connection& m_connection;
    Milliseconds m_timeout;
};

// Waits for request heads on one thread and serves each complete one on a
// worker; a connection kept alive comes back to wait for its next head.
class ConnectionGate {
public:
    // Serves the one request whose head has arrived; `last` asks to close the
    // connection after it. False, or `closed` set, ends the connection.
    using ServeOne = std::function<bool(httplib::Stream& stream, bool last, bool& closed)>;

    // `timeout`: the longest wait for a whole request head and for any one
    // read or write; `requests`: the most requests on one connection.
    ConnectionGate(std::size_t workers, Milliseconds timeout, std::size_t requests, ServeOne serve);
    ~ConnectionGate();
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    // Takes a connection that waits for its next request head.
    void Admit(std::shared_ptr<Connection> connection);
    // Closes the waiting connections, lets the workers finish their requests
    // and serves nothing more.
    void Stop();

private:
    void Wait();
    void Serve(const std::shared_ptr<Connection>& connection);
    void Wake() const;

    const Milliseconds m_timeout;
    const std::size_t m_requests;
    const ServeOne m_serve;
    int m_wake;  // an eventfd that ends the waiting thread's poll
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Connection>> m_arrived;  // guarded by m_mutex
    bool m_stopping = false;                             // guarded by m_mutex
    httplib::ThreadPool m_workers;
    std::thread m_waiter;
    std::once_flag m_stopped;
};

}  // namespace refserver
