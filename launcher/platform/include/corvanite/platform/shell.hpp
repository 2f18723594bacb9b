#pragma once
// The web-view shell: one GTK window per configured window with a WebKit web view showing
// the embedded page, the page bridge, the application's single instance and event loop.
//
//   ShellBuilder(args)
//       .single_instance(on_second_start)
//       .dialogs()
//       .self_update()
//       .dispatcher(dispatch)
//       .setup(setup_hook)
//       .run(std::move(context));   // returns only when the shell cannot start

#include <memory>
#include <string>
#include <vector>

#include "corvanite/context/app_context.hpp"
#include "corvanite/launcher/shell_host.hpp"
#include "corvanite/result.hpp"

namespace corvanite::platform {

// What the builder collected; the running shell keeps it.
struct ShellOptions {
    std::vector<std::string> args;
    launcher::SecondStartCallback second_start;
    bool single_instance = false;
    bool dialogs = false;
    bool self_update = false;
    launcher::Dispatcher dispatcher;
    launcher::SetupHook setup;
};

class ShellBuilder {
public:
    // `args` is the whole command line, program path first.
    explicit ShellBuilder(std::vector<std::string> args);

    // One running launcher per user session, keyed by the context's identifier: a later start
    // hands its arguments and working folder to `callback` in the running one and exits 0.
    ShellBuilder& single_instance(launcher::SecondStartCallback callback);
    // The folder picker of AppHandle::pick_folder.
    ShellBuilder& dialogs();
    // Makes the context's updater settings available through AppHandle::updater_settings.
    ShellBuilder& self_update();
    ShellBuilder& dispatcher(launcher::Dispatcher dispatcher);
    ShellBuilder& setup(launcher::SetupHook hook);

    // Runs the GTK event loop on the calling thread, which must be the process's main thread.
    // The process ends from inside: with the code given to AppHandle::exit, with 0 when the
    // last window closes or after handing over to a running instance, with 101 when the setup
    // hook fails ("Failed to setup app: {}"). Returns only when the shell cannot start.
    Error run(context::AppContext context);

private:
    ShellOptions options_;
};

}  // namespace corvanite::platform
