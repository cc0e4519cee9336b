#pragma once
// Shared by the server client's tests: a fixture that makes a client once the
// account file exists and scripts the boxes it shows, a list view that records
// its rows, and a bare HTTP server that records what the client sends.

#include "core/server/OrvanServer.h"

#include "platform/MessageBox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clienttest {

const char* const kCannotConnect = "Can't connect to server. Please check your Internet connection and try again.";

class RecordingList : public server::PublicationListView {
public:
    struct Row {
        std::string name;
        std::string description;
        bool operator==(const Row&) const = default;
    };
    void Clear() override { rows.clear(); }
    void AddRow(const std::string& name, const std::string& description) override
    {
        rows.push_back({name, description});
    }
    std::vector<Row> rows;
};

class ClientTest : public ::testing::Test {
protected:
    void TearDown() override { platform::InstallMessageBoxes(nullptr); }

    // A new server client reading the current account file. Boxes are
    // scripted from here on; whatever loading the builder library had to say
    // went to standard error. Keep the client declared after the server, so
    // its connection closes first.
    std::unique_ptr<server::OrvanServer> MakeClient();

    // Writes an account file for a server that is not a reference server.
    static void WriteAccount(const std::string& serverAddress);

    // Texts and captions of the boxes shown so far.
    std::vector<std::string> Texts() const;
    std::vector<std::string> Captions() const;

    platform::ScriptedMessageBoxes boxes;
};

// A bare HTTP/1.1 server on a free loopback port: records every request
// (head and body) and answers each with `answer`, a whole HTTP response. With
// `respond` false it accepts connections at the socket level but never reads
// or answers (a server that hangs).
class RawHttpServer {
public:
    explicit RawHttpServer(std::string answer, bool respond = true);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int Port() const { return m_port; }
    std::string Address() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::vector<std::string> Requests() const;
    int Connections() const { return m_connections; }

private:
    void Run();

    std::string m_answer;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// A whole HTTP response with the given status line and body.
std::string HttpResponse(const std::string& statusLine, const std::string& body);

}  // namespace clienttest
