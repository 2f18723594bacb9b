/*
 * Reads named arguments of page calls. A key is looked up in the arguments object, and a missing
 * key is rejected with a message naming the command and the key. A present key is converted to the
 * wanted type, and a conversion error is reworded in the same shape.
 */
#include "command_args.hpp"

#include "corvanite/json/record.hpp"

namespace corvanite::launcher {

namespace {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_message(std::string_view command, std::string_view key, std::string_view reason) {
    std::string out = "invalid args `";
    out.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return out;
}

// E.g. sign_in without "password" gives: invalid args `password` for command `sign_in`: command
// sign_in missing required key password.
Result<const json::Value*> find_arg(std::string_view command, const json::Value& args, std::string_view key) {
    const json::Value* value = args.find(key);
    if (value == nullptr) {
        const std::string reason = "command " + std::string(command) + " missing required key " + std::string(key);
        return Error::message(invalid_args_message(command, key, reason));
    }
    return value;
}

// The conversion error's own text becomes the reason part of the message.
template <class T>
Result<T> read_arg(std::string_view command, const json::Value& args, std::string_view key) {
    CV_TRY_ASSIGN(const json::Value* value, find_arg(command, args, key));
    auto read = json::from_value<T>(*value);
    if (!read) return Error::message(invalid_args_message(command, key, read.error().text()));
    return read;
}

}  // namespace

Result<bool> read_bool_arg(std::string_view command, const json::Value& args, std::string_view key) {
    return read_arg<bool>(command, args, key);
}

Result<std::string> read_string_arg(std::string_view command, const json::Value& args, std::string_view key) {
    return read_arg<std::string>(command, args, key);
}

// Settings use settings_from_value rather than json::from_value, but their errors are wrapped the
// same way.
Result<Settings> read_settings_arg(std::string_view command, const json::Value& args, std::string_view key) {
    CV_TRY_ASSIGN(const json::Value* value, find_arg(command, args, key));
    auto read = settings_from_value(*value);
    if (!read) return Error::message(invalid_args_message(command, key, read.error().text()));
    return read;
}

}  // namespace corvanite::launcher
