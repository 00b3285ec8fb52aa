// vtftp --help; the man page vtftp.1 says the same at more length.
#include "usage.hpp"

namespace vt::tool {

// Holds the whole help screen as one constant string, built at compile time, so printing it needs
// no formatting step. A const pointer at namespace scope would be private to its source file; the
// extern declaration in usage.hpp, included above, is what lets other files link to it, so keep
// that include. In the raw literal, line breaks, spaces, quotes and backslashes come out exactly
// as typed, so columns are aligned with spaces by hand. A closing parenthesis directly followed by
// a double quote would end the text early. It starts at "Usage:" without a blank line and already
// ends in a newline.
const char* const usage_text =
    R"(Usage: vtftp [OPTIONS] [ftp[e]s://|ftp://][USER@]HOST[:PORT][/PATH] [COMMAND [ARGS]]
       vtftp [OPTIONS] [ftp://][USER@]HOST[:PORT] -c 'CMD; CMD; ...'
       vtftp [OPTIONS] [ftp://][USER@]HOST[:PORT] < commands.txt

An FTP client over the vt_ftplib library. All commands of one call run in one
session; a command that fails ends the session. HOST is a name, an IPv4 address
or an IPv6 address in brackets ([::1]). A /PATH in the address downloads that
file, or lists it when it ends in '/'; with commands, a PATH/ is where they start.

Commands:
  ls [-l] [--json] [DIR]   list DIR (default: the working directory): names,
                           the server's own listing text with -l, or JSON
  get [-c] REMOTE [LOCAL|-]
                           download REMOTE to LOCAL (default: its base name here;
                           into LOCAL/ when LOCAL is a directory; - for standard
                           output); an existing LOCAL is replaced only once the
                           download is complete; -c resumes a partial LOCAL
  put [-c] [--append] LOCAL|- [REMOTE]
                           upload LOCAL (- for standard input) to REMOTE (default:
                           its base name); -c resumes a partial REMOTE, --append
                           adds to its end
  mget [-c] GLOB           download every remote file matching GLOB (dir/*.txt)
  mput [-c] GLOB           upload every local file matching GLOB
  cd DIR                   change the remote working directory
  pwd                      print the remote working directory
  rm FILE                  delete a remote file
  rmdir DIR                remove a remote directory
  mkdir [-p] DIR           create a remote directory; -p: with its parents, and
                           no error when it exists
  mv OLD NEW               rename a remote file
  size FILE                print the size of a remote file in bytes
  mtime FILE               print the modification time of a remote file (UTC)
  exists NAME              print yes or no: is NAME listed in its directory
  isdir DIR                print yes or no: can DIR be entered (the working
                           directory stays as it was)
  find [DIR] [--json]      list every entry under DIR (default: the working
                           directory), recursively, with paths relative to the
                           working directory; --json prints JSON
  quote CMD [ARGS]         send one raw command and print the server's reply
  mirror [-R] [--parallel N] [--delete] [--only-newer] [--dry-run] [--exclude GLOB] SRC [DST]
                           download the remote tree SRC to the local DST
                           (default: its base name), or with -R upload the local
                           tree SRC to the remote DST; files missing, of another
                           size or newer in SRC are copied, with N sessions at
                           once; --delete removes what SRC lacks, --only-newer
                           copies only files newer than their copy, --dry-run
                           prints what would be done, --exclude (repeatable)
                           skips names or paths; an interrupted mirror resumes
                           where it stopped when run again
  can-write NAME           print yes or no: can a file be written under NAME (an
                           existing file of that name is never touched)

exists, isdir and can-write print no and exit with 1 for no, and the script goes
on. Scripts given with -c separate commands with ';'; from standard input, one
command per line. Quote names with '...' or "..."; '#' starts a comment; '--'
ends a command's options. Without commands and with standard input on a
terminal, vtftp is a shell: line editing, history (~/.vtftp_history),
command-name completion with Tab, `help [COMMAND]`, `quit`; a failed command
there does not end the session.

Options:
  --backend system|socket  the library engine (default: system); both serve
                           every command
  --passive, --active      passive (default) or active data connections
  -4, -6                   IPv4 or IPv6 only
  --proxy HOST[:PORT]      connect through the FTP proxy HOST (port 21 by default)
  --no-proxy               connect directly (default: the system proxy settings)
  --timeout S              seconds without progress before giving up (default 30)
  --connect-timeout S      seconds for the connection and the greeting (default 30)
  --retry N                retry a failed transfer N times, waiting 1, 2, 4 ...
                           seconds, resuming where it can
  --limit-rate RATE        bytes per second at most per transfer (k, M: 500k)
  --tls                    FTPS: AUTH TLS on a plain address (as ftpes://HOST);
                           ftps://HOST is TLS from the first byte (port 990).
                           Never falls back to clear text
  --cacert FILE            trust the CA certificates in FILE (default: the
                           system's store)
  --insecure               do not check the server's certificate
  -v, --verbose            the protocol trace on standard error (PASS hidden)
  --trace FILE             the protocol trace into FILE
  -c SCRIPT                run the commands of SCRIPT
  -q, --quiet              no progress display
  -h, --help               print this help
  --version                print the version

Password: from the address (with a warning: others can see it), else from
VTFTP_PASSWORD, else from ~/.netrc (machine HOST login USER password SECRET),
else asked for without echo when standard input is a terminal. Without a user
the session logs in anonymously. No password is ever printed.

Transfers draw a progress bar on standard error when it is a terminal, mirror
its files done and bytes. Ctrl-C cancels the running transfer and ends the
session; vtftp exits with 130.

Exit status:
  0    success
  1    the server refused (the reason and its reply are printed), or a probe
       answered no
  2    wrong usage
  3    name lookup or connection failed
  4    login refused
  5    local file error
  6    timeout
  7    TLS or certificate
  8    transfer incomplete
  130  interrupted
)";

} // namespace vt::tool
