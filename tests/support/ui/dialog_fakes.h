/*
 * Logs a dialog request first and then takes the front answer of the queue for its type, so a call
 * shows up in the log even when nothing was queued for it. Open and save requests share one queue
 * and use up its answers in call order; text and colour have their own.
 */
#pragma once
// Recording stand-ins for the dialog and shell ports: each call is logged
// with its arguments, and the answers come from queues a test fills first
// (an empty queue answers "cancelled").
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/dialog_ports.h"

namespace velmaro {

class RecordingDialogs final : public DialogPort {
public:
    // Fields that a kind does not use stay empty or 0.
    struct Call {
        std::string kind;  // "open", "save", "input", "color"
        TFileDialogOptions file;
        std::string caption, prompt, value;
        int32_t color = 0;
    };
    std::vector<Call> calls;
    std::deque<std::optional<TFileDialogResult>> fileAnswers;
    std::deque<std::optional<std::string>> inputAnswers;  // nullopt: cancelled
    std::deque<std::optional<int32_t>> colorAnswers;

    std::optional<TFileDialogResult> OpenFile(const TFileDialogOptions& o) override { return file("open", o); }
    std::optional<TFileDialogResult> SaveFile(const TFileDialogOptions& o) override { return file("save", o); }
    std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& value) override {
        calls.push_back({"input", {}, caption, prompt, value, 0});
        auto a = take(inputAnswers);
        // An empty queue and a queued nullopt both return the value passed in, so the caller sees
        // a cancelled box as unchanged text.
        return a && *a ? **a : value;
    }
    std::optional<int32_t> PickColor(int32_t initial) override {
        calls.push_back({"color", {}, {}, {}, {}, initial});
        auto a = take(colorAnswers);
        return a ? *a : std::nullopt;
    }

private:
    // The queues hold optionals, so the result is doubly optional: the outer level says whether an
    // answer was queued, the inner one whether it was a cancel.
    template <class Q>
    static std::optional<typename Q::value_type> take(Q& q) {
        if (q.empty()) return std::nullopt;
        auto v = std::move(q.front());
        q.pop_front();
        return v;
    }
    std::optional<TFileDialogResult> file(const char* kind, const TFileDialogOptions& o) {
        calls.push_back({kind, o, {}, {}, {}, 0});
        auto a = take(fileAnswers);
        return a ? *a : std::nullopt;
    }
};

class RecordingShell final : public ShellPort {
public:
    std::vector<std::string> opened;
    // Returned by each Open until the test changes it; the request is logged either way.
    bool result = true;
    bool Open(const std::string& urlOrPath) override {
        opened.push_back(urlOrPath);
        return result;
    }
};

}  // namespace velmaro
