/* vt_ftp.h compiles as C, alone and beside vt_ftplib.h in either order, and its
   fixed numbers are what programs written against it expect. */
#include "vt_ftplib.h"
#include "vt_ftp.h"
#include "vt_ftplib.h"

#include <stddef.h>

typedef char check_ok[VT_FTP_OK == 0 ? 1 : -1];
typedef char check_nomem[VT_FTP_E_NOMEM == 16 ? 1 : -1];
typedef char check_engines[VT_FTP_ENGINE_SYSTEM == 1 && VT_FTP_ENGINE_SOCKET == 2 ? 1 : -1];
typedef char check_types[VT_FTP_FILE == 1 && VT_FTP_OTHER == 4 ? 1 : -1];
typedef char check_flags[VT_FTP_RESUME == 1 && VT_FTP_APPEND == 2 ? 1 : -1];

static int count_entry(void *user, const vt_ftp_entry *e) {
  (void)e;
  ++*(int *)user;
  return 0;
}

/* Calls through the header from C: a handle that is never connected. */
int vt_ftp_header_as_c(void) {
  int entries = 0;
  int rc;
  vt_ftp *s = vt_ftp_new(VT_FTP_ENGINE_SOCKET);
  if (s == NULL) {
    return -1;
  }
  rc = vt_ftp_list(s, "", count_entry, &entries);
  vt_ftp_free(s);
  return rc == VT_FTP_E_USAGE && entries == 0 ? VT_FTP_OK : rc;
}
