// The reply reader and the reply-text helpers, pinned by tables of inputs.
#include "ftp_protocol/reply_reader.hpp"
#include "ftp_protocol/reply_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vt::test {
namespace {

using ftp_protocol::reply_reader;

// Pairs a way of cutting the byte stream into chunks with the lines that must come out of it, so
// the same reply text can be tried whole and in pieces.
struct split_case {
    const char* name;
    std::vector<std::string> chunks; // handed to the reader one after the other
    // False means that a lone line feed is ordinary text and only CR LF ends a line.
    bool accept_lf;
    std::vector<std::string> lines; // every line split off, in order
    std::string left;               // bytes still pending at the end
};

// Feeds every chunk and drains all lines after each, as the control connection does.
std::vector<std::string> drain(reply_reader& reader, const split_case& c) {
    std::vector<std::string> lines;
    std::string line;
    for (const std::string& chunk : c.chunks) {
        // append reports how many bytes fitted; these chunks are smaller than the buffer, so each
        // must be taken whole.
        EXPECT_EQ(reader.append(chunk), chunk.size()) << c.name;
        // Stops on need_more and on too_long alike; either way the missing line shows up in the
        // caller's comparison.
        while (reader.next_line(c.accept_lf, line) == reply_reader::outcome::line) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(ReplyReader, SplitsLinesAcrossChunks) {
    using namespace std::string_literals;
    // With lone line feeds refused, "220 ready\n" stays pending in full, and a CR at the end of
    // one chunk is held until its LF arrives in the next. The NUL case needs the s suffix: built
    // from a plain literal, the string would end at the NUL.
    const std::vector<split_case> cases = {
        {"crlf with lf accepted", {"220 ready\r\n"}, true, {"220 ready"}, ""},
        {"lone lf with lf accepted", {"220 ready\n"}, true, {"220 ready"}, ""},
        {"crlf without lf", {"220 ready\r\n"}, false, {"220 ready"}, ""},
        {"lone lf without lf is no line end", {"220 ready\n"}, false, {}, "220 ready\n"},
        {"lf inside a crlf line is kept", {"220 a\nb\r\n"}, false, {"220 a\nb"}, ""},
        {"split inside the text", {"22", "0 rea", "dy\r\n"}, true, {"220 ready"}, ""},
        {"split between cr and lf", {"220 ready\r", "\n"}, false, {"220 ready"}, ""},
        {"several lines in one chunk",
         {"230-Welcome\r\nHello\r\n230 Logged in\r\n"},
         true,
         {"230-Welcome", "Hello", "230 Logged in"},
         ""},
        {"rest kept for the next line", {"200 ok\r\n331 pa"}, true, {"200 ok"}, "331 pa"},
        {"stray crs before the end are dropped", {"200 ok\r\r\n"}, true, {"200 ok"}, ""},
        {"empty lines", {"\r\n\n"}, true, {"", ""}, ""},
        {"nul inside a line does not stop the reader",
         {"200 a\0b\r\n250 c\r\n"s},
         true,
         {"200 a\0b"s, "250 c"},
         ""},
    };
    for (const split_case& c : cases) {
        // A fresh reader per case, since bytes left pending would otherwise run into the next
        // case's first line.
        reply_reader reader;
        EXPECT_EQ(drain(reader, c), c.lines) << c.name;
        EXPECT_EQ(std::string(reader.pending_bytes()), c.left) << c.name;
    }
}

TEST(ReplyReader, LineFillingTheBufferExactlyIsRead) {
    reply_reader reader;
    const std::string text(reply_reader::capacity - 2, 'x');
    ASSERT_EQ(reader.append(text + "\r\n"), reply_reader::capacity);
    std::string line;
    ASSERT_EQ(reader.next_line(false, line), reply_reader::outcome::line);
    EXPECT_EQ(line, text);
    EXPECT_EQ(reader.pending(), 0u);
}

TEST(ReplyReader, OverlongLineIsReportedNotStalled) {
    reply_reader reader;
    const std::string text(reply_reader::capacity + 10, 'x');
    EXPECT_EQ(reader.append(text), reply_reader::capacity); // only what fits is taken
    EXPECT_TRUE(reader.free_space().empty());
    std::string line;
    // The buffer is full and holds no line end, so no further byte could complete the line;
    // answering need_more would leave the caller waiting for good.
    EXPECT_EQ(reader.next_line(true, line), reply_reader::outcome::too_long);
    // A buffer that is not full yet only waits.
    reply_reader partial;
    partial.append(std::string(100, 'x'));
    EXPECT_EQ(partial.next_line(true, line), reply_reader::outcome::need_more);
}

TEST(ReplyReader, ReceivesIntoFreeSpace) {
    reply_reader reader;
    reader.append("220 he");
    auto room = reader.free_space();
    ASSERT_EQ(room.size(), reply_reader::capacity - 6);
    const std::string rest = "llo\r\n";
    // Writes straight into the reader's buffer, as a receive call would. string::copy adds no
    // terminator, so exactly the five bytes of the rest are written.
    rest.copy(room.data(), rest.size());
    // Bytes put into the free space do not count until commit says how many there are; the order
    // is free_space, write, commit, next_line.
    reader.commit(rest.size());
    std::string line;
    ASSERT_EQ(reader.next_line(true, line), reply_reader::outcome::line);
    EXPECT_EQ(line, "220 hello");
}

TEST(ReplyCode, IsThreeDigitsThenSpaceHyphenOrEnd) {
    struct row {
        const char* line;
        int code; // -1: the line starts with no code
        bool continued;
    };
    // 000 is a valid code of value 0, which is why the table marks a missing code by -1. The
    // character right after the digits decides: a hyphen continues the reply, a blank or the end
    // does not, so "230 - dash" is not continued.
    const row rows[] = {
        {"230 OK", 230, false},     {"230", 230, false},    {"230-Welcome", 230, true},
        {"230 - dash", 230, false}, {"000 zero", 0, false}, {"2300 hmm", -1, false},
        {"230OK", -1, false},       {"23 x", -1, false},    {" 230 OK", -1, false},
        {"Hello", -1, false},       {"", -1, false},        {"12345 x", -1, false},
        {"230\t tab", -1, false},   {"2a0 x", -1, false},
    };
    for (const row& r : rows) {
        const auto code = ftp_protocol::read_reply_code(r.line);
        if (r.code < 0) {
            EXPECT_FALSE(code) << r.line;
            continue;
        }
        ASSERT_TRUE(code) << r.line;
        EXPECT_EQ(code->value, r.code) << r.line;
        EXPECT_EQ(code->continued, r.continued) << r.line;
    }
}

// Each case is a run of lines and, for each rule, the index of the line that completes
// the first reply (-1: none does) and that reply's code.
TEST(ReplyAssembler, EndsMultiLineRepliesByItsRule) {
    using ftp_protocol::multiline_end;
    using ftp_protocol::reply_assembler;
    using ftp_protocol::reply_line;
    struct row {
        const char* name;
        std::vector<std::string> lines;
        int same_code_last, same_code_code;
        int any_code_last, any_code_code;
    };
    // In "inner other code" the rules part ways: same_code waits for 211 and ends at index 2,
    // while any_code stops at "200 inner", index 1, and reports 200. A reply without its end gives
    // -1 but already has the code of its opening line.
    const std::vector<row> rows = {
        {"single", {"230 ok"}, 0, 230, 0, 230},
        {"multi", {"230-Welcome", "text", "230 Logged in"}, 2, 230, 2, 230},
        {"inner other code", {"211-Features", "200 inner", "211 End"}, 2, 211, 1, 200},
        {"inner continued", {"230-a", "230-b", "230 c"}, 2, 230, 2, 230},
        {"four digits are text", {"230-a", "2300 hmm", "230 c"}, 2, 230, 2, 230},
        {"four digits alone", {"2300 hmm", "230 ok"}, 1, 230, 1, 230},
        {"no end yet", {"230-a", "more"}, -1, 230, -1, 230},
    };
    for (const row& r : rows) {
        for (const multiline_end rule : {multiline_end::same_code, multiline_end::any_code}) {
            const bool same = rule == multiline_end::same_code;
            // An assembler carries state from line to line, so each rule and each row gets a new
            // one.
            reply_assembler lines(rule);
            int last = -1;
            // Leaves at the first completing line; feeding more would start the next reply and
            // change the code checked below.
            for (std::size_t i = 0; i < r.lines.size() && last < 0; ++i) {
                if (lines.take(r.lines[i]) == reply_line::last) {
                    last = static_cast<int>(i);
                }
            }
            EXPECT_EQ(last, same ? r.same_code_last : r.any_code_last) << r.name << same;
            EXPECT_EQ(lines.code(), same ? r.same_code_code : r.any_code_code) << r.name << same;
            EXPECT_EQ(lines.in_reply(), last < 0) << r.name << same;
        }
    }
    // Text before any reply is stray; after a complete reply the next line begins anew.
    reply_assembler lines(multiline_end::same_code);
    // The calls build on each other: both stray lines leave the assembler outside a reply, so 220
    // completes one at once, and 331- then opens a new one whose code replaces 220.
    EXPECT_EQ(lines.take("hello"), reply_line::stray);
    EXPECT_EQ(lines.take("2300 hmm"), reply_line::stray);
    EXPECT_EQ(lines.take("220 ok"), reply_line::last);
    EXPECT_EQ(lines.take("331-first"), reply_line::part);
    EXPECT_EQ(lines.code(), 331);
}

TEST(ReplyText, ParseNumber) {
    struct row {
        const char* text;
        std::size_t from;
        std::int64_t value;
        std::size_t end;
    };
    // end is the index of the first character not read: for "213 none" the blank is skipped and 4
    // comes back with value 0. An overlong number gives INT64_MAX but is still read to its last
    // digit, 4 plus 23 characters, hence 27.
    const row rows[] = {
        {"213 1234", 3, 1234, 8},
        {"213 \t 77 rest", 3, 77, 8},
        {"213 -5", 3, -5, 6},
        {"213 +5", 3, 5, 6},
        {"213 none", 3, 0, 4},
        {"213", 3, 0, 3},
        {"213 5000000000", 3, 5000000000, 14},
        {"213 99999999999999999999999", 3, INT64_MAX, 27},
    };
    for (const row& r : rows) {
        // Starts at a value that no row expects, so the rows without a number prove that 0 is
        // written and not just left.
        std::int64_t n = -1;
        EXPECT_EQ(ftp_protocol::ParseNumber(r.text, r.from, n), r.end) << r.text;
        EXPECT_EQ(n, r.value) << r.text;
    }
    // Reply codes stay within 16 bits, so that none wraps to 0 as an ErrCode.
    const std::pair<const char*, std::int32_t> codes[] = {
        {"230 x", 230}, {"65535 x", 65535}, {"65536 x", 65535}, {"99999999999 x", 65535}};
    // With a 32-bit target the limit is 65535, so 65536 comes out as 65535.
    for (const auto& [text, expected] : codes) {
        std::int32_t code = 0;
        ftp_protocol::ParseNumber(text, 0, code);
        EXPECT_EQ(code, expected) << text;
    }
}

TEST(ReplyText, ParseQuoted) {
    struct row {
        const char* text;
        const char* name;
    };
    // A doubled quote inside the name stands for one, so four quotes in a row open the name, give
    // one quote and close it. An unterminated name runs to the end of the text, and text that does
    // not begin with a quote after its blanks gives an empty name.
    const row rows[] = {
        {" \"/home/test\" is the current directory", "/home/test"},
        {" \"/a \"\"b\"\" c\" created", "/a \"b\" c"},
        {" \"\"\"\"", "\""},
        {" \"unterminated", "unterminated"},
        {" /home/test", ""},
        {" \"\" empty", ""},
        {"", ""},
    };
    for (const row& r : rows) {
        // The old content must be replaced in each row, also where no quoted name is found.
        std::string s = "stale";
        ftp_protocol::ParseQuoted(r.text, 0, s);
        EXPECT_EQ(s, r.name) << r.text;
    }
}

// The system engine's reading of a whole 257 reply: the first quotes anywhere, closed on
// their line.
TEST(ReplyText, QuotedPathOfAWholeReply) {
    struct row {
        const char* text;
        const char* path; // nullptr: none
    };
    // Empty quotes give a path that is present and empty, unlike the rows with none. A quote left
    // open on its line ends the search, so the quoted text on the line after it is not taken
    // instead.
    const row rows[] = {
        {"257 \"/home/test\" is the current directory\r\n", "/home/test"},
        {"257 \"/a \"\"b\"\" c\" created\r\n", "/a \"b\" c"},
        {"257-Current directory:\r\n \"/srv\"\r\n257 done\r\n", "/srv"},
        {"257 PWD is \"/x\"\r\n", "/x"},
        {"257 \"\"\r\n", ""},
        {"257 \"unterminated\r\n\"rest\"\r\n", nullptr},
        {"257 /home/test\r\n", nullptr},
        {"", nullptr},
    };
    for (const row& r : rows) {
        const auto path = ftp_protocol::quoted_path(r.text);
        if (r.path == nullptr) {
            EXPECT_FALSE(path) << r.text << " gave " << *path;
        } else {
            EXPECT_EQ(path, r.path) << r.text;
        }
    }
}

} // namespace
} // namespace vt::test
