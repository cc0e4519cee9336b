/*
 * Routes every message box through one wrapper that lets the calling thread's MessageNote record
 * or hold it, then hands it to the installed boxes or, when none are installed, to a stream on
 * standard error. MessageNote objects form a per-thread stack through t_note: each saves the
 * previous note and restores it when destroyed, and Adopted pushes another thread's note the same
 * way. The stream and scripted implementations give a question they cannot ask its cautious
 * answer, each under its own mutex.
 */
#include "platform/MessageBox.h"

#include <atomic>
#include <iostream>

namespace platform {
namespace {

// Not owned: installed boxes must outlive their installation; null selects the stream on standard
// error.
std::atomic<MessageBoxes*> g_boxes{nullptr};

MsgResult CautiousAnswer(MsgButtons buttons)
{
    switch (buttons) {
    case MsgButtons::Ok:
        return MsgResult::Ok;
    case MsgButtons::OkCancel:
    case MsgButtons::RetryCancel:
        return MsgResult::Cancel;
    case MsgButtons::YesNo:
        return MsgResult::No;
    }
    // Reached only for a value outside the enumeration.
    return MsgResult::Cancel;
}

StreamMessageBoxes& DefaultBoxes()
{
    // Made on first use, then shared by every caller.
    static StreamMessageBoxes boxes(std::cerr);
    return boxes;
}

}  // namespace

namespace {

thread_local MessageNote* t_note = nullptr;

MessageBoxes& InstalledOrDefault()
{
    // Loaded once, so one box goes wholly to one implementation even if another thread installs
    // boxes meanwhile.
    MessageBoxes* boxes = g_boxes.load();
    return boxes ? *boxes : DefaultBoxes();
}

// Passes every box on to the installed boxes, noting it first on the calling
// thread's note, or holding it back when that note says so.
class NotingBoxes : public MessageBoxes {
public:
    MsgResult Show(const MessageRequest& request) override
    {
        // The note records the box before Hold decides it, so a held box still becomes the note's
        // first text.
        if (MessageNote* note = MessageNote::Current()) {
            note->Note(request);
            if (note->Holds())
                return CautiousAnswer(request.buttons);
        }
        return InstalledOrDefault().Show(request);
    }
    bool AskCredentials(const CredentialsRequest& request, std::string& user, std::string& password) override
    {
        // Credentials are never noted; a holding note cancels the prompt without asking.
        if (MessageNote* note = MessageNote::Current(); note && note->Holds())
            return false;
        return InstalledOrDefault().AskCredentials(request, user, password);
    }
};

}  // namespace

MessageBoxes& Boxes()
{
    static NotingBoxes boxes;
    return boxes;
}

MessageBoxes* InstalledMessageBoxes()
{
    return g_boxes.load();
}

// Pushes this note on the thread's stack; notes must be destroyed on the thread that made them,
// innermost first, or t_note is left pointing at a destroyed note.
MessageNote::MessageNote(Mode mode) : m_mode(mode), m_previous(t_note)
{
    t_note = this;
}

MessageNote::~MessageNote()
{
    t_note = m_previous;
}

std::string MessageNote::First() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_first.text;
}

MessageRequest MessageNote::FirstRequest() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_first;
}

MessageNote* MessageNote::Current()
{
    return t_note;
}

void MessageNote::Note(const MessageRequest& request)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    // Only the first box is kept. Its owner is dropped so a later show of FirstRequest goes to the
    // active window.
    if (!m_noted) {
        m_first = request;
        m_first.owner = nullptr;
        m_noted = true;
    }
}

// The previous note is saved even for null but restored only when a note was set.
MessageNote::Adopted::Adopted(MessageNote* note) : m_previous(t_note), m_set(note != nullptr)
{
    if (m_set)
        t_note = note;
}

MessageNote::Adopted::~Adopted()
{
    if (m_set)
        t_note = m_previous;
}

void InstallMessageBoxes(MessageBoxes* boxes)
{
    g_boxes.store(boxes);
}

MsgResult ShowMessage(const std::string& text, const std::string& caption, MsgIcon icon, MsgButtons buttons,
                      bool topmost, void* owner)
{
    MessageRequest request;
    request.text = text;
    request.caption = caption;
    request.icon = icon;
    request.buttons = buttons;
    request.topmost = topmost;
    request.owner = owner;
    return Boxes().Show(request);
}

StreamMessageBoxes::StreamMessageBoxes(std::ostream& out) : m_out(out) {}

MsgResult StreamMessageBoxes::Show(const MessageRequest& request)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!request.caption.empty())
        m_out << request.caption << ": ";
    m_out << request.text << std::endl;
    return CautiousAnswer(request.buttons);
}

// user and password are left untouched.
bool StreamMessageBoxes::AskCredentials(const CredentialsRequest& request, std::string&, std::string&)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_out << request.caption << ": " << request.text << " (no one to answer; cancelled)" << std::endl;
    return false;
}

MsgResult ScriptedMessageBoxes::Show(const MessageRequest& request)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_shown.push_back(request);
    // Every box is recorded before its answer is chosen; queued answers are used in the order
    // given.
    if (m_answers.empty())
        return CautiousAnswer(request.buttons);
    const MsgResult answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

bool ScriptedMessageBoxes::AskCredentials(const CredentialsRequest& request, std::string& user, std::string& password)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_prompts.push_back(request);
    if (m_credentials.empty())
        return false;
    const Credentials answer = m_credentials.front();
    m_credentials.pop_front();
    // A refusal still uses up its queue entry and leaves user and password untouched.
    if (!answer.accept)
        return false;
    user = answer.user;
    password = answer.password;
    return true;
}

void ScriptedMessageBoxes::QueueAnswer(MsgResult answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_answers.push_back(answer);
}

void ScriptedMessageBoxes::QueueCredentials(Credentials credentials)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_credentials.push_back(std::move(credentials));
}

std::vector<MessageRequest> ScriptedMessageBoxes::Shown() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_shown;
}

std::vector<CredentialsRequest> ScriptedMessageBoxes::CredentialPrompts() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_prompts;
}

std::size_t ScriptedMessageBoxes::Count() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_shown.size();
}

std::string ScriptedMessageBoxes::LastText() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_shown.empty() ? std::string() : m_shown.back().text;
}

void ScriptedMessageBoxes::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_answers.clear();
    m_credentials.clear();
    m_shown.clear();
    m_prompts.clear();
}

}  // namespace platform
