/*
 * Ties an open port and its handler to one object: the constructor subscribes and opens, and End,
 * shared by Close, the destructor and move assignment, closes and unsubscribes.
 */
#include "InputSubscription.h"

#include <exception>
#include <utility>

TInputSubscription::TInputSubscription(TMidiInput& input, int index, TInputHandler handler)
{
    // Outside the try: when another subscription has the port this raises, and the Unsubscribe
    // below would remove that one's handler.
    input.Subscribe(index, std::move(handler));
    try {
        input.Open(index);
    } catch (...) {
        // A port that opened but failed later (prepare, add, start) counts as open: closed again.
        try {
            input.Close(index);
        } catch (const std::exception&) {
        }
        input.Unsubscribe(index);
        throw;
    }
    // Set last, since no destructor runs after a constructor that raised; the catch above has
    // already undone its work.
    FInput = &input;
    FPort = index;
}

TInputSubscription::~TInputSubscription() { End(true); }

TInputSubscription::TInputSubscription(TInputSubscription&& other) noexcept
    : FInput(std::exchange(other.FInput, nullptr)), FPort(std::exchange(other.FPort, -1))
{
}

TInputSubscription& TInputSubscription::operator=(TInputSubscription&& other) noexcept
{
    if (this != &other) {
        End(true);
        FInput = std::exchange(other.FInput, nullptr);
        FPort = std::exchange(other.FPort, -1);
    }
    return *this;
}

void TInputSubscription::Close() { End(false); }

void TInputSubscription::End(bool quietly)
{
    // Emptied first, so a second End finds nothing to do.
    TMidiInput* input = std::exchange(FInput, nullptr);
    if (input == nullptr)
        return;
    std::exception_ptr raised;
    try {
        input->Close(FPort);
    } catch (...) {
        raised = std::current_exception();
    }
    input->Unsubscribe(FPort);
    if (raised && !quietly)
        std::rethrow_exception(raised);
}
