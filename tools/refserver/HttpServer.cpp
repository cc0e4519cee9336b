#include "HttpServer.h"

#include "Connections.h"
#include "common/Base64.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

namespace refserver {
namespace {

constexpr std::size_t kFileChunk = 64 * 1024;
constexpr const char* kAdminPage = "/writer_admin.jsp";
// The largest request body taken; a larger one is read and dropped as it
// arrives (the connection stays usable), then refused with 413.
constexpr std::size_t kMaxBody = 1024 * 1024;
// Requests served side by side. A client only takes a worker once its whole
// request head has arrived, so slow or idle clients leave them to everyone else.
constexpr std::size_t kWorkers = 64;
// The most requests one connection may make.
constexpr std::size_t kRequestsPerConnection = 100;

// Log text: control characters (a line break in a user name) become "?".
std::string Printable(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

// One line per request, written before the answer goes out, so a client that
// has its answer finds the line in the log.
void Log(const httplib::Request& req, int status)
{
    std::fprintf(stderr, "%s %s user=%s status=%d\n", req.method.c_str(), Printable(req.path).c_str(),
                 Printable(req.get_param_value("un")).c_str(), status);
}

void Send(const httplib::Request& req, const Answer& answer, httplib::Response& res)
{
    Log(req, answer.status);
    res.status = answer.status;
    res.set_content(answer.body, answer.contentType);
}

enum class Body { Read, TooLarge, Broken };

// Reads the body of a POST into `body`, keeping at most kMaxBody bytes.
Body ReadBody(const httplib::Request& req, const httplib::ContentReader& reader, std::string& body)
{
    bool tooLarge = false;
    const bool read = reader([&](const char* data, std::size_t size) {
        tooLarge = tooLarge || size > kMaxBody - body.size();
        if (!tooLarge)
            body.append(data, size);
        return true;
    });
    // The server itself drops a body whose stated length is too large.
    if (tooLarge || req.get_header_value<std::uint64_t>("Content-Length") > kMaxBody)
        return Body::TooLarge;
    return read ? Body::Read : Body::Broken;
}

// The request with the fields of a form body beside the query's, as the
// server gives a request it read whole.
httplib::Request WithForm(const httplib::Request& req, const std::string& body)
{
    httplib::Request withForm = req;
    if (req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded"))
        httplib::detail::parse_query_text(body, withForm.params);
    return withForm;
}

// The file under `root` that a request path names; nothing for a path that
// leaves the folder or names no regular file.
std::optional<std::filesystem::path> StaticFile(const std::filesystem::path& root, const std::string& requestPath)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path base = fs::canonical(root, error);
    if (error)
        return std::nullopt;
    const fs::path file = fs::weakly_canonical(base / fs::path(requestPath).relative_path(), error);
    const std::string prefix = base.string() + "/";
    if (error || file.string().compare(0, prefix.size(), prefix) != 0 || !fs::is_regular_file(file, error))
        return std::nullopt;
    return file;
}

void SendFile(const std::filesystem::path& file, bool chunked, httplib::Response& res)
{
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    const std::string type = file.extension() == ".inf" ? "text/plain" : "application/octet-stream";
    // Reads the next piece at `offset` into the sink; false when reading fails.
    auto pump = [in](std::size_t offset, std::size_t most, httplib::DataSink& sink, bool& ended) {
        std::string buffer(std::min(most, kFileChunk), '\0');
        in->seekg(static_cast<std::streamoff>(offset));
        in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in->gcount());
        in->clear();
        ended = got == 0;
        return ended || sink.write(buffer.data(), got);
    };
    if (chunked) {
        res.set_chunked_content_provider(type, [pump](std::size_t offset, httplib::DataSink& sink) {
            bool ended = false;
            const bool ok = pump(offset, kFileChunk, sink, ended);
            if (ended)
                sink.done();
            return ok;
        });
        return;
    }
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(file));
    res.set_content_provider(size, type,
                             [pump](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 bool ended = false;
                                 return pump(offset, length, sink, ended) && !ended;
                             });
}

class Front {
public:
    Front(const ServeOptions& options, Store& store) : m_options(options), m_commands(store)
    {
        if (!options.basicAuth.empty())
            m_authorization = "Basic " + common::Base64Encode(options.basicAuth);
    }

    void Route(httplib::Server& server)
    {
        server.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) { Post(req, res, reader); });
        server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { Get(req, res); });
        server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s %s failed: %s\n", req.method.c_str(), Printable(req.path).c_str(), e.what());
            }
            Send(req, Answer{500, "Internal Server Error\n"}, res);
        });
    }

private:
    // The command part of a path under the base path; nothing outside it.
    std::optional<std::string> CommandOf(const std::string& path) const
    {
        const std::string& base = m_options.basePath;
        if (path.compare(0, base.size(), base) != 0 || path.size() == base.size() || path[base.size()] != '/')
            return std::nullopt;
        return path.substr(base.size());
    }

    // A fixed answer the test switch gave for this command.
    bool Fixed(const httplib::Request& req, const std::optional<std::string>& command, httplib::Response& res) const
    {
        const auto found = command ? m_options.answers.find(*command) : m_options.answers.end();
        if (found == m_options.answers.end())
            return false;
        Send(req, found->second, res);
        return true;
    }

    void Post(const httplib::Request& received, httplib::Response& res, const httplib::ContentReader& reader)
    {
        std::string body;
        switch (ReadBody(received, reader, body)) {
        case Body::TooLarge:
            return Send(received, Answer{413, "Payload Too Large\n"}, res);
        case Body::Broken:
            return Send(received, Answer{400, "Bad Request\n"}, res);
        case Body::Read:
            break;
        }
        const httplib::Request req = WithForm(received, body);
        Delay();
        const std::optional<std::string> command = CommandOf(req.path);
        if (Fixed(req, command, res))
            return;
        // The writer's browser posts the account's fields to the admin page,
        // so they stand in no address (and no history).
        if (command == kAdminPage)
            return Send(req, m_commands.AdminPage(req.params), res);
        if (!command || !Commands::IsCommand(*command))
            return Send(req, Answer{404, "Not found\n"}, res);
        if (!m_authorization.empty() && req.get_header_value("Authorization") != m_authorization) {
            res.set_header("WWW-Authenticate", "Basic realm=\"jxdrefserver\"");
            return Send(req, Answer{401, "Authentication required\n"}, res);
        }
        const Answer answer = m_commands.Run(*command, req.params);
        if (m_options.answerDelayMs != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_options.answerDelayMs));
        Send(req, answer, res);
    }

    void Get(const httplib::Request& req, httplib::Response& res)
    {
        Delay();
        const std::optional<std::string> command = CommandOf(req.path);
        if (Fixed(req, command, res))
            return;
        if (command == kAdminPage)
            return Send(req, m_commands.AdminPage(req.params), res);
        const std::optional<std::filesystem::path> file =
            m_options.staticFolder.empty() ? std::nullopt : StaticFile(m_options.staticFolder, req.path);
        if (!file)
            return Send(req, Answer{404, "Not found\n"}, res);
        Log(req, 200);
        SendFile(*file, m_options.chunked || req.get_param_value("chunked") == "1", res);
    }

    void Delay() const
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_options.delayMs));
    }

    const ServeOptions& m_options;
    Commands m_commands;
    std::string m_authorization;
};

// Runs the accepting thread's task at once: all it does is hand the new
// connection to the gate.
class AtOnce : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> task) override { task(); }
    void shutdown() override {}
};

// The HTTP library's server (plain or TLS) whose accepted connections wait
// for their request heads in a ConnectionGate instead of on a worker.
template <class Base>
class GatedServer : public Base {
public:
    template <class... Arguments>
    explicit GatedServer(std::chrono::milliseconds timeout, Arguments&&... arguments)
        : Base(std::forward<Arguments>(arguments)...),
          m_gate(kWorkers, timeout, kRequestsPerConnection,
                 [this](httplib::Stream& stream, bool last, bool& closed) {
                     return this->process_request(stream, last, closed, nullptr);
                 })
    {
        this->new_task_queue = [] { return new AtOnce; };
    }

private:
    bool process_and_close_socket(int socket) override
    {
        SSL_CTX* tls = nullptr;
        if constexpr (std::is_base_of_v<httplib::SSLServer, Base>)
            tls = this->ssl_context();
        m_gate.Admit(std::make_shared<Connection>(socket, tls));
        return true;
    }

    ConnectionGate m_gate;
};

}  // namespace

int Serve(const ServeOptions& options)
{
    // SIGTERM and SIGINT are taken by a thread of their own (sigwait), so the
    // server stops outside any signal handler. SIGUSR1 only wakes that thread
    // when the server ends by itself. The mask is set before any thread starts
    // so that every thread inherits it.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // A client gone before its answer is a failed write, not a signal.
    ::signal(SIGPIPE, SIG_IGN);

    Store store(options.database);
    const std::chrono::milliseconds timeout(options.timeoutMs);
    std::unique_ptr<httplib::Server> server;
    if (options.certificateFile.empty())
        server = std::make_unique<GatedServer<httplib::Server>>(timeout);
    else
        server = std::make_unique<GatedServer<httplib::SSLServer>>(timeout, options.certificateFile.c_str(),
                                                                   options.privateKeyFile.c_str());
    if (!server->is_valid()) {
        std::cerr << "jxdrefserver: cannot use the certificate " << options.certificateFile << " with the key "
                  << options.privateKeyFile << std::endl;
        return 1;
    }
    // Answers go out in several small writes; without TCP_NODELAY each
    // would wait for the client's delayed acknowledgement.
    server->set_tcp_nodelay(true);
    server->set_payload_max_length(kMaxBody);
    Front front(options, store);
    front.Route(*server);

    const char* const host = "127.0.0.1";
    const int port = options.port == 0 ? server->bind_to_any_port(host) : options.port;
    if (port < 0 || (options.port != 0 && !server->bind_to_port(host, port))) {
        std::cerr << "jxdrefserver: cannot listen on " << host << ":" << options.port << std::endl;
        return 1;
    }
    std::cout << port << std::endl;
    std::cerr << "jxdrefserver: listening on " << (options.certificateFile.empty() ? "http" : "https") << "://"
              << host << ":" << port << options.basePath << std::endl;

    std::thread stopper([&server, signals] {
        int received = 0;
        sigwait(&signals, &received);
        server->stop();
    });
    const bool listened = server->listen_after_bind();
    pthread_kill(stopper.native_handle(), SIGUSR1);
    stopper.join();
    // The requests being served get their answers; waiting connections close.
    server.reset();
    std::cerr << "jxdrefserver: stopped" << std::endl;
    return listened ? 0 : 1;
}

}  // namespace refserver
