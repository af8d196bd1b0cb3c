#pragma once

// Tests of what happens while every password derivation slot is taken: the
// test holds the slots of a gate, and the call under test runs on a thread
// of its own.
#include "lib/serverdata/derivationgate.h"

#include <QThread>

#include <functional>
#include <memory>
#include <vector>

namespace Axl::Test {

// Every slot of `gate`, held while the result lives.
inline std::vector<std::unique_ptr<Axl::Server::DerivationGate::Slot>>
holdAllDerivationSlots(Axl::Server::DerivationGate *gate)
{
    std::vector<std::unique_ptr<Axl::Server::DerivationGate::Slot>> held;
    for (int i = 0; i < gate->slotCount(); ++i)
        held.push_back(std::make_unique<Axl::Server::DerivationGate::Slot>(gate));
    return held;
}

// Runs a call on a thread of its own; result() waits for it.
template <typename Result>
class BackgroundCall
{
public:
    explicit BackgroundCall(std::function<Result()> call)
        : m_thread(QThread::create([this, call] { m_result = call(); }))
    {
        m_thread->start();
    }
    BackgroundCall(const BackgroundCall &) = delete; // the thread refers to this object
    BackgroundCall &operator=(const BackgroundCall &) = delete;
    ~BackgroundCall() { m_thread->wait(); }
    Result result()
    {
        m_thread->wait();
        return m_result;
    }

private:
    Result m_result;
    std::unique_ptr<QThread> m_thread;
};

} // namespace Axl::Test
