// Transfers with progress, rate limit and retries, and the small helpers the commands
// share: listing into entries, paths, a temporary local file.
#pragma once

#include "commands.hpp"
#include "entries.hpp"

#include <functional>
#include <string>
#include <vector>

namespace vt::tool {

// The entries of a remote directory ("" the working one), "." and ".." left out.
int list_entries(vt_ftp* s, const std::string& dir, std::vector<find_entry>& out);

// "a/b" from "a" and "b"; "/b" from "/" and "b".
// The names alone, for ls: what it prints and no more.
int list_names(vt_ftp* s, const std::string& dir, name_list& out);

std::string join_path(const std::string& dir, const std::string& name);
// The last component, trailing slashes ignored.
std::string base_name(const std::string& path);

// An empty file in the temporary directory, removed with the object.
class local_temp_file {
public:
    local_temp_file();
    ~local_temp_file();
    local_temp_file(const local_temp_file&) = delete;
    local_temp_file& operator=(const local_temp_file&) = delete;
    bool ok() const { return FFd >= 0; }
    int fd() const { return FFd; }
    const std::string& path() const { return FPath; }
    const std::string& error() const { return FError; }

private:
    int FFd = -1;
    std::string FPath;
    std::string FError;
};

struct transfer_job {
    enum class direction { download, upload };
    direction dir = direction::download;
    std::string remote;
    std::string local;
    bool resume = false;
    bool append = false;
};

// Called with the bytes moved since the last call; mirror sums them up.
using bytes_moved_fn = std::function<void(std::uint64_t)>;

// Runs one transfer: the progress line unless quiet (or moved is given, then it gets
// the counts instead), the rate limit, and --retry with backoff, resuming where it can.
// A download without -c keeps the local file untouched until it is complete.
outcome run_transfer(const std::string& what, ftp_session& session, const transfer_job& job,
                     const bytes_moved_fn& moved = {}, bool report = true);

// get REMOTE -: the file's bytes on standard output.
outcome transfer_to_stdout(const std::string& what, ftp_session& session,
                           const std::string& remote);
// put - REMOTE: standard input to the server.
outcome transfer_from_stdin(const std::string& what, ftp_session& session,
                            const std::string& remote, bool append);

} // namespace vt::tool
