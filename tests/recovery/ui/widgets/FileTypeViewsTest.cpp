// The signature editor's forms, the "File Format Properties" sheet and the
// "File Types" dialog, offscreen over a temporary registry.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include "platform/ui/FakeMessageBoxes.h"
#include "platform/ui/widgets/PaneContainer.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/filetypes/SignatureFragments.h"
#include "recovery/ui/widgets/DescriptionForm.h"
#include "recovery/ui/widgets/FileTypeTreeView.h"
#include "recovery/ui/widgets/FileTypesDlg.h"
#include "recovery/ui/widgets/HexEditorCtrl.h"
#include "recovery/ui/widgets/ObjectInformationView.h"
#include "recovery/ui/widgets/SignatureDataViewCtrl.h"
#include "recovery/ui/widgets/SignatureStampForm.h"
#include "recovery/ui/widgets/TechDescriptionForm.h"
#include "tests/support/ScreenshotSupport.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {
namespace {

namespace pui = platform::ui;
using EK = SignatureElementKind;

// Tests the signature editor's data view and forms, the properties sheet that hosts the forms, and
// the dialog that picks file types. The fixture loads a database, adds a user type with id 1000
// and saves it, so that tests can tell the record in memory from the stored one. A form takes a
// record in with Load, refuses bad input in Validate and writes it out with Store; sheet and
// dialog tests check that Cancel changes nothing and OK applies the edits. Modal tests queue their
// actions before opening the window, because opening it blocks until it closes.
std::array<std::uint8_t, 1024> patternAndMask(std::string_view pattern, std::uint8_t mask)
{
    // The first 512 bytes are the pattern, padded with zeros, and the last 512 the mask. For "FWX2
    // header" bytes 0 to 10 hold the text and byte 512 is the first of the mask.
    std::array<std::uint8_t, 1024> bytes{};
    // The pattern must fit into 512 bytes, since the mask is filled in afterwards and would
    // overwrite the rest.
    std::copy(pattern.begin(), pattern.end(), bytes.begin());
    std::fill(bytes.begin() + 512, bytes.end(), mask);
    return bytes;
}

// A user type as an import may bring it: an exact-bytes signature beside
// a masked fragment.
CFileType userType(std::int32_t id)
{
    CFileType type;
    type.Init(-115, id, 2048, 0, "Fwx", "Fernwright test format", std::nullopt, "fwx", "FWX", "http://fwx.example");
    // The order matters to the tests: signature 0 is the exact one and signature 1 the fragment.
    type.AddSignature(EK::ExactBytes, std::array<std::uint8_t, 4>{'F', 'W', 'X', '1'}, 0, 4);
    // 11 is the length of "FWX2 header"; false leaves the comparison by bits off.
    type.AddSignature(MakeFragment(patternAndMask("FWX2 header", 0xFF), {11, false}));
    return type;
}

// Types hex digits into a shown editor at its first byte (its first paint
// places the caret).
void typeHex(CHexEditorCtrl* editor, const char* digits)
{
    editor->setFocus();
    QApplication::processEvents();
    editor->viewport()->repaint();
    QTest::keyClicks(editor, digits);
}

class FileTypeViews : public ::testing::Test {
protected:
    FileTypeViews()
    {
        // The replaced boxes are kept so that the destructor can put them back.
        previous_ = pui::installMessageBoxes(boxes_);
        types_.LoadFileTypes();
        // The database takes over the record; mine_ is a borrowed pointer into it and is valid
        // only while types_ holds it.
        mine_ = types_.AddTypeRecord(std::make_unique<CFileType>(userType(1000)));
        // Saved at once, so that a second database loaded in a test finds id 1000 with its first
        // values.
        types_.SaveFileTypes();
    }
    ~FileTypeViews() override
    {
        // The handler is set outside the fixture's objects, so one registered by a test would
        // otherwise stay in force for the tests after it.
        SetFileTypePropertiesHandler({});
        pui::installMessageBoxes(previous_);
    }

    // Runs `act` on the modal sheet once it shows, then `show` opens it.
    static void whileModal(const std::function<void(CObjectInformationView&)>& act)
    {
        // A timer of zero only queues the call; it runs once the modal window's event loop does,
        // so whileModal has to come before the call that opens the sheet. The function is captured
        // by copy because the caller's argument is gone by then.
        QTimer::singleShot(0, [act] {
            auto* sheet = qobject_cast<CObjectInformationView*>(QApplication::activeModalWidget());
            if (!sheet) {
                ADD_FAILURE() << "no properties sheet";
                // Some other modal window is closed too, or its event loop would hold up the test.
                if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
                return;
            }
            sheet->activateWindow();
            // Typed keys and focus checks depend on the sheet being the active window.
            EXPECT_TRUE(QTest::qWaitForWindowActive(sheet));
            act(*sheet);
            // Ends the sheet when `act` has not, since the call that opened it would otherwise not
            // return.
            if (!sheet->HasEnded()) sheet->PressCancel();
        });
    }

    static QStringList tabTitles(const CObjectInformationView& sheet)
    {
        QStringList titles;
        for (int i = 0; i < sheet.PageCount(); ++i) titles << sheet.Page(i)->Title();
        return titles;
    }

    // First among the members, so that it is there before types_ loads and outlasts it.
    fwtest::ScopedRegistry registry_;
    std::shared_ptr<pui::FakeMessageBoxes> boxes_ = std::make_shared<pui::FakeMessageBoxes>();
    std::shared_ptr<pui::MessageBoxes> previous_;
    CFileTypeDB types_;
    CFileType* mine_ = nullptr;
};

TEST_F(FileTypeViews, DataViewEditsThePatternAndMaskInPlace)
{
    // The view writes into these arrays, so they are declared before it and outlive it.
    std::array<std::uint8_t, 512> pattern{}, mask{};
    pattern[0] = 0x07;  // unprintable
    CSignatureDataViewCtrl view;
    view.SetData(pattern, mask);
    EXPECT_EQ(view.DataPane()->Title(), "Signature Data");
    EXPECT_EQ(view.MaskPane()->Title(), "Signature Mask");
    EXPECT_EQ(view.DataView()->GetUnprintableChar(), U' ');
    EXPECT_EQ(view.MaskView()->GetUnprintableChar(), U' ');
    EXPECT_EQ(view.orientation(), Qt::Vertical);
    view.resize(640, 480);
    view.show();
    // Two digits make one byte: "f" is the high half and "e" the low half, which gives 0xFE.
    typeHex(view.MaskView(), "fe");
    EXPECT_EQ(mask[0], 0xFE);
    // Typing into the mask pane must leave the pattern beside it alone.
    EXPECT_EQ(pattern[0], 0x07);
}

TEST_F(FileTypeViews, StampFormShowsOnlyFragmentsAndKeepsTheOtherSignatures)
{
    CSignatureStampForm form;
    form.Load(*mine_);
    // The type has two signatures, but the exact one is no fragment and is not counted.
    EXPECT_EQ(form.Fragments().Count(), 1);
    // The index counts fragments from zero, so "0" here is signature 1 of the type.
    EXPECT_EQ(form.IndexField()->text(), "0");
    EXPECT_EQ(form.LengthBox()->value(), 11);
    EXPECT_EQ(form.LengthBox()->maximum(), 512);
    EXPECT_FALSE(form.ByBitsBox()->isChecked());

    // "+" keeps the shown fragment with the box on, adds one and shows it.
    form.ByBitsBox()->setChecked(true);
    form.LengthBox()->setValue(4);
    QTest::mouseClick(form.AddButton(), Qt::LeftButton);
    EXPECT_EQ(form.IndexField()->text(), "1");
    // The new fragment starts with length 0 and the box off, not with a copy of the values just
    // set.
    EXPECT_EQ(form.LengthBox()->value(), 0);
    EXPECT_FALSE(form.ByBitsBox()->isChecked());
    form.LengthBox()->setValue(2);
    QTest::mouseClick(form.PreviousButton(), Qt::LeftButton);
    EXPECT_EQ(form.IndexField()->text(), "0");
    EXPECT_EQ(form.LengthBox()->value(), 4);
    EXPECT_TRUE(form.ByBitsBox()->isChecked());
    QTest::mouseClick(form.RemoveButton(), Qt::LeftButton);  // the first stays
    // Still the two fragments, as the removal was asked for on index 0.
    EXPECT_EQ(form.Fragments().Count(), 2);
    QTest::mouseClick(form.NextButton(), Qt::LeftButton);
    EXPECT_EQ(form.LengthBox()->value(), 2);

    // Nothing reaches the type before Store.
    EXPECT_EQ(*mine_, userType(1000));
    // Stored into a copy, so that mine_ remains for comparison.
    CFileType stored = *mine_;
    form.Store(stored);
    // The exact signature that the form does not show, followed by the two fragments.
    ASSERT_EQ(stored.Signatures().size(), 3u);
    EXPECT_EQ(stored.Signatures()[0], mine_->Signatures()[0]);
    // The ticked box is stored as the element's kind, not as a separate flag.
    EXPECT_EQ(stored.Signatures()[1].Elements()[0].Kind(), static_cast<std::int32_t>(EK::MaskedBits));
    EXPECT_EQ(stored.Signatures()[1].Elements()[0].Length(), 4);
    EXPECT_EQ(stored.Signatures()[2].Elements()[0].Length(), 2);
    // The edited type must still serialize into a record that can be read back.
    EXPECT_TRUE(CFileType::FromRecord(stored.Serialize()).has_value());
}

TEST_F(FileTypeViews, StampFormOverATypeWithoutFragmentsStartsOneWithPlus)
{
    CFileType exactOnly;
    exactOnly.SetTypeId(1005);
    exactOnly.AddSignature(EK::ExactBytes, std::array<std::uint8_t, 2>{'O', 'K'}, 0, 2);
    CSignatureStampForm form;
    form.Load(exactOnly);
    EXPECT_EQ(form.IndexField()->text(), "");
    EXPECT_FALSE(form.LengthBox()->isEnabled());
    // With no fragment loaded, removing and stepping forward must do nothing.
    QTest::mouseClick(form.RemoveButton(), Qt::LeftButton);
    QTest::mouseClick(form.NextButton(), Qt::LeftButton);
    EXPECT_TRUE(form.Validate());  // nothing to refuse
    QTest::mouseClick(form.AddButton(), Qt::LeftButton);
    EXPECT_EQ(form.IndexField()->text(), "0");
    EXPECT_TRUE(form.LengthBox()->isEnabled());
    form.LengthBox()->setValue(2);
    form.Store(exactOnly);
    // The new fragment goes after the exact signature, which keeps its place.
    ASSERT_EQ(exactOnly.Signatures().size(), 2u);
    EXPECT_EQ(exactOnly.Signatures()[0].Elements()[0].Kind(), static_cast<std::int32_t>(EK::ExactBytes));
    EXPECT_EQ(exactOnly.Signatures()[1].Elements()[0].Length(), 2);
}

TEST_F(FileTypeViews, FormsRefuseWhatWouldBreakTheSearchWithABeepAndTheFocus)
{
    QWidget window;
    auto* stamp = new CSignatureStampForm(&window);
    auto* tech = new CTechDescriptionForm(types_, &window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(stamp);
    layout->addWidget(tech);
    window.show();
    // hasFocus() is true only for a widget in the active window, so the focus checks below need
    // this.
    QApplication::setActiveWindow(&window);

    // A second fragment left at length 0 is shown and its length focused.
    stamp->Load(*mine_);
    QTest::mouseClick(stamp->AddButton(), Qt::LeftButton);
    // Steps back to fragment 0, so that Validate has to find the faulty fragment 1 and show it by
    // itself.
    QTest::mouseClick(stamp->PreviousButton(), Qt::LeftButton);
    EXPECT_FALSE(stamp->Validate());
    EXPECT_EQ(boxes_->beeps, 1);
    EXPECT_EQ(stamp->IndexField()->text(), "1");
    EXPECT_TRUE(stamp->LengthBox()->hasFocus());
    // Repairs the second fragment, so that the next refusal can come only from the first.
    stamp->LengthBox()->setValue(3);
    // A mask of zeros within the length compares nothing either.
    auto empty = patternAndMask("", 0);
    stamp->PutIntoFirst(empty);
    EXPECT_FALSE(stamp->Validate());
    EXPECT_EQ(stamp->IndexField()->text(), "0");
    // 0xFE is 11111110 in binary: each byte compares seven of its eight bits, which a comparison
    // of whole bytes cannot express.
    stamp->PutIntoFirst(patternAndMask("FWX2", 0xFE));
    EXPECT_TRUE(stamp->ByBitsBox()->isChecked());  // single bits kept: compared by bits
    EXPECT_TRUE(stamp->Validate());
    // Two refusals so far, hence two beeps; a Validate that succeeds is silent.
    EXPECT_EQ(boxes_->beeps, 2);

    // An id another type has.
    types_.AddTypeRecord(std::make_unique<CFileType>(userType(1001)));
    // The second argument names the database record being edited, so that its own id does not
    // count as taken.
    tech->Load(*mine_, mine_);
    EXPECT_TRUE(tech->Validate());  // its own id
    tech->TypeIdBox()->setValue(1001);
    EXPECT_FALSE(tech->Validate());
    EXPECT_TRUE(tech->TypeIdBox()->hasFocus());
    EXPECT_EQ(boxes_->beeps, 3);
    tech->TypeIdBox()->setValue(1002);
    EXPECT_TRUE(tech->Validate());
    // A new type (not in the database yet) may not take an id in use.
    CFileType fresh;
    fresh.SetTypeId(1000);
    // Without that second argument, id 1000 counts as taken, because mine_ has it.
    tech->Load(fresh);
    EXPECT_FALSE(tech->Validate());
}

TEST_F(FileTypeViews, TechAndDescriptionFormsLoadAndStoreTheirFields)
{
    CTechDescriptionForm tech(types_);
    tech.Load(*mine_, mine_);
    EXPECT_EQ(tech.GroupBox()->count(), static_cast<int>(types_.Groups().size()));
    // The current item's data is the group id, here the -115 that userType passes to Init.
    EXPECT_EQ(tech.GroupBox()->currentData().toInt(), -115);
    EXPECT_EQ(tech.ExtensionsField()->maxLength(), 99);
    EXPECT_EQ(tech.NamePrefixField()->maxLength(), 29);
    EXPECT_EQ(tech.SizeBox()->minimum(), 1);
    // The largest signed 32-bit value.
    EXPECT_EQ(tech.SizeBox()->maximum(), 2147483647);
    EXPECT_EQ(tech.SearchOrderBox()->maximum(), 100);
    EXPECT_EQ(tech.CoincidenceBox()->maximum(), 100);
    EXPECT_EQ(tech.TypeIdBox()->minimum(), 1000);
    EXPECT_EQ(tech.TypeIdBox()->maximum(), 32767);
    EXPECT_TRUE(tech.TypeIdBox()->isEnabled());

    // Entry 0 stands for the first group of the database, which the check after Store relies on.
    tech.GroupBox()->setCurrentIndex(0);
    tech.ExtensionsField()->setText("FWY;FWZ");
    tech.NamePrefixField()->setText("fwy");
    tech.SizeBox()->setValue(77);
    tech.SearchOrderBox()->setValue(9);
    tech.CoincidenceBox()->setValue(0);
    tech.TypeIdBox()->setValue(1200);
    CFileType stored = *mine_;
    tech.Store(stored);
    EXPECT_EQ(stored.GroupId(), types_.Groups().front()->GroupId());
    EXPECT_EQ(stored.Extensions(), "FWY;FWZ");
    EXPECT_EQ(stored.NamePrefix(), "fwy");
    EXPECT_EQ(stored.DefaultSizeKb(), 77);
    EXPECT_EQ(stored.SearchOrder(), 9);
    EXPECT_EQ(stored.Coincidence(), 0);
    EXPECT_EQ(stored.TypeId(), 1200);

    // A built-in type shows its id, which cannot change.
    CFileType* pdf = types_.FindById(47);
    ASSERT_NE(pdf, nullptr);
    tech.Load(*pdf, pdf);
    // The box had a minimum of 1000 for the user type above. A spin box clamps values to its
    // range, so Load has to lower the minimum before 47 can show.
    EXPECT_EQ(tech.TypeIdBox()->value(), 47);
    EXPECT_FALSE(tech.TypeIdBox()->isEnabled());
    EXPECT_TRUE(tech.Validate());
    CFileType pdfCopy = *pdf;
    tech.Store(pdfCopy);
    // Load and Store without an edit must give back an equal record, with nothing left over from
    // the user type the form held before.
    EXPECT_EQ(pdfCopy, *pdf);

    CDescriptionForm description;
    description.Load(*mine_);
    EXPECT_EQ(description.TitleField()->text(), "Fwx");
    EXPECT_EQ(description.FullNameField()->text(), "Fernwright test format");
    EXPECT_EQ(description.UrlField()->text(), "http://fwx.example");
    EXPECT_EQ(description.TitleField()->maxLength(), 99);
    EXPECT_EQ(description.FullNameField()->maxLength(), 259);
    // 150 characters go in and 99 are kept, the field's maximum length.
    description.TitleField()->setText(QString(150, 'T'));  // typed past the limit: cut
    description.CategoryField()->setText("not stored");
    description.Store(stored);
    EXPECT_EQ(stored.ShortName(), std::string(99, 'T'));
    EXPECT_EQ(stored.FullName(), "Fernwright test format");
}

TEST_F(FileTypeViews, PropertiesOfABuiltInTypeHaveTwoPagesOfAUserTypeThree)
{
    CObjectInformationView builtIn(types_, nullptr);
    // Id 47 is below the 1000 where user ids start, so this is a built-in type and gets no
    // "Signature" page.
    builtIn.SetRecord(*types_.FindById(47));
    EXPECT_EQ(tabTitles(builtIn), (QStringList{"Description", "Technical Info"}));
    EXPECT_EQ(builtIn.windowTitle(), "File Format Properties");
    EXPECT_FALSE(builtIn.windowIcon().isNull());
    // There is no Apply button, so edits leave the sheet through OK alone.
    EXPECT_EQ(builtIn.SheetControl(pui::kApplyButtonId), nullptr);

    CObjectInformationView user(types_, nullptr);
    user.SetRecord(*mine_);
    EXPECT_EQ(tabTitles(user), (QStringList{"Description", "Technical Info", "Signature"}));
}

TEST_F(FileTypeViews, PropertiesConfirmedChangeTheRecordCancelledLeaveIt)
{
    // A copy by value, since mine_ points at the very record the sheet is opened on.
    const CFileType before = *mine_;
    // Typed into "Signature Mask", a fragment added and the title changed, then Cancel.
    whileModal([](CObjectInformationView& sheet) {
        // Page 2 is "Signature", which exists here because mine_ is a user type.
        sheet.SetActivePage(2);
        auto* stamp = dynamic_cast<CObjectInformationView_SignatureStamp*>(sheet.Page(2))->Form();
        typeHex(stamp->DataView()->MaskView(), "00");
        EXPECT_TRUE(stamp->DataView()->MaskView()->CanUndo());  // typed into the copy
        QTest::mouseClick(stamp->AddButton(), Qt::LeftButton);
        sheet.SetActivePage(0);
        dynamic_cast<CObjectInformationView_Decription*>(sheet.Page(0))->Form()->TitleField()->setText("Changed");
        sheet.PressCancel();
    });
    // The queued actions run inside this call, which returns once they have pressed Cancel.
    EXPECT_EQ(CObjectInformationView::ShowModal(nullptr, types_, *mine_), pui::IDCANCEL);
    EXPECT_EQ(*mine_, before);

    // The same through the tree's double click, confirmed.
    RegisterFileTypeProperties();
    QTreeWidget tree;
    CObjectInformationTreeView view(types_);
    view.Init(&tree);
    QTreeWidgetItem* item = nullptr;
    // Finds the tree item that carries mine_ by comparing record addresses.
    for (int g = 0; g < tree.topLevelItemCount(); ++g)
        for (int c = 0; c < tree.topLevelItem(g)->childCount(); ++c)
            if (CFileTypeTreeView::TypeOf(tree.topLevelItem(g)->child(c)) == mine_) item = tree.topLevelItem(g)->child(c);
    ASSERT_NE(item, nullptr);
    tree.setCurrentItem(item);
    whileModal([](CObjectInformationView& sheet) {
        sheet.SetActivePage(2);
        auto* stamp = dynamic_cast<CObjectInformationView_SignatureStamp*>(sheet.Page(2))->Form();
        typeHex(stamp->DataView()->MaskView(), "0f");
        sheet.SetActivePage(0);
        dynamic_cast<CObjectInformationView_Decription*>(sheet.Page(0))->Form()->TitleField()->setText("Changed");
        sheet.PressOk();
        EXPECT_TRUE(sheet.HasEnded());
    });
    // The emit returns only after the modal sheet has closed, so the checks below see its outcome.
    emit tree.itemDoubleClicked(item, 0);
    EXPECT_EQ(mine_->ShortName(), "Changed");
    // The tree item must take over the new title without the tree being filled again.
    EXPECT_EQ(item->text(0), "Changed");
    ASSERT_EQ(mine_->Signatures().size(), 2u);
    EXPECT_EQ(mine_->Signatures()[0], before.Signatures()[0]);  // the exact bytes, kept
    // The mask starts at byte 512 of the element's data, so this is the first mask byte, typed as
    // "0f".
    EXPECT_EQ(mine_->Signatures()[1].Elements()[0].Data()[512], 0x0F);
    EXPECT_EQ(mine_->Signatures()[1].Elements()[0].Length(), 11);

    // Written at the next save, not before.
    CFileTypeDB unsaved;
    unsaved.LoadFileTypes();
    // The registry still holds the title that the fixture's constructor saved.
    EXPECT_EQ(unsaved.FindById(1000)->ShortName(), "Fwx");
    types_.SaveFileTypes();
    CFileTypeDB saved;
    saved.LoadFileTypes();
    EXPECT_EQ(*saved.FindById(1000), *mine_);
}

TEST_F(FileTypeViews, PropertiesOkStaysOnAPageThatRefuses)
{
    types_.AddTypeRecord(std::make_unique<CFileType>(userType(1001)));
    const CFileType before = *mine_;
    whileModal([this](CObjectInformationView& sheet) {
        sheet.SetActivePage(1);
        auto* tech = dynamic_cast<CObjectInformationView_TechDecription*>(sheet.Page(1))->Form();
        // Id 1001 belongs to the record added above. Together with the zero length set on page 2,
        // two pages now have something to refuse.
        tech->TypeIdBox()->setValue(1001);
        sheet.SetActivePage(2);
        auto* stamp = dynamic_cast<CObjectInformationView_SignatureStamp*>(sheet.Page(2))->Form();
        stamp->LengthBox()->setValue(0);
        // OK is pressed from a page without a fault, so the sheet has to move to the refusing page
        // by itself.
        sheet.SetActivePage(0);

        sheet.PressOk();  // the id is refused first
        EXPECT_FALSE(sheet.HasEnded());
        EXPECT_EQ(sheet.GetActiveIndex(), 1);
        EXPECT_EQ(QApplication::focusWidget(), tech->TypeIdBox());
        // 1003 is free, so the next OK gets past this page and on to the signature.
        tech->TypeIdBox()->setValue(1003);

        sheet.PressOk();  // then the fragment that compares nothing
        EXPECT_FALSE(sheet.HasEnded());
        EXPECT_EQ(sheet.GetActiveIndex(), 2);
        EXPECT_EQ(QApplication::focusWidget(), stamp->LengthBox());
        // One beep for each refused OK.
        EXPECT_EQ(boxes_->beeps, 2);
        // The id is valid by now, but cancelling must drop it as well; the comparison after
        // ShowModal checks that.
        sheet.PressCancel();
    });
    CObjectInformationView::ShowModal(nullptr, types_, *mine_);
    EXPECT_EQ(*mine_, before);
}

TEST_F(FileTypeViews, FileTypesDialogStoresPassFlagsOnlyOnOk)
{
    auto passFlags = [this] {
        std::map<const CFileType*, bool> flags;
        for (const CFileType* type : types_.Types()) flags[type] = type->PassFilter();
        return flags;
    };
    const auto before = passFlags();
    QWidget owner;
    owner.setGeometry(100, 100, 800, 600);
    {
        CFileTypesDlg dialog(types_, &owner);
        // The object names are numeric control ids kept as text.
        EXPECT_EQ(dialog.objectName(), "105");
        EXPECT_EQ(dialog.windowTitle(), "File Types");
        EXPECT_EQ(dialog.Tree()->objectName(), "1042");
        dialog.TreeView().OnCheckAll();
        // The click is queued before exec() blocks; with the dialog as its context, the call is
        // dropped if the dialog is destroyed first.
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.CancelButton()->click(); });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    }
    // OnCheckAll changed only the boxes, so the flags of the types are as before.
    EXPECT_EQ(passFlags(), before);
    {
        CFileTypesDlg dialog(types_, &owner);
        dialog.TreeView().OnCheckAll();
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.OkButton()->click(); });
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    }
    EXPECT_TRUE(mine_->PassFilter());
    CFileTypeDB saved;
    saved.LoadFileTypes();
    // The dialog's OK has written to the registry itself, as no SaveFileTypes is called here; the
    // properties sheet leaves that to the next save.
    EXPECT_TRUE(saved.FindById(1000)->PassFilter());
}

TEST_F(FileTypeViews, Screenshots)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    if (!folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    const QString out = QString::fromLocal8Bit(folder) + "/";
    const char* names[] = {"filetype-properties-description.png", "filetype-properties-technical.png",
                           "filetype-properties-signature.png"};
    // The names are indexed by page, and the three pages exist because mine_ is a user type; a
    // built-in one has two.
    for (int page = 0; page < 3; ++page) {
        CObjectInformationView sheet(types_, nullptr);
        sheet.SetRecord(*mine_);
        // The sheet is built without a modal loop, so it can be pictured directly and ended with
        // PressCancel.
        sheet.Create();
        sheet.SetActivePage(page);
        fwtest::shoot(sheet, out + names[page]);
        sheet.PressCancel();
    }
    CFileTypesDlg dialog(types_, nullptr);
    fwtest::shoot(dialog, out + "filetypes-dialog.png");
}

}  // namespace
}  // namespace recovery
