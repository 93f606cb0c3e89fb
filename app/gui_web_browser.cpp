/*
 * Wraps a text browser: navigate sets its source, and address reads it back as text.
 */
#include "app/gui_web_browser.h"

#include <QTextBrowser>
#include <QUrl>

namespace app::gui {

WebBrowser::WebBrowser(QTextBrowser* browser) : browser_(browser) {
    // Clicked links are not followed, in the page or outside it.
    browser_->setOpenLinks(false);
    browser_->setOpenExternalLinks(false);
}

void WebBrowser::navigate(const std::string& address) {
    browser_->setSource(QUrl(QString::fromStdString(address)));
}

std::string WebBrowser::address() const {
    return browser_->source().toString().toStdString();
}

}  // namespace app::gui
