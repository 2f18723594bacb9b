/*
 * Turns the extra launch text from the settings into separate game arguments and picks the name
 * passed to the game.
 */
#include "corvanite/launcher/commands/launch_args.hpp"

#include "corvanite/text/white_space.hpp"

namespace corvanite::launcher {

std::vector<std::string> split_launch_args(std::string_view text) {
    std::vector<std::string> args;
    std::optional<std::string> current;
    bool quoted = false;
    std::size_t i = 0;
    while (i < text.size()) {
        // A quote only switches quoting and is dropped. An empty pair still makes an argument: `a
        // "" b` gives three, "a", "" and "b", and `ab"c d"e` gives the single "abc de".
        if (text[i] == '"') {
            quoted = !quoted;
            if (!current) current.emplace();
            ++i;
            continue;
        }
        // Inside quotes white space is kept as text. An unclosed quote keeps the rest of the text
        // as one argument.
        const std::size_t blank = quoted ? 0 : white_space_length(text, i);
        if (blank != 0) {
            if (current) args.push_back(std::move(*current));
            current.reset();
            i += blank;
            continue;
        }
        // Bytes go over one at a time: a multi-byte character is copied whole either way.
        if (!current) current.emplace();
        current->push_back(text[i]);
        ++i;
    }
    if (current) args.push_back(std::move(*current));
    return args;
}

std::string player_name(const std::optional<std::string>& username, std::string_view display_name) {
    // The cached user name is used as it is; only the typed display name is trimmed.
    if (username) return *username;
    return std::string(trim_white_space(display_name));
}

}  // namespace corvanite::launcher
