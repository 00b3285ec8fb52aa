// The library's dynamic symbol table holds the seventeen exports, GetLastFTPError and
// the vt_ftp_* functions of vt_ftp.h, and nothing else, and the library carries its versioned
// soname. Read from the ELF file that this process loaded.
#include "vt_ftplib.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace vt::test {
namespace {

// Reads the library's file from disk, at the path dladdr reports for InitializeFTPSession, and
// walks its ELF sections by hand. read_library accepts only a 64-bit ELF image; the symbol and
// soname readers then go through sections() and follow each table's sh_link to the strings it
// refers to. Every field and name is fetched through at or text, which compare the offset with the
// buffer size and throw, so a cut-off file fails the test with an exception.
struct elf_image {
    std::vector<char> bytes;

    template <class T> T at(std::size_t offset) const {
        T value;
        if (offset + sizeof(T) > bytes.size())
            throw std::runtime_error("ELF read out of range");
        // Copied instead of cast, because an offset in a char buffer need not be aligned for T.
        std::memcpy(&value, bytes.data() + offset, sizeof(T));
        return value;
    }
    std::string text(std::size_t offset) const {
        if (offset >= bytes.size())
            throw std::runtime_error("ELF string out of range");
        // strnlen stops at the end of the buffer, so a last string without a terminator gives the
        // bytes that remain.
        return std::string(bytes.data() + offset,
                           strnlen(bytes.data() + offset, bytes.size() - offset));
    }
    std::vector<Elf64_Shdr> sections() const {
        const auto header = at<Elf64_Ehdr>(0);
        std::vector<Elf64_Shdr> result;
        for (unsigned i = 0; i < header.e_shnum; ++i)
            result.push_back(at<Elf64_Shdr>(header.e_shoff + i * sizeof(Elf64_Shdr)));
        return result;
    }
};

std::string loaded_library_path() {
    Dl_info info{};
    // dladdr returns 0 on failure. The empty path then leaves read_library with no bytes, and it
    // throws.
    if (dladdr(reinterpret_cast<void*>(&InitializeFTPSession), &info) == 0 || !info.dli_fname)
        return {};
    return info.dli_fname;
}

elf_image read_library() {
    std::ifstream in(loaded_library_path(), std::ios::binary);
    elf_image image{{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
    // The size test must come first: the magic and class checks index into the buffer.
    if (image.bytes.size() < sizeof(Elf64_Ehdr) ||
        std::memcmp(image.bytes.data(), ELFMAG, SELFMAG) != 0 ||
        image.bytes[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error("not a 64-bit ELF file");
    return image;
}

std::set<std::string> defined_dynamic_symbols(const elf_image& image) {
    const auto sections = image.sections();
    std::set<std::string> names;
    for (const auto& s : sections) {
        if (s.sh_type != SHT_DYNSYM)
            continue;
        // st_name is an offset inside the string table that sh_link names by section index, so a
        // name's place in the file is strings.sh_offset + st_name.
        const auto& strings = sections.at(s.sh_link);
        for (std::size_t off = s.sh_offset; off + sizeof(Elf64_Sym) <= s.sh_offset + s.sh_size;
             off += sizeof(Elf64_Sym)) {
            const auto sym = image.at<Elf64_Sym>(off);
            const unsigned binding = ELF64_ST_BIND(sym.st_info);
            // Undefined entries are imports, and the table's first entry is a nameless null
            // symbol. Weak symbols are kept, so a weak C++ symbol that becomes visible also fails
            // the comparison.
            if (sym.st_shndx == SHN_UNDEF || binding == STB_LOCAL || sym.st_name == 0)
                continue;
            names.insert(image.text(strings.sh_offset + sym.st_name));
        }
    }
    return names;
}

std::string soname(const elf_image& image) {
    const auto sections = image.sections();
    for (const auto& s : sections) {
        if (s.sh_type != SHT_DYNAMIC)
            continue;
        const auto& strings = sections.at(s.sh_link);
        for (std::size_t off = s.sh_offset; off + sizeof(Elf64_Dyn) <= s.sh_offset + s.sh_size;
             off += sizeof(Elf64_Dyn)) {
            const auto entry = image.at<Elf64_Dyn>(off);
            // For DT_SONAME, d_val is an offset into the linked string table, not an address.
            if (entry.d_tag == DT_SONAME)
                return image.text(strings.sh_offset + entry.d_un.d_val);
        }
    }
    return {};
}

TEST(ExportedSymbols, AreTheEighteenNamesAndTheHandleInterface) {
    std::set<std::string> expected = {
        "InitializeFTPSession", "FinalizeFTPSession", "GetFTPDirectory",    "UploadFTPFile",
        "DownloadFTPFile",      "DeleteFTPFile",      "DeleteFTPFolder",    "RenameFTPFile",
        "CreateFTPFolder",      "ExistsFTPFile",      "GetLastFTPResponse", "TestWriteToFTP",
        "FTPFindFirst",         "FTPFindNext",        "FTPFindClose",       "FTPFileExists",
        "FTPDirectoryExists",   "GetLastFTPError",
    };
    for (const char* name :
         {"vt_ftp_strerror",   "vt_ftp_new",    "vt_ftp_free",     "vt_ftp_set",   "vt_ftp_connect",
          "vt_ftp_quit",       "vt_ftp_list",   "vt_ftp_list_raw", "vt_ftp_get",   "vt_ftp_get_to",
          "vt_ftp_put",        "vt_ftp_delete", "vt_ftp_mkdir",    "vt_ftp_rmdir", "vt_ftp_rename",
          "vt_ftp_cwd",        "vt_ftp_pwd",    "vt_ftp_size",     "vt_ftp_mtime", "vt_ftp_quote",
          "vt_ftp_reply_code", "vt_ftp_reply",  "vt_ftp_error",    "vt_ftp_cancel"})
        expected.insert(name);
    // Set equality works both ways: a missing export fails as surely as an extra one. Adding a
    // public function means adding its name above.
    EXPECT_EQ(defined_dynamic_symbols(read_library()), expected);
}

TEST(ExportedSymbols, LibraryCarriesItsVersionedSoname) {
    EXPECT_EQ(soname(read_library()), "libvt_ftplib.so.1");
    EXPECT_NE(loaded_library_path().find("libvt_ftplib.so"), std::string::npos);
}

} // namespace
} // namespace vt::test
