// The public header serves C hosts as well as C++ ones: a C file of this test compiles
// against it and calls the library.
#include "vt_ftplib.h"

#include <gtest/gtest.h>

extern "C" int vt_c_calls_before_a_session(void);

TEST(HeaderCompilesAsC, CHostSeesTheDocumentedResults) {
    EXPECT_EQ(vt_c_calls_before_a_session(), 0);
}
