/*
 * Lists trashed items in a tree widget and restores or deletes them on request. fill() takes a
 * fresh listing into items_ and makes one row per item, each row carrying the item's index in
 * items_. A right click reads that index back and hands it with the chosen command to RunCommand,
 * which acts on the item, reports a failure and fills the list again. Indexes therefore hold only
 * until the next fill().
 */
#include "recovery/ui/explore/RecycleBinView.h"

#include <QDateTime>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <optional>

#include "platform/core/DateTime.h"
#include "platform/mime/FileTypeInfo.h"
#include "platform/files/TrashRestore.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/widgets/QtWindowHandle.h"
#include "recovery/ui/app/AppFormat.h"
#include "recovery/ui/app/Languages.h"

namespace recovery::ui {
namespace {

namespace pui = platform::ui;

constexpr int kColumnWidth = 100;

std::string localTimeText(std::int64_t unixSeconds)
{
    const std::uint64_t fileTime = platform::unixToFileTime(unixSeconds);
    return FormatFileTimeLocal(&fileTime);
}

// The record keeps the local time of the deletion as "YYYY-MM-DDThh:mm:ss";
// a date that does not read so is shown as recorded.
std::string deletionText(const std::string& recorded)
{
    const QDateTime date = QDateTime::fromString(QString::fromStdString(recorded), Qt::ISODate);
    return date.isValid() ? localTimeText(date.toSecsSinceEpoch()) : recorded;
}

// The type follows from the name the item had before it was deleted, not from its content. An
// empty result leaves the type text blank and gives the generic icon.
std::optional<platform::mime::FileTypeDescription> typeOf(const platform::files::TrashedItem& item)
{
    const auto info = platform::mime::currentFileTypeInfo();
    return item.isFolder ? info->describeFolder() : info->describeFileName(item.originalPath.filename().string());
}

QIcon iconOf(const platform::files::TrashedItem& item)
{
    const QString fallback = item.isFolder ? QStringLiteral("folder") : QStringLiteral("text-x-generic");
    const auto type = typeOf(item);
    // The fallback is used twice: when the type names no icon, and when the theme has no icon of
    // the name it gives.
    if (type && !type->iconName.empty())
        return QIcon::fromTheme(QString::fromStdString(type->iconName), QIcon::fromTheme(fallback));
    return QIcon::fromTheme(fallback);
}

}  // namespace

CRecycleBinView::CRecycleBinView(QWidget* parent, const platform::files::TrashListing& listing)
    : QWidget(parent), list_(new QTreeWidget(this)), listing_(listing)
{
    setObjectName("102");
    list_->setObjectName("1132");
    list_->setRootIsDecorated(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this, &CRecycleBinView::showItemMenu);
    list_->setIconSize(QSize(16, 16));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);

    SpecialFolderInfo info;
    if (GetSpecialFolderInfo(kCsidlBitBucket, info) == 0) setWindowTitle(QString::fromStdString(info.displayName));
    QStringList titles;
    for (const std::string& title : ColumnTitles()) titles << QString::fromStdString(title);
    // Setting the labels creates the columns, so widths and alignment can only follow it.
    list_->setHeaderLabels(titles);
    for (int column = 0; column < titles.size(); ++column) {
        list_->setColumnWidth(column, kColumnWidth);
        list_->headerItem()->setTextAlignment(column, Qt::AlignLeft | Qt::AlignVCenter);
    }
    // Without this the last column would take up the spare width instead of keeping its 100
    // pixels.
    list_->header()->setStretchLastSection(false);
    fill();
}

const std::vector<std::string>& CRecycleBinView::ColumnTitles()
{
    static const std::vector<std::string> titles = {"Name", "Original Location", "Date Deleted",
                                                    "Size", "Type",              "Date Modified"};
    return titles;
}

std::vector<std::string> CRecycleBinView::RowTexts(const platform::files::TrashedItem& item)
{
    std::string size;
    if (!item.isFolder && !item.isLink) {
        // Sizes round up to whole kilobytes: 1025 bytes give 1 + 1 = 2 KB, 1024 give 1 KB and an
        // empty file 0 KB. Folders and links keep an empty text. The digits are grouped before the
        // unit is added, so the formatter sees a bare number.
        size = std::to_string(item.size / 1024 + (item.size % 1024 != 0 ? 1 : 0));
        FormatGroupedNumber(size);
        size += " KB";
    }
    const auto type = typeOf(item);
    return {item.originalPath.filename().string(),
            item.originalPath.parent_path().string(),
            deletionText(item.deletionDate),
            size,
            type ? type->description : std::string(),
            localTimeText(item.modified)};
}

// Rebuilds the rows and items_ together, since a row refers to its item by index alone. Clearing
// the list deletes the old rows, so no row pointer may be kept across a call.
void CRecycleBinView::fill()
{
    list_->clear();
    items_ = listing_.list();
    // Each row goes in at the index the last insertion returned, the top,
    // so the rows read in the reverse order of the listing.
    int at = 0;
    for (std::size_t index = 0; index < items_.size(); ++index) {
        const auto& item = items_[index];
        auto* row = new QTreeWidgetItem;
        // The row stores its place in items_, which differs from its place on screen: with three
        // items the rows hold 2, 1 and 0 from the top down.
        row->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<qulonglong>(index)));
        const auto texts = RowTexts(item);
        for (std::size_t column = 0; column < texts.size(); ++column)
            row->setText(static_cast<int>(column), QString::fromStdString(texts[column]));
        row->setIcon(0, iconOf(item));
        list_->insertTopLevelItem(at, row);
        at = list_->indexOfTopLevelItem(row);
    }
}

void CRecycleBinView::showItemMenu(const QPoint& at)
{
    QTreeWidgetItem* row = list_->itemAt(at);
    if (!row) return;
    // The clicked row becomes the current one, so the user sees which item the menu is for. The
    // command works on this one item, even when several rows were selected.
    list_->setCurrentItem(row);
    QMenu menu(this);
    SetCommandId(menu.addAction(QStringLiteral("&Restore")), kRestore);
    menu.addSeparator();
    SetCommandId(menu.addAction(QStringLiteral("&Delete")), kDelete);
    // The index is read before the menu runs, as a command may refill the list and delete the row.
    const std::size_t item = row->data(0, Qt::UserRole).toULongLong();
    // The click position is relative to the viewport, hence the mapping through it. A result of 0
    // means that no command was chosen.
    if (const int command = RunContextMenu(menu, list_->viewport()->mapToGlobal(at), menuRunner_))
        RunCommand(command, item);
}

// Carries out one command on the item at an index into items_. An index past the end or an unknown
// command does nothing. A restore blocked by an existing file and a deletion that is not confirmed
// return early and leave the list as it stands.
void CRecycleBinView::RunCommand(int command, std::size_t index)
{
    if (index >= items_.size()) return;
    // A copy, so the item stays valid whatever happens to items_ while a message box is open.
    const platform::files::TrashedItem item = items_[index];
    const std::string name = item.originalPath.filename().string();
    std::error_code error;
    if (command == kRestore) {
        error = platform::files::restoreTrashedItem(item);
        // An occupied original path gets its own message; other errors go to the general one
        // below.
        if (error == std::errc::file_exists) {
            pui::showMessage("Cannot Restore",
                             "\"" + name + "\" cannot be restored: \"" + item.originalPath.string() +
                                 "\" already exists. Nothing was replaced.",
                             pui::MessageIcon::Warning, pui::MessageButtons::Ok, pui::windowHandle(this));
            return;
        }
    } else if (command == kDelete) {
        const auto answer = pui::showMessage("Confirm Delete",
                                             "Are you sure you want to delete \"" + name +
                                                 "\" for ever? It cannot be restored afterwards.",
                                             pui::MessageIcon::Question, pui::MessageButtons::YesNo, pui::windowHandle(this));
        if (answer != pui::MessageAnswer::Yes) return;
        error = platform::files::deleteTrashedItem(item);
    } else {
        return;
    }
    if (error)
        pui::showMessage("Error", "\"" + name + "\": " + error.message(), pui::MessageIcon::Error,
                         pui::MessageButtons::Ok, pui::windowHandle(this));
    // The refill also follows an error, so the rows show what the trash holds after the attempt.
    fill();
}

}  // namespace recovery::ui
