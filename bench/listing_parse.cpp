// The listing parser on a vsftpd-style listing of many lines: what parsing costs per
// line, apart from the network. BM_ParseLines reads each line on its own, BM_ListReader
// goes through the reader that joins two-line forms, BM_HandleListing through vt_ftp's
// glue (line splitting across pieces, the entry handed to a callback) as vt_ftp_list
// does it, 64 KiB at a time.
#include "ftp_protocol/listing_parser.hpp"
#include "vt_ftp/listing.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace wi = vt::platform::wininet;

constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Lines as vsftpd writes them: files and some directories, dates within the last six
// months (with a time) and older ones (with a year), sizes of every width.
std::string make_listing(std::size_t lines) {
    std::string text;
    text.reserve(lines * 76);
    char buf[160];
    for (std::size_t i = 0; i < lines; ++i) {
        const bool dir = i % 50 == 0;
        const bool old = i % 7 == 0;
        const unsigned long long size = dir ? 4096 : (i * 7919ull) % 100000000ull;
        const char* month = months[i % 12];
        const int day = static_cast<int>(i % 28) + 1;
        char when[16];
        if (old)
            std::snprintf(when, sizeof when, "%5d", 2015 + static_cast<int>(i % 10));
        else
            std::snprintf(when, sizeof when, "%02d:%02d", static_cast<int>(i % 24),
                          static_cast<int>(i % 60));
        std::snprintf(buf, sizeof buf, "%s    1 1000     1000     %8llu %s %02d %s %s%06zu\r\n",
                      dir ? "drwxr-xr-x" : "-rw-r--r--", size, month, day, when,
                      dir ? "dir" : "file", i);
        text += buf;
    }
    return text;
}

std::vector<std::string_view> split_lines(const std::string& text) {
    std::vector<std::string_view> out;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto lf = rest.find('\n');
        out.push_back(rest.substr(0, lf + 1));
        rest.remove_prefix(lf + 1);
    }
    return out;
}

const std::string& listing() {
    static const std::string text = make_listing(100000);
    return text;
}

void BM_ParseLines(benchmark::State& state) {
    const auto lines = split_lines(listing());
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    std::size_t entries = 0;
    for (auto _ : state) {
        for (const auto line : lines) {
            auto entry = wi::parse_list_line(line, now);
            entries += entry.has_value();
            benchmark::DoNotOptimize(entry);
        }
    }
    if (entries != lines.size() * static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("a line gave no entry");
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(BM_ParseLines)->Unit(benchmark::kMillisecond);

void BM_ListReader(benchmark::State& state) {
    const auto lines = split_lines(listing());
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    for (auto _ : state) {
        wi::list_reader reader(now);
        for (const auto line : lines) {
            auto entry = reader.line(line);
            benchmark::DoNotOptimize(entry);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(BM_ListReader)->Unit(benchmark::kMillisecond);

void BM_HandleListing(benchmark::State& state) {
    const std::string& text = listing();
    const std::size_t lines = split_lines(text).size();
    constexpr std::size_t piece = 64 * 1024;
    std::uint64_t total = 0;
    for (auto _ : state) {
        vt::handle_api::listing_reader reader(false, 1ull << 30);
        const auto count = [&](const vt_ftp_entry& e) {
            total += e.size;
            return true;
        };
        for (std::size_t at = 0; at < text.size(); at += piece)
            reader.feed(text.data() + at, std::min(piece, text.size() - at), count);
        reader.finish(count);
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines));
}
BENCHMARK(BM_HandleListing)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
