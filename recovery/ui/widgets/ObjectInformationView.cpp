/*
 * Builds a tabbed property sheet over a private copy of one file type record and writes that copy
 * back when the sheet ends with IDOK. Each page wraps one form: OnInitDialog loads the form from
 * the copy, and OnApply checks it and stores it into the same copy, which the pages share by
 * reference. SetRecord has to run before the sheet shows, because it fills the copy and adds the
 * pages. ShowModal does this in order, and the registered handler calls ShowModal.
 */
#include "recovery/ui/widgets/ObjectInformationView.h"

#include <QIcon>
#include <QTabBar>
#include <QVBoxLayout>

#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/ui/widgets/DescriptionForm.h"
#include "recovery/ui/widgets/FileTypeTreeView.h"
#include "recovery/ui/widgets/SignatureStampForm.h"
#include "recovery/ui/widgets/TechDescriptionForm.h"

namespace recovery {
namespace {

namespace pui = platform::ui;

// Runs inside the pages' initializer lists, so form_ is set before a page method can use it.
// Adding the form to the page's layout makes the page its parent, and the page deletes it.
template <class Form>
Form* holdForm(QWidget* page, Form* form)
{
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(form);
    return form;
}

// A page whose form refuses its fields comes forward with the focus in the
// field the form chose.
template <class Form>
int applyForm(pui::PropertyPage& page, Form& form, CFileType& record)
{
    // The check comes before Store, so a refused form writes nothing into the shared copy.
    if (!form.Validate()) {
        page.Sheet()->SetActivePage(page.Sheet()->PageIndex(&page));
        // focusWidget() is the child of the form that last took the focus, or null when none did.
        if (QWidget* field = form.focusWidget()) field->setFocus();
        return pui::PSNRET_INVALID;
    }
    form.Store(record);
    return pui::PSNRET_NOERROR;
}

}  // namespace

CObjectInformationView_Decription::CObjectInformationView_Decription(CFileType& record)
    : PropertyPage(QStringLiteral("Description")), record_(record), form_(holdForm(this, new CDescriptionForm))
{
}

void CObjectInformationView_Decription::OnInitDialog()
{
    form_->Load(record_);
}

int CObjectInformationView_Decription::OnApply()
{
    return applyForm(*this, *form_, record_);
}

CObjectInformationView_TechDecription::CObjectInformationView_TechDecription(CFileTypeDB& types, CFileType& record,
                                                                             const CFileType* inDatabase)
    : PropertyPage(QStringLiteral("Technical Info")),
      record_(record),
      inDatabase_(inDatabase),
      form_(holdForm(this, new CTechDescriptionForm(types)))
{
}

void CObjectInformationView_TechDecription::OnInitDialog()
{
    form_->Load(record_, inDatabase_);
}

int CObjectInformationView_TechDecription::OnApply()
{
    return applyForm(*this, *form_, record_);
}

CObjectInformationView_SignatureStamp::CObjectInformationView_SignatureStamp(CFileType& record)
    : PropertyPage(QStringLiteral("Signature")), record_(record), form_(holdForm(this, new CSignatureStampForm))
{
}

void CObjectInformationView_SignatureStamp::OnInitDialog()
{
    form_->Load(record_);
}

int CObjectInformationView_SignatureStamp::OnApply()
{
    return applyForm(*this, *form_, record_);
}

CObjectInformationView::CObjectInformationView(CFileTypeDB& types, QWidget* parent)
    : PropertySheet(QStringLiteral("File Format Properties"), 0, parent,
                    pui::PSH_USEICONID | pui::PSH_NOAPPLYNOW | pui::PSH_NOCONTEXTHELP),
      types_(types),
      edited_(std::make_unique<CFileType>())
{
    setWindowIcon(QIcon(QStringLiteral(":/icons/filetypes/ICON_129.png")));
    setSizeGripEnabled(true);
    connect(this, &PropertySheet::sheetEnded, this, [this](int result) {
        if (result == pui::IDOK && record_) types_.CommitTypeRecord(*record_, *edited_);
    });
}

CObjectInformationView::~CObjectInformationView() = default;

void CObjectInformationView::SetRecord(CFileType& type)
{
    // A second call changes nothing: the pages already refer to the copy and to the first record.
    if (record_) return;
    record_ = &type;
    {
        // The braces release the shared lock as soon as the copy is made, before the pages are
        // built.
        auto lock = types_.LockShared();
        *edited_ = type;
    }
    AddPage(new CObjectInformationView_Decription(*edited_));
    AddPage(new CObjectInformationView_TechDecription(types_, *edited_, record_));
    if (edited_->TypeId() >= kFirstUserTypeId) AddPage(new CObjectInformationView_SignatureStamp(*edited_));

    // The tab control holds the largest page.
    QSize pages;
    // expandedTo keeps the larger width and the larger height separately: hints of 400x300 and
    // 350x360 give 400x360. With a tab bar 24 high, the minimum below becomes 408x392.
    for (int i = 0; i < PageCount(); ++i) pages = pages.expandedTo(Page(i)->sizeHint());
    if (QWidget* tabs = SheetControl(pui::kTabControlId); tabs && TabBar())
        tabs->setMinimumSize(pages + QSize(8, TabBar()->sizeHint().height() + 8));
    adjustSize();
}

void CObjectInformationView::showEvent(QShowEvent* event)
{
    PropertySheet::showEvent(event);
    // It grows with the user, never below the size it first showed at.
    if (!sized_) {
        // Without the flag, hiding and showing an enlarged sheet would raise its minimum to the
        // enlarged size.
        sized_ = true;
        setMinimumSize(size());
    }
}

int CObjectInformationView::ShowModal(QWidget* owner, CFileTypeDB& types, CFileType& type)
{
    CObjectInformationView view(types, owner);
    view.SetRecord(type);
    return view.DoModal();
}

void RegisterFileTypeProperties()
{
    SetFileTypePropertiesHandler([](QWidget* owner, CFileTypeDB& types, CFileType& type) {
        return CObjectInformationView::ShowModal(owner, types, type) == platform::ui::IDOK;
    });
}

}  // namespace recovery
