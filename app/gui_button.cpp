/*
 * Wraps a push button: clicks call the handler onClicked last stored, while the enabled state and
 * click() go straight to the widget.
 */
#include "app/gui_button.h"

#include <QPushButton>

namespace app::gui {

Button::Button(QPushButton* button) : button_(button) {
    connection_ = QObject::connect(button_, &QPushButton::clicked, [this] {
        // A copy: the handler may replace itself while it runs.
        if (std::function<void()> handler = clicked_)
            handler();
    });
}

Button::~Button() {
    // The connection's lambda holds this wrapper, so it must not outlive it.
    QObject::disconnect(connection_);
}

void Button::onClicked(std::function<void()> handler) {
    clicked_ = std::move(handler);
}

void Button::setEnabled(bool enabled) {
    button_->setEnabled(enabled);
}

bool Button::isEnabled() const {
    return button_->isEnabled();
}

void Button::click() {
    button_->click();
}

}  // namespace app::gui
