/*
 * Converts between GBK bytes and Qt strings through code page 936; the line variants also swap the
 * program's "\r\n" breaks for the widget's "\n" and back.
 */
#include "app/gui_text.h"

#include "platform/codepage.h"

namespace app::gui {
namespace {

constexpr int kCodePageGbk = 936;

}  // namespace

QString fromGbk(std::string_view gbk) {
    return QString::fromStdU16String(platform::codepage::decode(gbk, kCodePageGbk));
}

std::string toGbk(const QString& text) {
    return platform::codepage::encode(text.toStdU16String(), kCodePageGbk,
                                      platform::codepage::Unmappable::DefaultChar);
}

QString fromGbkLines(std::string_view gbk) {
    QString text = fromGbk(gbk);
    // For example, "a\r\nb" becomes "a\nb", and a lone "\r" stays.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

std::string toGbkLines(const QString& text) {
    QString lines = text;
    // For example, "a\nb" becomes "a\r\nb" before encoding.
    lines.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return toGbk(lines);
}

}  // namespace app::gui
