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
// every question takes its cautious answer (see StreamMessageBoxes). What is
// shown through them is also noted by the MessageNote of the calling thread.
MessageBoxes& Boxes();
void InstallMessageBoxes(MessageBoxes* boxes);  // null: back to the default
// The boxes installed; null: the default.
MessageBoxes* InstalledMessageBoxes();

// While it lives, the boxes shown on the thread that made it (and on threads
// that adopt it) are noted: the first text is kept, for a report that must say
// why something failed. With Mode::Hold they are not shown at all and every
// question takes its cautious answer (a request whose failure the caller tells
// in its own words). Notes nest: the innermost one notes.
class MessageNote {
public:
    enum class Mode { Show, Hold };
    explicit MessageNote(Mode mode = Mode::Show);
    ~MessageNote();
    MessageNote(const MessageNote&) = delete;
    MessageNote& operator=(const MessageNote&) = delete;

    // The text of the first box shown; empty when none was.
    std::string First() const;
    // The first box shown, whole (to show it after all once the caller knows
    // it must); its text is empty when none was.
    MessageRequest FirstRequest() const;
    bool Holds() const { return m_mode == Mode::Hold; }
    // The calling thread's note; null when it has none.
    static MessageNote* Current();
    // Notes a box (called by Boxes()).
    void Note(const MessageRequest& request);

    // Makes `note` the calling thread's note while it lives: a worker thread
    // adopts the note of the thread that started it. Null: nothing changes.
    class Adopted {
    public:
        explicit Adopted(MessageNote* note);
        ~Adopted();
        Adopted(const Adopted&) = delete;
        Adopted& operator=(const Adopted&) = delete;

    private:
        MessageNote* m_previous;
        bool m_set;
    };

private:
    const Mode m_mode;
    MessageNote* m_previous;
    mutable std::mutex m_lock;
    MessageRequest m_first;
    bool m_noted = false;
};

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
