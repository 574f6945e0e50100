// What the engine needs from the program around it: a way to let pending window events through while it
// works, a way to learn that the program is closing, and someone to tell when a sender became approved.
#pragma once

#include <QString>

#include <functional>

struct TEngineHooks
{
    std::function<void()> pump;        // lets pending events through; the tray program passes processEvents
    std::function<bool()> terminating; // true once the program is closing
    // For tests: runs before the check judges message `number`; may raise, to stand for a fault there.
    std::function<void(int number)> beforeMessage = {};

    void Pump() const
    {
        if (pump)
            pump();
    }
    bool Terminating() const { return terminating && terminating(); }
};

// Told when a sender answered a challenge with the right code and has just been approved.
class INewAddressNotice
{
public:
    virtual ~INewAddressNotice() = default;
    virtual void ShowNewAddress(const QString& address) = 0;
};
