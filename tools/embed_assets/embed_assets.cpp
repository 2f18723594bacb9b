// Build tool: compresses every file under a folder into a generated C++ asset table.
//
//   corvanite-embed-assets --root DIR --name NAME --out-dir DIR [--script-hash FILE]... [--file KEY=PATH]...
//                [--depfile FILE]
//
// Writes NAME.hpp, declaring `corvanite::context::AssetTable corvanite::embedded::NAME()`, and
// NAME.cpp with one brotli stream per file keyed by "/relative/path", sorted by key. Each
// --script-hash file adds the SHA-256 source hash of that script to the table's global list;
// every .html file gets a per-page entry without hashes. Each --file adds one file from
// elsewhere under its own key ("/fonts/x.otf=/usr/share/fonts/…"). Files are only rewritten when
// their content changes, so an unchanged folder does not cause a rebuild. --depfile writes what
// was read (every file and every folder walked, so that an added file counts) as a Makefile rule.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "corvanite/command_line/options.hpp"
#include "corvanite/io/posix_file.hpp"
#include "corvanite/text/base64.hpp"

namespace fs = std::filesystem;

namespace {

struct Options {
    fs::path root;
    std::string name;
    fs::path out_dir;
    std::vector<fs::path> hashed_scripts;
    std::vector<std::pair<std::string, fs::path>> extra_files;  // key, path
    fs::path depfile;
};

struct Entry {
    std::string key;
    std::string compressed;
    std::size_t plain_size;
};

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "corvanite-embed-assets: " << message << "\n";
    std::exit(1);
}

constexpr const char* usage =
    "usage: corvanite-embed-assets --root DIR --name NAME --out-dir DIR [--script-hash FILE]... [--file KEY=PATH]...\n"
    "                    [--depfile FILE]\n";

Options parse_options(int argc, char** argv) {
    const corvanite::command_line::Options options(
        argc, argv, {"corvanite-embed-assets", usage, {"root", "name", "out-dir", "script-hash", "file", "depfile"}, {}});
    if (!options.positional().empty()) options.fail("unexpected argument " + options.positional().front());
    Options o;
    o.root = options.get("root").value_or("");
    o.name = options.get("name").value_or("");
    o.out_dir = options.get("out-dir").value_or("");
    o.depfile = options.get("depfile").value_or("");
    for (const std::string& script : options.all("script-hash")) o.hashed_scripts.emplace_back(script);
    for (const std::string& file : options.all("file")) {
        const std::size_t eq = file.find('=');
        if (!file.starts_with("/") || eq == std::string::npos)
            options.fail("--file needs KEY=PATH with a key that starts with /, not " + file);
        o.extra_files.emplace_back(file.substr(0, eq), file.substr(eq + 1));
    }
    if (o.name.empty() || o.out_dir.empty()) options.fail("--name and --out-dir are required");
    return o;
}

std::string read_file(const fs::path& path) {
    auto text = corvanite::posix_file::read_file(path);
    if (!text) fail("cannot read " + path.string() + ": " + text.error().text());
    return std::move(text).value();
}

BrotliEncoderMode mode_for(const fs::path& path) {
    const std::string ext = path.extension().string();
    if (ext == ".html" || ext == ".css" || ext == ".js" || ext == ".json" || ext == ".svg" || ext == ".txt") {
        return BROTLI_MODE_TEXT;
    }
    if (ext == ".ttf" || ext == ".otf" || ext == ".woff") return BROTLI_MODE_FONT;
    return BROTLI_MODE_GENERIC;
}

std::string compress(const std::string& data, BrotliEncoderMode mode, const fs::path& path) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, mode, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        fail("brotli failed on " + path.string());
    }
    out.resize(size);
    return out;
}

std::string script_source_hash(const fs::path& path) {
    const std::string text = read_file(path);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr) != 1) fail("sha256 failed");
    return "'sha256-" + corvanite::encode_base64(corvanite::ByteView(digest, len)) + "'";
}

// Hidden files (editor and VCS droppings) are no part of a page.
bool hidden(const fs::path& relative) {
    return std::any_of(relative.begin(), relative.end(),
                       [](const fs::path& part) { return part.string().starts_with("."); });
}

Entry make_entry(std::string key, const fs::path& path) {
    const std::string data = read_file(path);
    return Entry{std::move(key), compress(data, mode_for(path), path), data.size()};
}

// The entries, and in `read` every file and folder they came from.
std::vector<Entry> collect(const Options& o, std::vector<fs::path>& read) {
    std::vector<Entry> entries;
    for (const auto& [key, path] : o.extra_files) {
        entries.push_back(make_entry(key, path));
        read.push_back(path);
    }
    const fs::path& root = o.root;
    if (root.empty() || !fs::is_directory(root)) return entries;  // no page yet: an empty table
    read.push_back(root);
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const fs::path relative = fs::relative(item.path(), root);
        if (hidden(relative)) continue;
        if (item.is_directory()) read.push_back(item.path());
        if (!item.is_regular_file()) continue;
        entries.push_back(make_entry("/" + relative.generic_string(), item.path()));
        read.push_back(item.path());
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    return entries;
}

// A path as a Makefile rule spells it.
std::string depfile_path(const fs::path& path) {
    std::string out;
    for (char c : path.string()) {
        if (c == ' ' || c == '#') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

// `target`: every path in `read`, one per line.
std::string depfile_text(const fs::path& target, const std::vector<fs::path>& read) {
    std::string out = depfile_path(target) + ":";
    for (const fs::path& path : read) out += " \\\n  " + depfile_path(path);
    return out + "\n";
}

// A C++ string literal of arbitrary bytes, split over lines.
void write_literal(std::ostream& out, const std::string& bytes) {
    out << "\"";
    int column = 0;
    for (unsigned char c : bytes) {
        if (column >= 96) {
            out << "\"\n    \"";
            column = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out << static_cast<char>(c);
            column += 1;
        } else {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out << buf;
            column += 4;
        }
    }
    out << "\"";
}

void write_if_changed(const fs::path& path, const std::string& content) {
    auto old = corvanite::posix_file::read_file_if_present(path);
    if (!old) fail("cannot read " + path.string() + ": " + old.error().text());
    if (*old && **old == content) return;
    auto written = corvanite::posix_file::write_file(path, corvanite::as_bytes(content));
    if (!written) fail("cannot write " + path.string() + ": " + written.error().text());
}

std::string header_text(const std::string& name) {
    return "#pragma once\n// Generated by tools/embed_assets.\n#include \"corvanite/context/asset_table.hpp\"\n"
           "namespace corvanite::embedded {\ncontext::AssetTable " +
           name + "();\n}\n";
}

std::string source_text(const Options& o, const std::vector<Entry>& entries) {
    std::ostringstream out;
    out << "// Generated by tools/embed_assets from " << o.root.generic_string() << "; do not edit.\n"
        << "#include \"" << o.name << ".hpp\"\n\nnamespace corvanite::embedded {\nnamespace {\n\n"
        << "using context::EmbeddedAsset;\nusing context::PageScriptHashes;\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "// " << entries[i].key << "\nconstexpr char asset_data_" << i << "[] =\n    ";
        write_literal(out, entries[i].compressed);
        out << ";\n\n";
    }
    out << "constexpr EmbeddedAsset entries_table[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "    {";
        write_literal(out, entries[i].key);
        out << ", {asset_data_" << i << ", " << entries[i].compressed.size() << "}, " << entries[i].plain_size
            << "},\n";
    }
    out << "    {\"\", {}, 0},\n};\n\n";  // keeps the array non-empty; left out of the span below
    out << "constexpr std::string_view global_hashes[] = {\n";
    for (const fs::path& script : o.hashed_scripts) out << "    \"" << script_source_hash(script) << "\",\n";
    out << "    \"\",\n};\n\n";
    out << "constexpr PageScriptHashes page_hashes[] = {\n";
    std::size_t pages = 0;
    for (const Entry& e : entries) {
        if (!e.key.ends_with(".html")) continue;
        out << "    {";
        write_literal(out, e.key);
        out << ", {}},\n";
        ++pages;
    }
    out << "    {\"\", {}},\n};\n\n}  // namespace\n\n";
    out << "context::AssetTable " << o.name << "() {\n"
        << "    return context::AssetTable({entries_table, " << entries.size() << "}, {global_hashes, "
        << o.hashed_scripts.size() << "}, {page_hashes, " << pages << "});\n}\n\n}  // namespace corvanite::embedded\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse_options(argc, argv);
    std::vector<fs::path> read(o.hashed_scripts.begin(), o.hashed_scripts.end());
    const std::vector<Entry> entries = collect(o, read);
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (entries[i - 1].key == entries[i].key) fail("two files for the key " + entries[i].key);
    }
    fs::create_directories(o.out_dir);
    write_if_changed(o.out_dir / (o.name + ".hpp"), header_text(o.name));
    write_if_changed(o.out_dir / (o.name + ".cpp"), source_text(o, entries));
    if (!o.depfile.empty()) write_if_changed(o.depfile, depfile_text(o.out_dir / (o.name + ".cpp"), read));
    return 0;
}
