// A small program on the real shell for the end-to-end test: the launcher's configuration
// with a test page, and a dispatcher whose commands exercise the bridge. Every observation
// is printed as one line on standard output for the test to read.
//
//   shell_probe --port N     the first instance; N is the test's loopback HTTP server
//   shell_probe --fail-setup  a start whose setup hook fails
//   shell_probe <args…>      any other start: hands over to the running instance

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "corvanite/config/shell_config.hpp"
#include "corvanite/json/value.hpp"
#include "corvanite/platform/shell.hpp"
#include "corvanite_icon_assets.hpp"
#include "corvanite/test_support/probe_program.hpp"
#include "shell_test_pages.hpp"

using namespace corvanite;
using test_support::say;
using json::Value;

namespace {

// Plays the user in front of the folder dialog: finds the open dialog titled `title` and
// answers it with `response`, choosing the folder it shows.
void answer_folder_dialog(std::string title, int response) {
    auto* wanted = new std::pair<std::string, int>(std::move(title), response);
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            const auto& [wanted_title, wanted_response] = *static_cast<std::pair<std::string, int>*>(data);
            GList* windows = gtk_window_list_toplevels();
            bool answered = false;
            for (GList* w = windows; w != nullptr && !answered; w = w->next) {
                if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
                if (wanted_title != gtk_window_get_title(GTK_WINDOW(w->data))) continue;
                // Like a user, wait until the dialog shows its folder.
                gchar* shown = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(w->data));
                g_free(shown);
                if (shown == nullptr) continue;
                // A click on the dialog's own button, as a user's: it accepts the folder on show.
                GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(w->data), wanted_response);
                if (button != nullptr)
                    gtk_button_clicked(GTK_BUTTON(button));
                else
                    gtk_dialog_response(GTK_DIALOG(w->data), wanted_response);
                answered = true;
            }
            g_list_free(windows);
            if (answered) delete static_cast<std::pair<std::string, int>*>(data);
            return answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        wanted);
}

// Picks a folder on a thread of its own, as a command task would, and replies what was chosen.
void pick_on_thread(const launcher::AppHandle& app, std::string title, launcher::Responder responder) {
    std::thread([app, title = std::move(title), r = std::move(responder)]() mutable {
        const std::filesystem::path start = std::filesystem::current_path() / "picks";
        auto chosen = app.pick_folder({title, start});
        if (!chosen) return r.reject(chosen.error().text());
        r.reply(*chosen ? Value(chosen->value().string()) : Value(nullptr));
    }).detach();
}

// A file the test drags from a window of its own onto the page, as a user would from a file
// manager. When the drag ends the page is told to try leaving by itself.
struct DropSource {
    std::string uri;
    launcher::AppHandle app;
};

void give_dropped_uri(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
    auto* source = static_cast<DropSource*>(user);
    gchar* uris[] = {source->uri.data(), nullptr};
    gtk_selection_data_set_uris(data, uris);
}

void drop_ended(GtkWidget*, GdkDragContext*, gpointer user) {
    say("DROP-ENDED");
    static_cast<DropSource*>(user)->app.emit("probe-leave", nullptr);
}

void show_drop_source(const launcher::AppHandle& app) {
    // Lives as long as the program, like the window.
    const std::filesystem::path dropped = std::filesystem::current_path() / "dropped.html";
    std::FILE* f = std::fopen(dropped.c_str(), "w");
    if (f != nullptr) {
        std::fputs("<!doctype html><title>dropped</title><p>a dropped file</p>\n", f);
        std::fclose(f);
    }
    auto* source = new DropSource{"file://" + dropped.string(), app};
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drop source");
    gtk_window_set_decorated(GTK_WINDOW(window), false);
    gtk_window_set_default_size(GTK_WINDOW(window), 100, 80);
    gtk_window_move(GTK_WINDOW(window), 1150, 620);  // clear of the places the test looks at
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    static GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(give_dropped_uri), source);
    g_signal_connect(box, "drag-end", G_CALLBACK(drop_ended), source);
    gtk_widget_show_all(window);
}

// Kept out of line: GCC 12 reports a false maybe-uninitialized on the inlined name comparisons.
[[gnu::noinline]] bool dispatch(const std::string& port, const std::string& command, const Value& args,
                                const launcher::WindowHandle& window, const launcher::AppHandle& app,
                                launcher::Responder responder) {
    if (command == "report") {
        say("REPORT " + json::to_text(args));
        responder.reply(nullptr);
    } else if (command == "echo") {
        responder.reply(args);
    } else if (command == "give_string") {
        responder.reply("a \"quoted\" line\n\xE2\x9C\x93");
    } else if (command == "give_null") {
        responder.reply(nullptr);
    } else if (command == "fail") {
        responder.reject("the probe refused");
    } else if (command == "answer_twice") {
        responder.reply("first");
        responder.reject("second");
    } else if (command == "reply_from_thread") {
        std::thread([r = std::move(responder)]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            r.reply(json::Object{{"thread", true}});
        }).detach();
    } else if (command == "show_window") {
        window.show();
        window.focus();
        responder.reply(nullptr);
    } else if (command == "emit_probe_event") {
        app.emit("probe-event", args);  // the whole argument value is the payload
        responder.reply(nullptr);
    } else if (command == "pick_and_accept") {
        answer_folder_dialog("Choose a folder to accept", GTK_RESPONSE_ACCEPT);
        pick_on_thread(app, "Choose a folder to accept", std::move(responder));
    } else if (command == "pick_and_cancel") {
        answer_folder_dialog("Choose a folder to cancel", GTK_RESPONSE_CANCEL);
        pick_on_thread(app, "Choose a folder to cancel", std::move(responder));
    } else if (command == "pick_on_main_thread") {
        auto chosen = app.pick_folder({"never shown", std::nullopt});
        if (chosen)
            responder.reply("a pick on the main thread returned");
        else
            responder.reject(chosen.error().text());
    } else if (command == "config") {
        responder.reply(json::Object{{"port", std::stoi(port)}});
    } else if (command == "done") {
        show_drop_source(app);
        say("DONE");
        responder.reply(nullptr);
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto context = test_support::value_or_report(
        config::generate_context(embedded::shell_test_pages(), embedded::corvanite_icon_assets()), "context");
    if (!context) return test_support::probe_failed;
    const std::string port = test_support::option_value(args, "--port").value_or("0");
    const bool fail_setup = args.size() > 1 && args[1] == "--fail-setup";
    Error e =
        platform::ShellBuilder(args)
            .single_instance(
                [](launcher::AppHandle app, std::vector<std::string> second_args, std::filesystem::path cwd) {
                    std::string line = "SECOND-START";
                    for (const std::string& a : second_args) line += " " + a;
                    say(line + " | " + cwd.string());
                    app.exit(7);
                })
            .dialogs()
            .dispatcher([port](std::string command, Value a, launcher::WindowHandle w, launcher::AppHandle app,
                               launcher::Responder r) { return dispatch(port, command, a, w, app, std::move(r)); })
            .setup([fail_setup](launcher::AppHandle app) -> Result<void> {
                if (fail_setup) return Error::message("the probe's setup failed");
                say("SETUP " + app.version() + " " + app.identifier() + (app.window("main") ? " main" : " no-window"));
                return {};
            })
            .run(std::move(*context));
    return test_support::shell_did_not_start(e);
}
