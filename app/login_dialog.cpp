/*
 * Shows a QR login in a dialog. The constructor builds a code label and a state label, then starts
 * a worker thread that runs qzone::runQrLogin with hooks. The hooks and the worker's result reach
 * the window thread only as queued calls on the dialog. There, showCode draws the PNG and
 * showEvent rewrites the state line through loginStateText. The shared stop_ flag is raised when
 * the dialog finishes or the object is destroyed, and the destructor then joins the worker before
 * the members go.
 */
#include "app/login_dialog.h"

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace app {
namespace {

// Smallest side, in pixels, of the code label. showCode scales up to at least this, and showsCode
// counts a narrower pixmap as no code.
constexpr int kLeastCodePixels = 200;

// Runs `call` on the window thread, unless the dialog has gone by then.
template <typename Call>
void onWindowThread(QDialog* dialog, Call call) {
    // The dialog is the call's context object: the call runs in the dialog's thread's event loop,
    // and Qt drops it if the dialog is deleted before it runs.
    QMetaObject::invokeMethod(dialog, std::move(call), Qt::QueuedConnection);
}

}  // namespace

// Maps each QR stage to the state line's text; only loggedIn and failed add fields from the event.
std::string loginStateText(const qzone::QrEvent& event) {
    switch (event.stage) {
        case qzone::QrStage::waitingForScan:
            return "请用手机QQ扫描二维码（请用手机摄像头扫描屏幕，截图无效）";
        case qzone::QrStage::scanned:
            return "已扫描，请在手机上确认";
        case qzone::QrStage::newCode:
            return "二维码已失效，已刷新";
        case qzone::QrStage::loggedIn:
            return "已登录：" + event.nickname + "（" + event.account + "）";
        case qzone::QrStage::failed:
            return "登录失败：" + event.message;
    }
    // Reached only for a stage value outside the listed enumerators.
    return "";
}

LoginDialog::LoginDialog(QWidget* parent, qzone::ServiceFetch fetch,
                         qzone::ServiceSettings settings,
                         std::function<void(const qzone::StoredLogin&)> done)
    : dialog_(std::make_unique<QDialog>(parent)) {
    dialog_->setWindowTitle(QString::fromUtf8("扫码登录"));
    dialog_->setObjectName(QString::fromUtf8("扫码登录对话框"));
    auto* layout = new QVBoxLayout(dialog_.get());
    code_ = new QLabel(dialog_.get());
    code_->setObjectName(QString::fromUtf8("二维码"));
    code_->setMinimumSize(kLeastCodePixels, kLeastCodePixels);
    code_->setAlignment(Qt::AlignCenter);
    state_ = new QLabel(QString::fromUtf8("正在获取二维码…"), dialog_.get());
    state_->setObjectName(QString::fromUtf8("登录状态"));
    state_->setWordWrap(true);
    layout->addWidget(code_);
    layout->addWidget(state_);

    // The hooks and the worker capture this raw pointer as the context for their queued calls.
    QDialog* dialog = dialog_.get();
    // A closed dialog ends the polling: nothing goes on behind the user's back.
    QObject::connect(dialog, &QDialog::finished, [this] { stop_ = true; });
    qzone::QrLoginHooks hooks;
    // runQrLogin watches the same flag that the finished signal and the destructor set.
    hooks.stop = &stop_;
    hooks.pollInterval = settings.qrPollInterval;
    hooks.showCode = [this, dialog](const std::string& png) {
        onWindowThread(dialog, [this, png] { showCode(png); });
    };
    hooks.changed = [this, dialog](const qzone::QrEvent& event) {
        onWindowThread(dialog, [this, event] { showEvent(event); });
    };
    // The worker owns moved copies of fetch, the endpoints and done. It reads stop_ after the
    // login returns, so a failure that comes while the flag is set shows no failure text.
    worker_ = std::thread([this, dialog, hooks, fetch = std::move(fetch),
                           endpoints = settings.lists.endpoints, done = std::move(done)] {
        // Blocks this thread until the login ends, one way or the other.
        platform::Result<qzone::StoredLogin> login = qzone::runQrLogin(fetch, endpoints, hooks);
        if (login)
            onWindowThread(dialog, [done, login = std::move(login).value()] { done(login); });
        else if (!stop_)
            onWindowThread(dialog, [this, text = login.error().text] {
                // A failure is shown as a failed event built here, so loginStateText words it like
                // any other stage.
                showEvent({qzone::QrStage::failed, text, "", ""});
            });
    });
}

LoginDialog::~LoginDialog() {
    // Raised before the join, so the login, which watches this flag, can end.
    stop_ = true;
    if (worker_.joinable())
        worker_.join();
}

void LoginDialog::showCode(const std::string& png) {
    QImage image;
    // A PNG that fails to decode leaves the label as it was.
    if (!image.loadFromData(reinterpret_cast<const uchar*>(png.data()),
                            static_cast<int>(png.size()), "PNG") ||
        image.isNull())
        return;
    // Whole-pixel scaling keeps every module's edge sharp.
    const int side = std::max(1, std::min(image.width(), image.height()));
    // Ceiling division. A 37-pixel code gives (200+36)/37 = 6 and is drawn at 222 pixels; a code
    // 200 pixels or wider keeps factor 1.
    const int factor = std::max(1, (kLeastCodePixels + side - 1) / side);
    code_->setPixmap(
        QPixmap::fromImage(image.scaled(image.width() * factor, image.height() * factor,
                                        Qt::KeepAspectRatio, Qt::FastTransformation)));
}

void LoginDialog::showEvent(const qzone::QrEvent& event) {
    state_->setText(QString::fromStdString(loginStateText(event)));
}

std::string LoginDialog::stateText() const {
    return state_->text().toStdString();
}

bool LoginDialog::showsCode() const {
    // True only once a decoded code is on show at the least size, which showCode's scaling reaches
    // for any PNG that decodes.
    return !code_->pixmap().isNull() && code_->pixmap().width() >= kLeastCodePixels;
}

}  // namespace app
