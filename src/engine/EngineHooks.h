// What the engine needs from the program around it: a way to learn that the program is closing (a check runs
// on a thread of its own and ends its waits early then), and someone to tell when a sender became approved.
#pragma once

#include <QString>

#include <functional>

struct TEngineHooks
{
    std::function<bool()> terminating; // true once the program is closing; asked from the check's thread
    // For tests: runs before the check judges message `number`; may raise, to stand for a fault there.
    std::function<void(int number)> beforeMessage = {};

    bool Terminating() const { return terminating && terminating(); }
};

// Told when a sender answered a challenge with the right code and has just been approved.
class INewAddressNotice
{
public:
    virtual ~INewAddressNotice() = default;
    virtual void ShowNewAddress(const QString& address) = 0;
};
