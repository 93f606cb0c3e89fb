// The edit boxes of the real form: program writes and the changed event, exact read-back,
// typing, the display line count and appending.
#include <QEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/control_names.h"
#include "platform/qt_event_pump.h"
#include "tests/app/app_test_support.h"
#include "text/gbk_literal.h"

namespace {

using app::gui::EditBox;

// Exercises the edit boxes of a shown copy of the real form through the EditBox wrapper: each test
// writes with setText or append, or types through the widget, then checks text(), lineCount() and
// how often the onChanged handler ran. BoxKind pairs a trace label with a control name, so the
// shared tests run once over a single-line box and once over a multi-line one. Each test builds
// its own window, and the fixture makes the URL box writable first. Text goes in and comes out as
// GBK bytes with CRLF line breaks.
struct BoxKind {
    const char* label;
    const char* name;
};
const BoxKind kBoxKinds[] = {
    {"single line", app::controls::kAccountBox},
    {"multi-line", app::controls::kUrlBox},
};

class EditBoxTest : public ::testing::Test {
  protected:
    // The URL box is for reading in the window; here it stands for any multi-line box a user
    // may type into.
    EditBoxTest() {
        // Done in the constructor so every later typing test can reach the URL box; the cast
        // relies on that box's widget being a QPlainTextEdit.
        static_cast<QPlainTextEdit*>(box(app::controls::kUrlBox).widget())->setReadOnly(false);
    }
    std::unique_ptr<app::gui::Window> window_ = apptest::loadShownWindow();
    EditBox& box(const char* name) { return window_->editBox(name); }
};

TEST_F(EditBoxTest, ProgramWriteRunsTheHandlerOnceBeforeReturningEvenForTheSameText) {
    for (const BoxKind& kind : kBoxKinds) {
        SCOPED_TRACE(kind.label);
        EditBox& target = box(kind.name);
        int calls = 0;
        std::string seenInHandler;
        target.onChanged([&] {
            ++calls;
            seenInHandler = target.text();
        });
        // The handler has already run by the time setText returns, and it already reads the new
        // text.
        target.setText("abc");
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(seenInHandler, "abc");
        // Writing the same text again still counts as a change, so calls goes from 1 to 2.
        target.setText("abc");
        EXPECT_EQ(calls, 2);
        // Pumping pending events after both writes would expose a queued signal that raised calls
        // to 3.
        platform::QtEventPump().processPending();
        EXPECT_EQ(calls, 2) << "no late signal may fire the handler again";
    }
}

TEST_F(EditBoxTest, ReadBackBeforeAnyUserEditIsExactlyWhatWasWritten) {
    struct Case {
        const char* label;
        std::string text;
    };
    // With no user edit yet, each case must come back byte for byte, including bytes GBK does not
    // define, a trailing lone lead byte and a bare LF.
    const Case cases[] = {
        {"GBK Chinese", "下载完成 12"_gbk},
        {"line breaks", "http://a/1.jpg\r\nhttp://a/2.jpg\r\n"},
        {"bare line feed", "a\nb"},
        {"lone lead byte at the end", "abc\x81"},
        {"bytes GBK does not define", "\xFF\xFE\x80"},
        {"empty", ""},
    };
    for (const BoxKind& kind : kBoxKinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.label) + ": " + c.label);
            box(kind.name).setText(c.text);
            EXPECT_EQ(box(kind.name).text(), c.text);
        }
    }
}

TEST_F(EditBoxTest, AfterTypingTheTextComesFromTheWidgetWithCrLfLineBreaks) {
    EditBox& multi = box(app::controls::kUrlBox);
    multi.setText("one\r\ntwo");
    auto* widget = static_cast<QPlainTextEdit*>(multi.widget());
    widget->moveCursor(QTextCursor::End);
    // Once typed into, the text is read from the widget, so "one\r\ntwo" plus X must still come
    // back with its CRLF.
    apptest::typeInto(widget, QStringLiteral("X"));
    EXPECT_EQ(multi.text(), "one\r\ntwoX");

    EditBox& single = box(app::controls::kAlbumIdBox);
    single.setText("相册"_gbk);
    apptest::typeInto(single.widget(), QStringLiteral("7"));
    EXPECT_EQ(single.text(), "相册7"_gbk);
}

TEST_F(EditBoxTest, TypingRunsTheHandlerOncePerEdit) {
    for (const BoxKind& kind : kBoxKinds) {
        SCOPED_TRACE(kind.label);
        EditBox& target = box(kind.name);
        target.setText("");
        int calls = 0;
        target.onChanged([&] { ++calls; });
        apptest::typeInto(target.widget(), QStringLiteral("abc"));
        // Three typed characters are three edits, hence exactly three handler calls.
        EXPECT_EQ(calls, 3);
        EXPECT_EQ(target.text(), "abc");
    }
}

std::string urlLines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "http://127.0.0.1:8080/photo/a/" + std::to_string(i) + ".jpg\r\n";
    return text;
}

const std::string kLongUrl = "http://127.0.0.1/" + std::string(600, 'x') + ".jpg";

TEST_F(EditBoxTest, LineCountIsTheNumberOfDisplayLines) {
    struct Case {
        const char* label;
        std::string text;
        int lines;
    };
    // These are display lines, not line breaks: an empty box is 1 line, and a trailing CRLF opens
    // an empty line, so five URLs each ending in CRLF make 6.
    const Case cases[] = {
        {"empty box", "", 1},
        {"one line", "a", 1},
        {"trailing line break adds a line", "a\r\n", 2},
        {"two lines", "a\r\nb", 2},
        {"only line breaks", "\r\n\r\n", 3},
        {"N URLs each ending in CRLF", urlLines(5), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        box(app::controls::kUrlBox).setText(c.text);
        EXPECT_EQ(box(app::controls::kUrlBox).lineCount(), c.lines);
    }
}

TEST_F(EditBoxTest, ALineWiderThanTheBoxCountsOncePerDisplayLine) {
    EditBox& urls = box(app::controls::kUrlBox);
    urls.setText(kLongUrl);
    const int wrapped = urls.lineCount();
    EXPECT_GE(wrapped, 2);
    urls.setText(urlLines(2) + kLongUrl + "\r\n");
    // Two short URLs, the long one over `wrapped` lines, and the empty line after the final CRLF:
    // 2 + wrapped + 1.
    EXPECT_EQ(urls.lineCount(), 2 + wrapped + 1);
    // Narrower box, more display lines.
    box(app::controls::kStatusBox).setText(kLongUrl);
    EXPECT_GT(box(app::controls::kStatusBox).lineCount(), wrapped);
    // A single-line box has one line whatever it holds.
    box(app::controls::kAccountBox).setText(kLongUrl + "\r\nx");
    EXPECT_EQ(box(app::controls::kAccountBox).lineCount(), 1);
}

// A never-shown window must still wrap at the box's own width, so its count matches the shown
// window's.
TEST(EditBoxNeverShown, CountsWrappedLinesAtTheBoxWidthAllTheSame) {
    const auto shown = apptest::loadShownWindow();
    const auto hidden = apptest::loadWindow();
    shown->editBox(app::controls::kUrlBox).setText(kLongUrl);
    hidden->editBox(app::controls::kUrlBox).setText(kLongUrl);
    EXPECT_GE(hidden->editBox(app::controls::kUrlBox).lineCount(), 2);
    EXPECT_EQ(hidden->editBox(app::controls::kUrlBox).lineCount(),
              shown->editBox(app::controls::kUrlBox).lineCount());
}

TEST_F(EditBoxTest, AppendGoesToTheEndScrollsThereAndPaintsAtOnce) {
    EditBox& status = box(app::controls::kStatusBox);
    auto* widget = static_cast<QPlainTextEdit*>(status.widget());
    status.setText("first\r\n");
    // The cursor starts at the beginning so the atEnd check below shows that append moved it.
    widget->moveCursor(QTextCursor::Start);
    platform::QtEventPump().processPending();

    // Counting viewport paints shows each line is painted before append returns, not on a later
    // event pass.
    apptest::PaintCounter counter;
    widget->viewport()->installEventFilter(&counter);
    int changes = 0;
    status.onChanged([&] { ++changes; });
    std::string expected = "first\r\n";
    for (int i = 1; i <= 30; ++i) {
        const std::string line = "line " + std::to_string(i) + "下载完成 "_gbk + "\r\n";
        const int paintsBefore = counter.paints;
        status.append(line);
        expected += line;
        EXPECT_GT(counter.paints, paintsBefore) << "line " << i << " was not painted at once";
    }
    widget->viewport()->removeEventFilter(&counter);

    EXPECT_EQ(status.text(), expected);
    // One change event per append: 30 appends, 30 calls.
    EXPECT_EQ(changes, 30);
    EXPECT_TRUE(widget->textCursor().atEnd());
    const QScrollBar* bar = widget->verticalScrollBar();
    // 31 lines overflow the box, so the bar has a range, and append must have scrolled it to the
    // bottom.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

}  // namespace
