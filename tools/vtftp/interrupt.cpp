// The SIGINT flag.
#include "interrupt.hpp"

#include <csignal>

namespace vt::tool {

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_sigint(int) {
    if (interrupted != 0) {
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return;
    }
    interrupted = 1;
}

} // namespace

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    // Restarted system calls keep the library's blocking reads going until the next
    // progress report, where the abort flag ends the transfer in an orderly way.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

bool interrupt_requested() {
    return interrupted != 0;
}

} // namespace vt::tool
