// Formatting and drawing of the progress line.
#include "progress.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vt::tool {

namespace {

// Builds a one-line transfer display and keeps redrawing it in place on standard error.
// progress_meter stores the latest byte counts from update, and draw passes them with the time
// since construction to format_progress, which takes its sizes from format_bytes and its times
// from format_duration. The formatting functions share no state, so equal arguments give equal
// text. FDrawn records that a line stands without its newline: draw sets it, finish clears it
// after ending the line, and the destructor ends the line if finish was not reached.
std::string to_text(std::int64_t value) {
    // Room for the sign and 19 digits of the longest int64 value, so the conversion cannot run out
    // of space.
    std::array<char, 24> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    (void)ec;
    return std::string(buf.data(), end);
}

// value / 2^shift with `decimals` digits after the point, rounded to nearest.
std::string scaled(std::int64_t value, int shift, int decimals) {
    std::int64_t factor = 1;
    for (int i = 0; i < decimals; ++i) {
        factor *= 10;
    }
    const long double exact = static_cast<long double>(value) * factor / (1LL << shift);
    // Adding one half and truncating rounds to nearest only for values of 0 or more, which
    // format_bytes ensures. 1075 at shift 10 with 2 decimals gives 104.98, so 105; the remainder 5
    // is padded to 05 for "1.05".
    const auto rounded = static_cast<std::int64_t>(exact + 0.5L);
    std::string text = to_text(rounded / factor);
    if (decimals > 0) {
        std::string frac = to_text(rounded % factor);
        text += '.' + std::string(static_cast<std::size_t>(decimals) - frac.size(), '0') + frac;
    }
    return text;
}

std::size_t terminal_width() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) {
        return size.ws_col;
    }
    return 80;
}

} // namespace

std::string format_bytes(std::int64_t bytes) {
    if (bytes < 0) {
        bytes = 0;
    }
    if (bytes < 1024) {
        return to_text(bytes) + " B";
    }
    static constexpr std::array<std::string_view, 5> units{"KiB", "MiB", "GiB", "TiB", "PiB"};
    int shift = 10;
    std::size_t unit = 0;
    // Step up while the value would show as 1024 or more once rounded.
    while (unit + 1 < units.size() && bytes >= (1LL << (shift + 10)) - (1LL << shift) / 2) {
        shift += 10;
        ++unit;
    }
    // Three significant digits; rounding may carry into another digit ("9.996" gives
    // "10.00"), which then costs a decimal.
    int decimals = 2;
    std::string number;
    for (;;) {
        number = scaled(bytes, shift, decimals);
        // 10239 bytes first give "10.00", 2 + 2 digits, so a second pass makes "10.0". 1023 KiB
        // keeps four digits because decimals stops at 0.
        const std::size_t whole_digits =
            number.find('.') == std::string::npos ? number.size() : number.find('.');
        if (decimals == 0 || whole_digits + static_cast<std::size_t>(decimals) <= 3) {
            break;
        }
        --decimals;
    }
    return number + " " + std::string(units[unit]);
}

std::string format_duration(std::int64_t seconds) {
    if (seconds < 0) {
        seconds = 0;
    }
    auto two = [](std::int64_t v) { return (v < 10 ? "0" : "") + to_text(v); };
    const std::int64_t hours = seconds / 3600;
    const std::int64_t minutes = seconds / 60 % 60;
    if (hours > 0) {
        return to_text(hours) + ":" + two(minutes) + ":" + two(seconds % 60);
    }
    return to_text(minutes) + ":" + two(seconds % 60);
}

std::string format_progress(std::string_view label, std::int64_t done, std::int64_t total,
                            std::chrono::milliseconds elapsed, std::size_t width,
                            std::int64_t start) {
    auto pad = [](std::string text, std::size_t n) {
        return text.size() < n ? std::string(n - text.size(), ' ') + text : text;
    };
    const std::int64_t ms = elapsed.count();
    // A rate from less than a second of data says little; it waits until one has passed.
    const bool rate_known = ms >= 1000;
    const std::int64_t moved = done > start ? done - start : 0;
    const std::int64_t rate = rate_known ? moved * 1000 / ms : 0;
    std::string tail;
    std::string head;
    if (total > 0) {
        const std::int64_t shown = done > total ? total : done;
        head = pad(to_text(shown * 100 / total) + "%", 4);
        tail = "  " + pad(format_bytes(done) + " / " + format_bytes(total), 19);
    } else {
        tail = "  " + pad(format_bytes(done), 8);
    }
    tail += "  " + pad(rate_known ? format_bytes(rate) + "/s" : std::string(), 10);
    if (total > 0) {
        std::string eta;
        if (done >= total) {
            eta = format_duration(ms / 1000);
        } else if (rate_known && rate > 0 && (total - done) / rate < 100 * 3600) {
            eta = format_duration((total - done + rate - 1) / rate) + " left";
        } else {
            eta = "--:-- left";
        }
        tail += "  " + pad(eta, 13);
    }
    std::string figures = tail;
    if (total > 0) {
        // The bar takes what the name and the padded figures leave, between 10 and 30
        // characters: the same all through one transfer.
        const std::size_t fixed = label.size() + 5 + head.size() + tail.size();
        std::size_t bar = width > fixed + 10 ? width - fixed : 10;
        bar = bar > 30 ? 30 : bar;
        const std::int64_t shown = done > total ? total : done;
        const auto filled =
            static_cast<std::size_t>(shown * static_cast<std::int64_t>(bar) / total);
        figures =
            "  [" + std::string(filled, '=') + std::string(bar - filled, ' ') + "] " + head + tail;
    }
    std::string line(label);
    if (line.size() + figures.size() > width) {
        // Cut the label first: the figures matter more than the name.
        const std::size_t room = width > figures.size() ? width - figures.size() : 0;
        line.resize(room);
    }
    line += figures;
    if (line.size() > width) {
        line.resize(width);
    }
    return line;
}

// FLastDraw copies FStart, which works because the class declares FStart first.
progress_meter::progress_meter(std::string label, bool enabled)
    : FLabel(std::move(label)), FEnabled(enabled && isatty(STDERR_FILENO) != 0),
      FStart(std::chrono::steady_clock::now()), FLastDraw(FStart) {}

progress_meter::~progress_meter() {
    if (FDrawn) {
        std::fputc('\n', stderr);
    }
}

void progress_meter::update(std::int64_t done, std::int64_t total) {
    if (!FStarted) {
        // A resumed transfer's first report counts from where it resumed.
        FStarted = true;
        FFirst = done;
        FStart = std::chrono::steady_clock::now();
    }
    FDone = done;
    FTotal = total;
    if (!FEnabled) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (FDrawn && now - FLastDraw < std::chrono::milliseconds(100)) {
        return;
    }
    FLastDraw = now;
    draw();
}

void progress_meter::finish() {
    if (!FEnabled) {
        return;
    }
    draw();
    std::fputc('\n', stderr);
    FDrawn = false;
}

void progress_meter::draw() {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - FStart);
    const std::size_t width = terminal_width() - 1;
    std::string line = format_progress(FLabel, FDone, FTotal, elapsed, width, FFirst);
    line.resize(width, ' ');
    std::fputc('\r', stderr);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    FDrawn = true;
}

} // namespace vt::tool
