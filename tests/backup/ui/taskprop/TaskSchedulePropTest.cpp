// The schedule item dialog offscreen, opened through EditScheduleItem with a
// timer acting on the modal dialog: defaults, one tick per kind, Cancel
// restoring the item, OK keeping a late change, the enabling handlers and a
// snapshot that cannot be written.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <functional>

#include "backup/model/SafeRegistry.h"
#include "backup/model/TaskTypesScheduler.h"
#include "backup/ui/taskprop/TaskScheduleProp.h"
#include "platform/registry/RegExport.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "tests/support/RegistryFaults.h"
#include "tests/support/TestEnvironment.h"

namespace {

using platform::ui::MessageIcon;

// A fixed time, so expected values can be spelt out. A new item derives its once date from it: 5
// March 2024 becomes 5 April 2024, and the time of day 14:07:09 is kept.
const platform::TDateTime kNow = platform::encodeDateTime(2024, 3, 5, 14, 7, 9);

// Ordered like the entries of MainScheduleKindComboBox: position i is the group box of the kind at
// index i, so 1 is HourlyGroupBox and 8 is OnceGroupBox. The visibility check goes by position and
// breaks if the order changes.
constexpr std::array<const char*, 9> kGroups = {
    "MinutellyGroupBox",      "HourlyGroupBox",           "DailyGroupBox",    "WeeklyGroupBox", "MonthlyGroupBox",
    "AtSystemStartupGroupBox", "AtProgramStartupGroupBox", "ShutdownGroupBox", "OnceGroupBox",
};

// Finds a child by object name and type. A miss is reported but does not stop the test, and the
// null pointer goes back to the caller, so names and widget types must match the form.
template <class W>
W* control(QWidget& form, std::string_view name)
{
    W* found = form.findChild<W*>(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Expects a key that starts with a backslash, which is cut off for the export:
// \Software\Test\Schedule is passed on as Software\Test\Schedule. An empty key would make substr
// throw.
std::string exportKey(std::string_view key)
{
    auto text = platform::registry::exportRegText(*platform::registry::Database::openDefault(),
                                                  platform::registry::Hive::CurrentUser, key.substr(1));
    return text.value_or("<not exported>");
}

// Names the Active group because a disabled widget would otherwise answer from its Disabled
// colours, while the colours it is compared with are taken from the Active group.
QColor baseOf(QWidget* widget)
{
    return widget->palette().color(QPalette::Active, QPalette::Base);
}

// Gives the tests a scoped registry and fake message boxes. edit() is their route into the dialog:
// it arranges for the test's function to run inside the modal loop, then blocks in
// EditScheduleItem until the dialog is closed.
class ScheduleDialog : public testing::Test {
protected:
    // previous_ is initialized from boxes_, so boxes_ has to be declared before it. The boxes
    // installed earlier are kept here and put back by the destructor.
    ScheduleDialog() : previous_(platform::ui::installMessageBoxes(boxes_)) {}
    ~ScheduleDialog() override { platform::ui::installMessageBoxes(previous_); }

    // Opens the dialog on the item and calls `act` once it shows, with its
    // own timer stopped so that only the ticks the test fires copy anything.
    // A dialog `act` leaves open is cancelled.
    bool edit(TTaskScheduleItem& item, const std::function<void(TScheduleForm&)>& act)
    {
        opened_ = false;
        // Ties the timer to this call. If EditScheduleItem returns without running an event loop,
        // destroying context drops the pending shot, which would otherwise run later with
        // references to locals that no longer exist.
        QObject context;
        QTimer::singleShot(0, &context, [&] {
            auto* form = dynamic_cast<TScheduleForm*>(QApplication::activeModalWidget());
            if (!form) return;
            opened_ = true;
            form->Timer()->stop();
            act(*form);
            // Also covers an act that a failed ASSERT ended early, as that leaves only the lambda.
            // Without this line the modal loop would go on waiting and the test would hang.
            if (form->isVisible()) form->reject();
        });
        return EditScheduleItem(item);
    }

    fwtest::ScopedRegistry registry_;
    std::shared_ptr<platform::ui::FakeMessageBoxes> boxes_ = std::make_shared<platform::ui::FakeMessageBoxes>();
    std::shared_ptr<platform::ui::MessageBoxes> previous_;
    // Separates two reasons for edit() to return false: the dialog was shown and cancelled, or it
    // never appeared. edit() clears it at the start because a test may open the dialog several
    // times.
    bool opened_ = false;
};

TEST_F(ScheduleDialog, ANewItemOpensWithEveryKindsDefaults)
{
    TTaskScheduleItem item(kNow);
    // Compared after OK. The tick and OK write the controls back into the item, so equality shows
    // that displaying the defaults and copying them back loses nothing.
    const TTaskScheduleItem before = item;
    EXPECT_TRUE(edit(item, [&](TScheduleForm& form) {
        EXPECT_EQ(form.windowTitle(), "Schedule Properties");
        EXPECT_EQ(control<QComboBox>(form, "MainScheduleKindComboBox")->currentText(), "Within Hours");
        for (std::size_t i = 0; i < kGroups.size(); ++i)
            EXPECT_EQ(control<QGroupBox>(form, kGroups[i])->isVisibleTo(&form), i == 1) << kGroups[i];
        const std::pair<const char*, int> counts[] = {
            {"MinutellyEdit", 30}, {"HourlyUpDown", 2}, {"AtSystemStartupEdit", 90},
            {"AtProgramStartupEdit", 30}, {"ShutdownUpDown", 180},
        };
        // Some names belong to a spin box directly; others, such as HourlyUpDown, are recorded in
        // its UpDownName property. The lookup tries the object name first and falls back to the
        // property.
        for (const auto& [name, value] : counts) {
            auto* box = form.findChild<QSpinBox*>(name);
            if (!box)  // found under its up-down's name
                for (QSpinBox* spin : form.findChildren<QSpinBox*>())
                    if (spin->property("UpDownName").toString() == name) box = spin;
            ASSERT_NE(box, nullptr) << name;
            EXPECT_EQ(box->value(), value) << name;
            EXPECT_EQ(box->maximum(), 32767) << name;
        }
        EXPECT_EQ(control<QComboBox>(form, "DailyComboBoxEveryNumDays")->currentText(), "1-st");
        EXPECT_EQ(control<QComboBox>(form, "DailyComboBoxEveryNumDays")->count(), 14);
        EXPECT_EQ(control<QComboBox>(form, "WeeklyComboBoxEveryNumWeek")->count(), 10);
        auto* days = control<QComboBox>(form, "MonthlyComboBoxEveryNumDay");
        ASSERT_EQ(days->count(), 31);
        EXPECT_EQ(days->itemText(1), "2-nd");
        EXPECT_EQ(days->itemText(2), "3-rd");
        EXPECT_EQ(days->itemText(20), "21-th");
        EXPECT_TRUE(control<QRadioButton>(form, "MonthlyRadioButtonEveryNumDay")->isChecked());
        for (const char* name : {"DailyCheckBoxMondays", "DailyCheckBoxSundays", "WeeklyCheckBoxSundays",
                                 "MonthlyCheckBoxJanuary", "MonthlyCheckBoxDecember", "AtSystemStartupCheckBoxWait",
                                 "AtProgramStartupCheckBoxWait"})
            EXPECT_TRUE(control<QCheckBox>(form, name)->isChecked()) << name;
        for (const char* name : {"DailyCheckBoxUseStartTime", "WeeklyCheckBoxUseStartTime",
                                 "MonthlyCheckBoxUseStartTime", "OnceCheckBoxUseTime", "ShutdownCheckBoxAllowMax"})
            EXPECT_FALSE(control<QCheckBox>(form, name)->isChecked()) << name;
        auto* start = control<QDateTimeEdit>(form, "DailyDateTimePickerStartTime");
        EXPECT_EQ(start->time(), QTime(9, 0));
        EXPECT_FALSE(start->isEnabled());
        EXPECT_FALSE(control<QSpinBox>(form, "ShutdownEdit")->isEnabled());
        auto* once = control<QDateTimeEdit>(form, "OnceDateTimePickerDate");
        EXPECT_EQ(once->date(), QDate(2024, 4, 5));
        EXPECT_EQ(once->displayFormat(), QLocale().dateFormat(QLocale::LongFormat));

        form.TimerTimer();
        EXPECT_EQ(control<QLineEdit>(form, "TopEdit")->text(), "Run every 2 hour(s).");
        control<QPushButton>(form, "OKButton")->click();
    }));
    // Nothing changed, the shut-down limit's 180 included.
    EXPECT_EQ(item, before);
}

// Each case sets controls, fires one tick and examines the item while the dialog is still open, so
// the values are shown to arrive by the tick and not by OK.
TEST_F(ScheduleDialog, OneTickCopiesEachKindsControls)
{
    struct Case {
        const char* what;
        std::function<void(TScheduleForm&)> set;
        std::function<void(const TTaskScheduleItem&)> check;
        const char* top;  // empty: the item's own description
    };
    auto spin = [](TScheduleForm& form, const char* name, int value) { control<QSpinBox>(form, name)->setValue(value); };
    auto tick = [](TScheduleForm& form, const char* name, bool on) { control<QCheckBox>(form, name)->setChecked(on); };
    auto combo = [](TScheduleForm& form, const char* name, int index) {
        control<QComboBox>(form, name)->setCurrentIndex(index);
    };
    // Combo boxes are set by index, counted from 0: the kind at 2 is daily, and
    // DailyComboBoxEveryNumDays at 2 yields ed3rd. The hours case sets no kind because a new item
    // already is hourly.
    const Case cases[] = {
        {"minutes", [&](TScheduleForm& f) { combo(f, "MainScheduleKindComboBox", 0); spin(f, "MinutellyEdit", 45); },
         [](const TTaskScheduleItem& i) { EXPECT_EQ(i.Kind, skMinutelly); EXPECT_EQ(i.MinutellyValue, 45); },
         "Run every 45 minute(s)."},
        {"hours", [&](TScheduleForm& f) { spin(f, "HourlyEdit", 0); },
         [](const TTaskScheduleItem& i) { EXPECT_EQ(i.Kind, skHourly); EXPECT_EQ(i.HourlyValue, 0); },
         "Run every 0 hour(s)."},
        {"days", [&](TScheduleForm& f) {
             combo(f, "MainScheduleKindComboBox", 2);
             combo(f, "DailyComboBoxEveryNumDays", 2);
             tick(f, "DailyCheckBoxSaturdays", false);
             tick(f, "DailyCheckBoxUseStartTime", true);
             control<QDateTimeEdit>(f, "DailyDateTimePickerStartTime")->setTime(QTime(21, 30));
         },
         [](const TTaskScheduleItem& i) {
             EXPECT_EQ(i.Kind, skDaily);
             EXPECT_EQ(i.DailyEveryNumDays, ed3rd);
             EXPECT_FALSE(i.DailySaturdays);
             EXPECT_TRUE(i.DailySundays);
             EXPECT_TRUE(i.DailyUseStartTime);
             EXPECT_DOUBLE_EQ(i.DailyStartTime, platform::encodeTime(21, 30, 0));
         },
         ""},
        {"weeks", [&](TScheduleForm& f) {
             combo(f, "MainScheduleKindComboBox", 3);
             combo(f, "WeeklyComboBoxEveryNumWeek", 9);
             tick(f, "WeeklyCheckBoxMondays", false);
         },
         [](const TTaskScheduleItem& i) {
             EXPECT_EQ(i.Kind, skWeekly);
             EXPECT_EQ(i.WeeklyEveryNumWeek, ew10th);
             EXPECT_FALSE(i.WeeklyMondays);
             EXPECT_TRUE(i.DailyMondays);  // the other kind's day stays
         },
         ""},
        {"months, which day", [&](TScheduleForm& f) {
             combo(f, "MainScheduleKindComboBox", 4);
             control<QRadioButton>(f, "MonthlyRadioButtonWhichDay")->click();
             combo(f, "MonthlyComboBoxWhichDayType", 4);
             combo(f, "MonthlyComboBoxWhichDayWeek", 6);
             tick(f, "MonthlyCheckBoxFebruary", false);
         },
         [](const TTaskScheduleItem& i) {
             EXPECT_EQ(i.Kind, skMonthly);
             EXPECT_EQ(i.MonthlyKind, mkWhichDay);
             EXPECT_EQ(i.MonthlyWhichDayType, wwLast);
             EXPECT_EQ(i.MonthlyWhichDayWeek, wdSunday);
             EXPECT_FALSE(i.MonthlyFebruary);
         },
         ""},
        {"combo without a selection leaves its field", [&](TScheduleForm& f) {
             combo(f, "MainScheduleKindComboBox", 4);
             // Index -1 means nothing is selected. The tick must then leave the field alone rather
             // than store -1 as a day number, so the starting value nd1st remains.
             combo(f, "MonthlyComboBoxEveryNumDay", -1);
         },
         [](const TTaskScheduleItem& i) { EXPECT_EQ(i.MonthlyEveryNumDay, nd1st); },
         ""},
        {"system start-up", [&](TScheduleForm& f) {
             combo(f, "MainScheduleKindComboBox", 5);
             tick(f, "AtSystemStartupCheckBoxWait", false);
             spin(f, "AtSystemStartupEdit", 15);
         },
         [](const TTaskScheduleItem& i) {
             EXPECT_EQ(i.Kind, skAtSystemStartup);
             EXPECT_FALSE(i.AtSystemStartupWait);
             EXPECT_EQ(i.AtSystemStartupWaitSecValue, 15);
         },
         "Run at system startup."},
        {"program start-up", [&](TScheduleForm& f) {
             combo(f, "MainScheduleKindComboBox", 6);
             spin(f, "AtProgramStartupEdit", 5);
         },
         [](const TTaskScheduleItem& i) {
             EXPECT_EQ(i.Kind, skAtProgramStartup);
             EXPECT_EQ(i.AtProgramStartupWaitSecValue, 5);
         },
         ""},
        {"shut-down", [&](TScheduleForm& f) {
             combo(f, "MainScheduleKindComboBox", 7);
             tick(f, "ShutdownCheckBoxAllowMax", true);
             spin(f, "ShutdownEdit", 32767);
         },
         [](const TTaskScheduleItem& i) {
             EXPECT_EQ(i.Kind, skAtSystemShutdown);
             EXPECT_TRUE(i.SystemShutdownLimitExecTime);
             EXPECT_EQ(i.SystemShutdownMaxSec, 32767);
         },
         "Run at system shutdown (limit Task work time to 32767 seconds)."},
        {"once", [&](TScheduleForm& f) {
             combo(f, "MainScheduleKindComboBox", 8);
             control<QDateTimeEdit>(f, "OnceDateTimePickerDate")->setDate(QDate(2025, 12, 24));
             tick(f, "OnceCheckBoxUseTime", true);
             // Two times are in play: OnceStartTime comes from this picker, while OnceRunDate
             // carries a time of day of its own, still 14:07:09 from kNow.
             control<QDateTimeEdit>(f, "OnceDateTimePickerTime")->setTime(QTime(6, 45));
         },
         [](const TTaskScheduleItem& i) {
             EXPECT_EQ(i.Kind, skOnce);
             // The date picker replaces the date and keeps the time of day.
             EXPECT_DOUBLE_EQ(i.OnceRunDate, platform::encodeDate(2025, 12, 24) + platform::encodeTime(14, 7, 9));
             EXPECT_TRUE(i.OnceUseStartTime);
             EXPECT_DOUBLE_EQ(i.OnceStartTime, platform::encodeTime(6, 45, 0));
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTaskScheduleItem item(kNow);
        EXPECT_TRUE(edit(item, [&](TScheduleForm& form) {
            c.set(form);
            form.TimerTimer();
            c.check(item);
            const std::string top = control<QLineEdit>(form, "TopEdit")->text().toStdString();
            // An empty top selects the item's own caption. It is computed after the tick, so it
            // describes the new values, and TopEdit must show the same text.
            EXPECT_EQ(top, *c.top ? std::string(c.top) : item.GetStrCaption());
            form.accept();
        }));
    }
}

// Checks the restoring in two ways: by comparing the item in memory and by comparing what it
// saves, exported as text before and after. The three ways of closing must behave alike.
TEST_F(ScheduleDialog, CancelRestoresTheItemExactly)
{
    const std::string key = "\\Software\\Test\\Schedule";
    using Close = void (*)(TScheduleForm&);
    const std::pair<const char*, Close> closes[] = {
        {"Cancel", [](TScheduleForm& f) { control<QPushButton>(f, "CancelButton")->click(); }},
        {"Esc", [](TScheduleForm& f) { QTest::keyClick(&f, Qt::Key_Escape); }},
        {"close box", [](TScheduleForm& f) { f.close(); }},
    };
    for (const auto& [what, close] : closes) {
        SCOPED_TRACE(what);
        TTaskScheduleItem item(kNow);
        item.Kind = skWeekly;
        item.WeeklyFridays = false;
        // The extra 250 milliseconds survive only if Cancel brings back the stored value; an item
        // put together again from the picker would lose them.
        item.WeeklyStartTime = platform::encodeTime(7, 15, 30, 250);  // more than the picker shows
        item.Enabled = false;
        {
            TSafeRegistry reg;
            ASSERT_TRUE(item.SaveToRegistry(reg, key));
        }
        const std::string before = exportKey(key);
        const TTaskScheduleItem copy = item;
        EXPECT_FALSE(edit(item, [&](TScheduleForm& form) {
            control<QComboBox>(form, "MainScheduleKindComboBox")->setCurrentIndex(0);
            control<QSpinBox>(form, "MinutellyEdit")->setValue(5);
            control<QCheckBox>(form, "WeeklyCheckBoxFridays")->setChecked(true);
            control<QDateTimeEdit>(form, "WeeklyDateTimePickerStartTime")->setTime(QTime(8, 0));
            form.TimerTimer();
            // Proves that the tick really changed the item. Without it the comparison after
            // closing would also succeed if nothing had ever been copied.
            EXPECT_EQ(item.Kind, skMinutelly);
            close(form);
        }));
        EXPECT_EQ(item, copy);
        TSafeRegistry reg;
        ASSERT_TRUE(item.SaveToRegistry(reg, key));
        EXPECT_EQ(exportKey(key), before);
    }
}

TEST_F(ScheduleDialog, OkKeepsAChangeMadeAfterTheLastTick)
{
    TTaskScheduleItem item(kNow);
    item.SystemShutdownMaxSec = 40000;  // beyond the up-down's range
    EXPECT_TRUE(edit(item, [&](TScheduleForm& form) {
        // The box shows 40000 although its maximum for a new item is 32767. If the value were cut
        // to that range, the next tick would write 32767 into the item without the user touching
        // it.
        EXPECT_EQ(control<QSpinBox>(form, "ShutdownEdit")->value(), 40000);
        form.TimerTimer();
        // Comes after the last tick and the timer is stopped, so 7 can reach the item only if OK
        // itself copies the controls.
        control<QSpinBox>(form, "HourlyEdit")->setValue(7);
        control<QPushButton>(form, "OKButton")->click();
    }));
    EXPECT_EQ(item.HourlyValue, 7);
    EXPECT_EQ(item.SystemShutdownMaxSec, 40000);
}

// Each check box governs one input and in some cases a seconds label. An enabled input is painted
// with the application's Base colour, a disabled one with its Button colour.
TEST_F(ScheduleDialog, SwitchesEnableAndPaintWhatTheyGovern)
{
    struct Case {
        const char* box;
        const char* painted;
        const char* label;  // or nothing
    };
    const Case cases[] = {
        {"DailyCheckBoxUseStartTime", "DailyDateTimePickerStartTime", nullptr},
        {"WeeklyCheckBoxUseStartTime", "WeeklyDateTimePickerStartTime", nullptr},
        {"MonthlyCheckBoxUseStartTime", "MonthlyDateTimePickerStartTime", nullptr},
        {"OnceCheckBoxUseTime", "OnceDateTimePickerTime", nullptr},
        {"AtSystemStartupCheckBoxWait", "AtSystemStartupEdit", "AtSystemStartupSecondsLabel"},
        {"AtProgramStartupCheckBoxWait", "AtProgramStartupEdit", "AtProgramStartupSecondsLabel"},
        {"ShutdownCheckBoxAllowMax", "ShutdownEdit", "ShutdownSecondsLabel"},
    };
    TTaskScheduleItem item(kNow);
    edit(item, [&](TScheduleForm& form) {
        const QColor window = QApplication::palette().color(QPalette::Active, QPalette::Base);
        const QColor face = QApplication::palette().color(QPalette::Active, QPalette::Button);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.box);
            auto* box = control<QCheckBox>(form, c.box);
            QWidget* governed = control<QWidget>(form, c.painted);
            // Two clicks cover both directions whatever the box starts as:
            // DailyCheckBoxUseStartTime goes on and then off, AtSystemStartupCheckBoxWait off and
            // then on. The expectation is read from the box after each click.
            for (int click = 0; click < 2; ++click) {
                box->click();
                const bool on = box->isChecked();
                EXPECT_EQ(governed->isEnabled(), on);
                EXPECT_EQ(baseOf(governed), on ? window : face);
                if (c.label) {
                    EXPECT_EQ(control<QLabel>(form, c.label)->isEnabled(), on);
                }
            }
        }
        // The monthly radio buttons: one side enabled, the other not.
        auto* dayNumber = control<QComboBox>(form, "MonthlyComboBoxEveryNumDay");
        const std::array<QComboBox*, 2> which = {control<QComboBox>(form, "MonthlyComboBoxWhichDayType"),
                                                 control<QComboBox>(form, "MonthlyComboBoxWhichDayWeek")};
        // A new item has MonthlyRadioButtonEveryNumDay checked, so the day number is usable before
        // anything is clicked, and the click below has to swap the two sides.
        EXPECT_TRUE(dayNumber->isEnabled());
        for (QComboBox* combo : which) EXPECT_FALSE(combo->isEnabled());
        EXPECT_FALSE(control<QLabel>(form, "MonthlyOfMonthLabel")->isEnabled());
        control<QRadioButton>(form, "MonthlyRadioButtonWhichDay")->click();
        EXPECT_FALSE(dayNumber->isEnabled());
        EXPECT_EQ(baseOf(dayNumber), face);
        EXPECT_FALSE(control<QLabel>(form, "MonthlyDayOfMonthLabel")->isEnabled());
        for (QComboBox* combo : which) {
            EXPECT_TRUE(combo->isEnabled());
            EXPECT_EQ(baseOf(combo), window);
        }
    });
}

// A snapshot of the item is written under kEditScheduleKey before the dialog opens. The first half
// plants leftovers there and looks for them while the dialog is up; the second makes the write
// fail and expects no dialog, an unchanged item and one error box.
TEST_F(ScheduleDialog, ASnapshotThatCannotBeWrittenRefusesTheEditing)
{
    // A stale snapshot of another item is gone before a new one is taken.
    {
        TSafeRegistry reg;
        // The leftovers are of both sorts, a subkey here and a value below, so clearing just one
        // sort would be noticed.
        ASSERT_TRUE(reg.openKey(std::string(kEditScheduleKey) + "\\Stale", true));
        reg.closeKey();
        ASSERT_TRUE(reg.openKey(kEditScheduleKey, true));
        reg.WriteStringSafe("Marker", "another item");
        reg.closeKey();
    }
    TTaskScheduleItem item(kNow);
    edit(item, [&](TScheduleForm&) {
        TSafeRegistry reg;
        EXPECT_FALSE(reg.keyExists(std::string(kEditScheduleKey) + "\\Stale"));
        ASSERT_TRUE(reg.openKeyReadOnly(kEditScheduleKey));
        EXPECT_EQ(reg.ReadStringDef("Marker", "gone"), "gone");
        reg.closeKey();
    });
    // The checks inside the function run only if the dialog appears; without this line they could
    // be skipped unnoticed.
    EXPECT_TRUE(opened_);

    fwtest::RegistryFaults faults(registry_.databasePath());
    // Makes the write of a single value fail. That has to be enough to refuse: a snapshot lacking
    // one field could not restore the whole item on Cancel.
    faults.failValueWrites("OnceStartTime");
    // Differs from the default of 2, so an item reset to its defaults along the way would not
    // compare equal.
    item.HourlyValue = 11;
    const TTaskScheduleItem before = item;
    // The function accepts, so a dialog that did open would make this true.
    EXPECT_FALSE(edit(item, [](TScheduleForm& form) { form.accept(); }));
    EXPECT_FALSE(opened_);
    EXPECT_EQ(item, before);
    // Exactly one box also means that the first, successful opening showed none.
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].caption, "Error");
    EXPECT_EQ(boxes_->shown[0].icon, MessageIcon::Error);
}

}  // namespace
