#pragma once
// Records what a layer tells the operator, for the life of the object; questions get `answer`.
#include "Messages.h"

#include <string>
#include <string_view>
#include <vector>

class RecordingSink : public MessageSink {
public:
    RecordingSink() : m_previous(SetMessageSink(this)) {}
    ~RecordingSink() override { SetMessageSink(m_previous); }
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;
    void warning(std::string_view text) override { warnings.emplace_back(text); }
    void message(std::string_view text) override { messages.emplace_back(text); }
    bool ask(std::string_view question) override {
        questions.emplace_back(question);
        return answer;
    }
    std::vector<std::string> warnings, messages, questions;
    bool answer = false;

private:
    MessageSink* m_previous;
};
