#include "window.hpp"

#include "corvanite/config/shell_config.hpp"

namespace corvanite::config {

context::WindowConfig main_window_config() {
    context::WindowConfig w;  // the shell's defaults, then ours
    w.label = "main";
    w.url = "index.html";
    w.title = app_identity().product_name;
    w.width = 1280;
    w.height = 720;
    w.center = true;
    w.resizable = false;
    w.maximizable = false;
    w.visible = false;      // shown by the page once its fonts are ready, or by start-up's delayed show
    w.decorations = false;  // the page draws its own title bar
    w.background_color = context::Rgba{5, 10, 34, 255};
    return w;
}

}  // namespace corvanite::config
