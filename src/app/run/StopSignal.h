#pragma once

namespace Tovrel::Senvale::App {

// SIGINT and SIGTERM ask a command to stop: it finishes the frame or line it is on, flushes its files,
// prints its summary and ends with 128 + the signal's number (130, 143). A second signal of the same kind
// ends the program at once.
class StopSignal {
public:
    // Installs the handlers; idempotent. Clears an earlier request.
    static void Install();
    // The signal that asked to stop, 0 while none did.
    static int Received();
    // A descriptor that becomes readable when a stop is asked for (for commands that wait in poll or read).
    static int WaitDescriptor();
    // 128 + Received(); 0 while no signal came.
    static int ExitCode();
    // Forgets a received signal (tests run several commands in one process).
    static void Reset();
    // Asks to stop as if the signal had come (tests).
    static void Raise(int signal);
};

} // namespace Tovrel::Senvale::App
