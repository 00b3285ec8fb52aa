// The SIGINT flag and the sessions it cancels.
#include "interrupt.hpp"

#include "vt_ftp.h"

#include <array>
#include <atomic>
#include <csignal>

namespace vt::tool {

namespace {

volatile std::sig_atomic_t interrupted = 0;

std::array<std::atomic<vt_ftp*>, 128> watched{};

extern "C" void on_sigint(int) {
    if (interrupted != 0) {
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return;
    }
    interrupted = 1;
    for (auto& slot : watched) {
        if (vt_ftp* s = slot.load(); s != nullptr) {
            vt_ftp_cancel(s);
        }
    }
}

} // namespace

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

bool interrupt_requested() {
    return interrupted != 0;
}

void watch_session(vt_ftp* s) {
    for (auto& slot : watched) {
        vt_ftp* empty = nullptr;
        if (slot.compare_exchange_strong(empty, s)) {
            return;
        }
    }
}

void unwatch_session(vt_ftp* s) {
    for (auto& slot : watched) {
        vt_ftp* mine = s;
        if (slot.compare_exchange_strong(mine, nullptr)) {
            return;
        }
    }
}

} // namespace vt::tool
