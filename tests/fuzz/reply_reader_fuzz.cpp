// libFuzzer target: arbitrary bytes, handed to the reply reader in arbitrary pieces, are
// checked against a plain model of the line rules. The first input byte picks the line
// end rule; after it, each piece is a length byte followed by up to that many bytes (a
// length byte with its top bit set counts in steps of 64, so long lines come easily).
#include "ftp_protocol/reply_reader.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using vt::ftp_protocol::reply_reader;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Where the first line of model ends, and how long the line end is.
std::size_t model_line_end(std::string_view model, bool accept_lf, std::size_t& end_size) {
    end_size = accept_lf ? 1 : 2;
    return accept_lf ? model.find('\n') : model.find("\r\n");
}

void drain(reply_reader& reader, std::string& model, bool accept_lf) {
    std::string line;
    for (;;) {
        require(reader.pending_bytes() == model);
        std::size_t end_size = 0;
        const std::size_t end = model_line_end(model, accept_lf, end_size);
        const auto outcome = reader.next_line(accept_lf, line);
        if (outcome == reply_reader::outcome::need_more) {
            require(end == std::string::npos && model.size() < reply_reader::capacity);
            return;
        }
        if (outcome == reply_reader::outcome::too_long) {
            require(end == std::string::npos && model.size() == reply_reader::capacity);
            reader.clear(); // what the client does: drop the connection's bytes
            model.clear();
            return;
        }
        require(end != std::string::npos);
        std::size_t length = end;
        while (length > 0 && (model[length - 1] == '\r' || model[length - 1] == '\n')) {
            --length;
        }
        require(line == std::string_view(model).substr(0, length));
        model.erase(0, end + end_size);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool accept_lf = (data[0] & 1) != 0;
    reply_reader reader;
    std::string model;
    std::size_t pos = 1;
    while (pos < size) {
        const std::uint8_t b = data[pos++];
        const std::size_t want = (b & 0x80) != 0 ? std::size_t{b & 0x7Fu} * 64 : b;
        const std::size_t n = want < size - pos ? want : size - pos;
        const std::string_view piece(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        // Received as the client does: into the free space, as much as fits.
        std::string_view rest = piece;
        while (!rest.empty()) {
            const auto room = reader.free_space();
            require(room.size() == reply_reader::capacity - model.size());
            const std::size_t take = rest.size() < room.size() ? rest.size() : room.size();
            rest.copy(room.data(), take);
            reader.commit(take);
            model.append(rest.substr(0, take));
            rest.remove_prefix(take);
            drain(reader, model, accept_lf);
        }
    }
    return 0;
}
