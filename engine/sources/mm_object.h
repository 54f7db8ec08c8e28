#pragma once
// The persistent object of the component pack: an update counter and a change
// notification (OnChanging / OnChange raised while the counter is 0), plus the
// list-index error of its lists. Kept header-only and small so it can move to
// the platform layer once more than the wave objects use it.
#include <functional>
#include <stdexcept>
#include <string>

namespace velmaro {

class TMMObject;
using TMMObjectEvent = std::function<void(TMMObject* Sender)>;

class EListError : public std::out_of_range {
public:
    explicit EListError(const std::string& message) : std::out_of_range(message) {}
};

// Main thread, like the components that own these objects.
class TMMObject {
public:
    TMMObject() = default;
    TMMObject(const TMMObject&) = delete;
    TMMObject& operator=(const TMMObject&) = delete;
    virtual ~TMMObject() = default;

    void BeginUpdate() { ++updateCount_; }
    // The last EndUpdate sends the change that the bracket held back.
    void EndUpdate() {
        if (updateCount_ > 0 && --updateCount_ == 0) Changed();
    }
    int UpdateCount() const { return updateCount_; }

    TMMObjectEvent OnChanging;
    TMMObjectEvent OnChange;

protected:
    virtual void Changing() {
        if (updateCount_ == 0 && OnChanging) OnChanging(this);
    }
    virtual void Changed() {
        if (updateCount_ == 0 && OnChange) OnChange(this);
    }

private:
    int updateCount_ = 0;
};

}  // namespace velmaro
