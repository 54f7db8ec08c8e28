#pragma once
// A recording stand-in for the controllers' message view: each box is logged
// by kind, and the questions are answered from a queue a test fills first (an
// empty queue answers No).
#include <deque>
#include <string>
#include <vector>

#include "app/core/message_view.h"

namespace velmaro {

class RecordingMessages final : public IQuestionView {
public:
    std::vector<std::string> errors;
    std::vector<std::string> questions;
    std::deque<bool> answers;  // true: Yes

    void ShowError(const std::string& text) override { errors.push_back(text); }
    bool AskYesNo(const std::string& text) override {
        questions.push_back(text);
        if (answers.empty()) return false;
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
};

}  // namespace velmaro
