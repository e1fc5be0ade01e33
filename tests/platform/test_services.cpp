// Fake and real time, the scripted dialog provider, the file-dialog filter conversion and work
// split over threads.
#include "Dialogs.h"
#include "ParallelFor.h"
#include "Waiter.h"

#include <QCoreApplication>
#include <QDialog>
#include <QApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// A device-style poll: sleep 10 ms between polls until ready() or timeoutMs passed.
bool pollUntil(const std::function<bool()> &ready, std::uint64_t timeoutMs)
{
    // Elapsed time is a difference from this reading, so the clock need not start at 0.
    const std::uint64_t start = waiter().tickCount();
    while (!ready()) {
        // Tested only after ready() has said no, so an answer that arrives right at the deadline
        // still counts. The limit is rounded up to whole sleeps: 25 ms would end at tick 30.
        if (waiter().tickCount() - start >= timeoutMs)
            return false;
        // One pump goes with each sleep, which is why the long poll below can expect equal numbers
        // of both.
        waiter().processEvents();
        waiter().sleep(10);
    }
    return true;
}

} // namespace

TEST(FakeWaiter, SleepMovesTheClockAndCallsTheHookAfterwards)
{
    FakeWaiter fake(QDateTime(QDate(2026, 3, 4), QTime(23, 59, 59)));
    EXPECT_EQ(fake.tickCount(), 0u);
    std::vector<std::uint64_t> seen;
    // Reading the clock from inside the hook proves the order: a hook called before the clock
    // moved would record 0 first instead of 250.
    fake.onSleep = [&](int) { seen.push_back(fake.tickCount()); };
    fake.sleep(250);
    fake.sleep(750);
    fake.sleep(-5);  // a negative wait never turns the clock back
    fake.sleep(0);
    // 250, then 250 + 750 = 1000; the waits of -5 and 0 add nothing but still call the hook.
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{250, 1000, 1000, 1000}));
    EXPECT_EQ(fake.sleptMs(), 1000u);
    // Counts calls, not time, so the negative and the zero wait are included.
    EXPECT_EQ(fake.sleepCalls(), 4);
    // The date follows the ticks, across midnight.
    EXPECT_EQ(fake.now(), QDateTime(QDate(2026, 3, 5), QTime(0, 0, 0)));
    fake.advance(60000);
    // 1000 ms slept plus 60000 advanced; the date below moves on by the same minute.
    EXPECT_EQ(fake.tickCount(), 61000u);
    EXPECT_EQ(fake.sleptMs(), 1000u);  // advance is not sleeping
    EXPECT_EQ(fake.now(), QDateTime(QDate(2026, 3, 5), QTime(0, 1, 0)));
}

TEST(FakeWaiter, InstalledWaiterDrivesALongPollInstantly)
{
    FakeWaiter fake;
    int polls = 0;
    fake.onProcessEvents = [&] { ++polls; };
    {
        // The guard puts the former waiter back when the block ends, which the last line of the
        // test checks.
        ScopedWaiter scope(fake);
        EXPECT_EQ(&waiter(), &fake);
        // Ten minutes of polling without an answer: times out on fake time.
        EXPECT_FALSE(pollUntil([] { return false; }, 10 * 60 * 1000));
        EXPECT_EQ(fake.tickCount(), 600000u);
        // 600000 ms in steps of 10 ms make 60000 rounds, each with one pump; the hook and the
        // waiter's own counter must agree.
        EXPECT_EQ(polls, 60000);
        EXPECT_EQ(fake.pumpCalls(), 60000);

        // The "device" answers after the third poll.
        FakeWaiter fresh;
        // Replaces the waiter inside the guard's scope, so it has to be set back by hand before
        // fresh is destroyed at the end of the block.
        setWaiter(&fresh);
        bool answered = false;
        fresh.onSleep = [&](int) {
            // The call is already counted when the hook runs, so the third sleep sees 3 here. The
            // loop notices the answer at its next ready(), at tick 30 of the 310 allowed.
            if (fresh.sleepCalls() == 3)
                answered = true;
        };
        EXPECT_TRUE(pollUntil([&] { return answered; }, 310));
        EXPECT_EQ(fresh.sleepCalls(), 3);
        EXPECT_EQ(fresh.tickCount(), 30u);
        setWaiter(&fake);
    }
    EXPECT_NE(dynamic_cast<RealWaiter *>(&waiter()), nullptr);
}

// Four threads with 1000 sleeps of 1 ms each must add up to exactly 4000; an update lost between
// threads would leave a smaller total.
TEST(FakeWaiter, CountsSleepsFromSeveralThreads)
{
    FakeWaiter fake;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                fake.sleep(1);
        });
    // All threads are joined before the totals are read and before the waiter they refer to goes
    // away.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(fake.sleptMs(), 4000u);
    EXPECT_EQ(fake.tickCount(), 4000u);
    EXPECT_EQ(fake.sleepCalls(), 4000);
}

TEST(RealWaiter, TicksNeverGoBackAndEventsArePumped)
{
    RealWaiter real;
    std::uint64_t last = real.tickCount();
    for (int i = 0; i < 5; ++i) {
        real.sleep(1);
        const std::uint64_t t = real.tickCount();
        // Equal readings are accepted; only a step backwards is an error.
        EXPECT_GE(t, last);
        last = t;
    }
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    bool fired = false;
    // A zero timer fires only when events are processed, so it shows that processEvents() really
    // runs the queue. The loop below gives up after 100 rounds instead of hanging.
    QTimer::singleShot(0, [&] { fired = true; });
    for (int i = 0; i < 100 && !fired; ++i)
        real.processEvents();
    EXPECT_TRUE(fired);
    EXPECT_TRUE(real.now().isValid());
}

// Message answers and file answers wait in separate queues, each used in order, while shown keeps
// one common record of all the calls. Here the messages get Yes and Cancel, and the file dialogs
// get one file, a cancel and two files.
TEST(ScriptedDialogs, AnswersInOrderAndRecordsWhatWasShown)
{
    ScriptedDialogs script;
    script.answerMessage(MsgResult::Yes);
    script.answerMessage(MsgResult::Cancel);
    script.answerFile(QStringLiteral("/tmp/a.hex"), 2);
    script.answerCancel();
    script.answerFiles({QStringLiteral("/x/1.bin"), QStringLiteral("/x/2.bin")});
    ScopedDialogs scope(script);

    // The free function reaches the installed provider just as dialogs().messageBox does: it takes
    // the first scripted answer and appears as the first record.
    EXPECT_EQ(messageBox(QStringLiteral("文件丢失!"), QStringLiteral("提示"), MsgIcon::Question,
                         MsgButtons::YesNo),
              MsgResult::Yes);
    EXPECT_EQ(dialogs().messageBox(QStringLiteral("Second"), QStringLiteral("C"), MsgIcon::Warning,
                                   MsgButtons::YesNoCancel),
              MsgResult::Cancel);

    FileDialogRequest req;
    req.title = QStringLiteral("Open");
    req.filter = QStringLiteral("Hex|*.hex|Bin|*.bin");
    auto r1 = dialogs().openFile(req);
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->files, QStringList{QStringLiteral("/tmp/a.hex")});
    // The index is the one scripted with the answer, not worked out from the filter.
    EXPECT_EQ(r1->filterIndex, 2);
    EXPECT_FALSE(dialogs().saveFile(req));  // open and save share the queue
    auto r3 = dialogs().openFile(req, true);
    ASSERT_TRUE(r3);
    EXPECT_EQ(r3->files.size(), 2);

    // Two messages and three file dialogs; the cancelled save is recorded too. ASSERT stops here
    // on a shorter list, since the lines below index into it.
    ASSERT_EQ(script.shown.size(), 5u);
    EXPECT_EQ(script.shown[0].kind, ScriptedDialogs::Kind::Message);
    EXPECT_EQ(script.shown[0].text, QStringLiteral("文件丢失!"));
    EXPECT_EQ(script.shown[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(script.shown[0].icon, MsgIcon::Question);
    EXPECT_EQ(script.shown[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(script.shown[2].kind, ScriptedDialogs::Kind::Open);
    EXPECT_EQ(script.shown[2].caption, QStringLiteral("Open"));
    // The filter is recorded as the caller wrote it, before any conversion to Qt's form.
    EXPECT_EQ(script.shown[2].request.filter, req.filter);
    EXPECT_EQ(script.shown[3].kind, ScriptedDialogs::Kind::Save);
    EXPECT_TRUE(script.shown[4].multiSelect);
    // Only message boxes contribute here, so the three file dialogs leave no text in the list.
    EXPECT_EQ(script.messages(), (QStringList{QStringLiteral("文件丢失!"), QStringLiteral("Second")}));
    EXPECT_FALSE(script.anyUnexpected());
}

// A call without a usable answer does not block: it returns a declining result and marks its
// record as unexpected, so a test can find it afterwards through anyUnexpected().
TEST(ScriptedDialogs, UnexpectedCallsAreRecordedAndDeclined)
{
    struct Case {
        MsgButtons buttons;
        MsgResult expected;
    };
    // The declining answer depends on the buttons: an Ok box can only give Ok, and a box with Yes,
    // No and Cancel gives No rather than Cancel.
    const Case cases[] = {{MsgButtons::Ok, MsgResult::Ok},
                          {MsgButtons::OkCancel, MsgResult::Cancel},
                          {MsgButtons::YesNo, MsgResult::No},
                          {MsgButtons::YesNoCancel, MsgResult::No}};
    for (const Case &c : cases) {
        // A new script for each case, so that shown[0] belongs to this call alone.
        ScriptedDialogs script;
        EXPECT_EQ(script.messageBox(QStringLiteral("t"), QStringLiteral("c"), MsgIcon::Error,
                                    c.buttons),
                  c.expected);
        ASSERT_EQ(script.shown.size(), 1u);
        EXPECT_TRUE(script.shown[0].unexpected);
    }

    ScriptedDialogs script;
    script.answerMessage(MsgResult::Yes);  // queued for a confirmation, met by an Ok box
    // Yes is not a button of this box, so the box answers Ok and the call counts as unexpected.
    EXPECT_EQ(script.messageBox(QStringLiteral("info"), QString(), MsgIcon::Information,
                                MsgButtons::Ok),
              MsgResult::Ok);
    EXPECT_TRUE(script.shown.back().unexpected);
    // The unsuitable answer is used up all the same and cannot slip through to a later box.
    EXPECT_TRUE(script.messageAnswers.empty());

    EXPECT_FALSE(script.openFile({}, false));
    EXPECT_FALSE(script.saveFile({}));
    QDialog dlg;
    dlg.setWindowTitle(QStringLiteral("Start address"));
    EXPECT_EQ(script.execDialog(dlg), int(QDialog::Rejected));
    // One message, one open, one save and one dialog, all on the script made after the loop.
    ASSERT_EQ(script.shown.size(), 4u);
    for (const auto &s : script.shown)
        EXPECT_TRUE(s.unexpected);
    EXPECT_EQ(script.shown[3].kind, ScriptedDialogs::Kind::Dialog);
    // A dialog has no message text, so its window title is recorded in that place.
    EXPECT_EQ(script.shown[3].text, QStringLiteral("Start address"));
    EXPECT_TRUE(script.anyUnexpected());
}

// The scripted answer is a function: it receives the real dialog, may fill in its widgets as a
// user would, and its return value becomes the result of execDialog.
TEST(ScriptedDialogs, DialogAnswerWorksOnTheDialog)
{
    ScriptedDialogs script;
    QDialog dlg;
    dlg.setWindowTitle(QStringLiteral("Start"));
    script.answerDialog([](QDialog &d) {
        d.setObjectName(QStringLiteral("touched"));
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(script.execDialog(dlg), int(QDialog::Accepted));
    EXPECT_EQ(dlg.objectName(), QStringLiteral("touched"));
    EXPECT_FALSE(script.anyUnexpected());
}

TEST(Dialogs, ProviderSwitchRestoresTheQtOne)
{
    // The address is kept so that the end of the test can tell the same object from merely another
    // one of the same type.
    DialogProvider *before = &dialogs();
    EXPECT_NE(dynamic_cast<QtDialogs *>(before), nullptr);
    {
        ScriptedDialogs script;
        // Declared after the script and so destroyed before it: the former provider is back before
        // the script is gone.
        ScopedDialogs scope(script);
        EXPECT_EQ(&dialogs(), &script);
    }
    EXPECT_EQ(&dialogs(), before);
}

// A text of thousands of lines (release notes from a server) is shown in a box no larger than
// the screen, its text scrolling and its buttons on the screen; a short text is a plain
// message box. The answer is the button pressed.
TEST(Dialogs, LongTextScrollsInABoxOfTheScreensSize)
{
    QString notes;
    for (int i = 0; i < 3000; ++i)
        notes += QStringLiteral("第%1行 <b>not markup</b>\r").arg(i);
    // The available area leaves out panels and taskbars, so it is a stricter limit than the full
    // screen.
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    // What the callback notes about the box while it is still open; messageBox() returns only the
    // button, so nothing could be measured afterwards.
    struct Seen {
        bool scrolling = false, buttonOnScreen = false, fits = false, plain = false;
        QString text;
    } seen;
    QtDialogs qt;
    // Has to be called before messageBox(), which blocks until a button is pressed. The zero timer
    // waits in the queue and fires inside the box's own event loop. The button is given in two
    // types because either kind of box may appear.
    auto answer = [&](QDialogButtonBox::StandardButton which, QMessageBox::StandardButton plainWhich) {
        // The two buttons are copied because answer() has returned by the time the callback runs;
        // the rest refers to locals of the test, which live longer.
        QTimer::singleShot(0, [&, which, plainWhich] {
            QWidget *box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            // A plain box is only noted and answered, so the fields about scrolling stay false.
            if (auto *message = qobject_cast<QMessageBox *>(box)) {
                seen.plain = true;
                message->button(plainWhich)->click();
                return;
            }
            seen.scrolling = box->objectName() == QStringLiteral("ScrollingMessageBox");
            // The frame includes the title bar and borders, which must fit on the screen as well.
            const QRect frame = box->frameGeometry();
            seen.fits = frame.height() <= free.height() && frame.width() <= free.width();
            auto *view = box->findChild<QPlainTextEdit *>(QStringLiteral("ScrollingMessageText"));
            if (view != nullptr)
                seen.text = view->toPlainText();
            QPushButton *button = box->findChild<QDialogButtonBox *>()->button(which);
            // The button's rectangle is carried over into the box's coordinates, as its own
            // position is relative to its parent widget.
            const QRect at(button->mapTo(box, QPoint(0, 0)), button->size());
            seen.buttonOnScreen = button->isVisible() && box->rect().contains(at);
            // Clicked last, because this closes the box that was just measured.
            button->click();
        });
    };
    answer(QDialogButtonBox::No, QMessageBox::No);
    EXPECT_EQ(qt.messageBox(notes, QStringLiteral("提示"), MsgIcon::Information, MsgButtons::YesNo), MsgResult::No);
    EXPECT_TRUE(seen.scrolling);
    EXPECT_TRUE(seen.fits);
    EXPECT_TRUE(seen.buttonOnScreen);
    EXPECT_FALSE(seen.plain);
    EXPECT_EQ(seen.text.count(u'\n'), 3000);  // every line ends in a CR
    // The carriage returns arrive as line ends, and the tags stay readable as text instead of
    // making anything bold.
    EXPECT_TRUE(seen.text.startsWith(QStringLiteral("第0行 <b>not markup</b>\n第1行")));

    // Cleared, so that true values from the first box cannot satisfy the checks on the second.
    seen = Seen();
    answer(QDialogButtonBox::Yes, QMessageBox::Yes);
    // A single line of 50000 characters: sheer length must lead to the scrolling box too, without
    // any line break.
    EXPECT_EQ(qt.messageBox(QString(50000, u'x'), QStringLiteral("提示"), MsgIcon::None, MsgButtons::YesNo),
              MsgResult::Yes);
    EXPECT_TRUE(seen.scrolling);
    EXPECT_TRUE(seen.fits);

    seen = Seen();
    answer(QDialogButtonBox::Ok, QMessageBox::Ok);
    // One line break in a short text is not enough to make the box scroll.
    EXPECT_EQ(qt.messageBox(QStringLiteral("短\r文本"), QStringLiteral("OK"), MsgIcon::Information, MsgButtons::Ok), MsgResult::Ok);
    EXPECT_TRUE(seen.plain);
}

TEST(Dialogs, FilterConversion)
{
    struct Case {
        const char *in;
        const char *out;
    };
    // Text without a bar passes unchanged. Otherwise text and patterns alternate between bars:
    // semicolons become spaces, *.* becomes *, a missing pattern becomes * and an empty text is
    // replaced by its pattern. A text that already ends in the same pattern does not get it twice,
    // whereas "Data (*.bin)" with two patterns gets the full list added.
    const Case cases[] = {
        {"", ""},
        {"Hex files (*.hex);;All files (*)", "Hex files (*.hex);;All files (*)"},  // Qt form
        {"Hex|*.hex", "Hex (*.hex)"},
        {"Hex files (*.hex)|*.hex|All files (*.*)|*.*", "Hex files (*.hex);;All files (*)"},
        {"Intel hex|*.hex;*.ihx|Motorola|*.s19; *.mot", "Intel hex (*.hex *.ihx);;Motorola (*.s19 *.mot)"},
        {"Data (*.bin)|*.bin;*.dat", "Data (*.bin) (*.bin *.dat)"},
        {"工程文件(*.qzpro328)|*.qzpro328|", "工程文件 (*.qzpro328)"},
        {"Only a text|", "Only a text (*)"},
        {"|*.xls", "*.xls (*.xls)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(toQtFilter(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// Every index is handed out exactly once, the calling thread takes the first range, and small
// work stays on the calling thread.
TEST(ParallelFor, CoversEveryIndexOnce)
{
    // The sizes lie on both sides of the limit of 256 passed below, with 255 and 256 right at the
    // edge and 0 for no work at all.
    for (std::size_t count : {0u, 1u, 3u, 255u, 256u, 1001u}) {
        SCOPED_TRACE(count);
        // Atomic counters, since ranges may run on different threads; an index handed out twice
        // would show 2, a forgotten one 0.
        std::vector<std::atomic<int>> seen(count);
        std::atomic<int> ranges{0};
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> firstOnCaller{false}, smallOffCaller{false};
        platform::parallelFor(count, 256, 4, [&](std::size_t begin, std::size_t end) {
            ++ranges;
            // The range that starts at 0 identifies the first one, whatever order the threads run
            // in.
            if (begin == 0 && std::this_thread::get_id() == caller)
                firstOnCaller = true;
            if (count < 256 && std::this_thread::get_id() != caller)
                smallOffCaller = true;
            for (std::size_t i = begin; i < end; ++i)
                ++seen[i];
        });
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(seen[i].load(), 1) << i;
        EXPECT_LE(ranges.load(), 4);
        // With no indexes the function is not called at all, so the flag must stay false.
        EXPECT_EQ(firstOnCaller.load(), count > 0);
        EXPECT_FALSE(smallOffCaller.load());
        // Below the limit the number of ranges is exact: one, or none for an empty count. For
        // larger work only the upper bound of 4 is checked.
        if (count < 256)
            EXPECT_EQ(ranges.load(), count > 0 ? 1 : 0);
    }
}
