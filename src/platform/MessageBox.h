#pragma once
// Message boxes, callable from any thread.
//
// The core shows every message through Boxes(). The windowed program installs
// an implementation that runs the box on the window thread; tests install a
// ScriptedMessageBoxes that records what was shown and answers from a queue;
// an unattended run writes the messages to a stream.

#include <deque>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

enum class MsgIcon { None, Error, Warning, Information, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, RetryCancel };
// The values are those of the classic dialog results.
enum class MsgResult { None = 0, Ok = 1, Cancel = 2, Retry = 4, Yes = 6, No = 7 };

struct MessageRequest {
    std::string text;
    std::string caption;
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
    bool topmost = false;
    bool foreground = false;  // brought to the foreground
    void* owner = nullptr;    // owner window; null: the active window
};

// A prompt for a user name and a password (a server or a proxy asking for
// authentication).
struct CredentialsRequest {
    std::string caption;
    std::string text;
    std::string user;  // shown pre-filled
    bool proxy = false;
    void* owner = nullptr;
};

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual MsgResult Show(const MessageRequest& request) = 0;
    // False when the user cancels.
    virtual bool AskCredentials(const CredentialsRequest& request, std::string& user, std::string& password) = 0;
};

// The boxes in use. Until one is installed, messages go to standard error and
// every question takes its cautious answer (see StreamMessageBoxes).
MessageBoxes& Boxes();
void InstallMessageBoxes(MessageBoxes* boxes);  // null: back to the default

// Shorthand for the common case.
MsgResult ShowMessage(const std::string& text, const std::string& caption, MsgIcon icon,
                      MsgButtons buttons = MsgButtons::Ok, bool topmost = true, void* owner = nullptr);

// Writes every message to a stream, one block per message, and answers each
// question with its cautious choice: OK, Cancel, No. Credentials are refused.
class StreamMessageBoxes : public MessageBoxes {
public:
    explicit StreamMessageBoxes(std::ostream& out);
    MsgResult Show(const MessageRequest& request) override;
    bool AskCredentials(const CredentialsRequest& request, std::string& user, std::string& password) override;

private:
    std::mutex m_lock;
    std::ostream& m_out;
};

// For tests: records every request and answers from queues. A box with no
// queued answer takes its cautious choice (OK, Cancel, No); a credentials
// prompt with none queued is cancelled.
class ScriptedMessageBoxes : public MessageBoxes {
public:
    struct Credentials {
        bool accept = true;
        std::string user;
        std::string password;
    };

    MsgResult Show(const MessageRequest& request) override;
    bool AskCredentials(const CredentialsRequest& request, std::string& user, std::string& password) override;

    void QueueAnswer(MsgResult answer);
    void QueueCredentials(Credentials credentials);

    std::vector<MessageRequest> Shown() const;
    std::vector<CredentialsRequest> CredentialPrompts() const;
    std::size_t Count() const;
    // Text of the last box shown, empty when none was.
    std::string LastText() const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::deque<MsgResult> m_answers;
    std::deque<Credentials> m_credentials;
    std::vector<MessageRequest> m_shown;
    std::vector<CredentialsRequest> m_prompts;
};

// Installs boxes for the lifetime of a scope (tests).
class ScopedMessageBoxes {
public:
    explicit ScopedMessageBoxes(MessageBoxes& boxes) { InstallMessageBoxes(&boxes); }
    ~ScopedMessageBoxes() { InstallMessageBoxes(nullptr); }
    ScopedMessageBoxes(const ScopedMessageBoxes&) = delete;
    ScopedMessageBoxes& operator=(const ScopedMessageBoxes&) = delete;
};

}  // namespace platform
