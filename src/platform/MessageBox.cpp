#include "platform/MessageBox.h"

#include <atomic>
#include <iostream>

namespace platform {
namespace {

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
    return MsgResult::Cancel;
}

StreamMessageBoxes& DefaultBoxes()
{
    static StreamMessageBoxes boxes(std::cerr);
    return boxes;
}

}  // namespace

MessageBoxes& Boxes()
{
    MessageBoxes* boxes = g_boxes.load();
    return boxes ? *boxes : DefaultBoxes();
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
