#pragma once
// Wires a control's signal to a window's handler so that each emission runs
// it through RunHandler: an error it raises shows in the error box, and the
// resync, when given, brings the window back in line afterwards. The handler
// takes the signal's arguments, or none.
#include <QAbstractButton>
#include <QObject>
#include <functional>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>

#include "app/core/run_handler.h"

namespace velmaro {

template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection ConnectHandler(Sender* sender, Signal signal, QObject* receiver, Handler handler,
                                       std::function<void()> resync = {}) {
    return QObject::connect(sender, signal, receiver,
                            [handler = std::move(handler), resync = std::move(resync)](const auto&... args) {
                                if constexpr (std::is_invocable_v<const Handler&, decltype(args)...>)
                                    RunHandler([&] { handler(args...); }, resync);
                                else
                                    RunHandler(handler, resync);
                            });
}

// Each key's click runs its handler of the window's controller.
template <typename Form>
void ConnectClicks(QObject* receiver, const std::unique_ptr<Form>& form,
                   std::initializer_list<std::pair<QAbstractButton*, void (Form::*)()>> keys) {
    for (auto [key, click] : keys)
        ConnectHandler(key, &QAbstractButton::clicked, receiver, [&form, click = click] { (form.get()->*click)(); });
}

}  // namespace velmaro
