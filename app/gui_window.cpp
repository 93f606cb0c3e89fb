#include "app/gui_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QUiLoader>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <stdexcept>

namespace app::gui {
namespace {

// Room for the window manager's frame (title bar and borders) around the client area.
const QSize kFrameAllowance(16, 48);

template <typename Map>
auto& findControl(const Map& controls, const std::string& name, const char* kind) {
    const auto found = controls.find(name);
    if (found == controls.end())
        throw std::out_of_range(std::string("the window has no ") + kind + " named " + name);
    return *found->second;
}

template <typename Control, typename Widget, typename Map>
void wrapAll(QWidget* form, Map& controls) {
    for (Widget* widget : form->findChildren<Widget*>()) {
        if (!widget->objectName().isEmpty())
            controls.emplace(widget->objectName().toStdString(), std::make_unique<Control>(widget));
    }
}

}  // namespace

// Sees the form's close request before the form does; it never stops one.
class Window::CloseWatch : public QObject {
  public:
    explicit CloseWatch(QWidget* form) : form_(form) { form_->installEventFilter(this); }
    ~CloseWatch() override { form_->removeEventFilter(this); }
    CloseWatch(const CloseWatch&) = delete;
    CloseWatch& operator=(const CloseWatch&) = delete;

    std::function<void()> handler;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == form_ && event->type() == QEvent::Close && handler)
            handler();
        return false;
    }

  private:
    QWidget* form_;
};

std::unique_ptr<Window> Window::load(const std::string& resourcePath, std::string& error) {
    QFile file(QString::fromStdString(resourcePath));
    if (!file.open(QFile::ReadOnly)) {
        error = "cannot open " + resourcePath;
        return nullptr;
    }
    QUiLoader loader;
    std::unique_ptr<QWidget> form(loader.load(&file));
    if (!form) {
        error = loader.errorString().toStdString();
        return nullptr;
    }
    return std::make_unique<Window>(Loaded{}, std::move(form));
}

Window::Window(Loaded, std::unique_ptr<QWidget> form)
    : form_(std::move(form)),
      // The loader gives a window its stored size only; the position comes with the form as
      // a property of its own.
      storedPosition_(form_->property("windowPosition").toPoint()),
      storedSize_(form_->size()) {
    closeWatch_ = std::make_unique<CloseWatch>(form_.get());
    wrapAll<EditBox, QLineEdit>(form_.get(), editBoxes_);
    wrapAll<EditBox, QPlainTextEdit>(form_.get(), editBoxes_);
    // QTextBrowser is a QTextEdit, not a QPlainTextEdit: it never lands among the edit boxes.
    wrapAll<WebBrowser, QTextBrowser>(form_.get(), browsers_);
    wrapAll<Button, QPushButton>(form_.get(), buttons_);
}

Window::~Window() = default;

EditBox& Window::editBox(const std::string& name) const {
    return findControl(editBoxes_, name, "edit box");
}

Button& Window::button(const std::string& name) const {
    return findControl(buttons_, name, "button");
}

WebBrowser& Window::browser(const std::string& name) const {
    return findControl(browsers_, name, "browser");
}

void Window::show() {
    // Opens at the size the layout asks for, at least the form's stored size, but never larger
    // than the screen's free area, whatever its scale; the user may resize it from there.
    QSize size = storedSize_.expandedTo(form_->minimumSizeHint());
    QPoint position = storedPosition_;
    if (const QScreen* screen = form_->screen()) {
        const QRect free = screen->availableGeometry();
        size = size.boundedTo(free.size() - kFrameAllowance);
        position.setX(std::clamp(position.x(), free.left(),
                                 std::max(free.left(), free.right() - size.width())));
        position.setY(std::clamp(position.y(), free.top(),
                                 std::max(free.top(), free.bottom() - size.height())));
    }
    form_->resize(size);
    form_->move(position);
    form_->show();
}

void Window::close() {
    form_->close();
}

void Window::onClosing(std::function<void()> handler) {
    closeWatch_->handler = std::move(handler);
}

}  // namespace app::gui
