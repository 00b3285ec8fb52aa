// The installed library as other programs meet it: cmake --install lays out the
// library with its soname links, the header, vtftp and its man page, the pkg-config
// file and the CMake package; a C program builds against the prefix both ways and
// works against a real server; cpack builds a Debian package with the same files.
#include "support/files.hpp"
#include "support/peers.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace vt::test {
namespace {

namespace fs = std::filesystem;

struct command_result {
    // Exit code of the command line, or -1 when it could not be started or did not exit normally.
    int status = -1;
    std::string output; // standard output and error together
};

// Makes text a single shell word. Nothing is special inside single quotes except the quote itself,
// which is written by closing the string, adding an escaped quote and opening it again: it's
// becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Runs a shell command line to its end and collects what it printed.
command_result run(const std::string& command) {
    command_result result;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    // Reads to the end of the output before pclose, so a command that prints more than the pipe
    // holds is not cut off. The byte count n is what gets appended, as the buffer has no
    // terminator.
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) {
        result.output.append(buf.data(), n);
    }
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code: a command that exits with 2 gives 512, from
    // which WEXITSTATUS takes the 2.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Every test installs afresh into its own temporary directory, from the build tree named by
// VT_BUILD_DIR. That tree must already be built, since cmake --install only copies.
class Packaging : public ::testing::Test {
protected:
    void SetUp() override {
        const auto installed = run("cmake --install " + quoted(VT_BUILD_DIR) + " --prefix " +
                                   quoted(prefix().string()));
        ASSERT_EQ(installed.status, 0) << installed.output;
    }

    // Only forms the path; the directory comes into being with the install in SetUp.
    fs::path prefix() const { return FDir / "prefix"; }

    // Runs the consumer program against a pyftpdlib of its own and checks the server's
    // side.
    void run_consumer(const fs::path& program) {
        pyftpd_server server;
        const fs::path work = FDir.make_dir("consumer-work");
        // The arguments follow the consumer's order: host, port, user, password, work directory.
        // The program needs the directory to exist, as it writes up.txt and down.txt there.
        const auto r = run(quoted(program.string()) + " 127.0.0.1 " +
                           std::to_string(server.port()) + " test secret " + quoted(work.string()));
        EXPECT_EQ(r.status, 0) << r.output << server.logs();
        EXPECT_NE(r.output.find("consumer ok"), std::string::npos) << r.output;
        // Looks at the server's own directory, so the upload is confirmed independently of what
        // the program reports about itself.
        EXPECT_EQ(read_file(server.root() / "consumer.txt"), "written by the consumer program\n");
    }

    temp_dir FDir{"vt-packaging"};
};

// The links form a chain: the linker opens libvt_ftplib.so, the loader looks for
// libvt_ftplib.so.1, and both lead to the real file libvt_ftplib.so.1.0.0.
TEST_F(Packaging, InstallLaysOutLibraryHeaderToolAndPackageFiles) {
    const fs::path lib = prefix() / "lib";
    ASSERT_TRUE(fs::is_symlink(lib / "libvt_ftplib.so"));
    // read_symlink gives the target as stored. It must be a bare file name, so the links still
    // hold when the whole prefix is moved.
    EXPECT_EQ(fs::read_symlink(lib / "libvt_ftplib.so"), "libvt_ftplib.so.1");
    ASSERT_TRUE(fs::is_symlink(lib / "libvt_ftplib.so.1"));
    EXPECT_EQ(fs::read_symlink(lib / "libvt_ftplib.so.1"), "libvt_ftplib.so.1.0.0");
    EXPECT_TRUE(fs::is_regular_file(lib / "libvt_ftplib.so.1.0.0"));
    // The soname is the name a linked program records and the loader later searches for, so it has
    // to equal the middle link's name.
    const auto soname = run("readelf -d " + quoted((lib / "libvt_ftplib.so.1.0.0").string()));
    EXPECT_NE(soname.output.find("Library soname: [libvt_ftplib.so.1]"), std::string::npos)
        << soname.output;

    for (const char* file :
         {"include/vt_ftplib.h", "share/man/man1/vtftp.1", "share/man/man3/vt_ftp.3",
          "lib/pkgconfig/vt_ftplib.pc", "lib/cmake/vt_ftplib/vt_ftplibConfig.cmake",
          "lib/cmake/vt_ftplib/vt_ftplibConfigVersion.cmake"}) {
        EXPECT_TRUE(fs::is_regular_file(prefix() / file)) << file;
    }
    // The installed tool finds the installed library by itself.
    const auto version = run(quoted((prefix() / "bin" / "vtftp").string()) + " --version");
    EXPECT_EQ(version.status, 0) << version.output;
    EXPECT_NE(version.output.find("vtftp 1."), std::string::npos) << version.output;
    const auto linked = run("ldd " + quoted((prefix() / "bin" / "vtftp").string()));
    // The ".." is kept on purpose: ldd prints the path as the loader built it from the tool's own
    // directory, and operator/ does not shorten it either. A normalised path would not be found in
    // the output.
    const fs::path beside = prefix() / "bin" / ".." / "lib" / "libvt_ftplib.so.1";
    EXPECT_NE(linked.output.find("libvt_ftplib.so.1 => " + beside.string()), std::string::npos)
        << "vtftp uses the installed library, not the build tree's: " << linked.output;
}

TEST_F(Packaging, CProgramBuildsWithPkgConfig) {
    const std::string env = "PKG_CONFIG_PATH=" + quoted((prefix() / "lib" / "pkgconfig").string());
    // Run by itself first, because a pkg-config failure inside $(...) below would not show in the
    // compiler's exit status.
    const auto flags = run(env + " pkg-config --cflags --libs vt_ftplib");
    ASSERT_EQ(flags.status, 0) << flags.output;
    EXPECT_NE(flags.output.find("-lvt_ftplib"), std::string::npos) << flags.output;
    const fs::path program = FDir.path() / "consumer-pc";
    // The variable assignment stands inside $(...), where it reaches pkg-config. The rpath lets
    // the program find the library at run time, since the prefix is not on the loader's default
    // path. With -Werror a warning from the installed header also fails the build.
    const auto built = run("cc -std=c11 -Wall -Wextra -Werror " VT_CONSUMER_FLAGS " -o " +
                           quoted(program.string()) + " " + quoted(VT_CONSUMER_SOURCE) + " $(" +
                           env + " pkg-config --cflags --libs vt_ftplib) " + "-Wl,-rpath," +
                           quoted((prefix() / "lib").string()));
    ASSERT_EQ(built.status, 0) << built.output;
    run_consumer(program);
}

// No rpath is given here, unlike the pkg-config build: CMake itself puts the directories of linked
// libraries into programs in a build tree.
TEST_F(Packaging, CProgramBuildsWithFindPackage) {
    const fs::path project = FDir.make_dir("consumer-project");
    write_file(
        project / "CMakeLists.txt",
        "cmake_minimum_required(VERSION 3.16)\n"
        "project(consumer C)\n"
        "find_package(vt_ftplib 1 REQUIRED)\n"
        "add_executable(consumer " +
            std::string(VT_CONSUMER_SOURCE) +
            ")\n"
            "target_compile_options(consumer PRIVATE -Wall -Wextra -Werror " VT_CONSUMER_FLAGS ")\n"
            "target_link_options(consumer PRIVATE " VT_CONSUMER_FLAGS ")\n"
            "target_link_libraries(consumer PRIVATE vt_ftplib::vt_ftplib)\n");
    const fs::path build = FDir.path() / "consumer-build";
    // CMAKE_PREFIX_PATH leads find_package to lib/cmake/vt_ftplib under the prefix.
    const auto configured =
        run("cmake -S " + quoted(project.string()) + " -B " + quoted(build.string()) +
            " -G Ninja -DCMAKE_PREFIX_PATH=" + quoted(prefix().string()));
    ASSERT_EQ(configured.status, 0) << configured.output;
    const auto built = run("cmake --build " + quoted(build.string()));
    ASSERT_EQ(built.status, 0) << built.output;
    run_consumer(build / "consumer");

    // A newer major version than the one installed is refused.
    write_file(project / "CMakeLists.txt", "cmake_minimum_required(VERSION 3.16)\n"
                                           "project(consumer C)\n"
                                           "find_package(vt_ftplib 2 REQUIRED)\n");
    // Configured in a new build directory, so nothing cached by the successful run above takes
    // part.
    const auto too_new = run("cmake -S " + quoted(project.string()) + " -B " +
                             quoted((FDir.path() / "too-new").string()) +
                             " -DCMAKE_PREFIX_PATH=" + quoted(prefix().string()));
    EXPECT_NE(too_new.status, 0) << too_new.output;
}

// The package is made from the build tree through CPackConfig.cmake, not from the prefix that
// SetUp filled.
TEST_F(Packaging, DebianPackageHoldsTheInstalledFiles) {
    const fs::path out = FDir.path() / "deb";
    const auto packed = run("cpack -G DEB --config " +
                            quoted((fs::path(VT_BUILD_DIR) / "CPackConfig.cmake").string()) +
                            " -B " + quoted(out.string()));
    ASSERT_EQ(packed.status, 0) << packed.output;
    fs::path deb;
    // cpack also leaves its working directory in the output directory, so the package is picked by
    // extension. If there is none, deb stays empty and the check below stops the test.
    for (const auto& entry : fs::directory_iterator(out)) {
        if (entry.path().extension() == ".deb") {
            deb = entry.path();
        }
    }
    ASSERT_FALSE(deb.empty()) << packed.output;
    // dpkg-deb lists links as "name -> target", which is why two of the entries below contain an
    // arrow and so check the target too.
    const auto contents = run("dpkg-deb -c " + quoted(deb.string()));
    ASSERT_EQ(contents.status, 0) << contents.output;
    for (const char* entry :
         {"./usr/lib/libvt_ftplib.so.1.0.0", "./usr/lib/libvt_ftplib.so.1 -> libvt_ftplib.so.1.0.0",
          "./usr/lib/libvt_ftplib.so -> libvt_ftplib.so.1", "./usr/include/vt_ftplib.h",
          "./usr/bin/vtftp", "./usr/share/man/man1/vtftp.1", "./usr/share/man/man3/vt_ftp.3",
          "./usr/lib/pkgconfig/vt_ftplib.pc", "./usr/lib/cmake/vt_ftplib/vt_ftplibConfig.cmake"}) {
        EXPECT_NE(contents.output.find(entry), std::string::npos) << entry << "\n"
                                                                  << contents.output;
    }
    // Unpacked anywhere, the package's tool runs on the package's library.
    const fs::path unpacked = FDir.path() / "unpacked";
    // Option -x only unpacks the files: nothing is installed and root is not needed, so the tool
    // has to find its library relative to itself.
    const auto extracted =
        run("dpkg-deb -x " + quoted(deb.string()) + " " + quoted(unpacked.string()));
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    const auto version = run(quoted((unpacked / "usr" / "bin" / "vtftp").string()) + " --version");
    EXPECT_EQ(version.status, 0) << version.output;
    EXPECT_NE(version.output.find("vtftp 1."), std::string::npos) << version.output;

    // Having libc6 in the output shows that the package declares the C library among its
    // dependencies.
    const auto fields = run("dpkg-deb -f " + quoted(deb.string()) + " Package Version Depends");
    EXPECT_NE(fields.output.find("Package: vt-ftplib"), std::string::npos) << fields.output;
    EXPECT_NE(fields.output.find("Version: 1.0.0"), std::string::npos) << fields.output;
    EXPECT_NE(fields.output.find("libc6"), std::string::npos) << fields.output;
}

} // namespace
} // namespace vt::test
