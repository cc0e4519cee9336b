/*
 * Holds the shared test helpers. The fixture builds a server client, sends its message boxes to
 * the scripted recorder, writes account files and lists the captions and texts of the boxes shown.
 * RawHttpServer binds a listener on a loopback port that the kernel picks. With responding on, a
 * background thread polls the listener and every accepted connection and buffers each connection's
 * bytes until a whole request (head plus Content-Length body) is in. It then records the request
 * under the lock and sends the fixed answer. The destructor raises the stop flag and joins that
 * thread before it closes the listener.
 */
#include "ClientTestSupport.h"

#include "common/Md5.h"
#include "platform/Application.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

namespace clienttest {

std::unique_ptr<server::OrvanServer> ClientTest::MakeClient()
{
    auto client = std::make_unique<server::OrvanServer>();
    // Done before the boxes are installed, so every test starts from the same platform state.
    platform::ClearTerminate();
    // Installed only after the client is built, so messages shown while it loads do not reach the
    // recorder.
    platform::InstallMessageBoxes(&boxes);
    return client;
}

void ClientTest::WriteAccount(const std::string& serverAddress)
{
    server::AccountRecord account;
    account.userName = "publisher";
    // The file stores the uppercase MD5 hex digest, not the plain password. Tests build the
    // expected "pw=" value the same way.
    account.password = common::Md5HexUpper("password");
    account.serverAddress = serverAddress;
    account.publisherIdentity = "Test Books ID7";
    ASSERT_TRUE(server::SaveAccount(account));
}

std::vector<std::string> ClientTest::Texts() const
{
    std::vector<std::string> texts;
    for (const platform::MessageRequest& r : boxes.Shown())
        texts.push_back(r.text);
    return texts;
}

std::vector<std::string> ClientTest::Captions() const
{
    std::vector<std::string> captions;
    for (const platform::MessageRequest& r : boxes.Shown())
        captions.push_back(r.caption);
    return captions;
}

std::string HttpResponse(const std::string& statusLine, const std::string& body)
{
    // Content-Length is the body's byte count, so the client reads exactly the body and no more.
    return "HTTP/1.1 " + statusLine + "\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

RawHttpServer::RawHttpServer(std::string answer, bool respond) : m_answer(std::move(answer))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // sin_port stays 0 from value-initialisation, so bind takes any free port. getsockname then
    // reads the chosen port back into address.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot listen on a loopback port");
    m_port = ntohs(address.sin_port);
    // Without the thread, connections still complete into the listen backlog of 16 but are never
    // read, which is how a hanging server is simulated.
    if (respond)
        m_thread = std::thread([this] { Run(); });
}

RawHttpServer::~RawHttpServer()
{
    // Run checks the flag after each poll, and its 20 ms timeout bounds how long join waits.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listener);
}

std::vector<std::string> RawHttpServer::Requests() const
{
    // Returns a copy taken under the lock, since the server thread may be appending at the same
    // time.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

void RawHttpServer::Run()
{
    // Entry 0 is always the listener; accepted connections follow it from index 1 on.
    std::vector<pollfd> sockets{{m_listener, POLLIN, 0}};
    std::map<int, std::string> pending;  // connection -> bytes read but not yet answered
    while (!m_stop) {
        // A timeout or a poll error simply goes round again to recheck the stop flag.
        if (::poll(sockets.data(), sockets.size(), 20) <= 0)
            continue;
        if (sockets[0].revents & POLLIN) {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                ++m_connections;
                sockets.push_back({connection, POLLIN, 0});
            }
        }
        for (std::size_t i = 1; i < sockets.size(); ++i) {
            if (!(sockets[i].revents & (POLLIN | POLLHUP)))
                continue;
            const int connection = sockets[i].fd;
            char buffer[4096];
            const ssize_t got = ::read(connection, buffer, sizeof buffer);
            // A read of zero or less means the peer closed or failed. The entry is removed and i
            // is stepped back so the loop does not skip the entry that moves into its place.
            if (got <= 0) {
                ::close(connection);
                pending.erase(connection);
                sockets.erase(sockets.begin() + static_cast<std::ptrdiff_t>(i--));
                continue;
            }
            std::string& data = pending[connection];
            data.append(buffer, static_cast<std::size_t>(got));
            const std::size_t headEnd = data.find("\r\n\r\n");
            if (headEnd == std::string::npos)
                continue;
            // The header counts only if it lies within the head. The 16 skips the text
            // "Content-Length: ". For a head ending at offset 40 with "Content-Length: 5", the
            // request is complete once 49 bytes have arrived.
            const std::size_t lengthAt = data.find("Content-Length: ");
            const std::size_t length =
                lengthAt < headEnd ? std::strtoul(data.c_str() + lengthAt + 16, nullptr, 10) : 0;
            // The body is not all there yet. The next read appends to the same pending buffer.
            if (data.size() < headEnd + 4 + length)
                continue;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_requests.push_back(data.substr(0, headEnd + 4 + length));
            }
            // Removes only the answered request, so bytes of a following request stay buffered.
            data.erase(0, headEnd + 4 + length);
            // A client that gives up half-way must not end the test program.
            if (::send(connection, m_answer.data(), m_answer.size(), MSG_NOSIGNAL) < 0)
                data.clear();
        }
    }
    // Closes the client connections that are still open. The listener is closed by the destructor.
    for (std::size_t i = 1; i < sockets.size(); ++i)
        ::close(sockets[i].fd);
}

}  // namespace clienttest
