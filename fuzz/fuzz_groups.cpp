// SPDX-License-Identifier: LGPL-2.1-or-later
// Writes, for each group of format families named on the command line as
// NAME=family,family..., a libFuzzer dictionary of the signatures its
// formats have in the table (NAME.dict) and the file name extensions of its
// formats (NAME.extensions, one line), into the folder given first.

#include "format.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace vyengine {
#define VY_FUZZ_FAMILY(family) extern const Format family##Format;
#include VY_FUZZ_FAMILIES
#undef VY_FUZZ_FAMILY
} // namespace vyengine

namespace {

const std::map<std::string, const vyengine::Format *> &familyFormats()
{
    static const std::map<std::string, const vyengine::Format *> formats {
#define VY_FUZZ_FAMILY(family) {#family, &vyengine::family##Format},
#include VY_FUZZ_FAMILIES
#undef VY_FUZZ_FAMILY
    };
    return formats;
}

// A dictionary entry: printable bytes as they are, the rest as \xNN.
std::string quoted(const char *bytes, uint32_t length)
{
    std::string entry = "\"";
    for (uint32_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            entry += char(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            entry += escaped;
        }
    }
    return entry + "\"";
}

std::string ascii(const char16_t *text)
{
    std::string out;
    for (; text && *text; ++text)
        out += *text == u',' ? ' ' : char(*text);
    return out;
}

bool writeGroup(const std::string &folder, const std::string &name, const std::string &members)
{
    std::set<std::string> entries;
    std::string extensions;
    std::stringstream list(members);
    std::string family;
    while (std::getline(list, family, ',')) {
        const auto found = familyFormats().find(family);
        if (found == familyFormats().end()) {
            std::fprintf(stderr, "vyfuzzgroups: no family %s\n", family.c_str());
            return false;
        }
        const vyengine::Format &format = *found->second;
        for (const vyengine::Signature *s = format.signatures; s && s->bytes; ++s)
            entries.insert(quoted(s->bytes, s->length));
        extensions += (extensions.empty() ? "" : " ") + ascii(format.extensions);
    }
    std::ofstream dictionary(folder + '/' + name + ".dict");
    for (const std::string &entry : entries)
        dictionary << entry << '\n';
    std::ofstream names(folder + '/' + name + ".extensions");
    names << extensions << '\n';
    return bool(dictionary) && bool(names);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    for (int i = 2; i < argc; ++i) {
        const char *equals = std::strchr(argv[i], '=');
        if (!equals || !writeGroup(argv[1], std::string(argv[i], size_t(equals - argv[i])), equals + 1))
            return 1;
    }
    return 0;
}
