#pragma once
// The smallest common base of the program's components: a name, the state
// flags the components test (loading, destroying, ...) and the notify event
// type. Ownership is plain C++: whoever creates a component owns it.
#include <cstdint>
#include <functional>
#include <string>

namespace velmaro {

enum TComponentStateFlag : uint32_t {
    csLoading = 1u << 0,     // being set up from stored settings; formats are not passed on
    csDestroying = 1u << 2,  // set by a destructor before it unlinks anything
};

class TComponent {
public:
    TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    virtual ~TComponent() = default;

    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    bool HasState(TComponentStateFlag f) const { return (state_ & f) != 0; }
    void SetState(TComponentStateFlag f, bool on) { state_ = on ? (state_ | f) : (state_ & ~f); }

    // Called once the component's stored properties are all set (the end of
    // csLoading). Descendants pass their loaded state on here.
    virtual void Loaded() { SetState(csLoading, false); }

private:
    std::string name_;
    uint32_t state_ = 0;
};

using TNotifyEvent = std::function<void(TComponent* sender)>;

}  // namespace velmaro
