// The C translation unit beside this test includes vt_ftp.h as a C program would.
#include "vt_ftp.h"

#include <gtest/gtest.h>

extern "C" int vt_ftp_header_as_c(void);

TEST(HandleHeader, CompilesAsCAndCallsFromC) {
    EXPECT_EQ(vt_ftp_header_as_c(), VT_FTP_OK);
}
