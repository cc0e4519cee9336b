// The server client with an answer source in place of its HTTP transport: the
// seam the answer handling's fuzz target uses, and the answers fuzzing found.

#include "ClientTestSupport.h"

#include "common/Md5.h"

using clienttest::ClientTest;
using clienttest::RecordingList;

namespace {

// Answers from a list, recording what was asked; fails once the list is used up.
class ListedAnswers : public server::AnswerSource {
public:
    explicit ListedAnswers(std::vector<std::string> answers) : m_answers(std::move(answers)) {}
    bool Answer(const std::string& commandPath, const std::string& body, std::string& answer) override
    {
        asked.push_back(commandPath + "?" + body);
        if (m_next >= m_answers.size()) {
            answer = "no answer left";
            return false;
        }
        answer = m_answers[m_next++];
        return true;
    }
    std::vector<std::string> asked;

private:
    std::vector<std::string> m_answers;
    std::size_t m_next = 0;
};

}  // namespace

TEST_F(ClientTest, AnAnswerSourceTakesThePlaceOfTheServer)
{
    // Port 9 of the loopback answers nobody: only the source can answer.
    WriteAccount("http://127.0.0.1:9/admin");
    auto client = MakeClient();
    ListedAnswers source({"OK\n1\n12\nSpring\nBooks\n", "", "OK\n"});
    client->SetAnswerSource(&source);

    RecordingList list;
    EXPECT_TRUE(client->GetGroups2(list));
    EXPECT_EQ(list.rows, (std::vector<RecordingList::Row>{{"Spring", "Books"}}));
    EXPECT_EQ(source.asked.at(0), "/GetGroups2?un=publisher&pw=" + common::Md5HexUpper("password"));

    // An empty answer is a failed request, as from the server.
    EXPECT_FALSE(client->SetPublicationKey("12", "a2V5"));
    EXPECT_TRUE(client->Failed());
    EXPECT_EQ(client->ResponseText(), "");
    EXPECT_TRUE(client->SetPublicationKey("12", "a2V5"));
    EXPECT_FALSE(client->Failed());
    EXPECT_EQ(Captions(), (std::vector<std::string>{"Server error"}));

    // No answer at all: the transport's failure, told once.
    boxes.Clear();
    EXPECT_FALSE(client->ChangeWriterPassword("D41D8CD98F00B204E9800998ECF8427E"));
    EXPECT_TRUE(client->Failed());
    EXPECT_EQ(client->ResponseText(), std::string(clienttest::kCannotConnect) + "\nno answer left");
    EXPECT_EQ(Captions(), (std::vector<std::string>{"Error 1284:68", "Register error"}));

    // Back to the server: the request goes out and cannot connect.
    client->SetAnswerSource(nullptr);
    boxes.Clear();
    EXPECT_FALSE(client->GetGroups2(list));
    EXPECT_EQ(source.asked.size(), 4u);
    EXPECT_EQ(list.rows.size(), 1u);
}
