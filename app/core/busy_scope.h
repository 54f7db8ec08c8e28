#pragma once
// Raises a flag for the life of a scope, however the scope is left. It marks
// a step that lets messages run (a drive's command, an error box) so that a
// click or a poll arriving meanwhile does not start the step inside itself.
// Main thread only.

namespace velmaro {

class TBusyScope {
public:
    explicit TBusyScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~TBusyScope() { flag_ = false; }
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    bool& flag_;
};

}  // namespace velmaro
