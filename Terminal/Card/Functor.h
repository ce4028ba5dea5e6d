/*
 * Ties each card action to the argument and result of its handler for an object type T, and stores
 * such a handler in a Functor whose FunctorBase parent lets handlers of all actions and types
 * share one table.
 */
#pragma once

#include "Terminal/Card/Action.h"
#include "Terminal/Card/FunctorBase.h"

#include <functional>
#include <memory>
#include <string>

namespace Dov::Ziruvorozo::Terminal {

// Argument and result of the function registered for an action on type T.
template <Action A, typename T>
struct ActionSignature;

// Create and Update get the object itself; Get, Delete and Unknown get its name; only Get returns
// an object, and Unknown answers with a bool.
template <typename T>
struct ActionSignature<Action::Create, T> {
    using TParam = std::shared_ptr<T>;
    using TRes = void;
};

template <typename T>
struct ActionSignature<Action::Get, T> {
    using TParam = const std::string&;
    using TRes = std::shared_ptr<T>;
};

template <typename T>
struct ActionSignature<Action::Update, T> {
    using TParam = std::shared_ptr<T>;
    using TRes = void;
};

template <typename T>
struct ActionSignature<Action::Delete, T> {
    using TParam = const std::string&;
    using TRes = void;
};

template <typename T>
struct ActionSignature<Action::Unknown, T> {
    using TParam = const std::string&;
    using TRes = bool;
};

// One registered function for action A on object type T.
template <Action A, typename T>
class Functor : public FunctorBase {
public:
    using TParam = typename ActionSignature<A, T>::TParam;
    using TRes = typename ActionSignature<A, T>::TRes;
    using TFunc = std::function<TRes(TParam)>;

    explicit Functor(TFunc function) : function(std::move(function)) {}

    TFunc function;
};

} // namespace Dov::Ziruvorozo::Terminal
