// Run on the build machine, never shipped: writes the C++ table of every
// ASC/ASCQ pair that libsgutils2 names (sg_get_asc_ascq_str), so that the
// tool compiled for any platform names them in the same words.
//   generate_asc_names OUTPUT.cpp
#include <scsi/sg_lib.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A C string literal of the text.
std::string literal(const char *text) {
    std::string out = "\"";
    for (const char *c = text; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += *c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            out += octal;
        } else {
            out += *c;
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: generate_asc_names OUTPUT.cpp\n");
        return 2;
    }
    std::FILE *out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    // What the library says of a pair it names; unnamed and vendor-specific
    // pairs come back as their codes.
    const char named[] = "Additional sense: ";
    std::fprintf(out,
                 "// Generated at build time by generate_asc_names from libsgutils2's\n"
                 "// sg_get_asc_ascq_str: every ASC/ASCQ pair it names, in order.\n"
                 "#include \"sense/asc_names.h\"\n\n"
                 "namespace kelmora_tool {\n\n"
                 "const AscName asc_names[] = {\n");
    size_t count = 0;
    for (int asc = 0; asc < 256; ++asc)
        for (int ascq = 0; ascq < 256; ++ascq) {
            char text[512] = {};
            sg_get_asc_ascq_str(asc, ascq, sizeof text, text);
            if (std::strncmp(text, named, sizeof named - 1) != 0) continue;
            std::fprintf(out, "    {0x%02X, 0x%02X, %s},\n", asc, ascq, literal(text + sizeof named - 1).c_str());
            ++count;
        }
    std::fprintf(out, "};\n\nconst size_t asc_name_count = %zu;\n\n}  // namespace kelmora_tool\n", count);
    return std::fclose(out) == 0 && count > 0 ? 0 : 1;
}
