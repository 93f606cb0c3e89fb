#include "app/gui_input_block.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace app::gui {
namespace {

// What a user does to a window; everything else (paint, expose, timers, close, focus changes
// made by the program) still reaches its receiver.
bool isUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::NonClientAreaMouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

}  // namespace

// An application-wide filter sees every event of the window thread before its receiver does.
class InputBlock::Filter : public QObject {
  public:
    Filter() { QCoreApplication::instance()->installEventFilter(this); }
    ~Filter() override {
        if (QCoreApplication* application = QCoreApplication::instance())
            application->removeEventFilter(this);
    }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

  protected:
    bool eventFilter(QObject*, QEvent* event) override { return isUserInput(event->type()); }
};

InputBlock::InputBlock() {
    if (QCoreApplication::instance() != nullptr)
        filter_ = std::make_unique<Filter>();
}

InputBlock::~InputBlock() = default;

}  // namespace app::gui
