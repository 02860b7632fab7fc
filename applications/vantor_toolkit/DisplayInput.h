#pragma once
// What waits on the program's display connection to be handled: key
// presses, and the window manager's requests to close a window (as its close
// box sends). The look takes nothing off the queue. The window keeps one
// look: the input extension's code and the two atoms are asked for once.
class DisplayInputLook {
public:
    struct Queued {
        int keyPresses = 0;
        bool closeRequest = false;
        bool any() const { return keyPresses > 0 || closeRequest; }
    };

    // On the GUI toolkit's display connection; without one every look finds nothing.
    DisplayInputLook();
    // `roundTrip`: the server first does what the program has sent (the last
    // frame's drawing) and hands on what it took in before now, such as a key
    // pressed while it drew. Without it only what has already arrived is read,
    // with no wait on the server (cheap enough for every band of a frame).
    Queued Look(bool roundTrip) const;

private:
    void* display_ = nullptr;
    int inputOpcode_ = -1; // the input extension (XI2), through which keys come
    unsigned long protocols_ = 0, deleteWindow_ = 0;
};

// Hands what the program has asked of the display server (a window hidden)
// to it now, where no event loop will run for a while.
void FlushDisplay();
