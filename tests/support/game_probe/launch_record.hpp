#pragma once
// What the game probe writes about how it was started, and how a test reads it back: fields
// separated by NUL bytes, the probe's arguments last.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace corvanite::game_probe {

// The probe writes to the file this variable names, else to launch.out in its working folder;
// it ends once a file "release" appears beside that file, or that file's folder is gone.
inline constexpr const char* probe_record_variable = "GAME_PROBE_RECORD";

struct LaunchRecord {
    std::string cwd;
    std::string descriptors;  // open descriptors above 2, comma-separated
    std::string sigpipe;      // "default" or "changed"
    std::string signals;      // signals not at their default disposition
    std::string blocked;      // signals in the mask
    std::string session;      // "own" when it leads a session of its own, else "inherited"
    std::vector<std::string> argv;
};

inline std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    return parts;
}

inline std::optional<LaunchRecord> parse_launch_record(const std::string& text) {
    auto parts = split_nul(text);
    if (parts.size() < 7) return std::nullopt;
    return LaunchRecord{parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], {parts.begin() + 6, parts.end()}};
}

}  // namespace corvanite::game_probe
