// vtftp --help; the man page vtftp.1 says the same at more length.
#include "usage.hpp"

namespace vt::tool {

const char* const usage_text = R"(Usage: vtftp [OPTIONS] [ftp://][USER@]HOST[:PORT] COMMAND [ARGS]
       vtftp [OPTIONS] [ftp://][USER@]HOST[:PORT] -c 'CMD; CMD; ...'
       vtftp [OPTIONS] [ftp://][USER@]HOST[:PORT] < commands.txt

An FTP client over the vt_ftplib library. All commands of one call run in one
session; a command that fails ends the session.

Commands:
  ls [DIR]                 print the listing of DIR (default: the current directory)
  get REMOTE [LOCAL]       download REMOTE to LOCAL (default: its base name here;
                           into LOCAL/ when LOCAL is a directory)
  put LOCAL [REMOTE]       upload LOCAL to REMOTE (default: its base name)
  rm FILE                  delete a remote file
  rmdir DIR                remove a remote directory
  mkdir DIR                create a remote directory
  mv OLD NEW               rename a remote file
  exists FILE              print yes or no: does a remote entry match FILE
  isdir DIR                print yes or no: can DIR be entered (the working
                           directory stays as it was)
  find [DIR] [--dirs] [--hidden] [--system] [--json]
                           list the entries of /DIR (default: /) one by one:
                           plain files, plus directories, hidden or system
                           entries when asked; DIR is taken from the root and
                           becomes the working directory; --json prints JSON
  can-write NAME           print yes or no: can a file be written under NAME (an
                           existing file of that name is never touched)

exists, isdir and can-write exit with 0 for yes and 1 for no. Scripts given with
-c separate commands with ';'; from standard input, one command per line. Quote
names with '...' or "..."; '#' starts a comment. Without commands and with standard
input on a terminal, vtftp is a shell: line editing, history (~/.vtftp_history),
command-name completion with Tab, `help [COMMAND]`, `quit`; a failed command there
does not end the session.

Options:
  --backend system|socket  the library backend (default: system). The socket
                           backend always connects to port 21 and has no form
                           of exists, isdir, find and can-write: those need
                           --backend system
  --passive, --active      passive (default) or active data connections; system
                           backend only
  --proxy HOST[:PORT]      connect through the FTP proxy HOST (port 21 by default)
  --no-proxy               connect directly (default: the system proxy settings)
  -c SCRIPT                run the commands of SCRIPT
  -q, --quiet              no progress display
  -h, --help               print this help
  --version                print the version

Password: from the address (with a warning: others can see it), else from
VTFTP_PASSWORD, else from ~/.netrc (machine HOST login USER password SECRET),
else asked for without echo when standard input is a terminal. Without a user
the session logs in anonymously. No password is ever printed.

get and put draw a progress bar on standard error when it is a terminal (with
the percentage when the size is known: uploads, and socket-backend downloads).
Ctrl-C during a transfer cancels it and ends the session; vtftp exits with 130.

Exit status: 0 success, 1 the operation failed (the reason and the server's last
response are printed on standard error), 2 wrong usage, 130 interrupted.
)";

} // namespace vt::tool
