// Writes the names and signatures of the built formats as a C++ header, for
// programs that talk only to the plug-in and so cannot ask the engine.

#include "format.h"

#include <cctype>
#include <cstdio>
#include <set>
#include <string>

using namespace vyengine;

namespace {

std::string upperCase(std::string text)
{
    for (char &c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string byteLiteral(const char *bytes, uint32_t length)
{
    std::string literal;
    char piece[8];
    for (uint32_t i = 0; i < length; ++i) {
        std::snprintf(piece, sizeof piece, "\"\\x%02x\"", static_cast<unsigned char>(bytes[i]));
        literal += piece;
    }
    return literal;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    std::string header = "// Generated from the engine's table of formats when it is built.\n"
                         "#ifndef VY_FORMATNAMES_H\n#define VY_FORMATNAMES_H\n\n"
                         "struct VyFormatSignature\n{\n    const char *name;\n    unsigned offset;\n"
                         "    const char *bytes;\n    unsigned length;\n};\n\n"
                         "// Every name the engine's formats answer to, upper case, in table order.\n"
                         "static const char *const vyFormatNames[] = {\n";
    std::set<std::string> seen;
    for (const Format *format : formats()) {
        std::string names = std::string(format->name) + ",";
        for (const char16_t *c = format->extensions; c && *c; ++c)
            names += char(*c);
        names += ",";
        size_t start = 0;
        for (size_t comma; (comma = names.find(',', start)) != std::string::npos; start = comma + 1) {
            const std::string name = upperCase(names.substr(start, comma - start));
            if (!name.empty() && seen.insert(name).second)
                header += "    \"" + name + "\",\n";
        }
    }
    header += "};\n\n// The fixed bytes that mark a format, where it has any.\n"
              "static const VyFormatSignature vyFormatSignatures[] = {\n";
    for (const Format *format : formats()) {
        for (const Signature *s = format->signatures; s && s->bytes; ++s) {
            header += "    {\"" + std::string(format->name) + "\", " + std::to_string(s->offset) + ", "
                + byteLiteral(s->bytes, s->length) + ", " + std::to_string(s->length) + "},\n";
        }
    }
    header += "};\n\n#endif // VY_FORMATNAMES_H\n";

    FILE *out = std::fopen(argv[1], "w");
    if (!out)
        return 1;
    const bool written = std::fwrite(header.data(), 1, header.size(), out) == header.size();
    return std::fclose(out) == 0 && written ? 0 : 1;
}
