/*
 * Puts GBK text on the clipboard after converting it to a widget string.
 */
#include "app/gui_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include "app/gui_text.h"

namespace app::gui {

void setClipboardText(const std::string& gbk) {
    // Without an application object there is no clipboard to reach.
    if (QGuiApplication::instance() == nullptr)
        return;
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(fromGbk(gbk));
}

}  // namespace app::gui
