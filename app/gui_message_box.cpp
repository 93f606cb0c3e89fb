/*
 * Shows a GBK message in a modal OK box and blocks until it is dismissed.
 */
#include "app/gui_message_box.h"

#include <QMessageBox>

#include "app/gui_text.h"

namespace app::gui {

void showMessageBox(const std::string& gbkText, const std::string& gbkTitle) {
    QMessageBox box(QMessageBox::NoIcon, fromGbk(gbkTitle), fromGbk(gbkText), QMessageBox::Ok);
    // Markup in the text shows as written.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace app::gui
